/*
 * Locates the model folder and reduces its files to one fingerprint: the walk hashes file by file,
 * a sorted map fixes the order, and a last hash covers the joined digests.
 */
#include "transcription/diarization_model_files.h"

#include <fcntl.h>

#include <map>
#include <system_error>

#include "library/model/storage_locations.h"
#include "platform/crypto/sha256.h"
#include "platform/fs/confined_open.h"

namespace ostrel {

namespace fs = std::filesystem;

namespace {

// Left out of the fingerprint, so writing or changing this file does not alter it.
constexpr const char* kStampFile = "manifest-stamp.json";

// The file's digest and length, reached from `folder` without following a link.
std::optional<platform::crypto::FileDigest> digestIn(const fs::path& folder, const fs::path& file) {
  const platform::fs::FileDescriptor fd = platform::fs::openConfined(folder, file, O_RDONLY);
  if (!fd) return std::nullopt;
  auto hashed = platform::crypto::sha256OfFile(fd.get());
  if (!hashed) return std::nullopt;
  return *hashed;
}

}  // namespace

fs::path diarizationInstallFolder() { return modelsDirectory() / "speaker-diarization"; }

std::optional<std::string> modelFolderFingerprint(const fs::path& folder) {
  std::error_code error;
  fs::recursive_directory_iterator it(folder, error);
  if (error) return std::nullopt;
  const std::string root = folder.lexically_normal().string();
  // Directory iteration has no set order; the map sorts by path, so equal folders give equal
  // results.
  std::map<std::string, std::string> digests;
  for (; it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (error) break;
    const fs::path& path = it->path();
    const std::string name = path.filename().string();
    if (name.starts_with(".")) {
      // Without this the walk would skip a hidden folder's name but still hash the files inside
      // it.
      if (it->is_directory(error)) it.disable_recursion_pending();
      continue;
    }
    if (name == kStampFile || !it->is_regular_file(error)) continue;
    const auto hashed = digestIn(folder, path);
    if (!hashed) continue;
    std::string key = path.lexically_normal().string();
    if (key.starts_with(root + "/")) key.erase(0, root.size() + 1);
    digests[key] = platform::crypto::hexText(hashed->digest);
  }
  if (digests.empty()) return std::nullopt;
  std::string joined;
  // Only contents are joined, not paths: a rename changes the result only if it changes the order
  // of differing digests.
  for (const auto& [_, digest] : digests) joined += digest;
  return platform::crypto::Sha256::hexDigest(joined);
}

}  // namespace ostrel
