/*
 * Puts the bytes of an already open file into a folder under a fresh random name and reports the
 * SHA-256 that goes with them. placeChecked compares devices: on one disk it hashes the descriptor
 * and hard-links it, and otherwise, or when the link fails, it copies the bytes in pieces.
 * checkedDigestOf runs the same hash and comparison without placing anything. The helpers that
 * word a read or write failure take its cause from errno, so they have to be called before another
 * system call can change it.
 */
#include "transcription/models/file_placement.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/crypto/random.h"
#include "platform/crypto/sha256.h"
#include "platform/fs/confined_open.h"
#include "platform/fs/file_descriptor.h"
#include "platform/fs/remove.h"

namespace ostrel {

namespace fs = std::filesystem;
using Placed = platform::Result<PlacedFile, ModelInstallError>;

namespace {

constexpr std::size_t kPiece = 1 << 20;

// Empty when stat fails. Links are followed, so the device is that of the folder a link leads to.
std::optional<dev_t> deviceOf(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return info.st_dev;
}

ModelInstallError unreadable(const platform::speech::ModelFile& file) {
  return ModelInstallError::described(file.path + " を読めません（" + ModelInstallError::systemCause(errno) + "）");
}

ModelInstallError unwritable(const fs::path& folder) {
  // Saved first, because building the strings below may change errno.
  const int code = errno;
  const std::string remedy = code == ENOSPC || code == EDQUOT ? "ディスクの空きを増やしてください"
                                                                : "フォルダの書き込み権限を確かめてください";
  return ModelInstallError::described(folder.string() + " に書き込めません（" + ModelInstallError::systemCause(code) + "）。" + remedy);
}

// The digest checked against the file's record, when it has one.
platform::Result<std::string, ModelInstallError> checkedDigest(const platform::crypto::Sha256::Digest& hashed,
                                                               const platform::speech::ModelFile& file) {
  std::string digest = platform::crypto::hexText(hashed);
  // The comparison is of text, so the record has to be spelled as hexText spells it. A file that
  // isn't pinned has nothing to compare with and gets its computed digest back.
  if (file.isPinned() && digest != file.sha256) return platform::fail(ModelInstallError{ModelInstallError::ChecksumMismatch{file.path}});
  return digest;
}

// The open file's digest, checked against `file` by its length and digest as its bytes are
// read once; `checked` hears the bytes read so far.
platform::Result<std::string, ModelInstallError> hashedAndChecked(int fd, const platform::speech::ModelFile& file,
                                                                  const std::function<void(std::int64_t)>& checked) {
  auto hashed = platform::crypto::sha256OfFile(fd, [&checked](std::uint64_t read) {
    if (checked) checked(std::int64_t(read));
  });
  if (!hashed) {
    // The failure arrives as a value; it is put back into errno because unreadable() looks for it
    // there.
    errno = hashed.error();
    return platform::fail(unreadable(file));
  }
  const auto done = std::int64_t(hashed->bytes);
  // Length comes before digest, so a file cut short is reported with both sizes rather than as a
  // checksum mismatch.
  if (file.isPinned() && done != file.size) return platform::fail(ModelInstallError{ModelInstallError::SizeMismatch{file.path, file.size, done}});
  return checkedDigest(hashed->digest, file);
}

// Reads the whole file through `each`; false when a read fails.
template <typename Each>
bool readWhole(int fd, Each&& each) {
  std::vector<char> buffer(kPiece);
  // pread with its own offset leaves the descriptor's position alone, so the same descriptor can
  // be hashed and then copied, from byte 0 both times.
  for (off_t offset = 0;;) {
    const ssize_t got = ::pread(fd, buffer.data(), buffer.size(), offset);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    if (!each(buffer.data(), std::size_t(got))) return false;
    offset += got;
  }
}

Placed copied(int fd, const platform::speech::ModelFile& file, const fs::path& folder, Check check,
              const std::function<void(std::int64_t)>& checked) {
  const fs::path target = folder / ("download-" + platform::crypto::randomUUIDString());
  const platform::fs::FileDescriptor out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (!out) return platform::fail(unwritable(folder));
  platform::crypto::Sha256 sha;
  std::int64_t done = 0;
  // readWhole returns false for a failed read and for a failed write alike; this flag tells them
  // apart, so that the error names the right side.
  bool writeFailed = false;
  const bool read = readWhole(fd, [&](const char* bytes, std::size_t count) {
    if (check == Check::digest) sha.update(bytes, count);
    // write may take less than it was given: if it takes 4096 of 1048576 bytes, the next turn goes
    // on at byte 4096.
    for (std::size_t written = 0; written < count;) {
      const ssize_t n = ::write(out.get(), bytes + written, count - written);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        writeFailed = true;
        return false;
      }
      written += std::size_t(n);
    }
    done += std::int64_t(count);
    if (checked) checked(done);
    return true;
  });
  // Removes the partial copy on each failure after the open. The error is an argument, so it is
  // built, and errno read, before the removal runs.
  auto failed = [&target](ModelInstallError error) -> Placed {
    platform::fs::removeQuietly(target);
    return platform::fail(std::move(error));
  };
  if (writeFailed) return failed(unwritable(folder));
  if (!read) return failed(unreadable(file));
  // Counts what was really copied, since the file may have changed length after placeChecked
  // looked at it.
  if (file.isPinned() && done != file.size) return failed({ModelInstallError::SizeMismatch{file.path, file.size, done}});
  if (check == Check::size) return PlacedFile{target, file.sha256};
  auto digest = checkedDigest(sha.finish(), file);
  if (!digest) return failed(digest.error());
  return PlacedFile{target, *digest};
}

}  // namespace

platform::Result<std::string, ModelInstallError> checkedDigestOf(int fd, const platform::speech::ModelFile& file,
                                                                 const std::function<void(std::int64_t)>& checked) {
  return hashedAndChecked(fd, file, checked);
}

bool onSameDisk(const fs::path& a, const fs::path& b) {
  const auto first = deviceOf(a);
  // The first test matters: two paths that both fail stat would otherwise compare equal as empty
  // values.
  return first && first == deviceOf(b);
}

Placed placeChecked(int fd, const platform::speech::ModelFile& file, const fs::path& folder, Check check,
                    const std::function<void(std::int64_t)>& checked) {
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return platform::fail(unreadable(file));
  // A wrong length is refused here before a byte is read.
  if (file.isPinned() && std::int64_t(info.st_size) != file.size) {
    return platform::fail(ModelInstallError{ModelInstallError::SizeMismatch{file.path, file.size, std::int64_t(info.st_size)}});
  }
  const auto folderDevice = deviceOf(folder);
  // A folder whose device can't be found also goes to the copy, whose open then reports the cause.
  if (!folderDevice || *folderDevice != info.st_dev) return copied(fd, file, folder, check, checked);
  // One disk: the bytes are read once to check them, and the file is linked, not copied.
  std::string digest = file.sha256;
  if (check == Check::digest) {
    auto checkedSha = hashedAndChecked(fd, file, checked);
    if (!checkedSha) return platform::fail(checkedSha.error());
    digest = *checkedSha;
  }
  const fs::path target = folder / ("download-" + platform::crypto::randomUUIDString());
  // The open file itself is linked, whatever its path now names.
  if (::linkat(AT_FDCWD, platform::fs::descriptorPath(fd).c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0) {
    return PlacedFile{target, digest};
  }
  // A link can fail even on one disk, for instance where the file system has no hard links. The
  // digest is settled by now, so the copy skips hashing, and the value found above is carried
  // over.
  auto fallback = copied(fd, file, folder, Check::size, checked);
  if (fallback) fallback->sha256 = digest;
  return fallback;
}

}  // namespace ostrel
