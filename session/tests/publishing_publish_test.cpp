/*
 * Runs drafts from meta.json through the publish call against the fake backend and checks what
 * each leaves behind: the drive state on disk, the pending task in `publishTasks`, the log and the
 * recorded outcome. A publish is started directly, by a scheduled time on the manual clock, by the
 * user at once, or by the scans at launch and quit. A schedule ends in the same call, so most
 * tests count requests to the publish path and then wait for the state in meta.json. Time moves
 * only when a test advances the clock, so a due time can be checked to the second.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "session/recorder/recorder_continuation.h"
#include "session/tests/publishing_test_support.h"

namespace ostrel {
namespace {

using testing::FakeReply;
using testing::PublishingTest;

// Each test begins signed out with one unheld draft, `id`, due an hour after `now`. That draft
// also takes part in the scans, so tests that count calls after a scan have to include it or rely
// on its due time.
class DocumentPublishTest : public PublishingTest {
 protected:
  void SetUp() override {
    PublishingTest::SetUp();
    addDraft(id, now.addingSeconds(3600));
  }

  // `due` without a value means a draft with no time of its own, and `held` keeps it out of the
  // scans at launch and quit. The last field, the failure kind, starts empty so that a test can
  // see it being set.
  void addDraft(const std::string& rid, std::optional<platform::Date> due, bool held = false) {
    addRecording(rid, [&](RecordingMeta& meta) {
      meta.drivePublish = DrivePublishState{"draft", due, held, std::string("https://d"), std::nullopt};
    });
  }

  // Calls the publish directly and waits for its end, without going through `publishTasks`. No
  // clock step is needed, since a publish makes its single call without a wait before it.
  void publish(const std::string& rid) { platform::testing::awaitTask(publishing->publishToDrive(rid)); }

  const std::string id = folderID(3);
};

TEST_F(DocumentPublishTest, APastScheduleQueuesAtOnceAndANewScheduleCancelsTheOld) {
  signIn();
  publishing->schedulePublish(id, now.addingSeconds(600));
  ASSERT_EQ(publishing->publishTasks.count(id), 1u);
  // The handle is copied because the next schedule replaces the entry in the map, and the old task
  // must still be inspected afterwards.
  const platform::TaskHandle first = publishing->publishTasks.at(id);
  // A due time five seconds in the past needs no clock step: the publish starts as soon as the
  // event loop runs.
  publishing->schedulePublish(id, now.addingSeconds(-5));
  EXPECT_TRUE(first.isCancelled());
  ASSERT_TRUE(until([&] { return callsTo(kPublish) == 1; }));
  EXPECT_EQ(bodyOf(kPublish, 0), platform::json::Json::parse(R"({"recordingId":")" + id + R"("})"));
  ASSERT_TRUE(until([&] { return driveOf(id)->state == "published"; }));
  EXPECT_TRUE(publishing->publishTasks.empty());
  // 700 s lies beyond the first due time of 600 s, so a schedule that had survived its
  // cancellation would fire here as a second call.
  clock.advanceSeconds(700);
  settle();
  EXPECT_EQ(callsTo(kPublish), 1u);  // the cancelled one never publishes
}

TEST_F(DocumentPublishTest, AScheduledPublishWaitsForItsTime) {
  signIn();
  publishing->schedulePublish(id, now.addingSeconds(120));
  // One second short of the 120 s. The step below reaches the due time exactly, which is already
  // enough to publish.
  clock.advanceSeconds(119);
  settle();
  EXPECT_EQ(callsTo(kPublish), 0u);
  clock.advanceSeconds(1);
  ASSERT_TRUE(until([&] { return callsTo(kPublish) == 1; }));
  ASSERT_TRUE(until([&] { return driveOf(id)->state == "published"; }));
  // Publishing clears the due time and keeps the document URL.
  EXPECT_EQ(driveOf(id), (DrivePublishState{"published", std::nullopt, false, std::string("https://d"), std::nullopt}));
  ASSERT_EQ(steps.outcomes.size(), 1u);
  EXPECT_EQ(steps.outcomes[0].outcome, Outcome::published);
  EXPECT_EQ(steps.outcomes[0].stage, Stage::publish);
  EXPECT_EQ(steps.outcomes[0].trigger, Trigger::publish);
}

TEST_F(DocumentPublishTest, RepeatedOutcomesAreReportedOnceUntilTheNextStore) {
  // Signed out, each run stops before any request, and the same outcome is recorded for the first
  // of the three only.
  for (int i = 0; i < 3; ++i) publish(id);
  EXPECT_EQ(callsTo(kPublish), 0u);
  ASSERT_EQ(steps.outcomes.size(), 1u);
  EXPECT_EQ(steps.outcomes[0].reason, Reason::notSignedIn);

  // The 401 answer is reported once too, and signs out.
  signIn();
  standing[kPublish] = FakeReply::json(401, "{}");
  publish(id);
  EXPECT_FALSE(session.state().isSignedIn());
  EXPECT_TRUE(logs->contains("publish unauthorized (401) → sign out: id=" + id));
  ASSERT_EQ(steps.outcomes.size(), 2u);
  EXPECT_EQ(steps.outcomes[1].reason, Reason::publishUnauthorized);
  EXPECT_EQ(steps.outcomes[1].httpStatus, 401);
  // The reason notSignedIn was reported earlier, but the 401 came in between. Only the last report
  // counts for the comparison, so this one is recorded and the repeat below is not.
  publish(id);  // signed out again now
  ASSERT_EQ(steps.outcomes.size(), 3u);
  publish(id);
  EXPECT_EQ(steps.outcomes.size(), 3u);

  // A successful store clears the memory of the last report.
  signIn();
  // Storing directly through `storeToDrive` records no outcome of its own, so the fourth entry
  // below belongs to the publish that follows the sign-out.
  auto request = publishing->makeDriveStoreRequest(id, summary());
  standing.erase(kPublish);
  standing[kStore] = FakeReply::json(200, R"({"docUrl":"https://d","fileId":"f","state":"published"})");
  platform::testing::awaitTask(publishing->storeToDrive(*request));
  session.signOut();
  publish(id);
  ASSERT_EQ(steps.outcomes.size(), 4u);
  EXPECT_EQ(steps.outcomes[3].reason, Reason::notSignedIn);
}

TEST_F(DocumentPublishTest, SkipRulesAndWhatTheCallIsNotStoppedBy) {
  // Signed in but the address not loaded yet, with a recorded storing account: skipped
  // at once, without waiting for the address.
  writeMeta(id, [](RecordingMeta& meta) {
    // The draft is held, and the stored account below is the very address that token "T" will
    // load. The mismatch therefore comes from the address still being empty, not from a different
    // account.
    meta.drivePublish = DrivePublishState{"draft", std::nullopt, true, std::nullopt, std::nullopt};
    meta.driveStoredAccount = "T@example.com";
  });
  // `signIn()` cannot be used here, because it waits for the address. Restoring by hand stops in
  // the provisional state, with a token but no address.
  ASSERT_TRUE(saveSessionToken(keychain, "T"));
  QCoro::waitFor(session.restore());
  ASSERT_TRUE(session.state().isProvisional());
  publish(id);
  ASSERT_EQ(steps.outcomes.size(), 1u);
  EXPECT_EQ(steps.outcomes[0].reason, Reason::publishAccountMismatch);
  ASSERT_TRUE(until([&] { return !session.state().email.empty(); }));

  // A failed store is skipped without a report.
  const std::string failed = folderID(4);
  addRecording(failed, [](RecordingMeta& meta) {
    meta.drivePublish = DrivePublishState{"failed", std::nullopt, false, std::nullopt, std::string("server")};
  });
  publish(failed);
  EXPECT_TRUE(logs->contains("publish skipped (store failed): id=" + failed));
  EXPECT_EQ(callsTo(kPublish), 0u);
  EXPECT_EQ(steps.outcomes.size(), 1u);

  // Held and suppressed do not stop it; an unreadable meta.json neither.
  publishing->suppressBackend(id);
  // The address has loaded by now and equals the stored account, so the same recording that was
  // refused above goes through. The result also drops the held flag.
  publish(id);
  EXPECT_EQ(callsTo(kPublish), 1u);
  EXPECT_EQ(driveOf(id), (DrivePublishState{"published", std::nullopt, false, std::nullopt, std::nullopt}));
  // With the record unreadable, its "failed" state can no longer be seen, so the skip from above
  // does not apply and the call is made.
  writeText(recordingFileURL(failed, recording_files::kMeta), "{");
  publish(failed);
  EXPECT_EQ(callsTo(kPublish), 2u);
}

TEST_F(DocumentPublishTest, APartialPublishIsDueAgainInFiveMinutes) {
  signIn();
  // The answer is a 200 with one file published and two failed. It counts as partial because
  // `failed` is not empty, whatever `published` says.
  standing[kPublish] =
      FakeReply::json(200, R"({"published":1,"held":0,"fileIds":[],"failed":[{"key":"doc","error":"x"},
                                                                           {"key":"sheet","error":"y"}]})");
  publish(id);
  EXPECT_TRUE(logs->contains("publish partial failure: id=" + id + " failedKeys=doc,sheet"));
  // The new due time is counted from the clock at the time of the answer and replaces the old one
  // of an hour. No failure kind is stored, as the retry is already scheduled.
  EXPECT_EQ(driveOf(id), (DrivePublishState{"draft", clock.date().addingSeconds(300), false, std::string("https://d"),
                                            std::nullopt}));
  ASSERT_EQ(steps.outcomes.size(), 1u);
  EXPECT_EQ(steps.outcomes[0].reason, Reason::publishPartial);
  EXPECT_EQ(steps.outcomes[0].driveState, "draft");
  ASSERT_EQ(publishing->publishTasks.count(id), 1u);
  // Without the standing partial answer the retry gets the default full success, and the draft can
  // leave its state.
  standing.erase(kPublish);
  clock.advanceSeconds(300);
  ASSERT_TRUE(until([&] { return driveOf(id)->state == "published"; }));
  EXPECT_EQ(callsTo(kPublish), 2u);
}

TEST_F(DocumentPublishTest, OtherErrorsSetTheLastFailureAndScheduleNothing) {
  signIn();
  struct Case {
    FakeReply reply;
    const char* kind;
    std::optional<int> status;
  };
  // The outcome expected below is the 301 itself, as "badResponse", which shows that the redirect
  // is not followed.
  FakeReply redirect = FakeReply::json(301, "{}");
  redirect.headers = {{"Location", "http://127.0.0.1:1/"}};
  // The 200 lacks `held` and `fileIds` and so cannot be decoded. A status is expected for 403 and
  // 301 only; the 502 is told by its kind "server" alone.
  const std::vector<Case> cases = {{FakeReply::json(403, "{}"), "forbidden", 403},
                                   {redirect, "badResponse", 301},
                                   {FakeReply::json(200, R"({"published":1})"), "decode", std::nullopt},
                                   {FakeReply::json(502, "{}"), "server", std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    standing[kPublish] = c.reply;
    // All four cases share the reason publishFailed with no store in between, yet each must record
    // an outcome. The check for repeats thus has to compare more than the reason.
    steps.outcomes.clear();
    publish(id);
    ASSERT_EQ(steps.outcomes.size(), 1u);
    EXPECT_EQ(steps.outcomes[0].reason, Reason::publishFailed);
    EXPECT_EQ(steps.outcomes[0].failureKind, c.kind);
    EXPECT_EQ(steps.outcomes[0].httpStatus, c.status);
    // The due time of the draft survives the failure, and each case overwrites the kind left by
    // the one before it.
    EXPECT_EQ(driveOf(id), (DrivePublishState{"draft", now.addingSeconds(3600), false, std::string("https://d"),
                                              std::string(c.kind)}));
    EXPECT_TRUE(publishing->publishTasks.empty());
  }
  // A 403 leaves the session alone, unlike the 401 tested above.
  EXPECT_TRUE(session.state().isSignedIn());
}

TEST_F(DocumentPublishTest, PublishNowCancelsTheScheduleAndReturnsAfterThePublish) {
  signIn();
  publishing->schedulePublish(id, now.addingSeconds(3600));
  const platform::TaskHandle scheduled = publishing->publishTasks.at(id);
  // The clock stands still in this test, so the one call can only come from here and not from the
  // schedule an hour ahead.
  platform::testing::awaitTask(publishing->publishNow(id));
  EXPECT_TRUE(scheduled.isCancelled());
  EXPECT_TRUE(publishing->publishTasks.empty());
  EXPECT_EQ(callsTo(kPublish), 1u);
  EXPECT_EQ(driveOf(id)->state, "published");
  EXPECT_TRUE(publishing->backendMutationChains.empty());
}

TEST_F(DocumentPublishTest, LaunchResumesDraftsByTheirDueTimeAndLeavesHeldAndPlannedOnes) {
  signIn();
  const std::string past = folderID(4), none = folderID(5), held = folderID(6), source = folderID(8), target = folderID(9);
  addDraft(past, now.addingSeconds(-60));
  addDraft(none, std::nullopt);
  addDraft(held, now.addingSeconds(-60), true);
  addDraft(source, now.addingSeconds(-60));
  addDraft(target, now.addingSeconds(-60));
  // The plan maps a source to its target. Both are overdue, unheld drafts, so only the plan keeps
  // the scan from publishing them.
  recorder->continuation().editContinuationPlans([&](auto& plans) { plans[source] = target; });
  platform::testing::awaitTask(publishing->resumeDraftPublishes());
  ASSERT_TRUE(until([&] { return driveOf(past)->state == "published" && driveOf(none)->state == "published"; }));
  settle();
  // The two calls are the overdue draft and the one without a due time. The fixture's own draft is
  // an hour ahead and is scheduled instead.
  EXPECT_EQ(callsTo(kPublish), 2u);
  EXPECT_EQ(driveOf(id)->state, "draft");
  EXPECT_EQ(publishing->publishTasks.count(id), 1u);
  for (const auto& skipped : {held, source, target}) EXPECT_EQ(driveOf(skipped)->state, "draft");
  clock.advanceSeconds(3600);
  ASSERT_TRUE(until([&] { return driveOf(id)->state == "published"; }));
  EXPECT_EQ(callsTo(kPublish), 3u);
}

TEST_F(DocumentPublishTest, AtQuitEveryUnheldDraftIsPublishedOneAfterAnother) {
  const std::string held = folderID(4), other = folderID(5);
  addDraft(held, std::nullopt, true);
  EXPECT_TRUE(publishing->hasPendingDraftPublishes());
  // At quit the due time is ignored: this draft has two hours left and is published all the same.
  addDraft(other, now.addingSeconds(7200));
  signIn();
  FakeReply slow = FakeReply::json(200, R"({"published":1,"held":0,"fileIds":[]})");
  // The delay keeps each answer open for a while, so the states read after the await show that it
  // lasts until the answers are applied.
  slow.delayMs = 50;
  standing[kPublish] = slow;
  platform::testing::awaitTask(publishing->resumeDraftBackendMutations());
  EXPECT_EQ(callsTo(kPublish), 2u);
  EXPECT_EQ(driveOf(id)->state, "published");
  EXPECT_EQ(driveOf(other)->state, "published");
  EXPECT_EQ(driveOf(held)->state, "draft");
  EXPECT_FALSE(publishing->hasPendingDraftPublishes());
}

TEST_F(DocumentPublishTest, ADraftIsPublishedAtItsDueTimeAfterARelaunch) {
  signIn();
  // The first run is gone before the due time; the next launch finds only meta.json.
  publishing.reset();
  // The recorder goes after the publishing, which refers to its parts. The library, the session
  // and the clock stay, so the sign-in survives the relaunch.
  recorder.reset();
  clock.advanceSeconds(1800);
  recorder = std::make_unique<RecorderViewModel>(testing::recorderLibrary(*store), holds, session, client,
                                                 [] { return std::vector<CalendarEvent>(); }, environment);
  surroundings.counterpartyCanonicalizer = [](const std::string&) { return std::optional<std::string>(); };
  // The dependencies are taken from `surroundings` at this point, so the canonicalizer has to be
  // replaced before this line.
  publishing = std::make_unique<RecorderPublishing>(testing::publishingOver(*store, *recorder, surroundings, steps));
  platform::testing::awaitTask(publishing->resumeDraftPublishes());
  // 1800 s passed before the relaunch, so this reaches 3599 of the draft's 3600 s. The remaining
  // wait is counted from the stored due time, not from the launch.
  clock.advanceSeconds(1799);
  settle();
  EXPECT_EQ(callsTo(kPublish), 0u);
  clock.advanceSeconds(1);
  ASSERT_TRUE(until([&] { return callsTo(kPublish) == 1; }));
  ASSERT_TRUE(until([&] { return driveOf(id)->state == "published"; }));
}


TEST_F(DocumentPublishTest, TheLaunchScansLeaveAnUndecodableJournalAndFinishedDocumentsAlone) {
  signIn();
  const std::string journal = folderID(4), published = folderID(5), failed = folderID(6);
  addRecording(journal);
  const auto journalFile = recordingFileURL(journal, recording_files::kPostMergeJournal);
  writeText(journalFile, "{\"sourceID\": 7");
  // Both finished records carry a due time in the past, so it is their state and not their time
  // that keeps them from being published.
  addRecording(published, [&](RecordingMeta& meta) {
    meta.drivePublish = DrivePublishState{"published", now.addingSeconds(-60), false, std::string("https://d"), std::nullopt};
  });
  addRecording(failed, [&](RecordingMeta& meta) {
    meta.drivePublish = DrivePublishState{"failed", now.addingSeconds(-60), false, std::string("https://d"), std::nullopt};
  });
  platform::testing::awaitTask(publishing->resumePostMergeCommits());
  platform::testing::awaitTask(publishing->resumeContinuationPlansAtLaunch());
  platform::testing::awaitTask(publishing->resumeDraftPublishes());
  settle();
  EXPECT_TRUE(std::filesystem::exists(journalFile));
  std::ifstream in(journalFile);
  // The bytes are compared, not just the presence of the file, so a scan that rewrote the broken
  // journal would be noticed too.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "{\"sourceID\": 7");
  EXPECT_EQ(callsTo(kPublish), 0u);
  EXPECT_EQ(publishing->publishTasks.count(id), 1u) << "the future draft is scheduled";
  EXPECT_EQ(publishing->publishTasks.count(published) + publishing->publishTasks.count(failed), 0u);
}

}  // namespace
}  // namespace ostrel
