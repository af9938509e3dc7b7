/*
 * Reads and fills a download cache laid out as the hub's clients do it: blobs named by digest, and
 * snapshot folders whose entries link to them. Lookups work from open folder descriptors and
 * accept regular files; a snapshot link is read as text, compared with the expected shape, and its
 * blob opened by name. To fill the cache, partial gives the path to download to, keep renames that
 * same file to its blob name, and linkSnapshot enters it in the snapshot. lockBlob gives the lock
 * that keeps two downloads of one blob apart.
 */
#include "transcription/models/hub_cache.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include "platform/fs/confined_open.h"
#include "transcription/models/model_install_error.h"

namespace ostrel {

namespace fs = std::filesystem;
using platform::fs::FileDescriptor;
using platform::fs::openConfinedAt;

namespace {

// Lower case only: "ab12" passes, "AB12" and the empty string don't. Passing also proves that the
// text has no slash or dot, so callers can use it as a single file name.
bool isHexDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// A file of the cache is opened without waiting: a pipe or a device in a file's place is refused
// once it is open rather than holding the install's thread until someone writes to it.
constexpr int kFileFlags = O_RDONLY | O_NONBLOCK;

bool isRevision(std::string_view text) { return text.size() == 40 && isHexDigits(text); }

FileDescriptor openFolder(const fs::path& path) { return FileDescriptor(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); }

// Kind and size are asked of the open descriptor, so they belong to the very file that is
// returned, whatever its path names later. A refused descriptor is closed on return.
std::optional<HubCache::File> regularFile(FileDescriptor fd) {
  struct stat info {};
  if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return HubCache::File{std::move(fd), std::int64_t(info.st_size)};
}

std::optional<HubCache::File> blobIn(int repository, const std::string& name) {
  // Blob names are digests: hexadecimal, one piece.
  if (!isHexDigits(name)) return std::nullopt;
  return regularFile(openConfinedAt(repository, fs::path("blobs") / name, kFileFlags));
}

// The entry `path` of the snapshot folder `revision` of an open repository folder.
std::optional<HubCache::File> snapshotEntry(int repository, const std::string& revision, const std::string& path) {
  // The revision becomes one folder name, so a slash, "." or ".." would lead to some other folder
  // than a snapshot.
  if (!platform::speech::staysInside(path) || revision.empty() || revision.find('/') != std::string::npos ||
      revision == "." || revision == "..") {
    return std::nullopt;
  }
  const fs::path relative(path);
  const FileDescriptor folder = openConfinedAt(repository, fs::path("snapshots") / revision / relative.parent_path(),
                                               O_RDONLY | O_DIRECTORY);
  if (!folder) return std::nullopt;
  const std::string leaf = relative.filename().string();
  struct stat info {};
  // Looks at the entry itself without following it, because a link and a plain file are handled
  // differently below.
  if (::fstatat(folder.get(), leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  if (S_ISREG(info.st_mode)) return regularFile(openConfinedAt(folder.get(), leaf, kFileFlags));
  if (!S_ISLNK(info.st_mode)) return std::nullopt;
  char target[512];
  const ssize_t length = ::readlinkat(folder.get(), leaf.c_str(), target, sizeof target - 1);
  if (length <= 0) return std::nullopt;
  // readlinkat writes no terminator, so the length it returned bounds the text.
  const std::string text(target, std::size_t(length));
  // The hub's clients link each entry to its blob relative to the entry's own folder.
  std::string up;
  // One step up for the revision folder, one for snapshots, and one for each folder in the path:
  // "config.json" gives "../../blobs/", and "a/b.bin" gives "../../../blobs/". An absolute link or
  // one of any other depth is refused.
  for (std::size_t depth = std::count(path.begin(), path.end(), '/') + 2; depth > 0; --depth) up += "../";
  const std::string prefix = up + "blobs/";
  if (!text.starts_with(prefix)) return std::nullopt;
  // What follows the prefix must be all hexadecimal to get past blobIn, so a target that goes on
  // into further folders is refused there.
  return blobIn(repository, text.substr(prefix.size()));
}

// Opens (and makes, when missing) each folder of `relative` below `folder`, none of them a link.
FileDescriptor madeFolder(int folder, const fs::path& relative) {
  // A duplicate, so that moving down the path doesn't give up the caller's own descriptor.
  FileDescriptor current(::dup(folder));
  for (const auto& piece : relative) {
    if (piece.empty()) continue;
    // A folder that exists already is the usual case, and another process may make it at the same
    // moment. Whether it really is a folder is settled by the open that follows.
    if (::mkdirat(current.get(), piece.c_str(), 0755) != 0 && errno != EEXIST) return {};
    current = openConfinedAt(current.get(), piece, O_RDONLY | O_DIRECTORY);
    if (!current) return {};
  }
  return current;
}

}  // namespace

// "owner/name" becomes "models--owner--name", one folder for each repository.
std::string HubCache::folderName(const std::string& repository) {
  std::string name = "models--" + repository;
  for (auto at = name.find('/'); at != std::string::npos; at = name.find('/', at)) name.replace(at, 1, "--");
  return name;
}

std::optional<std::string> HubCache::revisionOf(const std::string& repository, const std::string& ref) const {
  if (root_.empty() || !platform::speech::staysInside(repository) || ref.find('/') != std::string::npos) return std::nullopt;
  const FileDescriptor root = openFolder(root_);
  if (!root) return std::nullopt;
  const auto file = regularFile(openConfinedAt(root.get(), fs::path(folderName(repository)) / "refs" / ref, kFileFlags));
  if (!file) return std::nullopt;
  // Room for 40 digits and a line ending. A file of 41 bytes that ends in a newline is trimmed to
  // 40 and accepted; a longer text fails isRevision.
  char text[64];
  const ssize_t length = ::read(file->fd.get(), text, sizeof text);
  // Covers a failed read too, whose length is -1.
  if (length < 40) return std::nullopt;
  std::string revision(text, std::size_t(length));
  while (!revision.empty() && (revision.back() == '\n' || revision.back() == '\r' || revision.back() == ' ')) revision.pop_back();
  return isRevision(revision) ? std::optional(revision) : std::nullopt;
}

// Tries the asked revision's snapshot, then the blob by its digest, then the snapshot that main
// names. Sizes are compared for a pinned file, but no bytes are hashed here, so a find is a
// candidate whose digest the caller still has to check.
std::optional<HubCache::File> HubCache::find(const std::string& repository, const std::string& revision,
                                             const platform::speech::ModelFile& file) const {
  const FileDescriptor folder = repositoryFolder(repository);
  if (!folder) return std::nullopt;
  auto ofSize = [&file](std::optional<File> found) -> std::optional<File> {
    if (!found || (file.isPinned() && found->size != file.size)) return std::nullopt;
    return found;
  };
  if (auto found = ofSize(snapshotEntry(folder.get(), revision, file.path))) return found;
  if (file.isPinned()) {
    // The blob may be there without a link from this snapshot, for example when another revision
    // brought it.
    if (auto found = ofSize(blobIn(folder.get(), file.sha256))) return found;
  }
  // When main names the revision already tried, a second look would find the same thing and is
  // skipped.
  if (const auto main = revisionOf(repository); main && *main != revision) {
    if (auto found = ofSize(snapshotEntry(folder.get(), *main, file.path))) return found;
  }
  return std::nullopt;
}

std::optional<HubCache::File> HubCache::snapshotFileIn(const fs::path& snapshotFolder, const std::string& path) {
  const fs::path folder = snapshotFolder.lexically_normal();
  // A path written with a trailing slash has an empty last piece after normalizing; dropping it
  // makes the last piece the revision again.
  const fs::path clean = folder.filename().empty() ? folder.parent_path() : folder;
  const fs::path snapshots = clean.parent_path();
  const fs::path repository = snapshots.parent_path();
  if (snapshots.filename() != "snapshots" || !repository.filename().string().starts_with("models--")) return std::nullopt;
  // Opened two levels above the snapshot, because the entries' links climb out of it into the
  // repository's blobs.
  const FileDescriptor opened = openFolder(repository);
  if (!opened) return std::nullopt;
  return snapshotEntry(opened.get(), clean.filename().string(), path);
}

std::optional<fs::path> HubCache::partial(const std::string& repository, const std::string& sha256) const {
  if (root_.empty() || !platform::speech::staysInside(repository) || !isHexDigits(sha256)) return std::nullopt;
  std::error_code ignored;
  // The error can be ignored: if the folder isn't there afterwards, the open below fails.
  fs::create_directories(root_, ignored);
  const FileDescriptor root = openFolder(root_);
  if (!root) return std::nullopt;
  const FileDescriptor blobs = madeFolder(root.get(), fs::path(folderName(repository)) / "blobs");
  if (!blobs) return std::nullopt;
  const std::string name = sha256 + ".incomplete";
  struct stat info {};
  // What the download appends to must be its own file, never a link to another.
  if (::fstatat(blobs.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(info.st_mode)) {
    // Removes the link itself, not what it points to. A folder in this place can't be removed this
    // way and ends the attempt. A regular file is left as it is, so a download can go on from its
    // bytes.
    if (::unlinkat(blobs.get(), name.c_str(), 0) != 0) return std::nullopt;
  }
  return root_ / folderName(repository) / "blobs" / name;
}

// The returned descriptor is the lock: it lasts until the caller lets the descriptor close, so it
// has to be held for the whole download.
platform::Result<FileDescriptor, HubCache::LockRefusal> HubCache::lockBlob(const std::string& repository,
                                                                       const std::string& sha256) const {
  const auto refused = [](LockRefusal why) { return platform::fail(why); };
  if (root_.empty() || !platform::speech::staysInside(repository) || !isHexDigits(sha256)) {
    return refused(LockRefusal::unavailable);
  }
  std::error_code ignored;
  fs::create_directories(root_, ignored);
  const FileDescriptor root = openFolder(root_);
  if (!root) return refused(LockRefusal::unavailable);
  const FileDescriptor locks = madeFolder(root.get(), fs::path(".locks") / folderName(repository));
  if (!locks) return refused(LockRefusal::unavailable);
  // Group-writable as the hub's clients make it, so that users who share a cache can wait on it;
  // a link in its place is refused, a pipe or a device once open.
  const std::string name = sha256 + ".lock";
  FileDescriptor fd(::openat(locks.get(), name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0664));
  struct stat info {};
  if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return refused(LockRefusal::unavailable);
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    // Busy means that someone else holds the lock; any other failure, such as a file system
    // without flock, means that no lock can be had here.
    return refused(errno == EWOULDBLOCK ? LockRefusal::busy : LockRefusal::unavailable);
  }
  return fd;
}

// Gives an empty descriptor for each kind of failure, so callers can't tell a missing repository
// from an unreadable one.
FileDescriptor HubCache::repositoryFolder(const std::string& repository) const {
  if (root_.empty() || !platform::speech::staysInside(repository)) return {};
  const FileDescriptor root = openFolder(root_);
  return root ? openConfinedAt(root.get(), folderName(repository), O_RDONLY | O_DIRECTORY) : FileDescriptor();
}

// Expects the ".incomplete" file to be whole and checked, since nothing here looks at its bytes.
platform::Result<void, std::string> HubCache::keep(const std::string& repository, const std::string& revision,
                                                   const std::string& path, const std::string& sha256) const {
  const FileDescriptor folder = repositoryFolder(repository);
  const FileDescriptor blobs = folder ? openConfinedAt(folder.get(), "blobs", O_RDONLY | O_DIRECTORY) : FileDescriptor();
  if (!blobs) return platform::fail(std::string("blobs フォルダを開けません"));
  // A rename within one folder is atomic, so others see either no blob or a whole one. It comes
  // before the link, so a snapshot entry isn't made for a blob that has yet to get its name. If
  // the link then fails, the blob stays, and find can still reach it by digest.
  if (::renameat(blobs.get(), (sha256 + ".incomplete").c_str(), blobs.get(), sha256.c_str()) != 0) {
    return platform::fail("受け取ったファイルに名前を付けられません：" + ModelInstallError::systemCause(errno));
  }
  return linkSnapshot(repository, revision, path, sha256);
}

platform::Result<void, std::string> HubCache::linkSnapshot(const std::string& repository, const std::string& revision,
                                                           const std::string& path, const std::string& sha256) const {
  if (!isRevision(revision) || !platform::speech::staysInside(path) || !isHexDigits(sha256)) {
    return platform::fail(std::string("ハブのキャッシュの形ではないファイルです"));
  }
  const FileDescriptor folder = repositoryFolder(repository);
  if (!folder) return platform::fail(std::string("リポジトリのフォルダを開けません"));
  const fs::path relative(path);
  const FileDescriptor snapshot = madeFolder(folder.get(), fs::path("snapshots") / revision / relative.parent_path());
  if (!snapshot) return platform::fail(std::string("snapshots のフォルダを作れません"));
  std::string up;
  // Has to build the same climb that snapshotEntry expects, or the entry made here would be
  // refused when it is read.
  for (std::size_t depth = std::count(path.begin(), path.end(), '/') + 2; depth > 0; --depth) up += "../";
  const std::string leaf = relative.filename().string();
  struct stat info {};
  // An entry that exists is left untouched and counts as success, so a repeated call changes
  // nothing. EEXIST below covers one made by another process since this look.
  if (::fstatat(snapshot.get(), leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) return {};
  if (::symlinkat((up + "blobs/" + sha256).c_str(), snapshot.get(), leaf.c_str()) != 0 && errno != EEXIST) {
    return platform::fail("snapshots にリンクを作れません：" + ModelInstallError::systemCause(errno));
  }
  return {};
}

}  // namespace ostrel
