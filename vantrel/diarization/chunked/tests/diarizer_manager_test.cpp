#include "vantrel/diarization/chunked/diarizer_manager.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "platform/log/log_sinks.h"
#include "platform/testing/support/temporary_directory.h"
#include "vantrel/diarization/chunked/tests/chunked_stand_ins.h"
#include "vantrel/diarization/chunked/tests/two_voices.h"

namespace vantrel {
namespace {

using testing::TinyModelBuilder;

class DiarizerManagerTest : public ::testing::Test {
 protected:
  DiarizerModels voiceModels() {
    auto models = DiarizerModels::make(testing::voiceSegmentation(dir.path() / "Seg.mlmodelc"),
                                       testing::voiceEmbedding(dir.path() / "Emb.mlmodelc"), 0.25);
    EXPECT_TRUE(models);
    return *models;
  }
  platform::testing::TemporaryDirectory dir;
  std::shared_ptr<platform::log::CaptureSink> sink = std::make_shared<platform::log::CaptureSink>();
  // Comes after sink because members are initialised in declaration order and this one takes sink
  // as its argument.
  platform::log::ScopedSink scoped{sink};
};

TEST_F(DiarizerManagerTest, NeedsModelsAndRefusesAChunkStepOfZero) {
  DiarizerManager manager;
  const std::vector<float> audio(16000, 0.1f);
  auto notReady = manager.diarize(audio);
  ASSERT_FALSE(notReady);
  EXPECT_EQ(notReady.error().localizedDescription(), "Diarization system not initialized. Call initialize() first.");
  EXPECT_FALSE(manager.clipEmbedding(audio));

  DiarizerConfig config;
  config.chunkDuration = 10.4f;
  config.chunkOverlap = 9.6f;  // both round to 10: the chunks would never advance
  auto refused = DiarizerManager::make(config);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().errorDescription().find("must be shorter than the chunk duration"), std::string::npos);
  // The constructor accepts the configuration that make has just refused, so diarize needs a guard
  // of its own: 10 - 10 gives a step of 0, and a walk over the audio in such steps would not end.
  DiarizerManager unchecked(config);
  unchecked.initialize(voiceModels());
  auto stopped = unchecked.diarize(audio);
  ASSERT_FALSE(stopped);
  EXPECT_NE(stopped.error().localizedDescription().find("would never advance"), std::string::npos);
  // Infinity cannot be rounded to a whole number of seconds, so the factory must turn it down too.
  config.chunkDuration = std::numeric_limits<float>::infinity();
  EXPECT_FALSE(DiarizerManager::make(config));

  config.chunkDuration = 2;
  config.chunkOverlap = 3;  // a negative step processes nothing
  // Unlike a step of zero, 2 - 3 = -1 passes the factory. diarize then succeeds with no segments,
  // and the callback sees the closing 1.0 and nothing before it.
  auto negative = DiarizerManager::make(config);
  ASSERT_TRUE(negative);
  (*negative)->initialize(voiceModels());
  std::vector<double> progress;
  auto nothing = (*negative)->diarize(audio, 16000, 0, [&](double p) { progress.push_back(p); });
  ASSERT_TRUE(nothing);
  EXPECT_TRUE(nothing->segments.empty());
  EXPECT_EQ(progress, std::vector<double>{1.0});
}

TEST_F(DiarizerManagerTest, ChunkingRoundsDurationAndOverlap) {
  // The expected values follow from rounding first and subtracting afterwards. 10.4 becomes 10, so
  // the steps end at 10, 20, 30 and 40 of 40 s. 10.5 becomes 11, and the fourth step, which would
  // end at 44 s, is capped at 1.0. 10 with an overlap of 2 advances by 8 s, which gives five
  // chunks. The extra 1.0 at the end of each list is the closing report.
  struct Case {
    float duration, overlap;
    std::vector<double> progress;
  };
  // 40 s of silence: progress reports where each chunk's step ends.
  const std::vector<Case> cases = {
      {10.4f, 0.0f, {0.25, 0.5, 0.75, 1.0, 1.0}},
      {10.5f, 0.0f, {11.0 / 40, 22.0 / 40, 33.0 / 40, 1.0, 1.0}},
      {10.0f, 2.0f, {0.2, 0.4, 0.6, 0.8, 1.0, 1.0}},
  };
  const std::vector<float> silence(40 * 16000, 0.0f);
  for (const auto& c : cases) {
    DiarizerConfig config;
    config.chunkDuration = c.duration;
    config.chunkOverlap = c.overlap;
    DiarizerManager manager(config);
    manager.initialize(voiceModels());
    std::vector<double> progress;
    auto result = manager.diarize(silence, 16000, 0, [&](double p) { progress.push_back(p); });
    ASSERT_TRUE(result) << result.error().localizedDescription();
    // Has to stop the test on a mismatch, since the loop below indexes both lists by the same
    // position.
    ASSERT_EQ(progress.size(), c.progress.size()) << c.duration << " " << c.overlap;
    for (size_t i = 0; i < progress.size(); ++i) EXPECT_NEAR(progress[i], c.progress[i], 1e-12);
    EXPECT_TRUE(result->segments.empty());
  }

  DiarizerManager manager;
  manager.initialize(voiceModels());
  std::vector<double> progress;
  // Empty input is a success, not an error: no chunk runs and the closing 1.0 is still reported.
  auto empty = manager.diarize({}, 16000, 0, [&](double p) { progress.push_back(p); });
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->segments.empty());
  EXPECT_EQ(progress, std::vector<double>{1.0});
}

TEST_F(DiarizerManagerTest, TwoVoicesKeepTheirIdsAcrossChunksAndCalls) {
  testing::requireTool("espeak-ng");
  testing::requireTool("sox");
  const double turnSeconds = 4.0;
  const auto audio = testing::twoVoiceMeeting(dir.path(), 10, turnSeconds);
  ASSERT_EQ(audio.size(), 40u * 16000);

  DiarizerConfig config;
  // Debug mode is what puts the speaker database and the timings into the result; the quiet
  // manager at the end of this test gets neither.
  config.debugMode = true;
  DiarizerManager manager(config);
  manager.initialize(voiceModels());
  // The third argument is the time at which the audio starts, so segment times run from 100 s
  // instead of 0.
  auto result = manager.diarize(audio, 16000, 100.0);
  ASSERT_TRUE(result) << result.error().localizedDescription();
  ASSERT_FALSE(result->segments.empty());

  std::string listing;
  for (const auto& s : result->segments) {
    listing += s.speakerId + " " + std::to_string(s.startTimeSeconds) + "-" + std::to_string(s.endTimeSeconds) + "\n";
  }
  // Every segment carries the id of the voice whose turn holds most of it, one id per voice.
  std::map<int, std::set<std::string>> idsByVoice;
  std::vector<double> covered(10, 0.0);
  for (const auto& s : result->segments) {
    EXPECT_GE(s.startTimeSeconds, 100.0f);
    int majority = -1;
    double most = 0;
    for (int turn = 0; turn < 10; ++turn) {
      const double from = 100.0 + turn * turnSeconds, to = from + turnSeconds;
      // Length of the intersection, zero or negative when the two do not meet. A segment from
      // 103.5 to 107 shares 0.5 s with turn 0 (100 to 104) and 3 s with turn 1 (104 to 108), so
      // turn 1 wins.
      const double overlap = std::min<double>(to, s.endTimeSeconds) - std::max<double>(from, s.startTimeSeconds);
      if (overlap > 0) covered[static_cast<size_t>(turn)] += overlap;
      if (overlap > most) {
        most = overlap;
        majority = turn;
      }
    }
    ASSERT_GE(majority, 0) << listing;
    // Turns alternate with the low voice first, so even turns belong to voice 0 and odd ones to
    // voice 1.
    idsByVoice[majority % 2].insert(s.speakerId);
  }
  // Both sets must hold exactly one id before begin() is dereferenced below.
  ASSERT_EQ(idsByVoice[0].size(), 1u) << listing;
  ASSERT_EQ(idsByVoice[1].size(), 1u) << listing;
  const std::string lowId = *idsByVoice[0].begin();
  EXPECT_NE(lowId, *idsByVoice[1].begin()) << listing;
  // Compared as a set, so it does not matter which voice was given "1".
  EXPECT_EQ(std::set<std::string>({lowId, *idsByVoice[1].begin()}), (std::set<std::string>{"1", "2"}));
  // Each turn, in every chunk, is found.
  for (int turn = 0; turn < 10; ++turn) EXPECT_GT(covered[static_cast<size_t>(turn)], 1.0) << turn << "\n" << listing;

  ASSERT_TRUE(result->speakerDatabase);
  EXPECT_EQ(result->speakerDatabase->size(), 2u);
  ASSERT_TRUE(result->timings);
  EXPECT_DOUBLE_EQ(result->timings->modelCompilationSeconds, 0.25);
  EXPECT_GT(result->timings->segmentationSeconds, 0.0);

  // A second call with only the low voice reuses its id.
  platform::testing::TemporaryDirectory other;
  // With a single entry in the voice list, both turns fall to the low voice.
  const auto lowOnly = testing::twoVoiceMeeting(other.path(), 2, 4.0, {testing::kLowVoice});
  auto again = manager.diarize(lowOnly);
  ASSERT_TRUE(again) << again.error().localizedDescription();
  ASSERT_FALSE(again->segments.empty());
  for (const auto& s : again->segments) EXPECT_EQ(s.speakerId, lowId);
  EXPECT_EQ(manager.speakerManager().speakerCount(), 2);

  // The whole-clip embedding of the low voice points the same way as its stored speaker.
  auto clip = manager.clipEmbedding(std::span<const float>(lowOnly).first(3 * 16000));
  ASSERT_TRUE(clip) << clip.error().localizedDescription();
  const auto stored = manager.speakerManager().getSpeaker(lowId);
  ASSERT_TRUE(stored);
  float dot = 0;
  // The sign of the dot product does not depend on the vectors' lengths, so neither has to be
  // normalised: a positive value means an angle below 90 degrees.
  for (size_t i = 0; i < 256; ++i) dot += (*clip)[i] * stored->currentEmbedding[i];
  EXPECT_GT(dot, 0.0f);

  DiarizerConfig plain;
  DiarizerManager quiet(plain);
  quiet.initialize(voiceModels());
  auto noDebug = quiet.diarize(lowOnly);
  ASSERT_TRUE(noDebug);
  EXPECT_FALSE(noDebug->timings);
  EXPECT_FALSE(noDebug->speakerDatabase);
}

TEST_F(DiarizerManagerTest, UnusableAudioGivesNoSpeakers) {
  DiarizerManager manager;
  manager.initialize(voiceModels());
  std::vector<float> broken(12 * 16000, std::nanf(""));
  auto nan = manager.diarize(broken);
  ASSERT_TRUE(nan) << nan.error().localizedDescription();
  EXPECT_TRUE(nan->segments.empty());
  // NaN audio must not leave a speaker behind either, as it would stay in the manager for later
  // calls.
  EXPECT_EQ(manager.speakerManager().speakerCount(), 0);

  // Another rate is converted first, so chunks keep their length in seconds.
  std::vector<double> progress;
  // 20 s at 48 kHz are 960000 samples, which would count as 60 s if taken for 16 kHz. Two steps of
  // 10 s and the closing report show that the conversion came first.
  auto converted = manager.diarize(std::vector<float>(20 * 48000, 0.0f), 48000, 0, [&](double p) { progress.push_back(p); });
  ASSERT_TRUE(converted) << converted.error().localizedDescription();
  EXPECT_EQ(progress, (std::vector<double>{0.5, 1.0, 1.0}));
}

TEST_F(DiarizerManagerTest, KnownSpeakersAreLoadedWithoutOverwriting) {
  DiarizerManager manager;
  std::vector<float> e(256, 0.0f);
  e[0] = 1;
  manager.loadKnownSpeakers({Speaker("7", std::string("Ann"), e)});
  // Same id with another name: the entry loaded first has to win.
  manager.loadKnownSpeakers({Speaker("7", std::string("Other"), e)});
  const auto db = manager.speakerManager();
  EXPECT_EQ(db.getSpeaker("7")->name, "Ann");
  // New ids continue after the highest numeric id loaded, here 7 + 1.
  EXPECT_EQ(db.nextSpeakerId(), 8);
  EXPECT_FLOAT_EQ(db.speakerThreshold, 0.7f * 1.2f);
  EXPECT_FLOAT_EQ(db.embeddingThreshold, 0.7f * 0.8f);
}

}  // namespace
}  // namespace vantrel
