/*
 * Tests keyword spotting at two levels. The first tests pass hand-made log-probabilities straight
 * to the spotter and check thresholds, the choice of token ids, window scoring and the softmax
 * helpers. The CtcAudioTest cases send audio through small model files built for each spotter,
 * whose encoder follows a script of token ids, and check windowing, joining, output layouts and
 * times. A generated spoken word finally runs the whole path from samples to detections.
 */
#include "vantrel/asr/context-biasing/ctc_keyword_spotter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>

#include "ctc_test_models.h"
#include "platform/log/log_sinks.h"
#include "platform/testing/support/temporary_directory.h"
#include "vantrel/shared/models/ml_array_cache.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using LogProbs = CtcKeywordSpotter::LogProbs;
using CtcKeywordSpotterIds = std::vector<std::int64_t>;
constexpr float kInf = std::numeric_limits<float>::infinity();
// The last of the five classes in the hand-made rows, which leaves ids 0 to 3 for tokens.
constexpr std::int64_t kBlank = 4;

// Frames of 5 classes (blank 4), each frame giving `tokens[t]` the log-probability `value`
// and every other class -100.
LogProbs spelled(const CtcKeywordSpotterIds& tokens, float value) {
  LogProbs rows;
  for (auto token : tokens) {
    std::vector<float> row(5, -100.0f);
    // The id indexes the row unchecked, so it must be 0 to 4; the wildcard -1 cannot be used here.
    row[static_cast<std::size_t>(token)] = value;
    rows.push_back(row);
  }
  return rows;
}

CustomVocabularyContext vocabularyOf(std::vector<CustomVocabularyTerm> terms) {
  CustomVocabularyContext vocabulary;
  vocabulary.terms = std::move(terms);
  return vocabulary;
}

// Takes the ctc ids before the plain ones, the reverse of the constructor's order. A missing ctc
// list differs from an empty one: the first lets the plain ids be used, the second drops the term.
CustomVocabularyTerm term(const std::string& text, std::optional<CtcKeywordSpotterIds> ctc, std::optional<CtcKeywordSpotterIds> plain = std::nullopt) {
  return CustomVocabularyTerm(text, std::nullopt, std::nullopt, std::move(plain), std::move(ctc));
}

TEST(CtcKeywordSpotterTest, ThresholdFollowsTheMinimumScoreAndTheTokenCount) {
  // Default-constructed models are enough because these calls start from log-probabilities and run
  // no model.
  const CtcKeywordSpotter spotter(CtcModels{}, kBlank);
  struct Case {
    CtcKeywordSpotterIds tokens;
    float perToken;
    std::optional<float> minScore;
    bool found;
  };
  // Every token beyond the third lowers a given minimum by 1, so six tokens turn -10 into -10 - 3
  // = -13. No sequence repeats a token in adjacent places, since that would need a blank frame
  // between them and spelled() gives one frame per token.
  const std::vector<Case> cases = {
      {{0, 1, 2, 3, 0, 1}, -12.0f, -10.0f, true},    // six tokens: -13
      {{0, 1, 2, 3, 0, 1}, -13.0f, -10.0f, true},    // at the threshold
      {{0, 1, 2, 3, 0, 1}, -13.5f, -10.0f, false},
      {{0, 1, 2}, -10.0f, -10.0f, true},             // up to three tokens: s itself
      {{0, 1, 2}, -12.0f, -10.0f, false},
      {{0, 1, 2, 3, 0}, -12.0f, -10.0f, true},       // five tokens: -12
      {{0, 1, 2}, -15.0f, std::nullopt, true},       // none given: -15 for every term
      {{0, 1, 2, 3, 0, 1}, -15.5f, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.tokens) + " " + std::to_string(c.perToken));
    const auto result =
        spotter.spotKeywordsInLogProbs(spelled(c.tokens, c.perToken), 0.08, vocabularyOf({term("word", c.tokens)}), c.minScore);
    ASSERT_EQ(result.detections.size(), c.found ? 1u : 0u);
    if (c.found) {
      // The score is the sum divided by the token count. With the same value in each frame it
      // equals perToken, whatever the length.
      EXPECT_FLOAT_EQ(result.detections[0].score, c.perToken);
    }
  }
}

TEST(CtcKeywordSpotterTest, TermsTheirTokensAndDetections) {
  auto sink = std::make_shared<platform::log::CaptureSink>();
  platform::log::ScopedSink scoped(sink);
  CtcKeywordSpotter spotter(CtcModels{}, kBlank);
  spotter.debugMode = true;
  // Blank, then 0 1 2, then blank twice.
  LogProbs rows = spelled({4, 0, 1, 2, 4, 4}, -0.5f);
  // Token 3 stays at -100 in every frame, so the "ctc" term could not be found through its plain
  // ids 3, 3, 3; its detection proves which list was used.
  const auto vocabulary = vocabularyOf({
      term("ab", CtcKeywordSpotterIds{0, 1, 2}),                 // shorter than three characters
      term("ctc", CtcKeywordSpotterIds{0, 1, 2}, CtcKeywordSpotterIds{3, 3, 3}),  // ctcTokenIds win
      term("empty", CtcKeywordSpotterIds{}, CtcKeywordSpotterIds{0, 1, 2}),       // an empty ctcTokenIds skips the term
      term("plain", std::nullopt, CtcKeywordSpotterIds{0, 1, 2}),
      term("none", std::nullopt),
  });
  // A frame duration of 0.25 is exact in binary: the tokens fill frames 1 to 3, so the exclusive
  // end 4 gives 4 * 0.25 = 1.0 seconds.
  const auto result = spotter.spotKeywordsInLogProbs(rows, 0.25, vocabulary);
  ASSERT_EQ(result.detections.size(), 2u);
  EXPECT_EQ(result.detections[0].term.text, "ctc");
  EXPECT_EQ(result.detections[1].term.text, "plain");
  for (const auto& detection : result.detections) {
    EXPECT_EQ(detection.startFrame, 1);
    EXPECT_EQ(detection.endFrame, 4);
    EXPECT_DOUBLE_EQ(detection.startTime, 0.25);
    EXPECT_DOUBLE_EQ(detection.endTime, 1.0);
    EXPECT_EQ(detection.totalFrames, 6);
  }
  EXPECT_EQ(result.totalFrames, 6);
  EXPECT_EQ(result.logProbs, rows);
  EXPECT_TRUE(sink->contains("  Skipping 'ab': too short (2 < 3 chars)"));

  const auto empty = spotter.spotKeywordsInLogProbs({}, 0.08, vocabulary);
  EXPECT_TRUE(empty.detections.empty());
  // With no frames the result reports a duration of zero, not the 0.08 passed in.
  EXPECT_EQ(empty.frameDuration, 0.0);
}

TEST(CtcKeywordSpotterTest, ScoreOfATokenSequenceInAWindow) {
  const CtcKeywordSpotter spotter(CtcModels{}, kBlank);
  const LogProbs rows = spelled({4, 0, 1, 4}, -1.0f);
  // Frames around the tokens cost nothing: charging all four would give -4 / 2 = -2, while the two
  // tokens alone give -2 / 2 = -1.
  EXPECT_FLOAT_EQ(spotter.scoreTokenSequence(rows, {0, 1}, 0, 4), -1.0f);      // (-1 -1 + best blanks) / 2
  EXPECT_FLOAT_EQ(spotter.scoreTokenSequence(rows, {0, 1}, 1, 99), -1.0f);     // end clipped to the rows
  // An empty or reversed window gives minus infinity, as does one with too few frames or no
  // tokens, so callers get a score that loses every comparison with a finite one.
  EXPECT_EQ(spotter.scoreTokenSequence(rows, {0, 1}, 3, 3), -kInf);
  EXPECT_EQ(spotter.scoreTokenSequence(rows, {0, 1}, 3, 1), -kInf);
  EXPECT_EQ(spotter.scoreTokenSequence(rows, {0, 1, 0}, 1, 3), -kInf);         // shorter than the sequence
  EXPECT_EQ(spotter.scoreTokenSequence(rows, {}, 0, 4), -kInf);
  // Only a wildcard: the raw path score, undivided.
  EXPECT_FLOAT_EQ(spotter.scoreTokenSequence(rows, {-1}, 0, 4), 0.0f);
  // Only token 1 counts, so -1 is divided by 1; counting the wildcard as well would give -0.5.
  EXPECT_FLOAT_EQ(spotter.scoreTokenSequence(rows, {-1, 1}, 0, 4), -1.0f);
}

TEST(CtcKeywordSpotterTest, LogSoftmaxTemperatureBlankBiasAndAveraging) {
  // The empty second row must pass through unchanged, without a maximum or a sum being taken over
  // nothing.
  const LogProbs raw = {{1.0f, 2.0f, 3.0f}, {}};
  const auto plain = CtcKeywordSpotter::applyLogSoftmax(raw, 2, 1.0f, 0.0f);
  const float lse = std::log(std::exp(1.0f) + std::exp(2.0f) + std::exp(3.0f));
  EXPECT_NEAR(plain[0][0], 1.0f - lse, 1e-6);
  EXPECT_NEAR(plain[0][2], 3.0f - lse, 1e-6);
  EXPECT_TRUE(plain[1].empty());
  // The temperature divides the raw values before normalising, so 1, 2, 3 become 0.5, 1, 1.5.
  const auto hot = CtcKeywordSpotter::applyLogSoftmax(raw, 2, 2.0f, 0.0f);
  const float half = std::log(std::exp(0.5f) + std::exp(1.0f) + std::exp(1.5f));
  EXPECT_NEAR(hot[0][0], 0.5f - half, 1e-6);
  const auto biased = CtcKeywordSpotter::applyLogSoftmax(raw, 2, 1.0f, 0.7f);
  // The bias is subtracted after normalising and from the blank alone. Applied earlier, it would
  // also shift the other classes, which the next check rules out.
  EXPECT_NEAR(biased[0][2], plain[0][2] - 0.7f, 1e-6);
  EXPECT_EQ(biased[0][0], plain[0][0]);
  EXPECT_EQ(CtcKeywordSpotter::applyLogSoftmax(raw, 3, 1.0f, 0.7f), plain) << "blank beyond the row: no bias";

  std::vector<float> into = {std::log(0.2f), -0.3f, -kInf, std::log(0.5f)};
  // The mean is taken over probabilities, not logs: (0.2 + 0.6) / 2 = 0.4. The third entry is
  // minus infinity on both sides, where a plain difference of the logs would be NaN.
  CtcKeywordSpotter::averageInProbabilitySpace(into, {std::log(0.6f), -0.3f, -kInf});
  EXPECT_NEAR(into[0], std::log(0.4f), 1e-6);
  EXPECT_NEAR(into[1], -0.3f, 1e-6);
  EXPECT_EQ(into[2], -kInf);
  EXPECT_EQ(into[3], std::log(0.5f)) << "beyond the shorter row nothing changes";
}

// Google Test creates a new fixture object for each test, so the directory and the folder counter
// start afresh every time.
class CtcAudioTest : public ::testing::Test {
 protected:
  CtcKeywordSpotter spotter(const CtcKeywordSpotterIds& script, testing::MelOptions mel = {},
                            testing::CtcEncoderOptions encoder = {}) {
    // A numbered folder per call lets one test build several spotters with different models
    // without overwriting files.
    const fs::path folder = dir.path() / std::to_string(counter++);
    testing::energyMel(folder / "MelSpectrogram.mlmodelc", mel);
    testing::scriptedEncoder(folder / "AudioEncoder.mlmodelc", script, encoder);
    testing::writeModelFile(folder / "vocab.json", "{}");
    auto models = CtcModels::loadDirect(folder, CtcModelVariant::ctc110m);
    // Throws because the ASSERT macros return without a value and so cannot be used in a function
    // that returns a spotter.
    if (!models) throw std::runtime_error(models.error().localizedDescription());
    return CtcKeywordSpotter(std::move(*models), testing::kCtcBlank);
  }

  platform::testing::TemporaryDirectory dir;
  int counter = 0;
};

// Depends only on the sample index, so a longer tone begins with exactly the samples of a shorter
// one. The comparison of 300000 with 240000 samples relies on this.
std::vector<float> tone(std::size_t count, float amplitude = 0.3f) {
  std::vector<float> samples(count);
  for (std::size_t i = 0; i < count; ++i) samples[i] = amplitude * std::sin(0.05f * static_cast<float>(i));
  return samples;
}

TEST_F(CtcAudioTest, WindowsTrimmingAndJoin) {
  const auto ctc = spotter({1, 2, 3});
  struct Case {
    std::size_t samples;
    std::int64_t frames;
  };
  // One window of 188 frames covers 240000 samples; a shorter input keeps ceil(u / (240000 / 188))
  // frames; longer inputs are windows of 240000 every 208000 samples whose 25 overlapping frames
  // are averaged: 240001 -> 188 + 26 - 25, 480000 -> 188 + (188 - 25) + (51 - 25).
  const std::vector<Case> cases = {{240000, 188}, {80000, 63}, {1, 1}, {240001, 189}, {480000, 377}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.samples);
    const auto audio = tone(c.samples);
    // The single-window call ignores samples past 240000, so longer inputs must take the chunked
    // one.
    auto result = c.samples <= 240000 ? ctc.computeLogProbs(audio) : ctc.computeLogProbsChunked(audio);
    ASSERT_TRUE(result) << result.error().localizedDescription();
    EXPECT_EQ(result->totalFrames, c.frames);
    EXPECT_EQ(static_cast<std::int64_t>(result->logProbs.size()), c.frames);
    EXPECT_EQ(result->audioSamplesUsed, static_cast<std::int64_t>(c.samples));
    const double perWindow = static_cast<double>(std::min<std::size_t>(c.samples, 240000));
    // Short inputs spread their own length over the frames kept, 80000 / 63 / 16000 or about
    // 0.0794 s; chunked ones use the fixed window ratio, about 0.0798 s.
    EXPECT_DOUBLE_EQ(result->frameDuration,
                     c.samples > 240000 ? 240000.0 / 188 / 16000 : perWindow / static_cast<double>(c.frames) / 16000);
    for (const auto& row : result->logProbs) {
      ASSERT_EQ(row.size(), static_cast<std::size_t>(testing::kCtcClasses));
      float total = 0;
      for (float value : row) total += std::exp(value);
      // Also holds for the averaged overlap frames, because the mean of two distributions still
      // sums to 1; a mean of logs generally would not.
      EXPECT_NEAR(total, 1.0f, 1e-4);
    }
  }
  // Past the window the samples are ignored.
  auto longer = ctc.computeLogProbs(tone(300000));
  auto window = ctc.computeLogProbs(tone(240000));
  ASSERT_TRUE(longer && window);
  EXPECT_EQ(longer->audioSamplesUsed, 240000);
  EXPECT_EQ(longer->logProbs, window->logProbs);
}

TEST_F(CtcAudioTest, ResultsDoNotDependOnWhatTheArrayPoolHeld) {
  const auto ctc = spotter({1, 2, 3});
  // Fills a fifth of a window, which leaves 192000 places where old samples could show through.
  const auto audio = tone(48000);
  auto first = ctc.computeLogProbs(audio);
  ASSERT_TRUE(first);
  // Another user's samples stay in a pooled window array.
  auto pooled = MLArrayCache::shared().getArray({1, 240000}, MLMultiArrayDataType::float32);
  ASSERT_TRUE(pooled);
  MLArrayCache::shared().returnArray(*pooled);
  std::mt19937 generator(3);
  std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
  // The noise is written after the array went back to the pool, through the pointer kept here, so
  // clearing on return could not hide stale contents.
  for (std::int64_t i = 0; i < (*pooled)->count(); ++i) (*pooled)->setValue(i, noise(generator));
  auto second = ctc.computeLogProbs(audio);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->logProbs, first->logProbs);
}

TEST_F(CtcAudioTest, OutputLayoutsAndMelLength) {
  const auto audio = tone(240000);
  auto reference = spotter({1, 2, 3}).computeLogProbs(audio);
  ASSERT_TRUE(reference);
  // Rank 4 features: the length is dimension 2, whatever "mel_length" says.
  auto rank4Mel = spotter({1, 2, 3}, {.rank4 = true, .reportedLength = 5}).computeLogProbs(audio);
  ASSERT_TRUE(rank4Mel) << rank4Mel.error().localizedDescription();
  EXPECT_EQ(rank4Mel->logProbs, reference->logProbs);
  // [1, classes, 1, frames] reads the same matrix; the raw output wins over the softmaxed one.
  auto rank4Out = spotter({1, 2, 3}, {}, {.rank4 = true, .bothOutputs = true}).computeLogProbs(audio);
  ASSERT_TRUE(rank4Out) << rank4Out.error().localizedDescription();
  // Asserted first because the loops index both matrices by the reference's frames.
  ASSERT_EQ(rank4Out->logProbs.size(), reference->logProbs.size());
  for (std::size_t t = 0; t < reference->logProbs.size(); ++t) {
    for (std::size_t v = 0; v < reference->logProbs[t].size(); ++v) {
      EXPECT_NEAR(rank4Out->logProbs[t][v], reference->logProbs[t][v], 1e-5);
    }
  }
  // With rank 3 features the reported length is used, and zero is an error, not an empty result.
  auto invalid = spotter({1}, {.rank4 = false, .reportedLength = 0}).computeLogProbs(audio);
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().localizedDescription(), "ASR processing failed: Invalid mel_length for CTC encoder input");

  // Empty audio, by contrast, succeeds with no frames and no detections.
  auto empty = spotter({1}).spotKeywords({}, vocabularyOf({term("kubernetes", CtcKeywordSpotterIds{1})}));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->totalFrames, 0);
  EXPECT_TRUE(empty->logProbs.empty());
}

// "Kubernetes" spoken by espeak-ng between two seconds of silence, 16 kHz mono floats.
std::vector<float> spokenWord(const fs::path& dir) {
  const auto raw = (dir / "raw.wav").string();
  const auto f32 = dir / "word.f32";
  // True only when the shell command exits with status 0; its output is discarded.
  const auto quiet = [](const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; };
  EXPECT_TRUE(quiet("espeak-ng -v en -s 150 -w '" + raw + "' 'kubernetes'")) << "espeak-ng is installed by scripts/install-deps.sh";
  // The silence effect trims only the front, so the sound is reversed, trimmed and reversed back.
  // Padding then adds exactly two seconds at each end, which fixes where the speech starts and
  // stops.
  EXPECT_TRUE(quiet("sox '" + raw + "' -r 16000 -c 1 -t raw -e floating-point -b 32 '" + f32.string() +
                    "' silence 1 0.02 1% reverse silence 1 0.02 1% reverse pad 2 2"));
  std::ifstream in(f32, std::ios::binary);
  // A missing file gives no samples, where file_size would throw; the caller's length check then
  // fails.
  std::vector<float> samples(fs::exists(f32) ? fs::file_size(f32) / sizeof(float) : 0);
  in.read(reinterpret_cast<char*>(samples.data()), static_cast<std::streamsize>(samples.size() * sizeof(float)));
  return samples;
}

TEST_F(CtcAudioTest, FindsTheSpokenTermOnlyWhenTheCtcOutputSpellsIt) {
  const auto audio = spokenWord(dir.path());
  // The padding alone is 4 * 16000 = 64000 samples, so anything above that is speech. The upper
  // limit keeps the audio within one window.
  ASSERT_GT(audio.size(), 64000u);
  ASSERT_LE(audio.size(), 240000u);
  const auto vocabulary = vocabularyOf({term("kubernetes", CtcKeywordSpotterIds{1, 2, 3, 4})});

  auto spoken = spotter({1, 2, 3, 4}).spotKeywords(audio, vocabulary);
  ASSERT_TRUE(spoken) << spoken.error().localizedDescription();
  ASSERT_EQ(spoken->detections.size(), 1u);
  const auto& found = spoken->detections[0];
  EXPECT_EQ(found.term.text, "kubernetes");
  EXPECT_GT(found.score, -1.0f);
  const double speechEnd = static_cast<double>(audio.size()) / 16000.0 - 2.0;
  // The tolerance of 0.2 s is about two and a half frames of 0.08 s.
  EXPECT_NEAR(found.startTime, 2.0, 0.2);
  EXPECT_NEAR(found.endTime, speechEnd, 0.2);

  // Same audio and vocabulary, but the script shares no id with the term, so a detection here
  // could not come from the spelling.
  auto other = spotter({5, 6, 7}).spotKeywords(audio, vocabulary);
  ASSERT_TRUE(other);
  EXPECT_TRUE(other->detections.empty());
  EXPECT_EQ(other->totalFrames, spoken->totalFrames);
}

}  // namespace
}  // namespace vantrel
