#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/speech/asset_inventory.h"
#include "platform/speech/parakeet/parakeet_engine_provider.h"
#include "platform/speech/parakeet/vad_endpointer.h"
#include "vantrel/shared/models/model_names.h"
#include "vantrel/vad/tests/vad_test_models.h"

namespace platform::speech {
namespace {

namespace fs = std::filesystem;
using Kind = Endpointer::Boundary::Kind;

class VoiceActivityEndpointing : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() / ("speech-vad-" + std::to_string(::getpid()));
    fs::remove_all(root);
    folder = root / AssetInventory::kVoiceActivityName;
    vantrel::testing::energyVadModel(folder / vantrel::ModelNames::VAD::modelFile);
  }
  void TearDown() override {
    AssetInventory::configure({});
    fs::remove_all(root);
  }
  // Every file of the folder at its size, as a pinned manifest would list them.
  EngineManifest manifestOfFolder() const {
    EngineManifest manifest{"http://127.0.0.1:1", "org/silero-vad", std::string(40, 'a'), {}};
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      if (!entry.is_regular_file()) continue;
      manifest.files.push_back(
          {fs::relative(entry.path(), folder).string(), std::int64_t(entry.file_size()), std::string(64, '0')});
    }
    return manifest;
  }

  fs::path root;
  fs::path folder;
};

TEST_F(VoiceActivityEndpointing, ATonesStartAndEndAreFoundOnTheAnalyzersTimeLine) {
  auto endpointer = makeVoiceActivityEndpointer(folder);
  ASSERT_NE(endpointer, nullptr);
  // 1 s of silence, 2 s of tone, 2 s of silence, fed in 10 ms pieces from an origin far from 0.
  std::vector<float> audio(80000, 0.0f);
  for (std::size_t i = 16000; i < 48000; ++i) audio[i] = (i / 8) % 2 ? 0.5f : -0.5f;
  const std::int64_t origin = 100000;
  std::vector<Endpointer::Boundary> boundaries;
  for (std::size_t at = 0; at < audio.size(); at += 160) {
    endpointer->process(std::span<const float>(audio).subspan(at, 160), origin + std::int64_t(at), boundaries);
  }
  ASSERT_EQ(boundaries.size(), 2u);
  EXPECT_EQ(boundaries[0].kind, Kind::speechStart);
  EXPECT_EQ(boundaries[1].kind, Kind::speechEnd);
  // Within one chunk and the detector's padding of the tone's edges.
  EXPECT_GE(boundaries[0].position, origin + 16000 - 4096 - 1600);
  EXPECT_LE(boundaries[0].position, origin + 16000);
  EXPECT_GE(boundaries[1].position, origin + 48000);
  EXPECT_LE(boundaries[1].position, origin + 48000 + 4096 + 1600);

  // After a reset the time line starts again where the next piece says.
  endpointer->reset();
  boundaries.clear();
  for (std::size_t at = 0; at < audio.size(); at += 4000) {
    endpointer->process(std::span<const float>(audio).subspan(at, 4000), 500000 + std::int64_t(at), boundaries);
  }
  ASSERT_EQ(boundaries.size(), 2u);
  EXPECT_GE(boundaries[0].position, 500000 + 16000 - 4096 - 1600);
  EXPECT_LE(boundaries[0].position, 500000 + 16000);
}

TEST_F(VoiceActivityEndpointing, TheDetectorIsUsedOnlyFromAVerifiedFolder) {
  auto isEnergyGate = [] {
    auto endpointer = makeParakeetEngineProvider(nullptr).endpointer();
    return dynamic_cast<EnergyGateEndpointer*>(endpointer.get()) != nullptr;
  };
  EXPECT_EQ(makeVoiceActivityEndpointer(root / "nowhere"), nullptr);
  // No manifest: the energy gate.
  AssetInventory::configure({root, [](const std::string&) { return std::optional<EngineManifest>(); }, {}});
  EXPECT_TRUE(isEnergyGate());
  const auto manifest = manifestOfFolder();
  AssetInventory::configure({root, [manifest](const std::string& name) {
                               return name == AssetInventory::kVoiceActivityName ? std::optional(manifest)
                                                                                 : std::nullopt;
                             },
                             {}});
  // Every file at its size, but no stamp: not verified.
  EXPECT_TRUE(isEnergyGate());
  std::ofstream(folder / AssetInventory::kStampFile) << "{}";
  EXPECT_FALSE(isEnergyGate());
  // A file of another size fails the check again.
  std::ofstream(folder / manifest.files.front().path, std::ios::app) << "x";
  EXPECT_TRUE(isEnergyGate());
}

}  // namespace
}  // namespace platform::speech
