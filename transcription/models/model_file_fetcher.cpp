/*
 * Brings one model file at a time into a set's folder, from the hub's cache where it is there and
 * otherwise by a download that can be resumed. Space is checked beforehand by disk, counting what
 * is cached or partly received. A fetch looks in the cache, takes the blob's lock, receives into a
 * partial file, checks the digest and only then keeps and places the file. Disk work runs on the
 * thread pool, and the coroutine looks after each wait whether the fetcher still exists.
 */
#include "transcription/models/model_file_fetcher.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cmath>
#include <map>
#include <system_error>

#include "platform/concurrency/thread_pool.h"
#include "platform/crypto/random.h"
#include "platform/fs/confined_open.h"
#include "platform/fs/remove.h"
#include "platform/qt/awaitables.h"
#include "platform/web/url_session.h"

namespace ostrel {

namespace fs = std::filesystem;
using Fetched = platform::Result<PlacedFile, ModelInstallError>;

namespace {

constexpr const char* kOfflineText =
    "HF_HUB_OFFLINE が設定されているためダウンロードしません。設定を外すか、モデルのフォルダを選んでください";

// None when the folder cannot be read, for instance because it does not exist.
std::optional<dev_t> diskOf(const fs::path& folder) {
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) return std::nullopt;
  return info.st_dev;
}

// Looks at the entry itself: a link or a folder gives the fallback, not the size of what it leads
// to.
std::int64_t sizeOr(const fs::path& file, std::int64_t fallback) {
  struct stat info {};
  if (::lstat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return fallback;
  return std::int64_t(info.st_size);
}

// A file with an address of its own comes from a release; one without is addressed through its
// repository and revision.
bool isHubFile(const platform::speech::ModelFile& file) { return file.url.empty(); }

// How often a download looks again whether another's download of its blob has ended.
constexpr platform::Nanos kBlobLockPoll{std::int64_t(250e6)};

// The nearest folder of `path` that exists, for the disk it is on.
fs::path existingFolder(fs::path path) {
  // An absolute path ends at the root at the latest; a relative one with no existing folder ends
  // empty.
  std::error_code ignored;
  while (!path.empty() && !fs::is_directory(path, ignored)) path = path.parent_path();
  return path;
}

}  // namespace

// The cache and the token flag are set from the member hub_, as the parameter has been moved from
// by then; hub_ must therefore stay declared before both.
ModelFileFetcher::ModelFileFetcher(platform::web::UrlSession& session, platform::ThreadPool& pool, HubEnvironment hub,
                                   fs::path modelsDirectory, FreeSpace freeSpace, std::int64_t reserveBytes)
    : session_(session),
      pool_(pool),
      hub_(std::move(hub)),
      cache_(hub_.cache),
      tokenFromEnvironment_(hub_.token.has_value()),
      modelsDirectory_(std::move(modelsDirectory)),
      freeSpace_(std::move(freeSpace)),
      reserveBytes_(reserveBytes) {}

// A token from the environment wins over the kept one. Otherwise each call replaces the last
// token, and a call with none clears it.
void ModelFileFetcher::useKeptToken(std::optional<std::string> token) {
  if (!tokenFromEnvironment_) hub_.token = std::move(token);
}

QUrl ModelFileFetcher::addressOf(const platform::speech::ModelSetManifest& origin, const platform::speech::ModelFile& file) {
  if (!isHubFile(file)) return QUrl(QString::fromStdString(file.url));
  QByteArray encoded;
  for (std::size_t start = 0;;) {
    const std::size_t end = file.path.find('/', start);
    const std::string piece = file.path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // Each piece is encoded by itself, so the slashes between them stay separators while a '?',
    // '#' or '%' in a name cannot change the address: "a b/c#1.bin" becomes "a%20b/c%231.bin".
    encoded += QByteArray::fromStdString(piece).toPercentEncoding("!$&'()*+,;=:@");
    if (end == std::string::npos) break;
    encoded += '/';
    start = end + 1;
  }
  std::string root = origin.hubRoot;
  while (root.ends_with('/')) root.pop_back();
  // The path is encoded already, so it is taken as it stands; encoding it again would turn "%20"
  // into "%2520".
  return QUrl::fromEncoded(QByteArray::fromStdString(root + "/" + origin.repository + "/resolve/" + origin.revision + "/") +
                               encoded,
                           QUrl::StrictMode);
}

// Goes by what the cache finds, which is matched by size; the digest is checked only when fetch
// reads the bytes.
bool ModelFileFetcher::holds(const platform::speech::ModelSetManifest& origin, const platform::speech::ModelFile& file) const {
  return isHubFile(file) && cache_.find(origin.repository, origin.revision, file).has_value();
}

// The partial file is named by the digest, so a later attempt finds what an earlier one received,
// even for another set that pins the same file. The choice between cache and models folder must
// match the one in checkSpace and fetch.
std::optional<fs::path> ModelFileFetcher::partial(const platform::speech::ModelSetManifest& origin, const platform::speech::ModelFile& file) const {
  if (isHubFile(file) && !hub_.cache.empty()) return cache_.partial(origin.repository, file.sha256);
  std::error_code error;
  const fs::path folder = modelsDirectory_ / kDownloadsFolder;
  fs::create_directories(folder, error);
  // A downloads folder that is a link is refused, as the bytes would land outside the models
  // folder.
  if (error || fs::is_symlink(folder, error)) return std::nullopt;
  const fs::path file_ = folder / (file.sha256 + ".incomplete");
  // A link in the partial's place is removed, so that the download does not write into the file it
  // leads to.
  if (fs::is_symlink(fs::symlink_status(file_, error))) platform::fs::removeQuietly(file_);
  return file_;
}

// Adds up the bytes needed on each disk and compares them with what is free. For a file of 1000
// bytes with 300 received, a cache on the models' disk needs 700 there; a cache on another disk
// needs 700, and the models' disk 1000 for the copy.
platform::Result<void, ModelInstallError> ModelFileFetcher::checkSpace(const platform::speech::ModelSetManifest& origin,
                                                                       std::int64_t preparedBytes) const {
  std::error_code ignored;
  fs::create_directories(modelsDirectory_, ignored);
  const auto models = diskOf(modelsDirectory_);
  // The cache may not have been made yet, so its nearest existing parent stands for its disk.
  const fs::path cacheFolder = existingFolder(hub_.cache);
  const auto cache = hub_.cache.empty() ? std::nullopt : diskOf(cacheFolder);
  // Bytes still to come by disk: downloads land in the hub's cache (a release's in BASE/models)
  // and a cache file is linked into BASE/models, or copied where the cache is on another disk.
  std::map<std::optional<dev_t>, std::int64_t> needed{{models, preparedBytes}};
  for (const platform::speech::ModelFile& file : origin.files) {
    const bool cached = isHubFile(file) && !hub_.cache.empty();
    if (!(cached && holds(origin, file))) {
      const std::int64_t arrived = cached ? sizeOr(hub_.cache / HubCache::folderName(origin.repository) / "blobs" /
                                                       (file.sha256 + ".incomplete"), 0)
                                          : sizeOr(modelsDirectory_ / kDownloadsFolder / (file.sha256 + ".incomplete"), 0);
      // A partial longer than the file counts as nothing to come; a negative number here would
      // hide what other files need.
      needed[cached ? cache : models] += std::max<std::int64_t>(0, file.size - arrived);
    }
    // Counted for a file already in the cache too, since it still has to be copied across disks.
    if (cached && cache != models) needed[models] += file.size;
  }
  for (const auto& [device, bytes] : needed) {
    const bool data = device == models;
    const fs::path folder = data ? modelsDirectory_ : cacheFolder;
    const auto free = freeSpace_ ? freeSpace_(folder) : std::nullopt;
    // The reserve is kept free only on the models' disk. With 700 bytes needed and a reserve of
    // 200, 900 free is enough and 899 is not.
    const std::int64_t reserve = data ? reserveBytes_ : 0;
    // Where the free space cannot be told, the check passes and the install goes on.
    if (free && *free < bytes + reserve) {
      return platform::fail(ModelInstallError{ModelInstallError::InsufficientSpace{folder.string(), bytes, *free, reserve}});
    }
  }
  return {};
}

// The same test for a plain number of bytes on the models' disk alone, with the same reserve.
platform::Result<void, ModelInstallError> ModelFileFetcher::checkRoom(std::int64_t bytes) const {
  std::error_code ignored;
  fs::create_directories(modelsDirectory_, ignored);
  const auto free = freeSpace_ ? freeSpace_(modelsDirectory_) : std::nullopt;
  if (free && *free < bytes + reserveBytes_) {
    return platform::fail(
        ModelInstallError{ModelInstallError::InsufficientSpace{modelsDirectory_.string(), bytes, *free, reserveBytes_}});
  }
  return {};
}

// The arguments are taken by value because the coroutine goes on after the caller's own have gone.
// The result is a file placed in the folder, with its digest.
QCoro::Task<Fetched> ModelFileFetcher::fetch(platform::speech::ModelSetManifest origin, platform::speech::ModelFile file, fs::path folder, bool fromCatalogue,
                                             std::function<void(std::int64_t)> received,
                                             std::function<void(std::int64_t)> checking) {
  // A caller that gives no separate callback for checking gets that progress through the one for
  // receiving.
  if (!checking) checking = received;
  platform::ThreadPool& pool = pool_;
  // A copy of the shared flag can still be read when the fetcher is gone, so it is tested after
  // every co_await, before a member is touched. A new wait needs the same test.
  const std::shared_ptr<bool> alive = alive_;
  const auto gone = [] { return platform::fail(ModelInstallError::described("the fetcher has gone")); };
  const bool cached = isHubFile(file) && !hub_.cache.empty();
  const std::string unplaceable = (cached ? hub_.cache : modelsDirectory_ / kDownloadsFolder).string() +
                                  " にダウンロードを置けません。フォルダの書き込み権限を確かめてください";
  // Runs on a pool thread and so captures copies, never the fetcher. No value means that the cache
  // did not help and the download goes on; a value, even a failure, ends the fetch.
  const auto fromCache = [cache = cache_, origin, file, folder, checking]() -> std::optional<Fetched> {
    auto found = cache.find(origin.repository, origin.revision, file);
    if (!found) return std::nullopt;
    auto placed = placeChecked(found->fd.get(), file, folder, Check::digest, checking);
    // Bytes that are not the pinned file's are no hit: the file is fetched again.
    if (!placed && file.isPinned()) return std::nullopt;
    // A blob found by its digest gets its snapshot's path, as the hub's clients keep it.
    if (placed && file.isPinned()) (void)cache.linkSnapshot(origin.repository, origin.revision, file.path, file.sha256);
    return Fetched(std::move(placed));
  };
  if (cached) {
    auto placing = platform::runOn(pool, fromCache);
    auto placed = co_await std::move(placing);
    if (!*alive) co_return gone();
    if (placed) co_return std::move(*placed);
  }
  // Comes after the cache, so a file already there is placed offline too.
  if (hub_.offline && fromCatalogue) co_return platform::fail(ModelInstallError::described(kOfflineText));
  // From here on the digest names the lock and the partial file and decides whether the bytes are
  // kept, so nothing is fetched without one.
  if (!file.isPinned()) co_return platform::fail(ModelInstallError::described(file.path + " の SHA-256 がわかりません"));
  // Held until the blob is kept: while another program of this user, the hub's own clients
  // included, receives the same blob into the cache, this download waits for it, as long as
  // what it receives grows, and then takes the blob it kept.
  platform::fs::FileDescriptor blobLock;
  if (cached) {
    platform::Clock& clock = session_.clock();
    const fs::path theirs = hub_.cache / HubCache::folderName(origin.repository) / "blobs" / (file.sha256 + ".incomplete");
    const auto stall = platform::Nanos(std::int64_t(hub_.downloadTimeoutSeconds * 1e9));
    // No size is -1, so the first look always counts as growth and sets grewAt before the stall is
    // measured from it.
    std::int64_t seen = -1;
    platform::Nanos grewAt{};
    bool waited = false;
    // waited becomes true only after a round that did not get the lock; a lock taken at the first
    // try leaves it false.
    for (;; waited = true) {
      auto locking = platform::runOn(pool, [cache = cache_, origin, file] { return cache.lockBlob(origin.repository, file.sha256); });
      auto locked = co_await std::move(locking);
      if (!*alive) co_return gone();
      if (locked) {
        blobLock = std::move(locked).value();
        break;
      }
      // Waiting would not help when the lock cannot be made at all, unlike one that is busy.
      if (locked.error() == HubCache::LockRefusal::unavailable) co_return platform::fail(ModelInstallError::described(unplaceable));
      const platform::Nanos now = clock.now(platform::ClockKind::uptime);
      // Any change in size starts the time again. With a timeout of 10 seconds and a look every
      // quarter of a second, about 40 looks without a change end the wait.
      if (const std::int64_t arrived = sizeOr(theirs, 0); arrived != seen) {
        seen = arrived;
        grewAt = now;
      } else if (now - grewAt >= stall) {
        co_return platform::fail(ModelInstallError::described(
            "別のプログラムが " + file.path + " をモデルハブのキャッシュに受け取っていますが、" +
            std::to_string(std::lround(hub_.downloadTimeoutSeconds)) +
            " 秒のあいだ進みません。そのプログラムを終えてから、もう一度お試しください"));
      }
      auto waiting = platform::sleep(clock, platform::ClockKind::uptime, kBlobLockPoll);
      co_await std::move(waiting);
      if (!*alive) co_return gone();
    }
    // The other program may have finished the blob meanwhile, so the cache is asked once more, now
    // under the lock, before anything is downloaded.
    if (waited) {
      auto placing = platform::runOn(pool, fromCache);
      auto placed = co_await std::move(placing);
      if (!*alive) co_return gone();
      if (placed) co_return std::move(*placed);
    }
  }
  const auto partialFile = partial(origin, file);
  if (!partialFile) co_return platform::fail(ModelInstallError::described(unplaceable));
  const QUrl address = addressOf(origin, file);
  // A partial of the whole size is checked as it is; anything shorter is continued.
  if (sizeOr(*partialFile, 0) < file.size || file.size == 0) {
    // A pinned size of 0 is requested too: a missing partial also counts as 0 bytes, and without
    // the request there would be no file to open below.
    platform::web::UrlRequest request;
    request.url = address;
    request.followSecureRedirects = true;
    request.timeout = platform::Nanos(std::int64_t(hub_.downloadTimeoutSeconds * 1e9));
    const std::string requestOrigin =
        address.toString(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo).toStdString();
    // The token goes only with a request whose scheme, host and port are those of the configured
    // hub; a release elsewhere, or a set from another hub, is asked without it.
    if (hub_.token && requestOrigin == hub_.origin()) {
      request.setHeader("Authorization", "Bearer " + QByteArray::fromStdString(*hub_.token));
    }
    auto downloading = session_.downloadInto(request, *partialFile, file.size, received);
    auto downloaded = co_await std::move(downloading);
    if (!*alive) co_return gone();
    if (!downloaded) co_return platform::fail(ModelInstallError::ofTransfer(downloaded.error(), address, hub_.downloadTimeoutSeconds));
    const int status = downloaded->response.status.value_or(-1);
    // 200 carries the whole file and 206 the rest of a partial one; a response without a status
    // becomes -1 and fails here.
    if (status != 200 && status != 206) {
      co_return platform::fail(ModelInstallError{ModelInstallError::BadStatus{address.toString(QUrl::FullyEncoded).toStdString(), status}});
    }
    // More bytes than the pinned size cannot be the file, so the partial is removed and the next
    // attempt starts from nothing.
    if (downloaded->overran) {
      platform::fs::removeQuietly(*partialFile);
      co_return platform::fail(ModelInstallError{ModelInstallError::SizeMismatch{file.path, file.size, downloaded->bytes}});
    }
  }
  // Checked as its bytes are read once; kept in the hub's cache as its own clients keep it,
  // and linked from there.
  auto keeping = platform::runOn(pool, [cache = cache_, cached, origin, file,
                                        folder, path = *partialFile, checking]() -> Fetched {
    // Refuses a link in the partial's place. The digest is read through this descriptor, and so is
    // the copy below, so both see the same file even if the name changes.
    platform::fs::FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    // The -1 stands for a file that could not be opened, as no size was read.
    if (!fd) return platform::fail(ModelInstallError{ModelInstallError::SizeMismatch{file.path, file.size, -1}});
    if (auto checked = checkedDigestOf(fd.get(), file, checking); !checked) {
      // Bytes that are not the file's are never resumed.
      platform::fs::removeQuietly(path);
      return platform::fail(checked.error());
    }
    if (!cached) {
      const fs::path target = folder / ("download-" + platform::crypto::randomUUIDString());
      std::error_code error;
      // A rename costs no copying but works only within one file system. Where it fails, the bytes
      // are copied through the open descriptor and the partial is removed.
      fs::rename(path, target, error);
      if (!error) return PlacedFile{target, file.sha256};
      auto placed = placeChecked(fd.get(), file, folder, Check::size);
      platform::fs::removeQuietly(path);
      return placed;
    }
    // Only checked bytes get the blob's name. The partial's path no longer holds after this, so
    // the file is looked up again in the cache.
    if (auto kept = cache.keep(origin.repository, origin.revision, file.path, file.sha256); !kept) {
      return platform::fail(ModelInstallError::described("モデルハブのキャッシュに置けません（" + kept.error() + "）"));
    }
    auto blob = cache.find(origin.repository, origin.revision, file);
    if (!blob) return platform::fail(ModelInstallError::described("モデルハブのキャッシュから読めません（" + file.path + "）"));
    // The digest was checked before the blob was kept, so only the size is compared here and the
    // bytes are not hashed twice.
    return placeChecked(blob->fd.get(), file, folder, Check::size);
  });
  // The blob's lock lives in the coroutine and is held across this wait, so no other download can
  // append to the partial before it is kept.
  auto kept = co_await std::move(keeping);
  if (!*alive) co_return gone();
  co_return kept;
}

// Clears what interrupted installs left directly under the models folder. It goes by name alone,
// not by age, so it must not run while an install is using such an entry.
void ModelFileFetcher::removeLeftovers(const fs::path& modelsDirectory) {
  std::error_code error;
  for (fs::directory_iterator it(modelsDirectory, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    const bool deadFolder = name.find(".staging-") != std::string::npos || name.find(".old-") != std::string::npos;
    const bool deadDownload = name.starts_with("download-");
    if (!deadFolder && !deadDownload) continue;
    std::error_code ignored;
    // An entry that cannot be removed is passed over and the rest are still tried; a link is
    // removed itself, not what it leads to.
    fs::remove_all(it->path(), ignored);
  }
}

}  // namespace ostrel
