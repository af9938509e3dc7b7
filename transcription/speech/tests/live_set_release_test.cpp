// How long the app's engines keep a live set loaded: while a live track is open, and not through
// the stop's stored pass that follows.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "platform/speech/asset_inventory.h"
#include "platform/speech/decode_scheduler.h"
#include "platform/speech/testing/install_stamp.h"
#include "platform/testing/support/temporary_directory.h"
#include "transcription/speech/speech_engine_provider.h"
#include "vantrel/asr/whisper/tests/whisper_test_support.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
namespace speech = platform::speech;

// Whether this process maps `file`.
bool mapped(const fs::path& file) {
  const std::string name = fs::canonical(file).string();
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    if (line.ends_with(" " + name)) return true;
  }
  return false;
}

// A Whisper set installed in `models`/`folder`, pinned to the files written there.
speech::ModelSetCandidate installedWhisperSet(const fs::path& models, const std::string& folder) {
  vantrel::testing::TinyWhisperSet().write(models / folder);
  speech::ModelSetManifest manifest{"http://127.0.0.1:1", "openai/" + folder, std::string(40, 'a'), {}};
  for (const auto& entry : fs::directory_iterator(models / folder)) {
    manifest.files.push_back({entry.path().filename().string(), std::int64_t(entry.file_size()), ""});
  }
  speech::testing::writeInstallStamp(models / folder, manifest.revision);
  return {folder, "whisper", folder, manifest};
}

// Two live tracks on the live set: it stays loaded, the same engine, until the second closes;
// then its weights go, though the stored set, loaded beside it, stays; the next recording loads
// the live set again.
TEST(LiveSetRelease, ALiveSetIsLetGoWhenTheLastLiveTrackClosesAndTheStoredSetStays) {
  platform::testing::TemporaryDirectory models;
  const auto live = installedWhisperSet(models.path(), "whisper-live");
  const auto stored = installedWhisperSet(models.path(), "whisper-stored");
  auto inventory = std::make_shared<speech::AssetInventory>(speech::AssetInventory::Configuration{
      models.path(), [&](speech::SpeechJob job) -> std::vector<speech::ModelSetCandidate> {
        if (job == speech::SpeechJob::japaneseLive) return {live};
        if (job == speech::SpeechJob::japaneseStored) return {stored};
        return {};
      }});
  auto scheduler = std::make_shared<speech::DecodeScheduler>(2, 2);
  const auto provider = makeSpeechEngineProvider(inventory, scheduler);
  const fs::path liveWeights = models.path() / "whisper-live" / "model.safetensors";

  const auto storedEngine = provider.engine(speech::SpeechJob::japaneseStored);
  auto liveEngine = provider.engine(speech::SpeechJob::japaneseLive);
  ASSERT_NE(storedEngine, nullptr);
  ASSERT_NE(liveEngine, nullptr);
  ASSERT_TRUE(mapped(liveWeights));
  const std::weak_ptr<speech::RecognitionEngine> liveLoad = liveEngine;
  scheduler->openLiveTrack();
  scheduler->openLiveTrack();
  EXPECT_EQ(provider.engine(speech::SpeechJob::japaneseLive), liveEngine);
  // The tracks' own hold on the engine ends with them; the engines keep it while one is open.
  liveEngine.reset();
  scheduler->closeLiveTrack();
  EXPECT_FALSE(liveLoad.expired());
  EXPECT_TRUE(mapped(liveWeights));

  scheduler->closeLiveTrack();
  EXPECT_TRUE(liveLoad.expired());
  EXPECT_FALSE(mapped(liveWeights));
  EXPECT_EQ(provider.engine(speech::SpeechJob::japaneseStored), storedEngine);
  EXPECT_NE(provider.engine(speech::SpeechJob::japaneseLive), nullptr);
  EXPECT_TRUE(mapped(liveWeights));
}

}  // namespace
}  // namespace ostrel
