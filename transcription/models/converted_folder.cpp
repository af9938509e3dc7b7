/*
 * Checks that a folder holds the converted speaker-label models and lists its files as sorted
 * relative paths. Fixed names are looked for first, so a wrong folder fails before the recursive
 * walk, which then skips hidden entries and the install stamp, refuses links and stops on too many
 * files.
 */
#include "transcription/models/converted_folder.h"

#include <algorithm>
#include <system_error>

#include "platform/speech/model_set_manifest.h"
#include "transcription/models/model_install_error.h"

namespace ostrel {

namespace fs = std::filesystem;

namespace {

// What the diarizer loads from its folder, as convert_pyannote.py writes it.
constexpr const char* kConverted[] = {"Segmentation.mlmodelc", "FBank.mlmodelc", "Embedding.mlmodelc", "PldaRho.mlmodelc",
                                      "plda-parameters.json"};
// A converted folder holds a dozen files; anything far larger is not one.
constexpr std::size_t kMostFiles = 256;

}  // namespace

platform::Result<std::vector<std::string>, std::string> convertedFiles(const fs::path& folder) {
  std::error_code error;
  if (!fs::is_directory(fs::status(folder, error))) return platform::fail("選んだフォルダがありません（" + folder.string() + "）");
  for (const char* name : kConverted) {
    if (!fs::exists(fs::symlink_status(folder / name, error))) {
      return platform::fail(std::string("選んだフォルダに ") + name + " がありません。convert_pyannote.py が書いた speaker-diarization フォルダを選んでください");
    }
  }
  std::vector<std::string> files;
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with(".") || name == platform::speech::InstallStamp::kFile) {
      // Without this the walk would still descend into a skipped hidden directory and list its
      // files.
      if (it->is_directory(error)) it.disable_recursion_pending();
      continue;
    }
    const auto status = it->symlink_status(error);
    if (fs::is_symlink(status)) return platform::fail("選んだフォルダの " + it->path().lexically_relative(folder).string() + " はリンクです");
    if (!fs::is_regular_file(status)) continue;
    files.push_back(it->path().lexically_relative(folder).generic_string());
    // Checked after the push, so 256 files pass and the 257th ends the walk.
    if (files.size() > kMostFiles) return platform::fail(std::string("選んだフォルダは話者分離モデルのフォルダではありません（ファイルが多すぎます）"));
  }
  // A failed open or step ends the loop with error set; checking it here keeps a partial list from
  // being returned as complete.
  if (error) return platform::fail("選んだフォルダを読めません（" + ModelInstallError::systemCause(error.value()) + "）");
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace ostrel
