/*
 * Checks the numeric parts of the engine against values worked out by hand, without a hub or any
 * model. It covers the sigma schedule and seeded noise of the diffusion step, the matrix helpers
 * between the stages, the mel extractor and the conversion to and from multi-arrays. Matrices are
 * flat vectors in row-major order throughout, so the expected lists read row by row.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "vantrel/tts/styletts2/style_tts2_signal.h"

namespace vantrel {
namespace {

TEST(StyleTTS2DiffusionSchedule, KarrasSigmasFallToZero) {
  // Five levels between 3.0 and 0.0001 are followed by an exact 0, which makes six entries.
  const auto sigmas = StyleTTS2DiffusionSchedule::karrasSigmas(5, 0.0001, 3.0, 9.0);
  ASSERT_EQ(sigmas.size(), 6u);
  EXPECT_NEAR(sigmas[0], 3.0, 1e-12);
  EXPECT_NEAR(sigmas[4], 0.0001, 1e-15);
  EXPECT_EQ(sigmas[5], 0.0);
  // Stops before the last entry, whose value is checked exactly above.
  for (std::size_t i = 1; i < 5; ++i) EXPECT_LT(sigmas[i], sigmas[i - 1]);
  // The middle level from the formula: ((3^(1/9) + 0.0001^(1/9)) / 2)^9.
  EXPECT_NEAR(sigmas[2], std::pow((std::pow(3.0, 1.0 / 9) + std::pow(0.0001, 1.0 / 9)) / 2, 9.0), 1e-12);
}

TEST(StyleTTS2NoiseSource, SeededSplitMixGaussians) {
  StyleTTS2NoiseSource a(42), b(42), c(43);
  const auto first = a.gaussians(8);
  EXPECT_EQ(first, b.gaussians(8));
  EXPECT_NE(first, c.gaussians(8));
  StyleTTS2NoiseSource zero(0), fixed(0xDEADBEEFCAFEBABEull);
  // Seed 0 is replaced by this constant, so the two seeds give the same sequence.
  EXPECT_EQ(zero.gaussians(4), fixed.gaussians(4));
  StyleTTS2NoiseSource counted(7);
  counted.gaussians(3);
  // Each value advances the state by two steps, so three values take six. The sum wraps modulo
  // 2^64, as unsigned arithmetic does.
  EXPECT_EQ(counted.state, 7 + 6 * 0x9E3779B97F4A7C15ull);
  EXPECT_TRUE(counted.gaussians(0).empty());
  // The first value of seed 1 by hand: two SplitMix64 draws, cosine branch.
  auto mix = [](uint64_t z) {
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  };
  // The state is advanced before it is mixed, so the first draw uses seed + increment. Shifting by
  // 11 keeps the top 53 bits, which the factor 2^-53 scales into [0, 1).
  const double u1 = static_cast<double>(mix(1 + 0x9E3779B97F4A7C15ull) >> 11) * 0x1.0p-53;
  const double u2 = static_cast<double>(mix(1 + 2 * 0x9E3779B97F4A7C15ull) >> 11) * 0x1.0p-53;
  StyleTTS2NoiseSource one(1);
  // Exact equality holds only if the source also computes in double and narrows to float at the
  // end.
  EXPECT_EQ(one.nextGaussian(), static_cast<float>(std::sqrt(-2 * std::log(u1)) * std::cos(2 * M_PI * u2)));
}

TEST(StyleTTS2GlueOps, DurationsAlignmentAndMatrices) {
  // Logistic sums of about 0.0, 1.0, 2.5 (five logits of 0) and 3.0 frames.
  auto logits = *platform::ml::MLMultiArray::make({1, 4, 5}, platform::ml::MLMultiArrayDataType::float32);
  for (int k = 0; k < 5; ++k) {
    logits->setValue({0, 0, k}, -30.0);
    logits->setValue({0, 1, k}, k == 0 ? 30.0 : -30.0);
    logits->setValue({0, 2, k}, 0.0);
    logits->setValue({0, 3, k}, k < 3 ? 30.0 : -30.0);
  }
  // The sum near 0 is raised to one frame, so no token vanishes. 2.5 becomes 3, where rounding to
  // even would give 2.
  EXPECT_EQ(*StyleTTS2GlueOps::durations(*logits), (std::vector<int>{1, 1, 3, 3}));
  auto flat = *platform::ml::MLMultiArray::make({4, 5}, platform::ml::MLMultiArrayDataType::float32);
  auto wrong = StyleTTS2GlueOps::durations(*flat);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().errorDescription(), "StyleTTS2 duration_logits tensor shape mismatch: expected [1, T, C], got [4, 5]");

  // Rows are tokens and columns are frames: token 0 covers frame 0, token 1 covers frames 1 and 2.
  const auto [matrix, frames] = StyleTTS2GlueOps::alignmentMatrix({1, 2});
  EXPECT_EQ(frames, 3);
  EXPECT_EQ(matrix, (std::vector<float>{1, 0, 0, 0, 1, 1}));
  // The first column is repeated and the last one drops out.
  EXPECT_EQ(StyleTTS2GlueOps::shiftRightByOne({1, 2, 3}, 1, 3), (std::vector<float>{1, 1, 2}));
  EXPECT_EQ(StyleTTS2GlueOps::transpose({1, 2, 3, 4, 5, 6}, 2, 3), (std::vector<float>{1, 4, 2, 5, 3, 6}));
  EXPECT_EQ(StyleTTS2GlueOps::matmul({1, 2, 3, 4}, 2, 2, {5, 6, 7, 8}, 2), (std::vector<float>{19, 22, 43, 50}));
  std::vector<float> a(256, 1.0f), b(256, 0.0f);
  // With a all ones and b all zeros, each output shows the share taken from a: 0.3 in the first
  // part, 0.7 in the second.
  const auto [first, second] = StyleTTS2GlueOps::mixStyles(a, b, 0.3f, 0.7f);
  EXPECT_FLOAT_EQ(first[0], 0.3f);
  EXPECT_FLOAT_EQ(second[127], 0.7f);
}

}  // namespace
}  // namespace vantrel

#include "vantrel/tts/styletts2/style_tts2_mel_extractor.h"

namespace vantrel {
namespace {

StyleTTS2MelExtractor referenceExtractor() {
  namespace C = StyleTTS2Constants;
  return {C::nFFT, C::winLength, C::hopLength, C::nMels, C::melSampleRate, C::melMean, C::melStd, C::logEps};
}

TEST(StyleTTS2MelExtractor, FramesSilenceAndATone) {
  const auto extractor = referenceExtractor();
  // One second at 24 kHz: 81 frames.
  std::vector<float> tone(24000);
  for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = std::sin(6.283185f * 1000.0f * static_cast<float>(i) / 16000.0f);
  const auto [values, frames] = extractor.extract(tone);
  EXPECT_EQ(frames, 81);
  ASSERT_EQ(values.size(), 80u * 81);
  // The tone is loudest in the band around 1 kHz (filter bank built for 16 kHz).
  int loudest = 0;
  for (int m = 1; m < 80; ++m) {
    // Values are laid out band by band with 81 frames each. Frame 40 is the middle one, away from
    // the padded ends.
    if (values[m * 81 + 40] > values[loudest * 81 + 40]) loudest = m;
  }
  const float* row = extractor.melFilterbankFlat().data() + loudest * extractor.nFreqBins();
  const int peakBin = static_cast<int>(std::max_element(row, row + extractor.nFreqBins()) - row);
  // A bin is 16000 / 2048 = 7.8125 Hz wide, so 1000 Hz lies at bin 128 and the tolerance is just
  // under 8 bins.
  EXPECT_NEAR(peakBin * 16000.0 / 2048, 1000.0, 60.0);

  const auto [silence, one] = extractor.extract({});
  EXPECT_EQ(one, 1);
  ASSERT_EQ(silence.size(), 80u);
  // The small constant keeps the logarithm of silence finite: (-11.51 + 4) / 4 is about -1.88.
  for (float value : silence) EXPECT_FLOAT_EQ(value, (std::log(1e-5f) + 4.0f) / 4.0f);

  EXPECT_EQ(StyleTTS2MelExtractor::reflectPad({1, 2, 3, 4}, 2), (std::vector<float>{3, 2, 1, 2, 3, 4, 3, 2}));
  // When the padding is longer than the input allows, mirrored positions outside it are clamped to
  // the nearest end.
  EXPECT_EQ(StyleTTS2MelExtractor::reflectPad({1, 2}, 3), (std::vector<float>{2, 2, 2, 1, 2, 1, 1, 1}));
  // The window sits centred in the 2048-point frame: it starts from zero at 424 and peaks at 1024.
  EXPECT_EQ(extractor.window()[424], 0.0f);
  EXPECT_NEAR(extractor.window()[424 + 600], 1.0f, 1e-6);
}

}  // namespace
}  // namespace vantrel

namespace vantrel {
namespace {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

TEST(StyleTTS2MultiArray, ValuesGoInAndComeOutInBufferOrder) {
  auto floats = StyleTTS2MultiArray::makeFloat32({1, 2, 3, 4, 5, 6}, {1, 2, 3});
  ASSERT_TRUE(floats);
  EXPECT_EQ((*floats)->dataType(), MLMultiArrayDataType::float32);
  EXPECT_EQ(StyleTTS2MultiArray::shape(**floats), (std::vector<int64_t>{1, 2, 3}));
  EXPECT_EQ(StyleTTS2MultiArray::toFloatArray(**floats), (std::vector<float>{1, 2, 3, 4, 5, 6}));
  auto ints = StyleTTS2MultiArray::makeInt32({7, -8}, {2});
  ASSERT_TRUE(ints);
  EXPECT_EQ((*ints)->dataType(), MLMultiArrayDataType::int32);
  EXPECT_EQ(StyleTTS2MultiArray::toFloatArray(**ints), (std::vector<float>{7, -8}));
  // An empty shape is a scalar and holds one value.
  EXPECT_EQ((*StyleTTS2MultiArray::makeFloat32({9}, {}))->count(), 1);

  // Other element types are converted; 16-bit floats widened.
  for (auto type : {MLMultiArrayDataType::float16, MLMultiArrayDataType::float64, MLMultiArrayDataType::int8}) {
    auto array = *MLMultiArray::make({3}, type);
    // The float types get -1.5, -0.5 and 0.5, which 16 bits hold exactly; int8 gets the whole
    // numbers 0, 1 and 2.
    for (int i = 0; i < 3; ++i) array->setValue(i, i - 1.5 * (type != MLMultiArrayDataType::int8));
    const auto values = StyleTTS2MultiArray::toFloatArray(*array);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(values[i], array->value(i)) << platform::ml::dataTypeName(type);
  }

  // A last axis padded in memory is read in buffer order, padding included.
  std::vector<float> storage = {1, 2, 0, 3, 4, 0};
  auto padded = *MLMultiArray::wrap(storage.data(), {2, 2}, MLMultiArrayDataType::float32, {3, 1}, {});
  // Four elements are read straight from the start of the buffer, so the padding 0 takes a place
  // and the 4 is not reached.
  EXPECT_EQ(StyleTTS2MultiArray::toFloatArray(*padded), (std::vector<float>{1, 2, 0, 3}));
}

}  // namespace
}  // namespace vantrel
