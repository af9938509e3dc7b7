#include <gtest/gtest.h>

#include "platform/testing/support/fuzz_cases.h"
#include "transcription/diarization_model_manifest.h"

namespace ostrel {
namespace {

using platform::testing::runFuzzCases;

constexpr int kManifestCases = 1500;

TEST(DiarizationManifestFuzz, AModelManifestParsesOrFailsAndAParsedOneIsValidatedWithoutFault) {
  const std::string sample =
      R"({"hubRoot":"https://hub.example","repository":"org/diarizer","revision":")" + std::string(40, 'a') +
      R"(","files":[{"path":"segmentation.pt","size":1024,"sha256":")" + std::string(64, 'b') +
      R"("},{"path":"sub/embedding.pt","size":0,"sha256":")" + std::string(64, 'c') + R"("}]})";
  runFuzzCases("diarization model manifest", {sample}, kManifestCases, 0x6d6e6674, [](const std::string& bytes) {
    auto manifest = DiarizationModelManifest::parse(bytes);
    if (manifest) (void)manifest->validate();
  });
}

}  // namespace
}  // namespace ostrel
