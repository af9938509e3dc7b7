#include <gtest/gtest.h>

#include "activity/activity_sampler.h"
#include "platform/log/log_sinks.h"
#include "platform/permissions/testing/fake_screen_capture_access.h"
#include "platform/x11/testing/fake_window_system.h"

namespace ostrel {
namespace {

using platform::permissions::FakeScreenCaptureAccess;
using platform::permissions::ScreenCaptureState;
using platform::x11::FakeWindowSystem;
using platform::x11::kExcludeDesktopElements;
using platform::x11::kOnScreenOnly;
using platform::x11::Rect;
using platform::x11::WindowEntry;

constexpr std::int32_t kPid = 4242;

WindowEntry window(std::uint32_t number, std::optional<std::string> name, Rect bounds = {0, 0, 800, 600}) {
  WindowEntry entry;
  entry.number = number;
  entry.ownerPID = kPid;
  entry.name = std::move(name);
  entry.bounds = bounds;
  entry.onScreen = true;
  return entry;
}

class SamplerTest : public ::testing::Test {
 protected:
  SamplerTest() {
    windows->frontmost = platform::x11::FrontmostApplication{"Editor", "org.example.editor", kPid};
  }
  std::optional<SystemFrontmostProvider::ValidWindow> pick(const std::vector<WindowEntry>& list) {
    return SystemFrontmostProvider::pickFrontWindow(list, kPid);
  }
  std::optional<ActivitySample> sample(std::set<std::string> excluded = {}) {
    ActivitySampler sampler({provider, [] { return platform::Date::fromUnixSeconds(1748768400.0); },
                             [this] { return idle; }, [] { return true; }, [] { return std::string("0.1.0"); },
                             access});
    return sampler.sample(excluded);
  }

  std::shared_ptr<platform::log::CaptureSink> sink = std::make_shared<platform::log::CaptureSink>();
  platform::log::ScopedSink scoped{sink};
  std::shared_ptr<FakeWindowSystem> windows = std::make_shared<FakeWindowSystem>();
  std::shared_ptr<FakeScreenCaptureAccess> access = std::make_shared<FakeScreenCaptureAccess>();
  std::shared_ptr<SystemFrontmostProvider> provider = std::make_shared<SystemFrontmostProvider>(windows, access);
  double idle = 0;
};

TEST_F(SamplerTest, TransparentTinyOtherLayerAndForeignWindowsAreSkipped) {
  WindowEntry clear = window(1, "clear");
  clear.alpha = 0;
  WindowEntry narrow = window(2, "narrow", {0, 0, 99, 400});
  WindowEntry menu = window(3, "menu");
  menu.layer = 101;
  WindowEntry foreign = window(4, "foreign");
  foreign.ownerPID = 1;
  WindowEntry noPid = window(5, "no pid");
  noPid.ownerPID.reset();
  WindowEntry square = window(6, "square", {0, 0, 100, 100});
  auto picked = pick({clear, narrow, menu, foreign, noPid, square});
  ASSERT_TRUE(picked);
  EXPECT_EQ(picked->windowID, 6u);
  EXPECT_EQ(picked->title, "square");
  EXPECT_TRUE(sink->contains("activity pickFrontWindow skipped reason=alphaZero windowID=1"));
  EXPECT_TRUE(sink->contains("activity pickFrontWindow skipped reason=tooSmall size=99.000000x400.000000 windowID=2"));
}

TEST_F(SamplerTest, AnUntitledOverlayInsideATitledWindowGivesWayToIt) {
  struct Case {
    const char* name;
    Rect overlay;
    std::optional<std::string> behindTitle;
    std::uint32_t picked;
  };
  const Case cases[] = {
      {"inside and smaller", {100, 100, 400, 300}, "Document", 2},
      {"equal area", {0, 0, 1200, 800}, "Document", 1},
      {"sticking out", {1000, 100, 400, 300}, "Document", 1},
      {"untitled behind", {100, 100, 400, 300}, std::nullopt, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sink->clear();
    auto picked = pick({window(1, std::nullopt, c.overlay), window(2, c.behindTitle, {0, 0, 1200, 800})});
    ASSERT_TRUE(picked);
    EXPECT_EQ(picked->windowID, c.picked);
    EXPECT_EQ(sink->contains("activity pickFrontWindow skipped reason=untitledOverlay windowID=1 behindWindowID=2"),
              c.picked == 2);
  }
}

TEST_F(SamplerTest, WindowNamesAreTrimmedAndOnlyANameTheServerWithheldIsReportedMissing) {
  auto blank = pick({window(1, std::string(" \n\t"))});
  ASSERT_TRUE(blank);
  EXPECT_FALSE(blank->title);
  EXPECT_FALSE(blank->nameKeyMissing);
  // Many windows carry no name: that is no sign of anything kept from us.
  auto unnamed = pick({window(1, std::nullopt)});
  ASSERT_TRUE(unnamed);
  EXPECT_FALSE(unnamed->title);
  EXPECT_FALSE(unnamed->nameKeyMissing);
  WindowEntry refused = window(1, std::nullopt);
  refused.nameRefused = true;
  auto hidden = pick({refused});
  ASSERT_TRUE(hidden);
  EXPECT_TRUE(hidden->nameKeyMissing);
  // Bytes that are not UTF-8 never reach the day file as they are.
  auto broken = pick({window(1, std::string("Plan \xFF\xFE v2"))});
  ASSERT_TRUE(broken);
  EXPECT_EQ(broken->title, "Plan \xEF\xBF\xBD\xEF\xBF\xBD v2");
}

TEST_F(SamplerTest, AWindowOnlyInTheFullListIsFoundThroughTheFallback) {
  WindowEntry dock = window(9, "dock");
  dock.layer = 20;
  windows->lists[kOnScreenOnly | kExcludeDesktopElements] = std::vector<WindowEntry>{dock};
  windows->lists[kExcludeDesktopElements] = std::vector<WindowEntry>{window(7, "Hidden doc")};
  auto snapshot = provider->snapshot();
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->windowID, 7u);
  EXPECT_EQ(snapshot->title, "Hidden doc");
  EXPECT_TRUE(sink->contains("activity frontWindow reason=onlyNonZeroLayer"));
  EXPECT_TRUE(sink->contains("activity frontWindow reason=foundViaFallback"));
  EXPECT_EQ(windows->listReads, 2);

  windows->lists[kOnScreenOnly | kExcludeDesktopElements] = std::vector<WindowEntry>{};
  windows->lists[kExcludeDesktopElements] = std::vector<WindowEntry>{};
  sink->clear();
  auto none = sample();
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->windowID);
  EXPECT_EQ(none->reason, ContentFailureReason::noWindow);
  EXPECT_TRUE(sink->contains("activity frontWindow reason=noWindow"));

  windows->lists[kOnScreenOnly | kExcludeDesktopElements] = std::nullopt;
  sink->clear();
  EXPECT_EQ(sample()->reason, ContentFailureReason::noWindow);
  EXPECT_TRUE(sink->contains("activity frontWindow reason=windowListUnavailable"));
}

TEST_F(SamplerTest, TheSampleCarriesTheSnapshotTheFlagsAndTheReason) {
  windows->all = {window(3, "Report.docx")};
  idle = 179.9;
  auto taken = sample();
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->app, "Editor");
  EXPECT_EQ(taken->bundleID, "org.example.editor");
  EXPECT_EQ(taken->title, "Report.docx");
  EXPECT_EQ(taken->windowID, 3u);
  EXPECT_FALSE(taken->idle);
  EXPECT_TRUE(taken->recording);
  EXPECT_EQ(taken->appVersion, "0.1.0");
  EXPECT_FALSE(taken->reason);
  EXPECT_EQ(taken->source, ContentSource::none);
  idle = 180;
  EXPECT_TRUE(sample()->idle);

  // No permission: the window list is not read at all.
  access->setState(ScreenCaptureState::denied);
  windows->listReads = 0;
  auto denied = sample();
  ASSERT_TRUE(denied);
  EXPECT_FALSE(denied->windowID);
  EXPECT_EQ(denied->title, "");
  EXPECT_EQ(denied->reason, ContentFailureReason::noPermission);
  EXPECT_FALSE(denied->nameKeyMissing);
  EXPECT_EQ(windows->listReads, 0);
}

TEST_F(SamplerTest, ExcludedApplicationsAndTheLoginWindowGiveNoSample) {
  windows->all = {window(3, "Report.docx")};
  EXPECT_FALSE(sample({"org.example.editor"}));
  windows->frontmost = platform::x11::FrontmostApplication{"Login", "com.apple.loginwindow", kPid};
  EXPECT_FALSE(sample());
  windows->frontmost = platform::x11::FrontmostApplication{std::nullopt, std::nullopt, kPid};
  EXPECT_EQ(sample()->app, "Unknown");
  EXPECT_EQ(sample()->bundleID, "");
  windows->frontmost = platform::x11::FrontmostApplication{"Named", std::nullopt, kPid};
  EXPECT_EQ(sample()->app, "Named");
  windows->frontmost.reset();
  EXPECT_FALSE(sample());
}

}  // namespace
}  // namespace ostrel
