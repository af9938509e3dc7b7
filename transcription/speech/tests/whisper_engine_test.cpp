// The Whisper engine behind the speech analyzer: an utterance and a stored recording's piece give
// the reference's text, the piece cut at its pauses into windows of at most 30 s.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>

#include "platform/concurrency/thread_budget.h"
#include "transcription/speech/whisper_engine.h"
#include "vantrel/asr/whisper/tests/whisper_test_support.h"

namespace ostrel {
namespace {

using vantrel::testing::readWav;
using vantrel::testing::referenceSnapshot;
using vantrel::testing::whisperFixtures;
using vantrel::testing::whisperReference;

constexpr std::int64_t kWindow = 480000;

// Seconds in samples at 16 kHz.
constexpr std::int64_t operator""_s(long double seconds) { return std::int64_t(seconds * 16000); }

TEST(WhisperWindows, WindowsHoldTheUtterancesThatFitUpToTheirPauseAndSkipWhatNoneNeeds) {
  using Speech = platform::speech::PieceSpeech;
  struct Case {
    const char* what;
    std::int64_t samples;
    Speech speech;
    std::vector<WhisperWindow> windows;
  };
  const std::vector<Case> cases{
      {"no utterance: nothing decoded", 100.0_s, {}, {}},
      {"one short utterance: the whole piece", 20.0_s, {{{2.0, 5.0}}, {}}, {{0, 20.0_s}}},
      {"a quiet start is skipped", 60.0_s, {{{40.0, 45.0}}, {}}, {{39.7_s, 20.3_s}}},
      {"two that fit share a window, as long as the model takes", 40.0_s, {{{1.0, 5.0}, {8.0, 12.0}}, {6.5}}, {{0, 30.0_s}}},
      {"the next that would not fit starts the next window at the pause, a far one after the quiet",
       100.0_s,
       {{{1.0, 20.0}, {25.0, 40.0}, {90.0, 95.0}}, {22.5, 65.0}},
       {{0, 22.5_s}, {22.5_s, 30.0_s}, {89.7_s, 10.3_s}}},
      {"an utterance longer than the window goes on in the next",
       80.0_s,
       {{{0.0, 45.0}, {60.0, 62.0}}, {52.5}},
       {{0, 30.0_s}, {30.0_s, 22.5_s}, {52.5_s, 27.5_s}}},
  };
  for (const auto& c : cases) EXPECT_EQ(whisperWindows(c.samples, c.speech, kWindow), c.windows) << c.what;
}

class WhisperEngineTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { setenv("VANTREL_WHISPER_PRECISION", "float32", 1); }

  std::shared_ptr<platform::speech::RecognitionEngine> engine(const std::string& language) {
    std::string why;
    auto loaded = loadWhisperEngine(referenceSnapshot(), language, budget_, why);
    EXPECT_TRUE(loaded) << why;
    return loaded;
  }

  static std::string textOf(const platform::speech::RecognitionEngine::Runs& runs) {
    std::string text;
    for (const auto& run : runs) text += run.text;
    return text;
  }

  static std::string referenceText(const char* clip) {
    std::string text = whisperReference()["clips"][clip]["plain"]["text"].get<std::string>();
    text.erase(0, text.find_first_not_of(' '));
    return text;
  }

  std::shared_ptr<platform::ThreadBudget> budget_ = std::make_shared<platform::FixedThreadBudget>(2);
};

TEST_F(WhisperEngineTest, AnUtteranceGivesTheReferencesTextInJapaneseCharactersAndEnglishWords) {
  auto japanese = engine("ja");
  ASSERT_TRUE(japanese);
  auto ja = japanese->decode(readWav(whisperFixtures() / "ja_weather.wav"), 2, {});
  ASSERT_TRUE(ja) << ja.error().description;
  EXPECT_EQ(textOf(*ja), referenceText("ja_weather"));
  EXPECT_GT(ja->size(), 20u);

  auto english = engine("en");
  ASSERT_TRUE(english);
  auto en = english->decode(readWav(whisperFixtures() / "en_budget.wav"), 2, {});
  ASSERT_TRUE(en) << en.error().description;
  EXPECT_EQ(textOf(*en), referenceText("en_budget"));
  // One run per word, each after the first opening with its space.
  const std::string words = referenceText("en_budget");
  EXPECT_EQ(en->size(), std::size_t(std::count(words.begin(), words.end(), ' ') + 1));
  for (std::size_t i = 1; i < en->size(); ++i) EXPECT_EQ((*en)[i].text[0], ' ') << (*en)[i].text;
  EXPECT_EQ(japanese->maxUtteranceSamples(), kWindow);
}

// Two clips back to back with the pause between them where the first ends, as the endpointer finds
// it: two windows, each the clip the reference decoded, the second's times from where it begins.
TEST_F(WhisperEngineTest, AStoredPieceIsDecodedWindowByWindowAtItsPauses) {
  auto japanese = engine("ja");
  ASSERT_TRUE(japanese);
  auto first = readWav(whisperFixtures() / "ja_long.wav");
  const auto second = readWav(whisperFixtures() / "ja_weather.wav");
  const double boundary = double(first.size()) / 16000.0;
  first.insert(first.end(), second.begin(), second.end());
  std::vector<platform::speech::LongDecodeProgress> steps;
  const double end = double(first.size()) / 16000.0;
  platform::speech::PieceSpeech speech{{{0.1, boundary - 0.1}, {boundary + 0.1, end}}, {boundary}};
  auto runs = japanese->decodeLong(first, speech, [&](const auto& step) { steps.push_back(step); }, {});
  ASSERT_TRUE(runs) << runs.error().description;
  EXPECT_EQ(textOf(*runs), referenceText("ja_long") + referenceText("ja_weather"));
  bool secondStarted = false;
  for (const auto& run : *runs) {
    ASSERT_TRUE(run.audioTimeRange);
    if (run.audioTimeRange->start >= boundary) secondStarted = true;
    // No run of the first clip reaches past the pause.
    if (!secondStarted) EXPECT_LE(run.audioTimeRange->end(), boundary + 1e-6) << run.text;
  }
  EXPECT_TRUE(secondStarted);
  ASSERT_FALSE(steps.empty());
  EXPECT_DOUBLE_EQ(steps.back().fraction, 1.0);
  int decoded = 0;
  for (const auto& step : steps) decoded += step.decodedSeconds ? 1 : 0;
  EXPECT_EQ(decoded, 2);
}

}  // namespace
}  // namespace ostrel
