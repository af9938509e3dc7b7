/*
 * Feeds altered copies of sample manifests to the manifest parser and to the choice of a run-time
 * manifest. The first test asks only that parsing and validating do not fault. The second writes
 * each case to a temporary folder, lets the choice read it, and checks that the result is either
 * fully usable or refused with a reason, with the folder left as it was.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "platform/testing/support/fuzz_cases.h"
#include "platform/testing/support/temporary_directory.h"
#include "transcription/model_manifests.h"

namespace ostrel {
namespace {

using platform::testing::runFuzzCases;

constexpr int kManifestCases = 1500;
// Each of these cases writes the file first.
constexpr int kRunTimeManifestCases = 1000;

TEST(DiarizationManifestFuzz, AModelManifestParsesOrFailsAndAParsedOneIsValidatedWithoutFault) {
  const std::string sample =
      R"({"hubRoot":"https://hub.example","repository":"org/diarizer","revision":")" + std::string(40, 'a') +
      R"(","files":[{"path":"segmentation.pt","size":1024,"sha256":")" + std::string(64, 'b') +
      R"("},{"path":"sub/embedding.pt","size":0,"sha256":")" + std::string(64, 'c') + R"("}]})";
  runFuzzCases("diarization model manifest", {sample}, kManifestCases, 0x6d6e6674, [](const std::string& bytes) {
    // Both outcomes are accepted, at parsing and at validating, so the results are not checked;
    // validate() runs only on a manifest that parsed.
    auto manifest = platform::speech::ModelSetManifest::parse(bytes);
    if (manifest) (void)manifest->validate();
  });
}

// A run-time manifest is a file a packager or the user puts in the configuration folder; it
// is read once at launch and, refused or taken, stays as it was.
TEST(ModelManifestsFuzz, ARunTimeManifestIsTakenOnlyWhenValidAndNothingOnDiskChanges) {
  platform::testing::TemporaryDirectory folder;
  const std::filesystem::path file = folder.path() / "parakeet-ja.json";
  const std::string sample =
      R"({"hubRoot":"https://hub.example","repository":"org/parakeet-ja","revision":")" + std::string(40, 'd') +
      R"(","files":[{"path":"encoder.mlmodelc/model.pt","size":104857600,"sha256":")" + std::string(64, 'e') +
      R"("},{"path":"vocab.json","size":12,"sha256":")" + std::string(64, 'f') + R"("}]})";
  // Maps each file name in the folder to its full bytes, so comparing two snapshots shows a file
  // added, removed or rewritten.
  const auto onDisk = [&] {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
      std::ifstream in(entry.path(), std::ios::binary);
      files[entry.path().filename().string()] = std::string(std::istreambuf_iterator<char>(in), {});
    }
    return files;
  };
  runFuzzCases("run-time model manifest", {sample}, kRunTimeManifestCases, 0x726d6e66, [&](const std::string& bytes) {
    // The stream is a temporary, closed at the end of this statement. The bytes are therefore
    // written out before the snapshot and the choice read the file; a named stream could still be
    // holding them.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
    const auto before = onDisk();
    // The other manifest given is an empty one, so a choice with files in it must have got them
    // from this file.
    const ModelManifests::Choice choice = ModelManifests::choose(platform::speech::ModelSetManifest{}, file);
    EXPECT_EQ(onDisk(), before);
    EXPECT_EQ(choice.file, file);
    if (choice.source == ModelManifests::Choice::Source::runtime) {
      EXPECT_FALSE(choice.manifest.files.empty());
      EXPECT_TRUE(choice.manifest.validate());
      EXPECT_TRUE(choice.problem.empty());
    } else {
      // With a file present, refused is the only other source allowed. A failed ASSERT leaves just
      // this lambda, ending the one case.
      ASSERT_EQ(choice.source, ModelManifests::Choice::Source::refused) << bytes.substr(0, 300);
      EXPECT_FALSE(choice.problem.empty());
      EXPECT_TRUE(choice.manifest.isEmpty());
    }
  });
}

}  // namespace
}  // namespace ostrel
