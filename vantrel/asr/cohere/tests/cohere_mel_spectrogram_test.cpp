/*
 * Checks the mel features against values worked out independently, along with the frame fitting
 * and the language settings that the recogniser builds on. Seeded noise goes through the
 * extractor, and its first frame is compared with a slow, direct calculation written in double
 * precision. Other tests pin the frame arithmetic, the per-bin normalisation, the window's place
 * and the padding to the encoder's length. The last test fixes the prompt tokens and the stride in
 * samples.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "vantrel/asr/cohere/cohere_asr_config.h"
#include "vantrel/asr/cohere/cohere_mel_spectrogram.h"

namespace vantrel {
namespace {

// Emphasis is a parameter so that tests can switch it off with 0. The initialiser is positional,
// so its values must stay in the order of the Config fields.
CohereMelSpectrogram::Config modelConfig(float preemph = CohereAsrConfig::MelSpec::preemphasis) {
  namespace M = CohereAsrConfig::MelSpec;
  return {CohereAsrConfig::sampleRate, 400, M::hopLength, M::nMels, M::fMin, M::fMax, preemph, 2.0f, 5.960464e-8f,
          1e-5f};
}

// The same seed gives the same samples on every run. The shifted state fits in 24 bits and is
// never negative as an int, so the remainder is 0 to 2000 and the samples lie from -0.5 to 0.5.
std::vector<float> noise(std::size_t count, unsigned seed = 7) {
  std::vector<float> samples(count);
  unsigned state = seed;
  for (auto& sample : samples) {
    state = state * 1664525u + 1013904223u;
    sample = float(int(state >> 8) % 2001 - 1000) / 2000.0f;
  }
  return samples;
}

// Frame 0 of the log-mel features worked out directly: emphasis, zero padding, the window
// in the middle of the frame, a plain DFT, the filterbank and the guarded log.
std::vector<double> referenceFirstFrame(const std::vector<float>& audio, const CohereMelSpectrogram& mel) {
  const auto& c = mel.config();
  const int n = mel.nFFT();
  std::vector<double> y(audio.begin(), audio.end());
  if (c.preemph != 0 && audio.size() >= 2) {
    // Reads the untouched audio and not y, whose previous entry has already been changed. Sample 0
    // keeps its value.
    for (std::size_t i = 1; i < audio.size(); ++i) y[i] = double(audio[i]) - double(c.preemph) * double(audio[i - 1]);
  }
  std::vector<double> frame(n, 0.0);
  for (int i = 0; i < n; ++i) {
    // Frame 0 is centred on sample 0: with n = 512 the index runs from -256 to 255, and the half
    // before the audio is zero.
    const long index = long(i) - n / 2;
    const double sample = index >= 0 && index < long(y.size()) ? y[index] : 0.0;
    // A 400-sample window in a 512-point frame starts at (512 - 400) / 2 = 56.
    const int w = i - (n - c.winLength) / 2;
    // Dividing by winLength - 1 gives the symmetric Hann window, which is zero at both its first
    // and its last sample.
    const double window =
        w >= 0 && w < c.winLength ? 0.5 * (1 - std::cos(2 * M_PI * w / double(c.winLength - 1))) : 0.0;
    frame[i] = sample * window;
  }
  // The spectrum of a real signal is mirrored, so n / 2 + 1 = 257 bins hold all of it.
  std::vector<double> power(n / 2 + 1);
  for (int k = 0; k <= n / 2; ++k) {
    std::complex<double> sum = 0;
    for (int i = 0; i < n; ++i) sum += frame[i] * std::polar(1.0, -2 * M_PI * k * i / n);
    power[k] = std::pow(std::abs(sum), c.magPower);
  }
  std::vector<double> out;
  for (const auto& row : mel.melFilter()) {
    double energy = 0;
    for (int k = 0; k <= n / 2; ++k) energy += row[k] * power[k];
    // The guard keeps a band without energy from giving minus infinity.
    out.push_back(std::log(c.logZeroGuard + energy));
  }
  return out;
}

TEST(CohereMelSpectrogram, FrameCountsValidFramesAndTheZeroedTail) {
  const CohereMelSpectrogram mel(modelConfig());
  EXPECT_EQ(mel.nFFT(), 512);
  struct Case {
    std::size_t samples;
    std::size_t frames;
    int valid;
  };
  // Valid frames are samples / 160 rounded down, and the output has one more: 319 samples give 1
  // valid frame out of 2, and empty audio still gives one frame.
  for (const Case& c : {Case{0, 1, 0}, Case{1, 1, 0}, Case{159, 1, 0}, Case{160, 2, 1}, Case{319, 2, 1},
                        Case{16000, 101, 100}, Case{560000, 3501, 3500}}) {
    SCOPED_TRACE(c.samples);
    const auto out = mel.compute(noise(c.samples));
    ASSERT_EQ(out.mel.size(), 128u);
    EXPECT_EQ(out.mel[0].size(), c.frames);
    EXPECT_EQ(out.validFrames, c.valid);
    EXPECT_EQ(mel.validFrameCount((long long)c.samples), c.valid);
    for (const auto& row : out.mel) {
      // The frames past the valid count must be exactly zero, so normalisation may not touch them.
      for (std::size_t t = std::size_t(c.valid); t < row.size(); ++t) ASSERT_EQ(row[t], 0.0f) << "frame " << t;
    }
  }
  EXPECT_EQ(mel.validFrameCount(-5), 0);
}

TEST(CohereMelSpectrogram, OneValidFrameHoldsTheRawLogMelAndMoreAreNormalisedPerBin) {
  for (float preemph : {0.97f, 0.0f}) {
    SCOPED_TRACE(preemph);
    const CohereMelSpectrogram mel(modelConfig(preemph));
    // 200 samples make one valid frame, and a single value has no sample deviation, so the raw
    // log-mel has to come through.
    const auto audio = noise(200);
    const auto out = mel.compute(audio);
    ASSERT_EQ(out.validFrames, 1);
    const auto expected = referenceFirstFrame(audio, mel);
    for (int m = 0; m < 128; ++m) EXPECT_NEAR(out.mel[m][0], expected[m], 2e-3) << "bin " << m;
  }

  const CohereMelSpectrogram mel(modelConfig());
  const auto out = mel.compute(noise(16000));
  for (int m = 0; m < 128; m += 17) {
    double mean = 0, squares = 0;
    // 16000 samples give 101 frames; the last is the zeroed one and stays out of the mean.
    for (int t = 0; t < 100; ++t) mean += out.mel[m][t];
    mean /= 100;
    for (int t = 0; t < 100; ++t) squares += (out.mel[m][t] - mean) * (out.mel[m][t] - mean);
    EXPECT_NEAR(mean, 0.0, 1e-4);
    // Divides by 99 because the extractor uses the sample deviation. Over 100 the result would be
    // about 0.995, outside the tolerance.
    EXPECT_NEAR(std::sqrt(squares / 99), 1.0, 1e-3);
  }
}

TEST(CohereMelSpectrogram, ASingleSampleIsTakenAsItIsWhateverTheEmphasis) {
  const CohereMelSpectrogram with(modelConfig(0.97f));
  const CohereMelSpectrogram without(modelConfig(0.0f));
  const std::vector<float> one{0.5f};
  EXPECT_EQ(with.compute(one).mel, without.compute(one).mel);
}

TEST(CohereMelSpectrogram, TheWindowSitsInTheMiddleAndADegenerateFilterStaysFinite) {
  const CohereMelSpectrogram mel(modelConfig());
  const auto& window = mel.paddedWindow();
  ASSERT_EQ(window.size(), 512u);
  EXPECT_EQ(window[55], 0.0f);
  EXPECT_EQ(window[56], 0.0f);  // the Hann window's own first zero, at offset 56
  EXPECT_GT(window[57], 0.0f);
  // The symmetric window peaks between samples 199 and 200, so the value here is close to 1 but
  // not equal to it.
  EXPECT_NEAR(window[56 + 200], 1.0f, 1e-4);
  EXPECT_EQ(window[456], 0.0f);

  CohereMelSpectrogram::Config bad = modelConfig();
  // A window of one sample makes winLength - 1 zero, the divisor of the Hann formula.
  bad.winLength = 1;
  EXPECT_EQ(CohereMelSpectrogram(bad).nFFT(), 1);

  // Every point of the scale at 1 kHz: the bin at exactly 1 kHz has zero-width slopes.
  const auto rows = CohereMelSpectrogram::makeMelFilterbank(16000, 512, 2, 1000.0f, 1000.0f);
  // A slope of zero width would divide by zero, and a NaN weight would spread into the whole row
  // of features.
  for (const auto& row : rows) {
    for (float weight : row) ASSERT_TRUE(std::isfinite(weight));
  }
  const auto normal = CohereMelSpectrogram::makeMelFilterbank(16000, 512, 128, 0.0f, 8000.0f);
  ASSERT_EQ(normal.size(), 128u);
  EXPECT_EQ(normal[0].size(), 257u);
}

TEST(CohereMelSpectrogram, PadOrTruncateFitsTheEncodersFrameCount) {
  struct Case {
    std::size_t frames;
    int valid;
    std::size_t expectedFrames;
    int expectedValid;
  };
  // The valid count is cut along with the frames: 3750 becomes 3500, while 100 stays 100 after
  // padding.
  for (const Case& c : {Case{3501, 3500, 3500, 3500}, Case{3751, 3750, 3500, 3500}, Case{101, 100, 3500, 100},
                        Case{3500, 3500, 3500, 3500}}) {
    SCOPED_TRACE(c.frames);
    MelRows rows(3, std::vector<float>(c.frames, 1.0f));
    auto [fitted, valid] = padOrTruncate(rows, c.valid, 3500);
    EXPECT_EQ(valid, c.expectedValid);
    ASSERT_EQ(fitted.size(), 3u);
    for (const auto& row : fitted) {
      ASSERT_EQ(row.size(), c.expectedFrames);
      // The last column taken over keeps its 1, even for 101 frames of which 100 are valid: the
      // fitting copies rows by frame count and not by valid count.
      EXPECT_EQ(row[std::min(c.frames, c.expectedFrames) - 1], 1.0f);
      if (c.frames < c.expectedFrames) { EXPECT_EQ(row.back(), 0.0f); }
    }
  }
  // Without rows the valid count is 0, whatever was passed in.
  auto [none, valid] = padOrTruncate({}, 20, 3500);
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(valid, 0);
}

TEST(CohereAsrConfig, LanguagesPromptsAndTheStride) {
  using CohereAsrConfig::Language;
  EXPECT_FALSE(Language::fromRawValue("EN"));
  ASSERT_TRUE(Language::fromRawValue("en"));
  EXPECT_EQ(Language::fromRawValue("en")->value(), Language::Case::english);
  EXPECT_EQ(Language(Language::Case::french).displayName(), "French");
  EXPECT_EQ(Language(Language::Case::french).tokenId(), 69);
  // Ten tokens, with the language id twice in a row. The decoder call counts expected in the
  // pipeline tests rest on this length.
  EXPECT_EQ(CohereAsrConfig::promptTokens(Language::Case::korean),
            (std::vector<std::int64_t>{13764, 7, 4, 16, 110, 110, 5, 9, 11, 13}));
  ASSERT_EQ(Language::allCases().size(), 14u);
  for (const auto& language : Language::allCases()) {
    EXPECT_EQ(Language::fromRawValue(language.rawValue()), language);
  }
  // 30 s * 16000 = 480000 samples, the distance between the starts of the long-audio windows.
  EXPECT_EQ(int(CohereAsrConfig::strideSeconds * CohereAsrConfig::sampleRate), 480000);
}

}  // namespace
}  // namespace vantrel
