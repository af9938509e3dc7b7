/*
 * Runs PeaksCache::fromJson over fuzz cases that start from one valid document: a text may be
 * refused, but what reads must hold finite peaks.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "capture/waveform_peaks.h"
#include "platform/testing/support/fuzz_cases.h"

namespace ostrel {
namespace {

TEST(PeaksCacheFuzz, APeaksFileOfAnyBytesReadsOrIsNoneAndWhatReadsIsWrittenAgain) {
  PeaksCache cache;
  cache.fileSize = 1234567;
  cache.mtime = 1748768400.25;
  cache.targetBins = 8;
  cache.peaks = {0, 0.125f, 0.5f, 1, 0.75f, 0.0625f, 0.3f, 0.9f};
  platform::testing::runFuzzCases("peaks cache", {cache.toJson()}, 2000, 0x7065616b, [](const std::string& text) {
    auto read = PeaksCache::fromJson(text);
    if (!read) return;
    for (float peak : read->peaks) EXPECT_TRUE(std::isfinite(peak));
    // Checks that the rewritten text reads, not that its values are equal.
    EXPECT_EQ(PeaksCache::fromJson(read->toJson()).has_value(), true) << text.substr(0, 200);
  });
}

}  // namespace
}  // namespace ostrel
