#include "transcription/diarization_model_files.h"

#include <cerrno>
#include <fstream>
#include <map>
#include <system_error>

#include "library/model/storage_locations.h"
#include "platform/crypto/sha256.h"

namespace ostrel {

namespace fs = std::filesystem;

namespace {
constexpr const char* kStampFile = "manifest-stamp.json";
constexpr std::size_t kReadSize = 1 << 20;
}  // namespace

fs::path diarizationModelsDirectory() { return appBaseDirectory() / "models"; }
fs::path diarizationInstallFolder() { return diarizationModelsDirectory() / "speaker-diarization"; }

platform::Result<std::string, platform::fs::FsError> sha256HexOfFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return platform::fail(platform::fs::FsError::fromErrno(errno ? errno : ENOENT, "cannot open", file.string()));
  platform::crypto::Sha256 sha;
  std::vector<char> buffer(kReadSize);
  while (in) {
    in.read(buffer.data(), std::streamsize(buffer.size()));
    const std::streamsize got = in.gcount();
    if (got <= 0) break;
    sha.update(buffer.data(), std::size_t(got));
  }
  if (in.bad()) return platform::fail(platform::fs::FsError::fromErrno(EIO, "cannot read", file.string()));
  return platform::crypto::hexText(sha.finish());
}

bool manifestSizesMatch(const std::vector<platform::speech::ModelFile>& manifest, const fs::path& folder) {
  for (const platform::speech::ModelFile& entry : manifest) {
    std::error_code error;
    const fs::path file = folder / entry.path;
    // An install holds its own files: a link there is none of them.
    const auto status = fs::symlink_status(file, error);
    if (error || !fs::is_regular_file(status)) return false;
    const auto size = fs::file_size(file, error);
    if (error || std::int64_t(size) != entry.size) return false;
  }
  return true;
}

bool manifestFullyVerified(const std::vector<platform::speech::ModelFile>& manifest, const fs::path& folder) {
  if (!manifestSizesMatch(manifest, folder)) return false;
  for (const platform::speech::ModelFile& entry : manifest) {
    auto digest = sha256HexOfFile(folder / entry.path);
    if (!digest || *digest != entry.sha256) return false;
  }
  return true;
}

std::optional<std::string> modelFolderFingerprint(const fs::path& folder) {
  std::error_code error;
  fs::recursive_directory_iterator it(folder, error);
  if (error) return std::nullopt;
  const std::string root = folder.lexically_normal().string();
  std::map<std::string, std::string> digests;
  for (; it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (error) break;
    const fs::path& path = it->path();
    const std::string name = path.filename().string();
    if (name.starts_with(".")) {
      if (it->is_directory(error)) it.disable_recursion_pending();
      continue;
    }
    if (name == kStampFile || !it->is_regular_file(error)) continue;
    std::ifstream in(path, std::ios::binary);
    if (!in) continue;
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    if (in.bad()) continue;
    std::string key = path.lexically_normal().string();
    if (key.starts_with(root + "/")) key.erase(0, root.size() + 1);
    digests[key] = platform::crypto::Sha256::hexDigest(bytes);
  }
  if (digests.empty()) return std::nullopt;
  std::string joined;
  for (const auto& [_, digest] : digests) joined += digest;
  return platform::crypto::Sha256::hexDigest(joined);
}

}  // namespace ostrel
