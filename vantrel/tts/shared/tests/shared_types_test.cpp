/*
 * Checks the compute unit presets, the text chunker and the audio filters, each in a test of its
 * own with no shared state. Preset and chunker results are compared exactly. The filter tests
 * recompute the expected samples with the textbook recursions in double precision and allow a
 * small tolerance for the float output.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "vantrel/tts/shared/audio_post_processor.h"
#include "vantrel/tts/shared/tts_compute_unit_preset.h"
#include "vantrel/tts/shared/tts_text_chunker.h"

namespace vantrel {
namespace {

using P = TtsComputeUnitPreset;
namespace Presets = TtsComputeUnitPresets;

TEST(TtsComputeUnitPreset, UserSpellingsAndRawValues) {
  // Besides the accepted spellings, the table holds three refusals: an underscore in place of the
  // hyphen, a leading space and the empty text.
  const std::vector<std::pair<std::string, std::optional<P>>> cases = {
      {"default", P::default_},   {"CPU", P::cpuOnly},        {"M5", P::aneTailGpu},   {"all_ane", std::nullopt},
      {"all-ane", P::allAne},     {"Neural-Engine", P::allAne}, {"gpu", P::cpuAndGpu}, {"cpuonly", P::cpuOnly},
      {" cpu", std::nullopt},     {"anetailgpu", P::aneTailGpu}, {"", std::nullopt}};
  for (const auto& [text, expected] : cases) EXPECT_EQ(Presets::parse(text), expected) << text;
  // The hyphenated option name belongs to parse; the raw value lookup knows only the case name.
  EXPECT_EQ(Presets::fromRawValue("all-ane"), std::nullopt);
  EXPECT_EQ(Presets::fromRawValue("allAne"), P::allAne);
  EXPECT_EQ(Presets::fromRawValue("AllAne"), std::nullopt);
  // The round trip fails if two presets ever share a raw value.
  for (auto preset : Presets::allCases) EXPECT_EQ(Presets::fromRawValue(Presets::rawValue(preset)), preset);
  EXPECT_EQ(Presets::optionName(P::aneTailGpu), "ane-tail-gpu");
  // These two presets have no single setting, so the result must be empty and not some default
  // unit.
  EXPECT_EQ(Presets::uniformComputeUnits(P::default_), std::nullopt);
  EXPECT_EQ(Presets::uniformComputeUnits(P::aneTailGpu), std::nullopt);
  EXPECT_EQ(Presets::uniformComputeUnits(P::cpuAndGpu), platform::ml::MLComputeUnits::cpuAndGPU);
}

TEST(TtsTextChunker, CutsAfterBreaksAndWhitespace) {
  const auto& breaks = TtsTextChunker::sentenceBreakCharacters();
  EXPECT_EQ(breaks.size(), 8u);
  using V = std::vector<std::string>;
  // The first window is "Hello, w". Scanning back finds the space at index 6, the piece "Hello, "
  // is trimmed, and the remaining six characters fit whole.
  EXPECT_EQ(TtsTextChunker::chunk("Hello, world.", 8, breaks), (V{"Hello,", "world."}));
  // Exactly maxLength comes back whole and trimmed; one more starts the cutting.
  EXPECT_EQ(TtsTextChunker::chunk(" abcdefg", 8, breaks), (V{"abcdefg"}));
  // Nine characters are one over the limit, so the cut falls after the space at index 4.
  EXPECT_EQ(TtsTextChunker::chunk("abcd efgh", 8, breaks), (V{"abcd", "efgh"}));
  // No break in the window: a hard cut.
  EXPECT_EQ(TtsTextChunker::chunk("abcdefghijkl", 5, breaks), (V{"abcde", "fghij", "kl"}));
  // Nine white space characters exceed the limit of 3, so this passes the short-text branch and is
  // used up by skipping leading white space.
  EXPECT_TRUE(TtsTextChunker::chunk(" \n\t  \n   ", 3, breaks).empty());
  EXPECT_TRUE(TtsTextChunker::chunk("", 3, breaks).empty());
  // A break at the window's first position does not end the chunk there.
  EXPECT_EQ(TtsTextChunker::chunk(",abcdefg", 4, breaks), (V{",abc", "defg"}));
  // Characters are user-perceived: "é" written with a combining accent counts once, "—" breaks.
  EXPECT_EQ(TtsTextChunker::chunk("e\u0301e\u0301e\u0301\u2014xyz", 4, breaks), (V{"e\u0301e\u0301e\u0301\u2014", "xyz"}));
}

TEST(AudioPostProcessor, FiltersFollowTheirFormulas) {
  const double rate = 24000;
  std::vector<float> x = {0.5f, 1.0f, -0.25f, 0.75f, 0.0f};
  auto high = x;
  AudioPostProcessor::highPass(high, rate, 80.0);
  const double rc = 1.0 / (6.283185 * 80.0), dt = 1.0 / rate, alpha = rc / (rc + dt);
  // The recursion starts from 0 although the first output keeps its input value, so the second
  // sample is alpha * (1.0 - 0.5), about 0.49.
  double y = 0;
  EXPECT_FLOAT_EQ(high[0], 0.5f);
  for (std::size_t i = 1; i < x.size(); ++i) {
    y = alpha * (y + x[i] - x[i - 1]);
    EXPECT_NEAR(high[i], y, 1e-6) << i;
  }
  auto low = x;
  AudioPostProcessor::lowPass(low, rate, 10000.0);
  const double rcLow = 1.0 / (6.283185 * 10000.0), beta = dt / (dt + rcLow);
  // Unlike the high pass, this recursion starts from the first sample, which avoids a ramp up from
  // silence.
  double running = x[0];
  for (std::size_t i = 1; i < x.size(); ++i) {
    running = (1 - beta) * running + beta * x[i];
    EXPECT_NEAR(low[i], running, 1e-6) << i;
  }
  // A -6 dB shelf leaves a constant level alone and halves a Nyquist tone.
  std::vector<float> dc(4000, 1.0f), nyquist(4000);
  for (std::size_t i = 0; i < nyquist.size(); ++i) nyquist[i] = i % 2 ? -1.0f : 1.0f;
  AudioPostProcessor::highShelf(dc, rate, 6000.0, -6.0);
  AudioPostProcessor::highShelf(nyquist, rate, 6000.0, -6.0);
  // The last sample is examined because the filter's starting transient has died away by then.
  EXPECT_NEAR(dc.back(), 1.0, 1e-3);
  // -6 dB is a factor of 10^(-0.3), about 0.501; the absolute value is taken because the tone
  // alternates in sign.
  EXPECT_NEAR(std::abs(nyquist.back()), std::pow(10.0, -6.0 / 20.0), 2e-2);
  // Two samples are too few for the shelf, which must hand them back unchanged.
  std::vector<float> two = {1.0f, -1.0f};
  AudioPostProcessor::highShelf(two, rate, 6000.0, -6.0);
  EXPECT_EQ(two, (std::vector<float>{1.0f, -1.0f}));
  // A single sample must likewise pass through the whole chain untouched.
  std::vector<float> one = {0.3f};
  AudioPostProcessor::apply(one, true, rate, -3.0);
  EXPECT_EQ(one, std::vector<float>{0.3f});
}

}  // namespace
}  // namespace vantrel
