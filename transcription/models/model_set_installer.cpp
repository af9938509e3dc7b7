/*
 * Installs a model set so that the destination changes only once everything is ready. Each file is
 * fetched, checked for size and moved into a uniquely named staging folder beside the destination;
 * then the optional preparation runs, the stamp is written, and the folder is swapped in by
 * renames. An error before the swap leaves an installed set untouched, and the staging folder is
 * removed. After every wait the coroutine checks that the installer still exists before it uses a
 * member again.
 */
#include "transcription/models/model_set_installer.h"

#include <sys/stat.h>

#include <system_error>

#include "platform/concurrency/thread_pool.h"
#include "platform/crypto/random.h"
#include "platform/crypto/sha256.h"
#include "platform/qt/awaitables.h"

namespace ostrel {

namespace fs = std::filesystem;
using InstallResult = platform::Result<void, ModelInstallError>;

namespace {

// `what` is the Japanese verb of what failed ("作成できません").
ModelInstallError fileSystemError(const std::string& what, const fs::path& path, const std::error_code& error) {
  const std::string remedy = error == std::errc::no_space_on_device ? "ディスクの空きを増やしてください"
                                                                    : "フォルダの書き込み権限を確かめてください";
  // systemCause understands errno values only, so an error of another category keeps its own
  // message instead of having its number misread.
  const std::string cause = error.category() == std::generic_category() || error.category() == std::system_category()
                                ? ModelInstallError::systemCause(error.value())
                                : error.message();
  return ModelInstallError::described(path.string() + " を" + what + "（" + cause + "）。" + remedy);
}

// The staging folder goes with the install, however it ends: failed, done (by then it has been
// renamed) or abandoned with its task.
struct StagingFolder {
  // Empty means there is nothing to remove. Keep a single holder of a path: each one deletes the
  // folder when it ends.
  fs::path path;
  ~StagingFolder() {
    if (path.empty()) return;
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

std::int64_t regularSize(const fs::path& file) {
  // lstat does not follow links, so a symbolic link gives -1 like a folder or a missing file, even
  // when it points to a regular file.
  struct stat info {};
  if (::lstat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return -1;
  return std::int64_t(info.st_size);
}

}  // namespace

InstallResult ModelSetInstaller::moveReplacingItem(const fs::path& from, const fs::path& to) {
  std::error_code error;
  // symlink_status looks at the entry itself, so a link whose target is gone still counts as
  // existing and is removed; remove_all deletes the link, not what it points to.
  if (fs::exists(fs::symlink_status(to, error))) {
    fs::remove_all(to, error);
    if (error) return platform::fail(fileSystemError("削除できません", to, error));
  }
  fs::rename(from, to, error);
  if (!error) return {};
  // A rename cannot cross file systems, so any failed rename is retried as a copy. The source is
  // deleted only after the copy succeeded, and failing to delete it does not fail the move.
  fs::copy(from, to, fs::copy_options::recursive, error);
  if (error) return platform::fail(fileSystemError("移動できません", from, error));
  std::error_code ignored;
  fs::remove_all(from, ignored);
  return {};
}

InstallResult ModelSetInstaller::swapInstalledFolder(const fs::path& target, const fs::path& staging) {
  std::error_code error;
  // First install: with nothing to keep, a single rename is enough.
  if (!fs::exists(fs::symlink_status(target, error))) {
    fs::rename(staging, target, error);
    if (error) return platform::fail(fileSystemError("移動できません", staging, error));
    return {};
  }
  // The backup is a sibling of the target, so moving it aside and back are plain renames on one
  // disk. The random suffix keeps it clear of a backup left by an earlier run.
  const fs::path backup = target.parent_path() / (target.filename().string() + ".old-" + platform::crypto::randomUUIDString());
  fs::rename(target, backup, error);
  if (error) return platform::fail(fileSystemError("移動できません", target, error));
  fs::rename(staging, target, error);
  if (error) {
    std::error_code ignored;
    // Puts the previous set back under its name; the error reported stays that of the staging
    // folder.
    fs::rename(backup, target, ignored);
    return platform::fail(fileSystemError("移動できません", staging, error));
  }
  std::error_code ignored;
  fs::remove_all(backup, ignored);
  return {};
}

QCoro::Task<InstallResult> ModelSetInstaller::install(platform::speech::ModelSetManifest manifest, fs::path destination,
                                                     Fetch fetch, Progress progress, Options options) {
  if (manifest.files.empty()) {
    co_return platform::fail(ModelInstallError{ModelInstallError::StagingFailed{"インストール元が設定されていません"}});
  }
  // A copy of the shared flag lives in the coroutine's frame, so it can be read even after the
  // installer, and alive_ with it, is destroyed.
  const std::shared_ptr<bool> alive = alive_;
  const auto gone = [] { return platform::fail(ModelInstallError::described("the installer has gone")); };
  std::error_code error;
  const fs::path parent = destination.parent_path();
  fs::create_directories(parent, error);
  if (error) co_return platform::fail(fileSystemError("作成できません", parent, error));
  StagingFolder staging{parent / (destination.filename().string() + ".staging-" + platform::crypto::randomUUIDString())};
  fs::create_directory(staging.path, error);
  if (error) {
    // Empties the guard, since there is no folder of this install to remove, and keeps the path
    // for the message.
    const fs::path failed = std::exchange(staging.path, fs::path());
    co_return platform::fail(fileSystemError("作成できません", failed, error));
  }
  const std::int64_t total = manifest.totalBytes();
  // Avoids a division by zero when the total is zero. Files of 300 and 700 bytes report 0.3 and
  // then 1.0.
  const double denominator = total < 2 ? 1.0 : double(total);
  std::int64_t done = 0;
  platform::ThreadPool& pool = pool_;
  for (platform::speech::ModelFile& file : manifest.files) {
    const fs::path target = staging.path / file.path;
    fs::create_directories(target.parent_path(), error);
    if (error) co_return platform::fail(fileSystemError("作成できません", target.parent_path(), error));
    // The parent also holds the staging folder, so a file placed there can be moved into staging
    // with a rename.
    auto fetching = fetch(file, parent);
    auto fetched = co_await std::move(fetching);
    if (!*alive) co_return gone();
    if (!fetched) co_return platform::fail(std::move(fetched).error());
    // The fetch checked the bytes; what enters staging is that file, at its size.
    auto move = [file, from = fetched->location, target]() -> InstallResult {
      const std::int64_t actual = regularSize(from);
      if (file.isPinned() && actual != file.size) {
        std::error_code ignored;
        fs::remove(from, ignored);
        return platform::fail(ModelInstallError{ModelInstallError::SizeMismatch{file.path, file.size, actual}});
      }
      return moveReplacingItem(from, target);
    };
    auto moved = co_await platform::runOn(pool, std::move(move));
    if (!*alive) co_return gone();
    if (!moved) co_return platform::fail(std::move(moved).error());
    // Writes into the manifest itself: the revision and the stamp below read these values.
    if (!file.isPinned()) {
      file.sha256 = fetched->sha256;
      file.size = regularSize(target);
    }
    done += file.size;
    if (progress) progress(double(done) / denominator);
  }
  // Files taken as they are (a folder of the user's) are stamped with a revision of their digests.
  if (manifest.revision.empty()) {
    // Needs the digests filled in by the loop above. The same files in the same order give the
    // same revision, and 40 of the 64 hex digits are kept.
    std::string digests;
    for (const platform::speech::ModelFile& file : manifest.files) digests += file.sha256;
    manifest.revision = platform::crypto::Sha256::hexDigest(digests).substr(0, 40);
  }
  if (options.prepare) {
    auto preparing = options.prepare(staging.path);
    auto prepared = co_await std::move(preparing);
    if (!*alive) co_return gone();
    if (!prepared) co_return platform::fail(ModelInstallError{ModelInstallError::StagingFailed{prepared.error()}});
  }
  // Written after the preparation and before the swap, so a folder that appears at the destination
  // already carries its stamp.
  platform::speech::InstallStamp stamp{manifest.revision, clock_.date(), {}};
  if (options.stampFiles) stamp.files = manifest.files;
  if (auto stamped = stamp.write(staging.path); !stamped) {
    co_return platform::fail(ModelInstallError{ModelInstallError::StagingFailed{stamped.error()}});
  }
  if (auto swapped = swapInstalledFolder(destination, staging.path); !swapped) co_return platform::fail(std::move(swapped).error());
  // The rename has moved the folder away, so the guard has nothing left to delete.
  staging.path.clear();
  co_return InstallResult{};
}

}  // namespace ostrel
