/*
 * Checks how chunk probabilities become speech segments, both for whole recordings and as a
 * stream. The first tests need no model: scripted probabilities go through speechSampleRanges and
 * padSpeechRanges, and segmentsFromResults turns the ranges into times. The streaming tests feed
 * chunks of constant level to a generated model and hand the state returned by each call to the
 * next, which is what lets an event depend on earlier chunks. Positions are in samples at 16 kHz,
 * and the expected numbers follow from the durations in VadSegmentationConfig.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>

#include "vad_test_models.h"
#include "vantrel/vad/vad_manager.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using Ranges = std::vector<std::pair<std::int64_t, std::int64_t>>;
// One chunk, 256 ms at 16 kHz. A probability covers a whole chunk, so unpadded ranges begin at
// multiples of this.
constexpr std::int64_t C = 4096;

TEST(VadSegmentation, ThresholdsAndSampleCounts) {
  const auto d = VadSegmentationConfig::defaultConfig();
  EXPECT_EQ(d.speechThreshold(0.85f), 0.85f);
  EXPECT_EQ(d.effectiveNegativeThreshold(0.85f), 0.85f - 0.15f);
  // Seconds times 16,000: 0.15 s is 2400, 0.75 s is 12000, 0.1 s is 1600 and 0.098 s is 1568.
  EXPECT_EQ(d.minSpeechSamples(), 2400);
  EXPECT_EQ(d.minSilenceSamples(), 12000);
  EXPECT_EQ(d.paddingSamples(), 1600);
  EXPECT_EQ(d.candidateSilenceSamples(), 1568);
  // 14 s is 224000 samples, less one chunk of 4096 and the padding on both sides, 2 × 1600, which
  // leaves 216704.
  EXPECT_EQ(d.maxSpeechSamples(), 216704);
  auto explicitNegative = VadSegmentationConfig::make(0.15, 0.75, 14.0, 0.1, 0.3f, 0.9f, 0.15f, 0.098, true);
  ASSERT_TRUE(explicitNegative);
  // An explicit negative threshold replaces the base of 0.85: 0.9 plus the offset 0.15 is 1.05,
  // held to 1.0.
  EXPECT_EQ(explicitNegative->speechThreshold(0.85f), 1.0f);
  EXPECT_EQ(explicitNegative->effectiveNegativeThreshold(1.0f), 0.9f);
  // A negative duration, a maximum of zero and a threshold that is not a number are refused, while
  // an infinite maximum is valid and means no limit.
  EXPECT_FALSE(VadSegmentationConfig::make(-0.1, 0.75, 14.0, 0.1, 0.3f, std::nullopt, 0.15f, 0.098, true));
  EXPECT_FALSE(VadSegmentationConfig::make(0.15, 0.75, 0.0, 0.1, 0.3f, std::nullopt, 0.15f, 0.098, true));
  EXPECT_FALSE(VadSegmentationConfig::make(0.15, 0.75, 14.0, 0.1, NAN, std::nullopt, 0.15f, 0.098, true));
  EXPECT_TRUE(VadSegmentationConfig::make(0.15, 0.75, INFINITY, 0.1, 0.3f, std::nullopt, 0.15f, 0.098, true));
}

TEST(VadSegmentation, RangesFromScriptedProbabilities) {
  const auto defaults = VadSegmentationConfig::defaultConfig();
  // Padding 0 and a maximum of ten chunks of speech: maxSpeechDuration × 16000 − 4096 = 40960.
  auto cutting = [](bool useLongest) {
    return *VadSegmentationConfig::make(0.15, 0.75, (40960.0 + 4096.0) / 16000.0, 0.0, 0.3f, std::nullopt, 0.15f,
                                        0.098, useLongest);
  };
  auto unlimited = *VadSegmentationConfig::make(0.15, 0.75, INFINITY, 0.0, 0.3f, std::nullopt, 0.15f, 0.098, true);
  // A clear one-chunk silence at 8192, then a longer but shallower one at 20480.
  const std::vector<float> twoSilences{0.9f, 0.9f, 0.2f, 0.9f, 0.9f, 0.5f, 0.5f,
                                       0.5f, 0.9f, 0.9f, 0.9f, 0.9f, 0.9f, 0.9f};
  const std::vector<float> allSpeech(14, 0.9f);
  struct Case {
    const char* name;
    std::vector<float> probabilities;
    std::int64_t total;
    VadSegmentationConfig config;
    Ranges expected;
  };
  // In the first case silence starts at 8192. The chunk at 20480 is the first to begin at least
  // 12000 samples later (12288), so speech ends at 8192 and padding makes it 9792. The cutting
  // cases cut at chunk 11: 11 × 4096 = 45056 exceeds 40960, whereas chunk 10 reaches the limit
  // exactly and does not. Speech then resumes where the chosen silence ended, here 12288.
  const std::vector<Case> cases = {
      {"closed by silence, padded", {0.9f, 0.9f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f}, 7 * C, defaults, {{0, 9792}}},
      {"open at the end, exactly the minimum", {0.1f, 0.9f}, C + 2400, defaults, {{C - 1600, C + 2400}}},
      {"open at the end, one sample short", {0.1f, 0.9f}, C + 2399, defaults, {}},
      {"the clearer silence wins over the longer", twoSilences, 14 * C, cutting(true), {{0, 8192}, {12288, 14 * C}}},
      {"without candidates: cut at the chunk, which opens nothing", allSpeech, 14 * C, cutting(true),
       {{0, 11 * C}, {12 * C, 14 * C}}},
      {"an infinite maximum never cuts", allSpeech, 14 * C, unlimited, {{0, 14 * C}}},
      {"a value that is not a number neither opens nor closes", {NAN, 0.9f, NAN, NAN, NAN, NAN}, 6 * C, defaults,
       {{C - 1600, 6 * C}}},
      {"nothing", {}, 0, defaults, {}},
  };
  for (const auto& c : cases) {
    // With a speech threshold of 0.85 the negative one is 0.70, so 0.5 counts as silence but,
    // being above 0.3, not as a clear one.
    EXPECT_EQ(VadManager::speechSampleRanges(c.probabilities, c.total, c.config, 0.85f), c.expected) << c.name;
  }
  // Without a clear one, the longest candidate or the latest, as configured.
  const std::vector<float> shallow{0.9f, 0.9f, 0.5f, 0.5f, 0.9f, 0.5f, 0.9f, 0.9f, 0.9f, 0.9f, 0.9f, 0.9f, 0.9f};
  // The candidates are 2 C to 4 C and 5 C to 6 C. The longest is the first, so the cut falls there
  // and speech resumes at 4 C.
  EXPECT_EQ(VadManager::speechSampleRanges(shallow, 13 * C, cutting(true), 0.85f), (Ranges{{0, 2 * C}, {4 * C, 13 * C}}));
  // The same input with the other setting takes the latest candidate, though it is half as long.
  EXPECT_EQ(VadManager::speechSampleRanges(shallow, 13 * C, cutting(false), 0.85f), (Ranges{{0, 5 * C}, {6 * C, 13 * C}}));
}

TEST(VadSegmentation, PaddingSplitsNarrowGapsInHalves) {
  // Gap 2000 < 2 × 1600: each side moves 1000 and they meet; 2001 leaves one sample.
  EXPECT_EQ(VadManager::padSpeechRanges({{10000, 20000}, {22000, 30000}}, 40000, 1600),
            (Ranges{{8400, 21000}, {21000, 31600}}));
  // Halving 2001 rounds down to 1000, so the ranges stop at 21000 and 21001 and never overlap.
  EXPECT_EQ(VadManager::padSpeechRanges({{10000, 20000}, {22001, 30000}}, 40000, 1600),
            (Ranges{{8400, 21000}, {21001, 31600}}));
  // Wide gaps get the full padding; the ends are clamped to the audio.
  EXPECT_EQ(VadManager::padSpeechRanges({{1000, 5000}, {20000, 39000}}, 40000, 1600),
            (Ranges{{0, 6600}, {18400, 40000}}));
}

TEST(VadSegmentation, SegmentsAreTimesOfTheRanges) {
  // No model is needed, because the probabilities are handed in already computed.
  VadManager vad(VadConfig::defaultConfig(), nullptr);
  std::vector<VadResult> results;
  for (float p : {0.9f, 0.9f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f}) results.push_back({p, p >= 0.85f, 0, VadState::initial()});
  const auto segments = vad.segmentsFromResults(results, 7 * C, VadSegmentationConfig::defaultConfig());
  ASSERT_EQ(segments.size(), 1u);
  EXPECT_EQ(segments[0].startTime, 0.0);
  // 9792 samples / 16,000, the same padded range as in the first scripted case.
  EXPECT_DOUBLE_EQ(segments[0].endTime, 0.612);
  EXPECT_EQ(segments[0].sampleCount(16000), 9792);
  // With a total of no samples there is nothing to place a segment in, whatever the results say.
  EXPECT_TRUE(vad.segmentsFromResults(results, 0, VadSegmentationConfig::defaultConfig()).empty());
}

class VadStreamingTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder = new fs::path(fs::temp_directory_path() / ("vad-streaming-" + std::to_string(::getpid())));
    testing::energyVadModel(*folder / "energy.mlmodelc");
  }
  static void TearDownTestSuite() {
    fs::remove_all(*folder);
    delete folder;
  }
  // The test framework builds the fixture anew for each test, after SetUpTestSuite has written the
  // file, so each test gets its own manager on the shared model file.
  VadManager vad{VadConfig::defaultConfig(), testing::loadVadModel(*folder / "energy.mlmodelc")};
  static fs::path* folder;
};
fs::path* VadStreamingTest::folder = nullptr;

TEST_F(VadStreamingTest, StartAndEndEventsAtTheirPositions) {
  // The model gives 10 × 0.3² = 0.9 for the first, above the threshold of 0.85, and 0 for the
  // second.
  const std::vector<float> speech(C, 0.3f), silence(C, 0.0f);
  const auto config = VadSegmentationConfig::defaultConfig();
  auto state = VadManager::makeStreamState();
  std::vector<std::pair<int, VadStreamEvent>> events;
  // Speech in chunks 2 to 4, silence from chunk 5 on.
  for (int k = 0; k < 10; ++k) {
    auto step = vad.processStreamingChunk(k >= 2 && k <= 4 ? speech : silence, state, config, false, 0);
    ASSERT_TRUE(step);
    if (step->event) events.emplace_back(k, *step->event);
    // The call returns the new state rather than changing the one passed in; without this line
    // each chunk would be taken as the first.
    state = step->state;
  }
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].first, 2);
  EXPECT_TRUE(events[0].second.isStart());
  // 8192 − 1600 = 6592: the start is moved back by the padding into audio already processed.
  EXPECT_EQ(events[0].second.sampleIndex, 2 * C - 1600);
  EXPECT_FALSE(events[0].second.time);
  // The silence begins with chunk 5. Chunk 7 starts 8192 samples later, too few, and chunk 8
  // starts 12288 later, past the 12000 required.
  EXPECT_EQ(events[1].first, 5 + 3);
  EXPECT_TRUE(events[1].second.isEnd());
  // The end is where the silence began plus the padding, 22080, and not the later position at
  // which it was confirmed.
  EXPECT_EQ(events[1].second.sampleIndex, 5 * C + 1600);
  EXPECT_EQ(state.processedSamples, 10 * C);
}

TEST_F(VadStreamingTest, TimesRoundHalvesAwayFromZeroAndLengthsCountAsGiven) {
  const auto config = VadSegmentationConfig::defaultConfig();
  struct Case {
    std::int64_t processed;
    std::int64_t index;
    double time;
  };
  // The index is the processed count less 1600, never below 0. 4000 gives 2400 samples or 0.15 s,
  // which one decimal place turns into 0.2; formatting the double, stored slightly under 0.15,
  // would give 0.1.
  for (const auto& c : {Case{3200, 1600, 0.1}, Case{4000, 2400, 0.2}, Case{0, 0, 0.0}}) {
    auto state = VadManager::makeStreamState();
    // Setting the count places the chunk at a chosen position without feeding the audio before it.
    state.processedSamples = c.processed;
    auto step = vad.processStreamingChunk(std::vector<float>(C, 0.3f), state, config, true, 1);
    ASSERT_TRUE(step && step->event);
    EXPECT_EQ(step->event->sampleIndex, c.index);
    EXPECT_EQ(step->event->time, c.time);
  }
  auto step = vad.processStreamingChunk(std::vector<float>(5000, 0.0f), VadManager::makeStreamState(), config, true, 1);
  ASSERT_TRUE(step);
  // The position advances by all 5000 samples given and not by the 4096 of a chunk, so later
  // events stay aligned with the caller's audio.
  EXPECT_EQ(step->state.processedSamples, 5000);
  // A failed step leaves the caller's state usable.
  VadManager none(VadConfig::defaultConfig(), nullptr);
  EXPECT_FALSE(none.processStreamingChunk(std::vector<float>(C, 0.3f), step->state, config, false, 0));
}

}  // namespace
}  // namespace vantrel
