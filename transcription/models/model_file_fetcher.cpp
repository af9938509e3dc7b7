#include "transcription/models/model_file_fetcher.h"

#include <sys/stat.h>

#include <map>
#include <system_error>

#include "platform/concurrency/thread_pool.h"
#include "platform/crypto/random.h"
#include "platform/qt/awaitables.h"
#include "platform/web/url_session.h"
#include "transcription/diarization_model_files.h"

namespace ostrel {

namespace fs = std::filesystem;
using InstallError = DiarizationModelInstallError;

namespace {

constexpr const char* kOfflineText =
    "HF_HUB_OFFLINE が設定されているためダウンロードしません。設定を外すか、モデルのフォルダを選んでください";

std::optional<dev_t> deviceOf(const fs::path& folder) {
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) return std::nullopt;
  return info.st_dev;
}

std::int64_t sizeOr(const fs::path& file, std::int64_t fallback) {
  std::error_code error;
  const auto size = fs::file_size(file, error);
  return error ? fallback : std::int64_t(size);
}

// The file at `from` as a new file in `folder`: a link when both are on one disk, else a copy.
platform::Result<fs::path, InstallError> placeInto(const fs::path& link, const fs::path& folder) {
  const fs::path target = folder / ("download-" + platform::crypto::randomUUIDString());
  std::error_code error;
  // A snapshot's path is a link to its blob: the blob is what is placed.
  const fs::path from = fs::canonical(link, error);
  if (error) {
    return platform::fail(InstallError{InstallError::Platform{link.string() + " を読めません（" + error.message() + "）"}});
  }
  fs::create_hard_link(from, target, error);
  if (!error) return target;
  fs::copy_file(from, target, error);
  if (!error) return target;
  std::error_code ignored;
  fs::remove(target, ignored);
  return platform::fail(InstallError{InstallError::Platform{
      from.string() + " を " + folder.string() + " に置けません（" + error.message() + "）。ディスクの空きを確かめてください"}});
}

bool matches(const fs::path& file, std::int64_t size, const std::string& sha256) {
  if (sizeOr(file, -1) != size) return false;
  auto digest = sha256HexOfFile(file);
  return digest && *digest == sha256;
}

}  // namespace

ModelFileFetcher::ModelFileFetcher(platform::web::UrlSession& session, HubEnvironment hub, fs::path modelsDirectory,
                                   FreeSpace freeSpace)
    : session_(session), hub_(std::move(hub)), tokenFromEnvironment_(hub_.token.has_value()),
      modelsDirectory_(std::move(modelsDirectory)), freeSpace_(std::move(freeSpace)) {}

void ModelFileFetcher::useKeptToken(std::optional<std::string> token) {
  if (!tokenFromEnvironment_) hub_.token = std::move(token);
}

fs::path ModelFileFetcher::blob(const Source& source) const {
  std::string name = "models--" + source.repository;
  for (auto at = name.find('/'); at != std::string::npos; at = name.find('/', at)) name.replace(at, 1, "--");
  return hub_.cache / name / "blobs" / source.sha256;
}

fs::path ModelFileFetcher::partial(const Source& source) const {
  if (source.repository.empty()) return modelsDirectory_ / kDownloadsFolder / (source.sha256 + ".incomplete");
  return fs::path(blob(source).string() + ".incomplete");
}

std::optional<fs::path> ModelFileFetcher::cached(const Source& source) const {
  if (source.repository.empty() || hub_.cache.empty()) return std::nullopt;
  const fs::path repository = blob(source).parent_path().parent_path();
  for (const fs::path& file : {blob(source), repository / "snapshots" / source.revision / source.path}) {
    if (matches(file, source.size, source.sha256)) return file;
  }
  return std::nullopt;
}

bool ModelFileFetcher::holds(const Source& source) const {
  if (source.repository.empty() || hub_.cache.empty()) return false;
  const fs::path repository = blob(source).parent_path().parent_path();
  return sizeOr(blob(source), -1) == source.size ||
         sizeOr(repository / "snapshots" / source.revision / source.path, -1) == source.size;
}

platform::Result<void, InstallError> ModelFileFetcher::checkSpace(const std::vector<Source>& files) const {
  // Bytes still to come, by the folder they land in; files received into the hub's cache are
  // linked into BASE/models, or copied where the cache is on another disk.
  std::map<fs::path, std::int64_t> needed;
  std::error_code ignored;
  fs::create_directories(modelsDirectory_, ignored);
  for (const Source& source : files) {
    const bool hubFile = !source.repository.empty() && !hub_.cache.empty();
    const bool present = hubFile && holds(source);
    const fs::path landing = partial(source).parent_path();
    if (!present) {
      fs::create_directories(landing, ignored);
      needed[landing] += std::max<std::int64_t>(0, source.size - sizeOr(partial(source), 0));
    }
    if (hubFile && deviceOf(hub_.cache) != deviceOf(modelsDirectory_)) needed[modelsDirectory_] += source.size;
  }
  for (const auto& [folder, bytes] : needed) {
    const auto free = freeSpace_ ? freeSpace_(folder) : std::nullopt;
    if (free && *free < bytes) return platform::fail(InstallError{InstallError::InsufficientSpace{folder.string(), bytes - *free}});
  }
  return {};
}

QCoro::Task<platform::Result<fs::path, InstallError>> ModelFileFetcher::fetch(Source source, fs::path folder,
                                                                             std::function<void(std::int64_t)> received) {
  platform::ThreadPool& pool = platform::ThreadPool::background();
  auto looking = platform::runOn(pool, [this, source] { return cached(source); });
  if (const auto found = co_await std::move(looking)) {
    if (*found == blob(source)) linkSnapshot(source);
    if (received) received(source.size);
    co_return placeInto(*found, folder);
  }
  if (hub_.offline && source.fromCatalogue) co_return platform::fail(InstallError{InstallError::Platform{kOfflineText}});
  const fs::path file = partial(source);
  std::error_code error;
  fs::create_directories(file.parent_path(), error);
  if (error) {
    co_return platform::fail(InstallError{InstallError::Platform{
        file.parent_path().string() + " を作成できません（" + error.message() + "）。書き込み権限を確かめてください"}});
  }
  // A partial of the whole size is checked as it is; anything shorter is continued.
  if (sizeOr(file, 0) < source.size || source.size == 0) {
    platform::web::UrlRequest request;
    request.url = source.url;
    request.followSecureRedirects = true;
    request.timeout = platform::Nanos(std::int64_t(hub_.downloadTimeoutSeconds * 1e9));
    const std::string origin = source.url.toString(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment |
                                                   QUrl::RemoveUserInfo).toStdString();
    if (hub_.token && origin == hub_.origin()) request.setHeader("Authorization", "Bearer " + QByteArray::fromStdString(*hub_.token));
    auto downloading = session_.downloadInto(request, file, source.size, received);
    auto downloaded = co_await std::move(downloading);
    if (!downloaded) co_return platform::fail(InstallError::ofTransfer(downloaded.error(), source.url, hub_.downloadTimeoutSeconds));
    const int status = downloaded->response.status.value_or(-1);
    if (status != 200 && status != 206) {
      co_return platform::fail(InstallError{InstallError::BadStatus{source.url.toString(QUrl::FullyEncoded).toStdString(), status}});
    }
    if (downloaded->overran) {
      std::error_code ignored;
      fs::remove(file, ignored);
      co_return platform::fail(InstallError{InstallError::SizeMismatch{source.path, source.size, downloaded->bytes}});
    }
  }
  auto checking = platform::runOn(pool, [file, source]() -> platform::Result<void, InstallError> {
    const std::int64_t size = sizeOr(file, -1);
    if (size != source.size) return platform::fail(InstallError{InstallError::SizeMismatch{source.path, source.size, size}});
    if (!matches(file, source.size, source.sha256)) return platform::fail(InstallError{InstallError::ChecksumMismatch{source.path}});
    return {};
  });
  if (auto checked = co_await std::move(checking); !checked) {
    // Bytes that are not the file's are never resumed.
    std::error_code ignored;
    fs::remove(file, ignored);
    co_return platform::fail(checked.error());
  }
  if (source.repository.empty()) {
    const fs::path target = folder / ("download-" + platform::crypto::randomUUIDString());
    fs::rename(file, target, error);
    if (!error) co_return target;
    co_return placeInto(file, folder);
  }
  // Kept in the hub's cache as its own clients keep it: the blob by its digest, and the
  // snapshot's path to it.
  const fs::path kept = blob(source);
  fs::rename(file, kept, error);
  if (error) co_return placeInto(file, folder);
  linkSnapshot(source);
  co_return placeInto(kept, folder);
}

void ModelFileFetcher::linkSnapshot(const Source& source) const {
  const fs::path snapshot = blob(source).parent_path().parent_path() / "snapshots" / source.revision / source.path;
  std::error_code ignored;
  if (fs::exists(snapshot, ignored)) return;
  fs::create_directories(snapshot.parent_path(), ignored);
  fs::path up;
  for (auto depth = fs::path(source.path).parent_path(); !depth.empty(); depth = depth.parent_path()) up /= "..";
  fs::remove(snapshot, ignored);
  fs::create_symlink(up / ".." / ".." / "blobs" / source.sha256, snapshot, ignored);
}

void ModelFileFetcher::removeLeftovers(const fs::path& modelsDirectory) {
  std::error_code error;
  for (fs::directory_iterator it(modelsDirectory, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    const bool deadFolder = name.find(".staging-") != std::string::npos || name.find(".old-") != std::string::npos;
    const bool deadDownload = name.starts_with("download-");
    if (!deadFolder && !deadDownload) continue;
    std::error_code ignored;
    fs::remove_all(it->path(), ignored);
  }
}

}  // namespace ostrel
