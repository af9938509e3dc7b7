/*
 * Checks the small JSON file that records what the recorder was doing, and what the next launch
 * makes of it. The first group covers the file itself: its exact text, tolerant reading and logged
 * write failures. The next covers the pure functions that turn a breadcrumb into an interruption
 * report or an unfinished stop. The launch tests join them in the order the application needs:
 * read the old breadcrumb, replace it with a fresh idle one, then build the report from the copy
 * kept in memory.
 */
#include <gtest/gtest.h>

#include "library/model/recording_breadcrumb.h"
#include "library/model/recording_meta.h"
#include "library/model/storage_locations.h"
#include "library/tests/library_test_support.h"
#include "platform/log/log_sinks.h"

namespace ostrel {
namespace {

using platform::Date;

const Date kStarted = Date::fromUnixSeconds(1748768400);  // 2025-06-01T09:00:00Z
const std::string kRecordingBreadcrumbID = "20250601-180000-AB12";

RecordingBreadcrumb recordingCrumb() {
  // The 95 seconds between start and last update are the source of the recordingSeconds value and
  // of the later timestamps expected below.
  return {"recording", kRecordingBreadcrumbID, kStarted, kStarted.addingSeconds(95), "manual", "1.4.0", 4242};
}

class RecordingBreadcrumbTest : public testing::LibraryFolderTest {
 protected:
  RecordingBreadcrumbStore store{home.path() / "recording-breadcrumb.json"};
};

TEST_F(RecordingBreadcrumbTest, WritesCompactSortedKeysAndReadsBack) {
  store.write(recordingCrumb());
  // The comparison is on the whole text, so key order, missing whitespace and UTC times in whole
  // seconds are all part of the format.
  EXPECT_EQ(readText(store.url),
            R"({"appVersion":"1.4.0","lastStopReason":"manual","phase":"recording","pid":4242,)"
            R"("recordingID":"20250601-180000-AB12","recordingStartedAt":"2025-06-01T09:00:00Z",)"
            R"("updatedAt":"2025-06-01T09:01:35Z"})");
  EXPECT_EQ(store.read(), recordingCrumb());

  // Empty optional fields are left out of the JSON rather than written as null, and a negative pid
  // survives the round trip.
  RecordingBreadcrumb idle{"idle", std::nullopt, std::nullopt, kStarted, std::nullopt, std::nullopt, -7};
  store.write(idle);
  EXPECT_EQ(readText(store.url), R"({"phase":"idle","pid":-7,"updatedAt":"2025-06-01T09:00:00Z"})");
  EXPECT_EQ(store.read(), idle);
}

TEST_F(RecordingBreadcrumbTest, AnyUnreadableFileReadsAsNoBreadcrumb) {
  // Nothing has been written yet, so this covers the missing file before the loop covers damaged
  // ones.
  EXPECT_EQ(store.read(), std::nullopt);
  // phase, updatedAt and pid are required with the right type. The pid 4294967296 is 2^32, which
  // does not fit 32 bits and must be refused rather than cut down to 0. A wrongly typed
  // recordingID spoils the whole breadcrumb even though that field is optional.
  for (const char* text : {
           "",
           "{",
           "[]",
           R"({"phase":"recording","updatedAt":"2025-06-01T09:00:00Z"})",
           R"({"phase":"recording","updatedAt":1234,"pid":1})",
           R"({"phase":"recording","updatedAt":"yesterday","pid":1})",
           R"({"updatedAt":"2025-06-01T09:00:00Z","pid":1})",
           R"({"phase":3,"updatedAt":"2025-06-01T09:00:00Z","pid":1})",
           R"({"phase":"recording","updatedAt":"2025-06-01T09:00:00Z","pid":"1"})",
           R"({"phase":"recording","updatedAt":"2025-06-01T09:00:00Z","pid":4294967296})",
           R"({"phase":"recording","updatedAt":"2025-06-01T09:00:00Z","pid":1,"recordingID":5})",
       }) {
    writeText(store.url, text);
    EXPECT_EQ(store.read(), std::nullopt) << text;
  }
  // Reading is lenient about content it can represent: an unfamiliar phase is kept as text, a null
  // optional counts as absent and an unknown key is ignored.
  writeText(store.url, R"({"phase":"paused","updatedAt":"2025-06-01T09:00:00Z","pid":1,"recordingID":null,"x":1})");
  auto odd = store.read();
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->phase, "paused");
  EXPECT_EQ(odd->recordingID, std::nullopt);
}

TEST_F(RecordingBreadcrumbTest, AFailedWriteIsLoggedAndTheCallerCarriesOn) {
  // A base "folder" that is a plain file fails even for a privileged user.
  writeText(home.path() / "base", "file");
  RecordingBreadcrumbStore blocked{home.path() / "base" / "recording-breadcrumb.json"};
  auto capture = std::make_shared<platform::log::CaptureSink>();
  platform::log::ScopedSink scoped(capture);
  // Writing twice shows that a failure neither throws nor silences the next one: each attempt
  // leaves its own error record.
  blocked.write(recordingCrumb());
  blocked.write(recordingCrumb());
  auto records = capture->records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].category, "RecordingBreadcrumb");
  EXPECT_EQ(records[0].level, platform::log::Level::error);
  // rfind with position 0 can match only at the start, so this tests the prefix and leaves the
  // system's error text free.
  EXPECT_EQ(records[0].message.rfind("breadcrumb write failed: ", 0), 0u) << records[0].message;
  EXPECT_EQ(blocked.read(), std::nullopt);
}

TEST(InterruptedRecordingReport, BuildsTheEventFromAnInterruptedRun) {
  const Date now = kStarted.addingSeconds(3600);
  auto event = interruptedRecordingReport(recordingCrumb(), "recovered", now, "1.5.0");
  ASSERT_TRUE(event);
  EXPECT_EQ(event->v, 1);
  EXPECT_EQ(event->source, "app");
  EXPECT_EQ(event->type, "interrupted-recording");
  // The event time is in milliseconds, while Date counts seconds. The payload times follow the
  // same unit.
  EXPECT_EQ(event->at, now.unixSeconds() * 1000);
  EXPECT_EQ(event->recordingId, kRecordingBreadcrumbID);
  // The event carries the version that is running now, 1.5.0. The version that was interrupted,
  // 1.4.0, travels in the payload as previousAppVersion.
  EXPECT_EQ(event->appVersion, "1.5.0");
  EXPECT_FALSE(event->meetingCode || event->extVersion);
  // The report is built 3600 s after the start and the last update came at 95 s, which gives 3600
  // - 95 = 3505 s of silence. Comparing the whole object also catches an added or dropped key.
  EXPECT_EQ(event->payload, (JSONValue::Object{{"phase", "recording"},
                                  {"recordingStartedAt", 1748768400000.0},
                                  {"lastUpdatedAt", 1748768495000.0},
                                  {"secondsSinceLastUpdate", 3505.0},
                                  {"recordingSeconds", 95.0},
                                  {"previousAppVersion", "1.4.0"},
                                  {"previousPid", 4242},
                                  {"lastStopReason", "manual"},
                                  {"recoveryState", "recovered"}}));
}

TEST(InterruptedRecordingReport, EdgeCases) {
  const Date now = kStarted.addingSeconds(3600);
  EXPECT_FALSE(interruptedRecordingReport(std::nullopt, std::nullopt, now, "1.5.0"));
  // An idle phase means nothing was cut short, so even a breadcrumb that still names a recording
  // gives no report.
  auto idle = recordingCrumb();
  idle.phase = "idle";
  EXPECT_FALSE(interruptedRecordingReport(idle, std::nullopt, now, "1.5.0"));

  RecordingBreadcrumb bare{"finalizing", std::nullopt, std::nullopt, kStarted, std::nullopt, std::nullopt, 9};
  // The current time lies 30 s before the last update. The elapsed time would be -30 and is held
  // at 0.
  auto event = interruptedRecordingReport(bare, std::nullopt, kStarted.addingSeconds(-30), std::nullopt);
  ASSERT_TRUE(event);
  EXPECT_EQ(event->recordingId, std::nullopt);
  EXPECT_EQ(event->appVersion, std::nullopt);
  // Unknown values stay in the payload as null, so the object has its nine keys whatever the
  // breadcrumb lacked.
  EXPECT_EQ(event->payload.size(), 9u);
  for (const char* key : {"recordingStartedAt", "recordingSeconds", "previousAppVersion", "lastStopReason",
                          "recoveryState"}) {
    EXPECT_TRUE(event->payload.at(key).isNull()) << key;
  }
  // The clock moved back.
  EXPECT_EQ(event->payload.at("secondsSinceLastUpdate"), 0.0);

  auto early = recordingCrumb();
  // The start is moved 10 s past the last update, so the length would be -10 s and is likewise
  // held at 0.
  early.recordingStartedAt = early.updatedAt.addingSeconds(10);
  EXPECT_EQ(interruptedRecordingReport(early, std::nullopt, now, "1")->payload.at("recordingSeconds"), 0.0);
}

// Only a breadcrumb as the recorder writes it in a stop, or after a stop whose record the
// disk did not take, names the stop it did not see through.
TEST(InterruptedStopTest, OnlyAStopsBreadcrumbWithARecordingAndAKnownReasonNamesOne) {
  auto stopping = recordingCrumb();
  stopping.phase = "finalizing";
  stopping.lastStopReason = "diskLow";
  auto unrecorded = stopping;
  unrecorded.phase = "idle";
  for (const auto& crumb : {stopping, unrecorded}) {
    const auto found = InterruptedStop::of(crumb);
    ASSERT_TRUE(found) << crumb.phase;
    EXPECT_EQ(found->recordingID, kRecordingBreadcrumbID);
    EXPECT_EQ(found->stopReason, "diskLow");
  }

  // Each variant below changes one field of the accepted breadcrumb, so a failure points to a
  // single rule. Here a known stop reason is present, but the recording phase shows that no stop
  // had begun.
  auto recording = stopping;
  recording.phase = "recording";
  auto noReason = stopping;
  noReason.lastStopReason.reset();
  auto unknownReason = stopping;
  unknownReason.lastStopReason = "whatever";
  // The ID with a path prefix no longer has the generated shape and must be refused, although a
  // valid ID is contained in it.
  auto crafted = stopping;
  crafted.recordingID = "../" + kRecordingBreadcrumbID;
  for (const auto& crumb : {recording, noReason, unknownReason, crafted}) {
    EXPECT_FALSE(InterruptedStop::of(crumb)) << crumb.phase << " " << crumb.lastStopReason.value_or("-") << " "
                                             << crumb.recordingID.value_or("-");
  }
  EXPECT_FALSE(InterruptedStop::of(std::nullopt));
}

class BreadcrumbLaunchTest : public testing::LibraryFolderTest {
 protected:
  // The base class is constructed before this initializer runs, so the base directory already
  // resolves inside the temporary home. The first launch test asserts the resulting path.
  RecordingBreadcrumbStore store = RecordingBreadcrumbStore::inBaseDirectory();
  const Date now = kStarted.addingSeconds(7200);

  void SetUp() override { ensureStorageDirectories(); }
  // The launch reads the previous breadcrumb before the library's repair and writes the fresh
  // one after it.
  struct Launched {
    std::optional<RecordingBreadcrumb> previous;
    RecordingBreadcrumb fresh;
  };
  // The read must come first: both steps use the same file, and the fresh breadcrumb overwrites
  // the evidence of the earlier run.
  Launched launch(Date at, const char* version, std::int32_t pid) {
    Launched launched;
    launched.previous = store.read();
    launched.fresh = writeFreshBreadcrumbAtLaunch(store, launched.previous, at, version, pid);
    return launched;
  }
  // A failed ASSERT returns from this helper only, which is why it returns void; the calling test
  // goes on.
  void writeMeta(std::optional<std::string> recoveryState) {
    RecordingMeta meta;
    meta.id = kRecordingBreadcrumbID;
    meta.title = "定例";
    meta.createdAt = kStarted;
    meta.status = "recorded";
    meta.recoveryState = std::move(recoveryState);
    ASSERT_TRUE(createRecordingFolder(kRecordingBreadcrumbID));
    ASSERT_TRUE(writeRecordingMeta(meta));
  }
};

TEST_F(BreadcrumbLaunchTest, ALaunchAfterACrashReportsOnceAndLeavesIdle) {
  EXPECT_EQ(store.url, home.path() / "OstrelRecorder" / "recording-breadcrumb.json");
  store.write(recordingCrumb());

  // The fresh breadcrumb is written at once; the report is built later from what was read.
  auto first = launch(now, "1.5.0", 777);
  // The fresh breadcrumb drops the recording and its start but carries the last stop reason over,
  // with the new version and pid.
  RecordingBreadcrumb fresh{"idle", std::nullopt, std::nullopt, now, "manual", "1.5.0", 777};
  EXPECT_EQ(first.fresh, fresh);
  EXPECT_EQ(store.read(), fresh);
  ASSERT_TRUE(first.previous);
  EXPECT_EQ(first.previous->phase, "recording");
  // The recovery state is the one meta.json holds when the report is built.
  writeMeta("recovered");
  auto report = interruptedRecordingReportAfterRecovery(first.previous, true, now, "1.5.0");
  ASSERT_TRUE(report);
  EXPECT_EQ(report->payload.at("recoveryState"), "recovered");
  EXPECT_EQ(report->recordingId, kRecordingBreadcrumbID);

  // The second launch finds the idle breadcrumb left by the first, so the same crash is not
  // reported twice, while the stop reason is carried on again.
  auto second = launch(now.addingSeconds(60), "1.5.0", 778);
  EXPECT_FALSE(interruptedRecordingReportAfterRecovery(second.previous, true, now, "1.5.0"));
  EXPECT_EQ(second.fresh.lastStopReason, "manual");
}

TEST_F(BreadcrumbLaunchTest, SharingOffStillWritesTheFreshBreadcrumb) {
  store.write(recordingCrumb());
  auto result = launch(now, "1.5.0", 777);
  // With the flag off there is no report, even though the previous breadcrumb shows an interrupted
  // recording.
  EXPECT_FALSE(interruptedRecordingReportAfterRecovery(result.previous, false, now, "1.5.0"));
  EXPECT_EQ(store.read(), (RecordingBreadcrumb{"idle", std::nullopt, std::nullopt, now, "manual", "1.5.0", 777}));
}

TEST_F(BreadcrumbLaunchTest, MissingOrBrokenInputs) {
  auto launchNow = [&] {
    auto result = launch(now, "1.5.0", 1);
    return std::make_pair(result.fresh, interruptedRecordingReportAfterRecovery(result.previous, true, now, "1.5.0"));
  };
  auto [noneFresh, none] = launchNow();
  EXPECT_FALSE(none);
  EXPECT_EQ(noneFresh.lastStopReason, std::nullopt);

  // The pid is missing, so the file reads as no breadcrumb at all. Its diskLow reason is therefore
  // not carried into the fresh one.
  writeText(store.url, R"({"phase":"recording","updatedAt":"2025-06-01T09:00:00Z","lastStopReason":"diskLow"})");
  auto [brokenFresh, broken] = launchNow();
  EXPECT_FALSE(broken);
  EXPECT_EQ(brokenFresh.lastStopReason, std::nullopt);

  // The recording's meta.json is gone: the report still goes, without a recovery state.
  store.write(recordingCrumb());
  auto noMeta = launchNow().second;
  ASSERT_TRUE(noMeta);
  EXPECT_TRUE(noMeta->payload.at("recoveryState").isNull());

  // An identifier that is not one of ours is never joined to a path.
  writeMeta("recovered");
  auto crafted = recordingCrumb();
  // Metadata with "recovered" has just been stored under the plain ID, so a lookup that found its
  // way back to that folder would return it. The report is still sent, with the state left null.
  crafted.recordingID = "../recordings/" + kRecordingBreadcrumbID;
  store.write(crafted);
  auto outside = launchNow().second;
  ASSERT_TRUE(outside);
  EXPECT_TRUE(outside->payload.at("recoveryState").isNull());
}

}  // namespace
}  // namespace ostrel
