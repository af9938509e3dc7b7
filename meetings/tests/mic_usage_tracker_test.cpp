/*
 * Checks how microphone users are turned into start and release events, without a clock: each
 * observe() call is given its own time. A tracker keeps a session open from the first known user
 * until the microphone has been empty for 15 s, so the order of calls and the times passed in
 * decide the result. The last tests cover the tables around it, from Linux process details to
 * identifiers and from identifiers to display names.
 */
#include "meetings/mic_usage_tracker.h"

#include <gtest/gtest.h>

#include "platform/audio/testing/fake_monitor_source.h"

namespace ostrel {
namespace {

using Started = MicUsageTracker::Started;
using AllReleased = MicUsageTracker::AllReleased;
using Events = std::vector<MicUsageTracker::Event>;
const std::set<MicUserKind> kBoth = {MicUserKind::meetingApp, MicUserKind::browser};
const std::set<MicUserKind> kBrowsers = {MicUserKind::browser};

MicUsageSnapshot snapshot(std::set<std::string> ids) { return MicUsageSnapshot{std::move(ids)}; }

TEST(MicUsageTrackerTest, TheStartNamesThePreferredUser) {
  struct Case {
    std::set<std::string> ids;
    std::set<MicUserKind> kinds;
    std::optional<Started> started;
  };
  // A meeting app is preferred to a browser, and a kind outside `kinds` is passed over even when
  // it is alone. Where several of the preferred kind are present, the expected name is the one
  // that sorts first: uppercase C comes before lowercase letters, so Spark goes ahead of FaceTime
  // and Zoom. Identifiers are compared with case.
  const std::vector<Case> cases = {
      {{}, kBoth, std::nullopt},
      {{"com.example.dictation"}, kBoth, std::nullopt},
      {{"us.zoom.xos", "com.google.Chrome"}, kBoth, Started{MicUserKind::meetingApp, "us.zoom.xos"}},
      {{"com.apple.Safari", "com.google.Chrome"}, kBrowsers, Started{MicUserKind::browser, "com.apple.Safari"}},
      {{"us.zoom.xos"}, kBrowsers, std::nullopt},
      {{"us.zoom.xos", "Cisco-Systems.Spark", "com.apple.FaceTime"}, kBoth,
       Started{MicUserKind::meetingApp, "Cisco-Systems.Spark"}},
      {{"org.chromium.Chromium"}, kBoth, Started{MicUserKind::browser, "org.chromium.Chromium"}},
      {{"US.ZOOM.XOS"}, kBoth, std::nullopt},
  };
  for (const auto& c : cases) {
    MicUsageTracker tracker;
    const Events events = tracker.observe(snapshot(c.ids), c.kinds, platform::Date::fromUnixSeconds(0));
    if (!c.started) {
      EXPECT_TRUE(events.empty()) << ::testing::PrintToString(c.ids);
      EXPECT_FALSE(tracker.sessionActive);
    } else {
      EXPECT_EQ(events, Events{*c.started}) << ::testing::PrintToString(c.ids);
    }
  }
}

TEST(MicUsageTrackerTest, ReleaseComesAtTheFirstEmptyReading15sAfterTheFirstEmptyOne) {
  MicUsageTracker tracker;
  double t = 0;
  // Readings come every 5 s from 0. The first gap (5, 10) is closed at 15, Chrome follows at 20,
  // and the final gap starts at 25, so the release is due at 40. The reading at 45 is silent
  // because the session is over, and Chrome at 50 opens a new one.
  auto observe = [&](std::set<std::string> ids) {
    auto events = tracker.observe(snapshot(std::move(ids)), kBoth, platform::Date::fromUnixSeconds(t));
    t += 5;
    return events;
  };
  EXPECT_EQ(observe({"us.zoom.xos"}).size(), 1u);
  // Gone for two readings, then back: no event and the window closes.
  EXPECT_TRUE(observe({}).empty());
  EXPECT_TRUE(observe({}).empty());
  EXPECT_TRUE(observe({"us.zoom.xos"}).empty());
  EXPECT_FALSE(tracker.releasedSince);
  // Handed to a browser with no empty reading between: no event.
  EXPECT_TRUE(observe({"com.google.Chrome"}).empty());
  // Gone for good: readings at +0, +5, +10 are quiet, +15 releases.
  EXPECT_TRUE(observe({}).empty());
  EXPECT_TRUE(observe({}).empty());
  EXPECT_TRUE(observe({}).empty());
  EXPECT_EQ(observe({}), Events{AllReleased{}});
  EXPECT_TRUE(observe({}).empty());
  EXPECT_EQ(observe({"com.google.Chrome"}), (Events{Started{MicUserKind::browser, "com.google.Chrome"}}));

  MicUsageTracker uneven;
  // Elapsed time decides, not the number of readings: the gap starts at 10, 24.9 is 14.9 s into it
  // and 25 is exactly 15.
  uneven.observe(snapshot({"us.zoom.xos"}), kBoth, platform::Date::fromUnixSeconds(0));
  uneven.observe(snapshot({}), kBoth, platform::Date::fromUnixSeconds(10));
  EXPECT_TRUE(uneven.observe(snapshot({}), kBoth, platform::Date::fromUnixSeconds(24.9)).empty());
  EXPECT_EQ(uneven.observe(snapshot({}), kBoth, platform::Date::fromUnixSeconds(25)), Events{AllReleased{}});
}

TEST(MicUsageTrackerTest, DisplayNames) {
  EXPECT_EQ(micUserDisplayName("us.zoom.xos"), "Zoom");
  EXPECT_EQ(micUserDisplayName("com.google.Chrome.canary"), "Google Chrome");
  // An identifier missing from the table is shown as it is.
  EXPECT_EQ(micUserDisplayName("com.example.tool"), "com.example.tool");
}

TEST(MicUsageSnapshotTest, LinuxNamesMapOntoTheTablesIdentifiers) {
  platform::audio::FakeProcessAudioUsage usage;
  // The third field, when filled, is taken as the identifier as it stands. Otherwise known
  // programs are mapped: firefox-esr to Firefox's identifier, and electron, which says nothing by
  // itself, through its last field. pacat has nothing else to go by, so its process name is kept.
  usage.set({{1, "zoom", "", "ZOOM VoiceEngine"},
             {2, "chrome", "", "Google Chrome"},
             {3, "chromium", "", "Chromium"},
             {4, "firefox-esr", "", "Firefox"},
             {5, "electron", "", "Discord"},
             {6, "python3", "org.example.Dictation", "dictation"},
             {7, "pacat", "", ""}});
  EXPECT_EQ(MicUsageSnapshot::currentInputBundleIDs(usage).activeBundleIDs,
            (std::set<std::string>{"us.zoom.xos", "com.google.Chrome", "org.chromium.Chromium", "org.mozilla.firefox",
                                   "com.hnc.Discord", "org.example.Dictation", "pacat"}));
  usage.set({});
  EXPECT_TRUE(MicUsageSnapshot::currentInputBundleIDs(usage).activeBundleIDs.empty());
}

}  // namespace
}  // namespace ostrel
