#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

#include "activity/activity_environment.h"
#include "activity/activity_records.h"

namespace ostrel {
namespace {

using Stats = ActivityEnvironmentSnapshot::CaptureStats;

TEST(CaptureDurationStats, PercentilesAreNearestRankAndRounded) {
  struct Case {
    const char* name;
    std::vector<double> durations;
    Stats expected;
  };
  std::vector<double> hundred;
  for (int i = 1; i <= 100; ++i) hundred.push_back(i);
  const Case cases[] = {
      {"four", {40, 10, 30, 20}, {4, 0, 20, 40, 40}},
      {"2.5 rounds away from zero", {2.5}, {1, 0, 3, 3, 3}},
      {"123.4", {123.4}, {1, 0, 123, 123, 123}},
      {"1 to 100", hundred, {100, 0, 50, 95, 100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureDurationStats stats;
    for (double d : c.durations) stats.record("2025-06-02", d, std::nullopt);
    EXPECT_EQ(stats.snapshot(), c.expected);
  }
}

TEST(CaptureDurationStats, TimeOutsCountWithoutADurationAndANewDayStartsAfresh) {
  CaptureDurationStats stats;
  stats.record("2025-06-02", std::nullopt, ContentFailureReason::captureTimeout);
  stats.record("2025-06-02", -1, ContentFailureReason::enumerationTimeout);
  stats.record("2025-06-02", std::numeric_limits<double>::infinity(), ContentFailureReason::ocrEmpty);
  EXPECT_EQ(stats.timeouts, 2);
  EXPECT_TRUE(stats.durationsMs.empty());
  EXPECT_FALSE(stats.snapshot());

  stats.record("2025-06-02", 5, std::nullopt);
  stats.record("2025-06-03", 7, ContentFailureReason::captureTimeout);
  EXPECT_EQ(stats.day, "2025-06-03");
  EXPECT_EQ(stats.durationsMs, std::vector<double>{7});
  EXPECT_EQ(stats.timeouts, 1);
}

TEST(CaptureDurationStats, AtMost2000DurationsAreHeldTheOldestDropped) {
  CaptureDurationStats stats;
  for (int i = 0; i < 2001; ++i) stats.record("d", i, std::nullopt);
  EXPECT_EQ(stats.durationsMs.size(), 2000u);
  EXPECT_EQ(stats.durationsMs.front(), 1);
  EXPECT_EQ(stats.snapshot()->count, 2000);
}

TEST(ActivityEnvironmentSnapshot, CurrentAppliesTheTimeoutDefaultsAndCutsScreenSizes) {
  struct Case {
    double enumeration, capture, expectedEnumeration, expectedCapture;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {{0, 0, 30, 20}, {-5, -1, 30, 20}, {nan, nan, 30, 20}, {45, 12, 45, 12}};
  for (const Case& c : cases) {
    ActivityEnvironmentSnapshot::Probe probe;
    probe.osVersion = [] { return std::string("6.1.0"); };
    probe.displays = [] {
      return std::vector<ActivityEnvironmentSnapshot::Probe::ScreenFrame>{{1512, 982, 2}, {800.5, 600.9, 1}};
    };
    probe.defaultsDouble = [&](const std::string& key) {
      return key == kEnumerationTimeoutKey ? c.enumeration : c.capture;
    };
    auto snapshot = ActivityEnvironmentSnapshot::current(probe, ScreenRecordingPermissionStatus::grantedButIneffective,
                                                         true, std::nullopt);
    EXPECT_EQ(snapshot.timeouts.enumerationSeconds, c.expectedEnumeration);
    EXPECT_EQ(snapshot.timeouts.captureSeconds, c.expectedCapture);
    EXPECT_EQ(snapshot.displays, (std::vector<ActivityEnvironmentSnapshot::Display>{{1512, 982, 2}, {800, 600, 1}}));
    EXPECT_EQ(snapshot.screenPermission.effective, "grantedButIneffective");
  }
}

TEST(ActivityEnvironmentSnapshot, AbsentOptionalsAreLeftOutAndReadBackEqual) {
  ActivityEnvironmentSnapshot snapshot;
  snapshot.osVersion = "26.1.0";
  snapshot.screenPermission = {true, "granted"};
  auto json = snapshot.toJson();
  for (const char* key : {"windowCount", "captureStats", "appVersion", "appBuild"}) EXPECT_FALSE(json.contains(key));
  auto back = ActivityEnvironmentSnapshot::fromJson(json);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, snapshot);
  json.erase("timeouts");
  EXPECT_FALSE(ActivityEnvironmentSnapshot::fromJson(json));
}

TEST(ActivityEnvironmentSnapshot, TheOsVersionAlwaysCarriesThePatchNumber) {
  EXPECT_EQ(ActivityEnvironmentSnapshot::osVersionString("26.1"), "26.1.0");
  EXPECT_EQ(ActivityEnvironmentSnapshot::osVersionString("6.1.0-18-amd64"), "6.1.0");
  EXPECT_EQ(ActivityEnvironmentSnapshot::osVersionString("6"), "6.0.0");
}

}  // namespace
}  // namespace ostrel
