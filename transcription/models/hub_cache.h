#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/core/result.h"
#include "platform/fs/file_descriptor.h"
#include "platform/speech/model_set_manifest.h"

namespace ostrel {

// The model hub's cache as the hub's own clients lay it out: a folder per repository
// ("models--<org>--<name>") holding refs/<ref> (the revision a ref names), blobs/<name> (the
// files, an LFS file named by its SHA-256) and snapshots/<revision>/<path>, each a link to
// "../../blobs/<name>". It is read and written without following a link out of a repository's
// folder: a snapshot's entry counts only as a file or as a link of that form, a blob only as a
// file, and no folder on the way may be a link.
class HubCache {
 public:
  // A file of the cache, open, with its size.
  struct File {
    platform::fs::FileDescriptor fd;
    std::int64_t size = 0;
  };

  explicit HubCache(std::filesystem::path root) : root_(std::move(root)) {}
  const std::filesystem::path& root() const { return root_; }

  // "models--openai--whisper-tiny" of "openai/whisper-tiny".
  static std::string folderName(const std::string& repository);

  // The revision the repository's ref names ("main"); none without a readable one.
  std::optional<std::string> revisionOf(const std::string& repository, const std::string& ref = "main") const;
  // The set's file as the cache holds it at `revision`, else by its digest among the blobs,
  // else at the revision the main ref names: the first of these of the file's size (its digest
  // is the reader's to check). None when the cache holds no such file.
  std::optional<File> find(const std::string& repository, const std::string& revision,
                           const platform::speech::ModelFile& file) const;
  // The file at `path` of a snapshot folder of a cache (".../models--<org>--<name>/snapshots/<revision>"),
  // read as the cache is; none for any other folder or a link of another form.
  static std::optional<File> snapshotFileIn(const std::filesystem::path& snapshotFolder, const std::string& path);

  // Where a download of the blob `sha256` is received meanwhile: the repository's blobs folder,
  // made when missing, with nothing but a file of that name there. None when that cannot be.
  std::optional<std::filesystem::path> partial(const std::string& repository, const std::string& sha256) const;
  // Why a blob's download lock was not taken.
  enum class LockRefusal { busy, unavailable };
  // The lock the hub's own clients hold while they receive a blob into its partial file:
  // ".locks/<repository folder>/<sha256>.lock", an flock of the whole file, tried without
  // waiting. A download holds it from before it opens the partial file until the blob is kept,
  // so that two downloads, ours or theirs, never append to one file.
  platform::Result<platform::fs::FileDescriptor, LockRefusal> lockBlob(const std::string& repository,
                                                                       const std::string& sha256) const;
  // The received blob takes its name, and the snapshot's path at `revision` links to it.
  platform::Result<void, std::string> keep(const std::string& repository, const std::string& revision,
                                           const std::string& path, const std::string& sha256) const;
  // The snapshot's path at `revision` links to the blob `sha256`, unless it is there already.
  platform::Result<void, std::string> linkSnapshot(const std::string& repository, const std::string& revision,
                                                   const std::string& path, const std::string& sha256) const;

 private:
  // The repository's folder, opened without following a link; none when it is not there.
  platform::fs::FileDescriptor repositoryFolder(const std::string& repository) const;

  std::filesystem::path root_;
};

}  // namespace ostrel
