/*
 * Makes test speech by running espeak-ng and sox as shell commands and scaling the first channel
 * read back, and compares two signals by their energy. Both sound files stay in the caller's
 * folder.
 */
#include "capture/tests/speech_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "capture/tests/capture_test_support.h"

namespace ostrel::testing {

std::vector<float> speech(const std::filesystem::path& folder, const std::string& name, const std::string& text,
                          const std::string& voice, int rate) {
  const auto raw = folder / (name + "-raw.wav");
  const auto resampled = folder / (name + ".wav");
  EXPECT_TRUE(run("espeak-ng -v " + voice + " -s 165 -w '" + raw.string() + "' '" + text + "'"));
  EXPECT_TRUE(run("sox '" + raw.string() + "' -r " + std::to_string(rate) + " -c 1 '" + resampled.string() + "'"));
  auto channels = readTrack(resampled);
  if (channels.empty()) return {};
  auto samples = std::move(channels[0]);
  float peak = 0;
  for (float s : samples) peak = std::max(peak, std::fabs(s));
  // Silence has no peak to divide by and is returned as it is.
  if (peak > 0) {
    for (float& s : samples) s *= 0.5f / peak;
  }
  return samples;
}

double energyRatioDb(const std::vector<float>& a, const std::vector<float>& b, size_t from, size_t to) {
  // The tiny start values keep the division and the logarithm defined: two silent signals, or an
  // empty range, give 0 dB.
  double ea = 1e-20, eb = 1e-20;
  for (size_t i = from; i < std::min({to, a.size(), b.size()}); ++i) {
    ea += double(a[i]) * a[i];
    eb += double(b[i]) * b[i];
  }
  return 10 * std::log10(ea / eb);
}

}  // namespace ostrel::testing
