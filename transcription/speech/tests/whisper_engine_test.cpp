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

TEST(WhisperWindows, APieceIsCutAtTheLatestPauseThatKeepsEachWindowWithin30Seconds) {
  struct Case {
    const char* what;
    std::int64_t samples;
    std::vector<double> pauses;
    std::vector<WhisperWindow> windows;
  };
  const std::vector<Case> cases{
      {"short: one window", 100000, {2.0}, {{0, 100000}}},
      {"exactly one window", kWindow, {}, {{0, kWindow}}},
      {"no pause: cut where full", 2 * kWindow + 5, {}, {{0, kWindow}, {kWindow, kWindow}, {2 * kWindow, 5}}},
      {"the latest pause within", 600000, {10.0, 25.0, 31.0}, {{0, 400000}, {400000, 200000}}},
      {"a pause at 30 s exactly", 600000, {30.0}, {{0, kWindow}, {kWindow, 120000}}},
      {"a pause at the start is no cut", 600000, {0.0, 35.0}, {{0, kWindow}, {kWindow, 120000}}},
  };
  for (const auto& c : cases) EXPECT_EQ(whisperWindows(c.samples, c.pauses, kWindow), c.windows) << c.what;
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

// Two clips back to back with the pause between them where the first ends: two windows, each the
// clip the reference decoded, the second's times from where it begins.
TEST_F(WhisperEngineTest, AStoredPieceIsDecodedWindowByWindowAtItsPauses) {
  auto japanese = engine("ja");
  ASSERT_TRUE(japanese);
  auto first = readWav(whisperFixtures() / "ja_long.wav");
  const auto second = readWav(whisperFixtures() / "ja_weather.wav");
  const double boundary = double(first.size()) / 16000.0;
  first.insert(first.end(), second.begin(), second.end());
  std::vector<platform::speech::LongDecodeProgress> steps;
  auto runs = japanese->decodeLong(first, {boundary}, [&](const auto& step) { steps.push_back(step); }, {});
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
