/*
 * Checks the log-mel front end from its window and filterbank up to whole spectrograms. Synthetic
 * noise, tones and silence go through either the flat-array methods or the row-based one, and the
 * results are held against frame-count arithmetic, the log floor, each other or a directly
 * computed DFT. The expected numbers rest on the defaults: 16 kHz audio, a hop of 160 samples, a
 * 400-sample window, a 512-point transform and 128 bands. Changing a default therefore moves
 * several expectations at once.
 */
#include "vantrel/shared/audio_mel_spectrogram.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>

#include "vantrel/shared/tests/test_audio.h"

namespace vantrel {
namespace {

using Mode = AudioMelSpectrogram::PaddingMode;
// About -16.64, the value a band takes when it holds no energy. The same constant is added to the
// band energies in the direct DFT comparison below.
const float kFloorLog = std::log(5.9604645e-8f);

TEST(AudioMelSpectrogram, DefaultsOnOneSecond) {
  AudioMelSpectrogram mel;
  EXPECT_EQ(mel.fMax(), 8000.0f);
  auto samples = testing::noise(16000);
  auto result = mel.computeFlat(samples);
  // One frame per hop of 160 samples plus one: 16000 / 160 + 1 = 101. The flat array then has 101
  // * 128 = 12928 values.
  EXPECT_EQ(result.frames, 101);
  EXPECT_EQ(result.paddedFrames, 101);
  EXPECT_EQ(result.values.size(), 12928u);
  for (float v : result.values) ASSERT_TRUE(std::isfinite(v));
}

TEST(AudioMelSpectrogram, PaddingToAMultipleLeavesZeroFrames) {
  AudioMelSpectrogram::Parameters p;
  p.padTo = 8;
  AudioMelSpectrogram mel(p);
  auto result = mel.computeFlat(testing::noise(16000));
  EXPECT_EQ(result.frames, 101);
  EXPECT_EQ(result.paddedFrames, 104);
  ASSERT_EQ(result.values.size(), 104u * 128u);
  // The 101 real frames are rounded up to 104, the next multiple of 8. The three extra frames hold
  // plain zeros, not the log floor, so a consumer needs the frame count to tell padding from
  // silence.
  for (size_t i = 101 * 128; i < result.values.size(); ++i) ASSERT_EQ(result.values[i], 0.0f) << i;
  // The last real frame must not be zeroed, which would show padding starting one frame early.
  EXPECT_NE(result.values[100 * 128], 0.0f);
}

TEST(AudioMelSpectrogram, FrameCountsAtTheEdges) {
  AudioMelSpectrogram mel;
  auto one = mel.computeFlat(testing::noise(400), Mode::prePadded);
  EXPECT_EQ(one.frames, 1);
  auto none = mel.computeFlat(testing::noise(352), Mode::prePadded);
  EXPECT_EQ(none.frames, 0);
  // Even without a real frame the flat result holds one zero-filled frame of 128 values, so frames
  // and paddedFrames differ here. compute() below instead returns an empty matrix.
  EXPECT_EQ(none.paddedFrames, 1);
  EXPECT_EQ(none.values, std::vector<float>(128, 0.0f));
  auto empty = mel.computeFlat(std::vector<float>{});
  EXPECT_EQ(empty.frames, 0);
  EXPECT_EQ(empty.values.size(), 128u);
  EXPECT_EQ(mel.compute(testing::noise(300)).frames, 1);
  EXPECT_EQ(mel.compute(testing::noise(240)).frames, 0);
  EXPECT_TRUE(mel.compute(testing::noise(240)).mel.empty());
}

TEST(AudioMelSpectrogram, SilenceGivesTheLogFloorInBothModes) {
  for (auto mode : {AudioMelSpectrogram::LogFloorMode::additive, AudioMelSpectrogram::LogFloorMode::clamped}) {
    AudioMelSpectrogram::Parameters p;
    p.logFloorMode = mode;
    AudioMelSpectrogram mel(p);
    auto result = mel.computeFlat(std::vector<float>(16000, 0.0f));
    ASSERT_EQ(result.frames, 101);
    // With zero energy, adding the floor and clamping up to the floor give the same logarithm, so
    // one expected value serves both modes.
    for (float v : result.values) ASSERT_FLOAT_EQ(v, kFloorLog);
    EXPECT_NEAR(kFloorLog, -16.64, 0.01);
    auto plain = mel.compute(std::vector<float>(1600, 0.0f));
    for (const auto& row : plain.mel) {
      for (float v : row) ASSERT_FLOAT_EQ(v, kFloorLog);
    }
  }
}

TEST(AudioMelSpectrogram, RequestedFrameCountWinsOverTheComputedOne) {
  AudioMelSpectrogram mel;
  auto samples = testing::sine(440, 16000, 16000);
  auto five = mel.computeFlat(samples, Mode::center, 5);
  EXPECT_EQ(five.frames, 5);
  EXPECT_EQ(five.values.size(), 5u * 128u);
  auto full = mel.computeFlat(samples);
  // Asking for fewer frames only cuts the output short; the five that remain must equal the first
  // five of the full pass exactly.
  EXPECT_EQ(std::vector<float>(full.values.begin(), full.values.begin() + 5 * 128), five.values);
  auto more = mel.computeFlat(samples, Mode::center, 120);
  EXPECT_EQ(more.frames, 120);
  // Frames wholly past the signal are computed from silence.
  for (size_t i = 110 * 128; i < more.values.size(); ++i) ASSERT_FLOAT_EQ(more.values[i], kFloorLog);
}

TEST(AudioMelSpectrogram, ChunksWithTheCarriedSampleEqualOnePass) {
  AudioMelSpectrogram mel;
  auto signal = testing::noise(160 * 40);
  std::vector<float> first(signal.begin(), signal.begin() + 160 * 20);
  std::vector<float> second(signal.begin() + 160 * 20, signal.end());

  auto once = mel.preEmphasized(signal, 0);
  auto head = mel.preEmphasized(first, 0);
  // Pre-emphasis needs the sample before the current one, so a later chunk has to be given the
  // last raw sample of the chunk before it. With 0 instead, its first output value differs, as
  // checked below.
  auto tail = mel.preEmphasized(second, first.back());
  head.insert(head.end(), tail.begin(), tail.end());
  EXPECT_EQ(head, once);
  EXPECT_NE(mel.preEmphasized(second, 0).front(), tail.front());

  auto whole = mel.computeFlat(signal, Mode::prePadded);
  auto carried = mel.computeFlat(second, Mode::prePadded, std::nullopt, first.back());
  ASSERT_GT(carried.frames, 0);
  // The second chunk starts at sample 3200, exactly 20 hops in, so its frame 0 matches frame 20 of
  // the whole signal. The split has to fall on a hop boundary for the frames to line up.
  std::vector<float> expected(whole.values.begin() + 20 * 128, whole.values.begin() + (20 + carried.frames) * 128);
  EXPECT_EQ(carried.values, expected);
}

TEST(AudioMelSpectrogram, MelMajorIsTheTransposeOfFrameMajor) {
  AudioMelSpectrogram::Parameters p;
  p.padTo = 4;
  p.nMels = 80;
  AudioMelSpectrogram mel(p);
  auto samples = testing::noise(4000);
  auto flat = mel.computeFlat(samples);
  auto major = mel.computeFlatMelMajor(samples);
  ASSERT_EQ(flat.frames, major.frames);
  ASSERT_EQ(flat.paddedFrames, major.paddedFrames);
  for (int f = 0; f < flat.paddedFrames; ++f) {
    for (int m = 0; m < 80; ++m) {
      // The mel-major stride is the padded frame count. With 4000 samples there are 26 frames
      // padded to 28, so frame 1, band 2 sits at 1 * 80 + 2 = 82 in one layout and at 2 * 28 + 1 =
      // 57 in the other.
      ASSERT_EQ(flat.values[f * 80 + m], major.values[m * major.paddedFrames + f]) << f << " " << m;
    }
  }
}

TEST(AudioMelSpectrogram, FilterbankShape) {
  AudioMelSpectrogram mel;
  const auto& bank = mel.melFilterbank();
  ASSERT_EQ(bank.size(), 128u);
  size_t previousPeak = 0;
  for (size_t i = 0; i < bank.size(); ++i) {
    // A real 512-point transform has 512 / 2 + 1 = 257 distinct bins.
    ASSERT_EQ(bank[i].size(), 257u);
    for (float w : bank[i]) ASSERT_GE(w, 0.0f);
    size_t peak = std::max_element(bank[i].begin(), bank[i].end()) - bank[i].begin();
    EXPECT_GT(bank[i][peak], 0.0f) << i;
    // Equal peaks are allowed because bins are 31.25 Hz apart, and narrow low bands can peak in
    // the same bin.
    EXPECT_GE(peak, previousPeak) << i;
    previousPeak = peak;
  }
  EXPECT_EQ(mel.melFilterbankFlat().size(), 128u * 257u);
  // Slaney area normalisation: narrow low bands have taller weights than wide high ones.
  EXPECT_GT(*std::max_element(bank[5].begin(), bank[5].end()), *std::max_element(bank[120].begin(), bank[120].end()));
}

TEST(AudioMelSpectrogram, HannWindows) {
  // The symmetric form divides by length - 1, so 5 points run 0, 0.5, 1, 0.5, 0. The periodic form
  // divides by the length, so 4 points run 0, 0.5, 1, 0.5 with no closing zero.
  auto symmetric = AudioMelSpectrogram::makeHannWindow(5, false);
  ASSERT_EQ(symmetric.size(), 5u);
  EXPECT_FLOAT_EQ(symmetric[0], 0.0f);
  EXPECT_FLOAT_EQ(symmetric[2], 1.0f);
  EXPECT_NEAR(symmetric[4], 0.0f, 1e-6);
  auto periodic = AudioMelSpectrogram::makeHannWindow(4, true);
  EXPECT_NEAR(periodic[2], 1.0f, 1e-6);
  EXPECT_NEAR(periodic[1], 0.5f, 1e-6);
  EXPECT_TRUE(AudioMelSpectrogram::makeHannWindow(0, false).empty());
}

TEST(AudioMelSpectrogram, MatchesADirectDftOfOneFrame) {
  AudioMelSpectrogram::Parameters p;
  // Pre-emphasis is off so that the DFT below can use the raw samples.
  p.preemph = 0;
  AudioMelSpectrogram mel(p);
  auto samples = testing::sine(1000, 16000, 400, 0.3f);
  auto plain = mel.compute(samples);
  ASSERT_EQ(plain.frames, 1);
  std::vector<double> power(257);
  const auto& window = mel.hannWindow();
  for (int k = 0; k < 257; ++k) {
    std::complex<double> sum = 0;
    // The 400 windowed samples count as zero-padded to 512. Where they sit inside the transform
    // affects only the phase, which std::norm discards by taking the squared magnitude.
    for (int j = 0; j < 400; ++j) sum += static_cast<double>(samples[j] * window[j]) * std::polar(1.0, -2 * M_PI * k * j / 512);
    power[k] = std::norm(sum);
  }
  int loudest = 0;
  for (int m = 0; m < 128; ++m) {
    double band = 0;
    for (int k = 0; k < 257; ++k) band += mel.melFilterbank()[m][k] * power[k];
    double expected = std::log(band + 5.9604645e-8);
    EXPECT_NEAR(plain.mel[m][0], expected, 1e-3 * std::max(1.0, std::fabs(expected))) << m;
    if (plain.mel[m][0] > plain.mel[loudest][0]) loudest = m;
  }
  // The loudest band is the one whose centre lies nearest 1 kHz.
  const auto& row = mel.melFilterbank()[loudest];
  size_t peakBin = std::max_element(row.begin(), row.end()) - row.begin();
  // 1 kHz is bin 32, and the tolerance of 70 Hz allows the band's peak to lie two bins away (62.5
  // Hz).
  EXPECT_NEAR(peakBin * 16000.0 / 512, 1000, 70);
}

}  // namespace
}  // namespace vantrel
