#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "library/tests/library_test_support.h"
#include "platform/crypto/sha256.h"
#include "platform/media/testing/media_test_support.h"
#include "platform/qt/qt_clock.h"
#include "platform/speech/asset_inventory.h"
#include "platform/speech/testing/install_stamp.h"
#include "platform/speech/decode_scheduler.h"
#include "transcription/speech/long_audio_layout.h"
#include "transcription/speech/speech_engine_provider.h"
#include "vantrel/asr/asr_models.h"
#include "platform/testing/qt/await_task.h"
#include "platform/testing/qt/run_until_idle.h"
#include "platform/web/url_session.h"
#include "transcription/live/file_transcriber.h"
#include "transcription/models/speech_models.h"
#include "transcription/models/tests/export_hub.h"
#include "transcription/models/tests/model_stack.h"
#include "transcription/tests/parakeet_stand_ins.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
namespace speech = platform::speech;
using testing::ExportHub;

constexpr const char* kWholePathRevision = "0123456789abcdef0123456789abcdef01234567";
constexpr const char* kWholePathRepository = "Ostrel/parakeet-ja-exports";

struct SpeechBurst {
  double from;
  double to;
};

// 48 kHz mono: noise-like speech stand-in in each burst, silence around them.
std::vector<float> bursts(double seconds, const std::vector<SpeechBurst>& at) {
  std::vector<float> samples(std::size_t(seconds * 48000), 0.0f);
  for (const auto& burst : at) {
    for (auto i = std::size_t(burst.from * 48000); i < std::size_t(burst.to * 48000) && i < samples.size(); ++i) {
      samples[i] = float(0.3 * std::sin(2 * M_PI * 220 * double(i) / 48000) + 0.1 * std::sin(0.7 * double(i)));
    }
  }
  return samples;
}

// From an empty models folder to a transcript: the recogniser's stand-in export is served
// by a hub on the loopback interface and installed, from a run-time manifest, through the
// verified download.
class SpeechWholePathTest : public testing::LibraryFolderTest {
 protected:
  void SetUp() override {
    const fs::path exports = home.path() / "exports";
    testing::writeBurstFollowingParakeet(exports, vantrel::AsrModelVersion::tdtJa, 7, "音");
    hub.serve(exports);
    writeText(configFolder() / "parakeet-ja.json", ExportHub::json(hub.manifest()));
  }
  fs::path modelsDirectory() const { return home.path() / "models"; }
  fs::path configFolder() const { return home.path() / "config"; }
  // The models folder where the English set is `manifest`'s and no other job has one.
  std::shared_ptr<speech::AssetInventory> englishInventory(const speech::ModelSetManifest& manifest) const {
    return std::make_shared<speech::AssetInventory>(speech::AssetInventory::Configuration{
        modelsDirectory(), speech::testing::tdtCandidates([manifest](speech::SpeechJob job) {
          return job == speech::SpeechJob::english ? std::optional(manifest) : std::nullopt;
        })});
  }

  platform::QtClock clock;
  platform::web::UrlSession session{clock};
  ExportHub hub{kWholePathRepository, kWholePathRevision};
};

TEST_F(SpeechWholePathTest, TheLocaleIsInstalledAndAFileOfThreeBurstsGivesThreeSegmentsInsideThem) {
  // The catalogue's Japanese set installs from the run-time manifest of its folder; the
  // catalogue's own hub is off.
  HubEnvironment offline;
  offline.offline = true;
  offline.cache = home.path() / "hub-cache";
  platform::DefaultsStore defaults;
  testing::ModelStack stack(ModelCatalogue::builtIn(), modelsDirectory(), offline, session, clock, defaults,
                            {.overrides = ModelManifests::read(configFolder(), {"parakeet-ja"}, {})});
  auto provisioner = stack.provisioner();
  EXPECT_EQ(stack.speech.inventory()->status("ja-JP"), speech::AssetInventory::Status::supported);

  const std::vector<SpeechBurst> at{{0.6, 1.4}, {2.6, 3.4}, {4.6, 5.4}};
  const fs::path file = home.path() / "mic.m4a";
  platform::media::testing::writeFile(file, platform::media::AudioFileSettings::alac(48000, 1), {bursts(6.5, at)});

  auto transcript = platform::testing::awaitTask(FileTranscriber::transcribe(
      file, provisioner, TranscriptChannel::mic, "ja-JP", FinalizeStallPolicy::storedFile(), clock));
  EXPECT_EQ(stack.speech.inventory()->installedSet(speech::SpeechJob::japaneseStored)->id, "tdt-ja");
  EXPECT_TRUE(fs::is_regular_file(modelsDirectory() / "parakeet-ja" / speech::AssetInventory::kStampFile));
  EXPECT_EQ(hub.server.requests().size(), hub.files().size());
  ASSERT_TRUE(transcript.hasValue());
  EXPECT_EQ(transcript->version, 4);
  ASSERT_EQ(transcript->segments.size(), at.size());
  for (std::size_t i = 0; i < at.size(); ++i) {
    const auto& segment = transcript->segments[i];
    EXPECT_NE(segment.text.find("音"), std::string::npos) << segment.text;
    ASSERT_TRUE(segment.words) << i;
    ASSERT_FALSE(segment.words->empty()) << i;
    // The file is decoded on the recording's own 80 ms frame grid, and a token's time is
    // moved back by the one-frame emission delay: two frames of slack at either edge.
    for (const auto& word : *segment.words) {
      EXPECT_GE(word.startSeconds, at[i].from - 0.16) << i;
      EXPECT_LE(word.endSeconds, at[i].to + 0.16) << i;
    }
  }
}

TEST_F(SpeechWholePathTest, EnglishLoadsFromItsOwnVerifiedFolder) {
  const auto folder = std::optional(modelsDirectory() / speech::testing::tdtFolder(speech::SpeechJob::english));
  testing::writeBurstFollowingParakeet(*folder, vantrel::AsrModelVersion::v2, 9, "tone");
  speech::ModelSetManifest manifest{"http://127.0.0.1:1", "r", kWholePathRevision, {}};
  for (const auto& entry : fs::recursive_directory_iterator(*folder)) {
    if (!entry.is_regular_file()) continue;
    manifest.files.push_back({fs::relative(entry.path(), *folder).generic_string(), std::int64_t(entry.file_size()), ""});
  }
  speech::testing::writeInstallStamp(*folder, manifest.revision);
  auto inventory = englishInventory(manifest);
  ASSERT_EQ(inventory->status("en-US"), speech::AssetInventory::Status::installed);
  auto engine = makeSpeechEngineProvider(inventory, nullptr).engine(speech::SpeechJob::english);
  ASSERT_NE(engine, nullptr);
  std::vector<float> utterance(32000, 0.0f);
  for (std::size_t i = 8000; i < 24000; ++i) utterance[i] = 0.3f * float(std::sin(0.2 * double(i)));
  auto runs = engine->decode(utterance, 1, {});
  ASSERT_TRUE(runs.hasValue()) << runs.error().description;
  // One word per loud frame, inside the loud second (two frames of slack: a word's time comes
  // from its tokens' frame edges).
  ASSERT_FALSE(runs->empty());
  EXPECT_EQ(runs->front().text, "tone");
  for (const auto& run : *runs) {
    EXPECT_NE(run.text.find("tone"), std::string::npos);
    ASSERT_TRUE(run.audioTimeRange);
    EXPECT_GE(run.audioTimeRange->start, 0.5 - 0.16);
    EXPECT_LE(run.audioTimeRange->end(), 1.5 + 0.16);
  }
}

// An English export whose tokens open no word (as a random-weight export's mostly do): a
// stored file of three utterances still gives three segments, each with its own times, as
// the live path gives one final per utterance. Laid out from the engine's own timing, kept
// in the install folder.
TEST_F(SpeechWholePathTest, AnEnglishFileOfThreeUtterancesGivesThreeSegmentsThoughItsTokensOpenNoWords) {
  const fs::path folder = modelsDirectory() / speech::testing::tdtFolder(speech::SpeechJob::english);
  testing::writeBurstFollowingParakeet(folder, vantrel::AsrModelVersion::v2, 9, "tone");
  writeText(folder / vantrel::AsrModels::vocabularyFile(vantrel::AsrModelVersion::v2), "{\"9\": \"tone\"}");
  speech::ModelSetManifest manifest{"http://127.0.0.1:1", "r", kWholePathRevision, {}};
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    manifest.files.push_back({fs::relative(entry.path(), folder).generic_string(), std::int64_t(entry.file_size()), ""});
  }
  speech::testing::writeInstallStamp(folder, manifest.revision);
  auto inventory = englishInventory(manifest);

  const std::vector<SpeechBurst> at{{0.6, 1.4}, {2.6, 3.4}, {4.6, 5.4}};
  const fs::path file = home.path() / "speaker.m4a";
  platform::media::testing::writeFile(file, platform::media::AudioFileSettings::alac(48000, 1), {bursts(6.5, at)});
  auto transcript = platform::testing::awaitTask(FileTranscriber::transcribe(
      file,
      std::make_shared<ModelProvisioner>(inventory,
                                         makeSpeechEngineProvider(inventory, std::make_shared<speech::DecodeScheduler>(2, 2))),
      TranscriptChannel::speaker, "en-US",
      FinalizeStallPolicy::storedFile(), clock));
  ASSERT_TRUE(transcript.hasValue()) << int(transcript.error());
  ASSERT_EQ(transcript->segments.size(), at.size());
  for (std::size_t i = 0; i < at.size(); ++i) {
    const auto& segment = transcript->segments[i];
    EXPECT_NE(segment.text.find("tone"), std::string::npos) << segment.text;
    EXPECT_GE(segment.startSeconds, at[i].from - 0.16) << i;
    EXPECT_LE(segment.endSeconds, at[i].to + 0.16) << i;
  }
  EXPECT_TRUE(fs::is_regular_file(folder / LongAudioLayout::kFile));
}

}  // namespace
}  // namespace ostrel
