/*
 * Counts the four change signals of one RecorderMeters and checks that a setter or a reset
 * notifies when the stored value really differs. The counters are not cleared between steps, so
 * each expectation is a running total and the order of the calls matters.
 */
#include "session/recorder/recorder_meters.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

struct Counts {
  int level = 0;
  int bins = 0;
  int mic = 0;
  int speaker = 0;
  int total() const { return level + bins + mic + speaker; }
};


TEST(RecorderMeters, OnlyRealChangesNotify) {
  RecorderMeters meters;
  Counts counts;
  QObject::connect(&meters, &RecorderMeters::levelChanged, [&] { ++counts.level; });
  QObject::connect(&meters, &RecorderMeters::waveformBinsChanged, [&] { ++counts.bins; });
  QObject::connect(&meters, &RecorderMeters::micLevelChanged, [&] { ++counts.mic; });
  QObject::connect(&meters, &RecorderMeters::speakerLevelChanged, [&] { ++counts.speaker; });

  meters.reset();
  EXPECT_EQ(counts.total(), 0);

  meters.setLevel(0.25f);
  meters.setLevel(0.25f);
  meters.setMicLevel(0.25f);
  EXPECT_EQ(counts.level, 1);
  EXPECT_EQ(counts.mic, 1);

  meters.setWaveformBins({0.1f, 0.2f});
  meters.setWaveformBins({0.1f, 0.2f});
  EXPECT_EQ(counts.bins, 1);
  meters.setWaveformBins({0.1f, 0.3f});
  EXPECT_EQ(counts.bins, 2);
  meters.setWaveformBins({0.1f, 0.3f, 0.0f});
  EXPECT_EQ(counts.bins, 3);

  // The speaker level was never set, so this reset adds one to level, bins and mic and leaves the
  // speaker count at 0.
  meters.reset();
  EXPECT_EQ(meters.level(), 0.0f);
  EXPECT_EQ(meters.micLevel(), 0.0f);
  EXPECT_TRUE(meters.waveformBins().empty());
  EXPECT_EQ(counts.level, 2);
  EXPECT_EQ(counts.bins, 4);
  EXPECT_EQ(counts.mic, 2);
  EXPECT_EQ(counts.speaker, 0);
}

}  // namespace
}  // namespace ostrel
