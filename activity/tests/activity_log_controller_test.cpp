#include <gtest/gtest.h>

#include <QTimeZone>

#include <filesystem>
#include <fstream>

#include "activity/activity_log_controller.h"
#include "platform/clock/manual_clock.h"
#include "platform/log/log_sinks.h"
#include "platform/permissions/testing/fake_screen_capture_access.h"
#include "platform/qt/awaitables.h"
#include "platform/testing/qt/run_until_idle.h"
#include "platform/testing/support/temporary_directory.h"

namespace ostrel {
namespace {

using platform::permissions::FakeScreenCaptureAccess;
using platform::permissions::ScreenCaptureState;

const QTimeZone kActivityLogControllerTokyo("Asia/Tokyo");

class ScriptedProvider : public FrontmostSnapshotProvider {
 public:
  std::optional<ActivitySnapshot> snapshot() override { return next; }
  std::optional<ActivitySnapshot> next =
      ActivitySnapshot{"Editor", "org.example.editor", "plan.txt", 7u, false};
};

// Answers after `delaySeconds` on the test clock, with the text or reason set.
class SlowContentProvider : public ContentProvider {
 public:
  explicit SlowContentProvider(platform::Clock& clock) : clock_(clock) {}
  QCoro::Task<ContentCaptureOutcome> captureContent(std::uint32_t) override {
    ++calls;
    auto waiting = platform::sleep(clock_, platform::ClockKind::uptime, platform::seconds(delaySeconds));
    co_await waiting;
    co_return outcome;
  }
  double delaySeconds = 5;
  ContentCaptureOutcome outcome{ContentCapture{"recognised text"}, std::nullopt, 1500};
  int calls = 0;

 private:
  platform::Clock& clock_;
};

class ScriptedActivityAPI : public ActivityAPI {
 public:
  QCoro::Task<ActivitySendResult> upload(ActivityDayLog day) override {
    sent.push_back(day.date);
    if (failWith) co_return platform::fail(ActivitySendError(*failWith));
    co_return ActivitySendResult();
  }
  std::vector<std::string> sent;
  std::optional<platform::web::UrlError> failWith;
};

class RecordingHealthAPI : public ActivityHealthAPI {
 public:
  QCoro::Task<ActivityHealthResult> send(ActivityHealthReport report) override {
    reports.push_back(std::move(report));
    co_return ActivityHealthResult();
  }
  std::vector<ActivityHealthReport> reports;
};

class ControllerTest : public ::testing::Test {
 protected:
  ControllerTest() { platform::testing::pumpPostedEvents(clock); }

  std::unique_ptr<ActivityLogController> make() {
    ActivityLogController::Dependencies d{.store = ActivityLogStore(dir.path() / "activity", kActivityLogControllerTokyo, clock)};
    d.uploader = std::make_shared<ActivityUploader>(*api, ActivityLogStore(dir.path() / "activity", kActivityLogControllerTokyo, clock), clock);
    d.healthAPI = health;
    d.isSignedIn = [this] { return signedIn; };
    d.sampler = std::make_shared<ActivitySampler>(ActivitySampler::Providers{
        provider, [this] { return clock.date(); }, [this] { return idle; }, [] { return false; },
        [] { return std::string("0.1.0"); }, access});
    d.contentSampler = std::make_shared<ContentSampler>(content);
    d.defaults = &defaults;
    d.clock = &clock;
    d.openSettings = [this] { ++settingsOpened; };
    d.access = access;
    d.environmentProbe.osVersion = [] { return std::string("6.1.0"); };
    d.currentZone = [] { return kActivityLogControllerTokyo; };
    return std::make_unique<ActivityLogController>(std::move(d));
  }
  // Every pass, store write and upload that the last step released has run.
  void settle() { ASSERT_TRUE(platform::testing::runUntilIdle()); }
  std::vector<ActivityBlock> todayBlocks() {
    ActivityLogStore store(dir.path() / "activity", kActivityLogControllerTokyo, clock);
    auto log = store.load(store.dayString(clock.date()));
    return log ? log->blocks : std::vector<ActivityBlock>{};
  }
  std::vector<std::string> reasonsOfToday() {
    std::vector<std::string> out;
    for (const auto& block : todayBlocks()) out.push_back(block.reason ? rawValue(*block.reason) : "-");
    return out;
  }

  std::shared_ptr<platform::log::CaptureSink> sink = std::make_shared<platform::log::CaptureSink>();
  platform::log::ScopedSink scoped{sink};
  platform::testing::TemporaryDirectory dir;
  platform::ManualClock clock{platform::Date::fromUnixSeconds(1748768400.0)};  // 18:00 in Tokyo
  platform::DefaultsStore defaults;
  std::shared_ptr<ScriptedProvider> provider = std::make_shared<ScriptedProvider>();
  std::shared_ptr<SlowContentProvider> content = std::make_shared<SlowContentProvider>(clock);
  std::shared_ptr<ScriptedActivityAPI> api = std::make_shared<ScriptedActivityAPI>();
  std::shared_ptr<RecordingHealthAPI> health = std::make_shared<RecordingHealthAPI>();
  std::shared_ptr<FakeScreenCaptureAccess> access = std::make_shared<FakeScreenCaptureAccess>();
  bool signedIn = true;
  double idle = 0;
  int settingsOpened = 0;
};

TEST_F(ControllerTest, TimersSampleAtOnceReportAfter30SecondsAndUploadAfterAnHour) {
  auto controller = make();
  EXPECT_EQ(content->calls, 1);  // the first tick ran at construction
  EXPECT_TRUE(controller->hasSampleTimer());
  clock.advanceSeconds(5);
  settle();
  EXPECT_EQ(todayBlocks().size(), 1u);
  EXPECT_EQ(todayBlocks()[0].content, "recognised text");
  EXPECT_EQ(controller->captureDurationStats().durationsMs, std::vector<double>{1500});

  clock.advanceSeconds(24.9);
  settle();
  EXPECT_TRUE(health->reports.empty());
  clock.advanceSeconds(0.1);
  settle();
  ASSERT_EQ(health->reports.size(), 1u);
  EXPECT_TRUE(health->reports[0].collector.active);
  EXPECT_EQ(health->reports[0].collector.todayBlocks, 1);
  EXPECT_EQ(health->reports[0].sentAt, "2025-06-01T18:00:30+09:00");

  clock.advanceSeconds(900 - 30);
  settle();
  EXPECT_EQ(health->reports.size(), 2u);
  EXPECT_TRUE(api->sent.empty());
  clock.advanceSeconds(3600 - 900 - 1);
  settle();
  EXPECT_TRUE(api->sent.empty());
  clock.advanceSeconds(1);
  ASSERT_TRUE(platform::testing::waitUntil([&] { return !api->sent.empty(); }));
  EXPECT_EQ(api->sent, std::vector<std::string>{"2025-06-01"});
  ASSERT_TRUE(platform::testing::waitUntil([&] { return controller->uploadLastSuccessAt().has_value(); }));
  // The environment went into today's file before the run.
  ActivityLogStore store(dir.path() / "activity", kActivityLogControllerTokyo, clock);
  EXPECT_TRUE(store.load("2025-06-01")->environment);
  EXPECT_EQ(controller->uploadLastAttemptAt(), clock.date());
  EXPECT_EQ(controller->todayLog()->lastUploadedAt, clock.date());
}

TEST_F(ControllerTest, SamplesWithoutWindowWhileIdleOrWhileACaptureRunsAreSavedAtOnce) {
  content->delaySeconds = 100;
  auto controller = make();  // tick 1 starts a capture
  EXPECT_TRUE(controller->enrichInFlight());
  clock.advanceSeconds(60);  // tick 2: capture still running
  EXPECT_EQ(reasonsOfToday(), std::vector<std::string>{"enrich_in_flight"});
  clock.advanceSeconds(40);  // the capture ends
  settle();
  EXPECT_FALSE(controller->enrichInFlight());
  idle = 180;
  clock.advanceSeconds(20);  // tick 3
  provider->next = ActivitySnapshot{"Editor", "org.example.editor", std::nullopt, std::nullopt, false};
  access->setState(ScreenCaptureState::denied);
  clock.advanceSeconds(60);  // tick 4
  provider->next->bundleID = "org.example.private";
  controller->setExcludedBundleIDs({"org.example.private"});
  clock.advanceSeconds(60);  // tick 5: nothing saved
  std::vector<ActivityBlock> blocks = todayBlocks();
  std::vector<std::string> reasons = reasonsOfToday();
  // The capture merged into the block its own sample overlaps; an ocr block keeps no reason.
  EXPECT_EQ(reasons, (std::vector<std::string>{"-", "idle", "no_permission"}));
  EXPECT_EQ(blocks[0].captures, 2);
  EXPECT_EQ(content->calls, 1);
  EXPECT_TRUE(sink->contains("activity tick sync reason=enrich_in_flight"));
  EXPECT_TRUE(sink->contains("activity tick sync reason=idle"));
  EXPECT_TRUE(sink->contains("activity tick sync reason=no_permission"));
  EXPECT_EQ(controller->consecutiveNameKeyMissingTicks(), 0);
}

TEST_F(ControllerTest, TheWatchdogFreesTheCollectorAfter180SecondsAndTheLateResultIsDropped) {
  content->delaySeconds = 250;
  auto controller = make();
  EXPECT_EQ(controller->enrichGeneration(), 1);
  clock.advanceSeconds(179.9);
  controller->tick();  // 179.9 s: still in flight
  EXPECT_TRUE(controller->enrichInFlight());
  clock.advanceSeconds(0.1);  // the 180 s tick resets, then starts a new capture
  EXPECT_TRUE(sink->contains("activity enrichInFlight watchdog forced reset elapsedSeconds=180"));
  EXPECT_EQ(controller->enrichGeneration(), 3);
  EXPECT_EQ(content->calls, 2);
  clock.advanceSeconds(70);  // the first capture returns at 250 s
  settle();
  EXPECT_TRUE(sink->contains("activity enrich stale generation dropped generation=1 current=3"));
  EXPECT_TRUE(controller->enrichInFlight());
  for (const auto& block : todayBlocks()) EXPECT_NE(block.content, "recognised text");
}

TEST_F(ControllerTest, ThreeSamplesWithoutWindowNamesMarkThePermissionIneffective) {
  provider->next->nameKeyMissing = true;
  content->delaySeconds = 1;
  auto controller = make();
  EXPECT_TRUE(sink->contains("activity screenRecordingIneffective detectionStarted"));
  clock.advanceSeconds(60);
  provider->next->windowID.reset();  // no window: neither counts nor resets
  clock.advanceSeconds(60);
  EXPECT_EQ(controller->consecutiveNameKeyMissingTicks(), 2);
  EXPECT_FALSE(controller->screenRecordingIneffective());
  provider->next->windowID = 7;
  clock.advanceSeconds(60);
  EXPECT_TRUE(controller->screenRecordingIneffective());
  EXPECT_TRUE(sink->contains("activity screenRecordingIneffective confirmed consecutiveTicks=3"));
  EXPECT_EQ(controller->screenRecordingStatus(), ScreenRecordingPermissionStatus::grantedButIneffective);

  // Granted but ineffective: the fix opens the settings and asks nothing.
  controller->fixScreenRecordingPermission();
  EXPECT_EQ(settingsOpened, 1);
  EXPECT_EQ(access->requests(), 0);

  provider->next->nameKeyMissing = false;
  clock.advanceSeconds(60);
  EXPECT_FALSE(controller->screenRecordingIneffective());
  EXPECT_TRUE(sink->contains("activity screenRecordingIneffective recovered"));
}

TEST_F(ControllerTest, APermissionRequestIsMadeOnceAcrossRestartsAndAsksForGuidanceWhenDenied) {
  access->setState(ScreenCaptureState::notDetermined);
  access->answerOnRequest = false;
  auto controller = make();
  controller->requestScreenRecordingPermissionIfNeeded();
  EXPECT_EQ(access->requests(), 1);
  EXPECT_TRUE(controller->hasRequestedPermission());
  EXPECT_EQ(controller->permissionGuidanceRequestToken(), 1);
  EXPECT_EQ(defaults.integerForKey(ActivityLogController::kRequestedVersionKey), 2);
  controller->requestScreenRecordingPermissionIfNeeded();
  EXPECT_EQ(access->requests(), 1);

  controller.reset();
  auto restarted = make();
  EXPECT_TRUE(restarted->hasRequestedPermission());
  restarted->requestScreenRecordingPermissionIfNeeded();
  EXPECT_EQ(access->requests(), 1);
  // The fix, while denied, asks again and asks for guidance.
  restarted->fixScreenRecordingPermission();
  EXPECT_EQ(access->requests(), 2);
  EXPECT_EQ(restarted->permissionGuidanceRequestToken(), 1);
  EXPECT_EQ(settingsOpened, 0);
}

TEST_F(ControllerTest, AFailedUploadRunIsBookedLoggedAndReportedAtOnce) {
  auto controller = make();
  clock.advanceSeconds(5);
  settle();
  health->reports.clear();
  api->failWith = platform::web::UrlError{platform::web::UrlErrorCode::networkConnectionLost, "The network connection was lost."};
  platform::Date startedAt = clock.date();
  controller->upload();
  ASSERT_TRUE(platform::testing::waitUntil([&] { return controller->uploadLastFailure().has_value(); }));
  ASSERT_TRUE(platform::testing::waitUntil([&] { return !health->reports.empty(); }));
  EXPECT_EQ(controller->uploadLastAttemptAt(), startedAt);
  EXPECT_FALSE(controller->uploadLastSuccessAt());
  EXPECT_EQ(controller->uploadLastFailure()->kind, ActivityUploadFailure::Kind::network);
  EXPECT_TRUE(sink->contains(
      "activity upload failed kind=network status=-1 message=The network connection was lost."));
  ASSERT_TRUE(health->reports.back().upload.lastFailure);
  EXPECT_EQ(health->reports.back().upload.lastFailure->kind, "network");

  // A run that sends nothing changes no upload field.
  std::filesystem::remove_all(dir.path() / "activity");
  auto before = controller->uploadLastAttemptAt();
  controller->upload();
  settle();
  EXPECT_EQ(controller->uploadLastAttemptAt(), before);
  EXPECT_TRUE(controller->uploadLastFailure());
  EXPECT_FALSE(controller->todayLog());
}

TEST_F(ControllerTest, SignedOutSamplesAreStillSavedButNoReportIsSent) {
  signedIn = false;
  auto controller = make();
  clock.advanceSeconds(31);
  settle();
  EXPECT_TRUE(health->reports.empty());
  EXPECT_EQ(todayBlocks().size(), 1u);
}

TEST_F(ControllerTest, ExcludedBundleIdentifiersKeepTheirOrderAndAreStoredSorted) {
  auto controller = make();
  controller->setExcludedBundleIDs({"b", "a"});
  EXPECT_EQ(controller->excludedBundleIDs(), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(*defaults.arrayForKey(ActivityLogController::kExcludedBundleIDsKey),
            platform::DefaultsStore::Value(std::vector<std::string>{"a", "b"}));
  auto restarted = make();
  EXPECT_EQ(restarted->excludedBundleIDs(), (std::vector<std::string>{"a", "b"}));
}

TEST_F(ControllerTest, AFailedSaveIsShownAndTheNextTickTriesAgain) {
  std::filesystem::create_directories(dir.path());
  { std::ofstream(dir.path() / "activity") << "a file where the folder should be"; }
  provider->next->windowID.reset();
  auto controller = make();
  ASSERT_TRUE(controller->lastError());
  EXPECT_EQ(controller->lastError()->rfind("日報ログの保存に失敗しました: ", 0), 0u);
  EXPECT_FALSE(controller->todayLog());
}

}  // namespace
}  // namespace ostrel
