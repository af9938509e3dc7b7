/*
 * Follows a document from its recording to the backend: a request is built from meta.json, the
 * summary and the transcript, posted up to four times, and its result is written back to
 * meta.json. `storeToDrive` makes the attempts and returns how they ended, while
 * `startDriveStoreTask` wraps it for an open document run, records the outcome and lets the
 * publish follow. The waits between attempts run on the manual clock, so a test has to see that
 * the store is sleeping before it moves time on. The remaining tests cover the decision after a
 * summary, the retry by the user and the name of the counterparty.
 */
#include <gtest/gtest.h>

#include "platform/json/json_dates.h"
#include "session/recorder/recorder_continuation.h"
#include "session/recorder/recorder_document_runs.h"
#include "session/recorder/recorder_publishing_marks.h"
#include "session/tests/publishing_test_support.h"

namespace ostrel {
namespace {

using testing::FakeReply;
using testing::PublishingTest;
using platform::json::Json;

// Each test begins signed out with one recording that has no drive state, transcript or summary
// file. Its end in 2025 lies far behind the test clock, so a draft that gets the default due time
// is published at once.
class DocumentStoreTest : public PublishingTest {
 protected:
  void SetUp() override {
    PublishingTest::SetUp();
    // 2025-06-02 10:00:00 UTC, an hour long.
    addRecording(id, [](RecordingMeta& meta) {
      meta.title = "週次定例";
      meta.createdAt = platform::Date::fromUnixSeconds(1748858400);
      meta.duration = 3600;
      meta.meetMeetingCode = "abc-defg-hij";
    });
  }

  // Counts the retry lines in the log since it was last cleared, one for each failed attempt that
  // is followed by a wait. A store that gives up after four attempts leaves three.
  std::size_t retryLines() const {
    std::size_t n = 0;
    for (const auto& message : logs->messages()) n += message.find("failed, retrying") != std::string::npos;
    return n;
  }

  // Starts the store of the fixture's recording with an open run, and returns its task.
  platform::TaskHandle startStore() {
    // The token ties the store to the run opened here, which the store closes when it records its
    // outcome.
    token = publishing->beginDocumentRun(id, Trigger::stop);
    auto request = publishing->makeDriveStoreRequest(id, summary());
    EXPECT_TRUE(request);
    return publishing->startDriveStoreTask(id, *request, token);
  }

  // Moves the clock on by `seconds`, in two steps that show the wait is no shorter.
  void waitOut(double seconds, std::size_t callsBefore) {
    // The timer must be set before time moves, or the step would pass before the wait begins. For
    // 2 s the clock goes 1.99 s, where no new call may appear, and then the last 0.01 s, which
    // must bring exactly one.
    ASSERT_TRUE(until([&] { return sleeping(); }));
    clock.advanceSeconds(seconds - 0.01);
    settle();
    EXPECT_EQ(callsTo(kStore), callsBefore) << "the wait was shorter than " << seconds << " s";
    clock.advanceSeconds(0.01);
    ASSERT_TRUE(until([&] { return callsTo(kStore) == callsBefore + 1; }));
  }

  const std::string id = folderID(7);
  std::uint64_t token = 0;
};

TEST_F(DocumentStoreTest, TheRequestCarriesTheRecordingTheSummaryAndTheTranscript) {
  // One segment for each channel, and a speaker's name on one of them. The request has no "mixed"
  // channel and sends that segment as "mic", and `who` appears only where a name is set.
  writeTranscript(id, {segment(0.5, "おはよう", TranscriptChannel::mic),
                       segment(2.25, "どうも", TranscriptChannel::speaker, std::string("佐藤")),
                       segment(4, "混合", TranscriptChannel::mixed)});
  auto request = publishing->makeDriveStoreRequest(id, summary());
  ASSERT_TRUE(request);
  // The due time is the start plus the duration plus five minutes: 10:00 + 3600 s + 300 s = 11:05.
  EXPECT_EQ(request->toJson(), Json::parse(R"({"recordingId":")" + id + R"(","title":"週次定例",
      "createdAt":"2025-06-02T10:00:00Z","publishAfter":"2025-06-02T11:05:00Z","style":"general",
      "meetMeetingCode":"abc-defg-hij","summary":{"markdown":"# 要約","title":"要約","style":"general","counterparty":null},
      "transcript":[{"t":0.5,"speaker":"mic","text":"おはよう"},{"t":2.25,"speaker":"speaker","text":"どうも","who":"佐藤"},
                    {"t":4,"speaker":"mic","text":"混合"}]})"));

  // For a recording marked as eager, the request carries the present time as its due time instead
  // of the default.
  recorder->marks().editEagerPublishIDs([&](auto& ids) { ids.insert(id); });
  EXPECT_EQ(publishing->makeDriveStoreRequest(id, summary())->publishAfter, platform::json::iso8601(clock.date()));

  // A broken transcript does not stop the store; the request just goes out with an empty one. A
  // summary with an empty or absent style and an unknown recording, checked below, give no request
  // at all.
  writeText(recordingFileURL(id, recording_files::kTranscript), "not json");
  EXPECT_TRUE(publishing->makeDriveStoreRequest(id, summary())->transcript.empty());
  EXPECT_FALSE(publishing->makeDriveStoreRequest(id, summary(std::string(""))));
  EXPECT_FALSE(publishing->makeDriveStoreRequest(id, summary(std::nullopt)));
  EXPECT_FALSE(publishing->makeDriveStoreRequest(folderID(99), summary()));
}

TEST_F(DocumentStoreTest, TheDefaultDueTimeAddsOnlyAUsableDuration) {
  const platform::Date created = platform::Date::fromUnixSeconds(1748858400);
  // A negative duration counts as zero: the due time is the start plus 300 s, not a moment before
  // it.
  for (double duration : {-5.0, -0.5}) {
    writeMeta(id, [&](RecordingMeta& meta) {
      meta.createdAt = created;
      meta.duration = duration;
    });
    EXPECT_EQ(publishing->defaultPublishAfter(id), created.addingSeconds(300)) << duration;
  }
  // Without a record there is no start to count from, and the present time is used.
  EXPECT_EQ(publishing->defaultPublishAfter(folderID(99)), clock.date());
}

TEST_F(DocumentStoreTest, TwoServerErrorsThenSuccessWaitOneAndTwoSeconds) {
  signIn();
  // Only two replies are queued, so the third attempt falls through to the default answer, a draft
  // without a due time.
  queue(kStore, {FakeReply::json(503, "{}"), FakeReply::json(503, "{}")});
  // The publish run that follows the store at once is held unanswered, so that what the store
  // left is read before the publish could move it on.
  FakeReply held;
  held.hang = true;
  standing[kPublish] = held;
  auto task = startStore();
  ASSERT_TRUE(until([&] { return callsTo(kStore) == 1; }));
  // The second argument is the number of calls made so far: one before the 1 s wait, two before
  // the 2 s wait.
  waitOut(1, 1);
  waitOut(2, 2);
  ASSERT_TRUE(until([&] { return task.isDone(); }));
  EXPECT_EQ(callsTo(kStore), 3u);
  EXPECT_EQ(retryLines(), 2u);
  EXPECT_TRUE(logs->contains("store attempt 1/4 failed, retrying: server"));
  EXPECT_TRUE(logs->contains("store attempt 2/4 failed, retrying: server"));
  ASSERT_EQ(steps.outcomes.size(), 1u);
  EXPECT_EQ(steps.outcomes[0].outcome, Outcome::stored);
  EXPECT_EQ(steps.outcomes[0].driveState, "draft");
  const auto drive = driveOf(id);
  ASSERT_TRUE(drive);
  EXPECT_EQ(drive->state, "draft");
  EXPECT_EQ(drive->documentURL, "https://docs.example/d");
  // The account that stored the document is written with it. A later publish compares it with the
  // account signed in.
  EXPECT_EQ(readRecordingMeta(id)->driveStoredAccount, "T@example.com");
  EXPECT_FALSE(readRecordingMeta(id)->pendingDocumentOutcome);
  EXPECT_TRUE(publishing->driveTasks.empty());
  // No publishAfter from the backend, and the default time has long passed: published now.
  ASSERT_TRUE(until([&] { return callsTo(kPublish) == 1; }));
}

// Four attempts are made in all, with three waits between them. Even a 403 is retried here; only
// the 401, tested separately, ends the attempts early.
TEST_F(DocumentStoreTest, FailuresOfEveryKindAreRetriedFourTimesAndKeepTheDocumentState) {
  signIn();
  struct Case {
    const char* name;
    FakeReply reply;
    const char* kind;
    std::optional<int> status;
  };
  FakeReply reset;
  reset.reset = true;
  FakeReply redirect = FakeReply::json(302, "{}");
  redirect.headers = {{"Location", "http://127.0.0.1:1/elsewhere"}};
  const std::vector<Case> cases = {
      {"server", FakeReply::json(503, "{}"), "server", std::nullopt},
      {"redirect", redirect, "badResponse", 302},
      {"reply without fields", FakeReply::json(200, R"({"state":"draft"})"), "decode", std::nullopt},
      {"connection reset", reset, "network", std::nullopt},
      {"forbidden", FakeReply::json(403, "{}"), "forbidden", 403},
  };
  // The second recording already has a draft from an earlier store: it stays a draft.
  const platform::Date due = now.addingSeconds(600);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeMeta(id, [&](RecordingMeta& meta) {
      meta.drivePublish = DrivePublishState{"draft", due, false, std::string("https://d"), std::nullopt};
    });
    // The summary file is written only so that its survival can be checked at the end of the case.
    writeSummary(id);
    backend.clearRequests();
    steps.outcomes.clear();
    // `retryLines()` counts the whole log, so lines from the case before would let the loop below
    // run ahead of the store.
    logs->clear();
    standing[kStore] = c.reply;
    auto task = startStore();
    for (std::size_t call = 1; call <= 3; ++call) {
      // The line count shows that this attempt has failed, and the sleep that its timer is set.
      // Both are needed before the step of 1, 2 or 4 s, which the shift gives for calls 1 to 3.
      ASSERT_TRUE(until([&] { return retryLines() == call && sleeping(); }));
      clock.advanceSeconds(double(1 << (call - 1)));
    }
    ASSERT_TRUE(until([&] { return task.isDone(); }));
    // A closed connection may be sent once more by the network stack itself.
    if (c.reply.reset) EXPECT_GE(callsTo(kStore), 4u);
    else EXPECT_EQ(callsTo(kStore), 4u);
    EXPECT_EQ(retryLines(), 3u);
    const std::string giveUp = "store failed (gave up after 4 attempts): id=" + id + " error=";
    const auto messages = logs->messages();
    EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                            [&](const std::string& m) { return m.rfind(giveUp, 0) == 0; }),
              1);
    ASSERT_EQ(steps.outcomes.size(), 1u);
    EXPECT_EQ(steps.outcomes[0].reason, Reason::storeFailed);
    EXPECT_EQ(steps.outcomes[0].failureKind, c.kind);
    EXPECT_EQ(steps.outcomes[0].httpStatus, c.status);
    EXPECT_EQ(steps.outcomes[0].attempts, 4);
    // A failed store changes only the failure kind of an existing draft. State, due time and URL
    // stay, since the earlier document still exists.
    EXPECT_EQ(driveOf(id), (DrivePublishState{"draft", due, false, std::string("https://d"), std::string(c.kind)}));
    EXPECT_TRUE(std::filesystem::exists(recordingFileURL(id, recording_files::kSummary)));
  }
  standing.erase(kStore);

  // Without an earlier record the give-up leaves a "failed" one.
  const std::string other = folderID(8);
  addRecording(other);
  standing[kStore] = FakeReply::json(500, "{}");
  auto request = publishing->makeDriveStoreRequest(other, summary());
  auto attempt = std::make_shared<std::optional<DriveStoreAttempt>>();
  // The store is spawned and not awaited, because its waits end only when the test itself advances
  // the clock below. The result goes into a shared value that the coroutine holds as well.
  auto task = platform::spawn(nullptr, [&, request, attempt](platform::CancellationToken) -> QCoro::Task<void> {
    auto storing = publishing->storeToDrive(*request);
    *attempt = co_await storing;
  });
  // No wait follows the fourth attempt, so three steps, 7 s in all, bring the store to its end.
  for (int wait : {1, 2, 4}) {
    ASSERT_TRUE(until([&] { return sleeping(); }));
    clock.advanceSeconds(wait);
  }
  ASSERT_TRUE(until([&] { return task.isDone(); }));
  EXPECT_EQ(**attempt, DriveStoreAttempt::failed("server", std::nullopt, 4));
  // This is the "failed" state that a later publish skips, as there is no document to publish.
  EXPECT_EQ(driveOf(other), (DrivePublishState{"failed", std::nullopt, false, std::nullopt, std::string("server")}));
}

TEST_F(DocumentStoreTest, Unauthorized401OnTheThirdAttemptSignsOutAtOnce) {
  signIn();
  // The record is read before the store so that it can be shown to be untouched: a 401 writes no
  // failure kind and no account.
  const RecordingMeta before = *readRecordingMeta(id);
  queue(kStore, {FakeReply::json(500, "{}"), FakeReply::json(500, "{}"), FakeReply::json(401, "{}")});
  auto task = startStore();
  for (int wait : {1, 2}) {
    ASSERT_TRUE(until([&] { return sleeping(); }));
    clock.advanceSeconds(wait);
  }
  ASSERT_TRUE(until([&] { return task.isDone(); }));
  // The fourth attempt is not made, since it would carry the same refused token.
  EXPECT_EQ(callsTo(kStore), 3u);
  EXPECT_FALSE(session.state().isSignedIn());
  EXPECT_TRUE(session.sessionExpired());
  EXPECT_TRUE(logs->contains("store unauthorized (401) → sign out: id=" + id));
  ASSERT_EQ(steps.outcomes.size(), 1u);
  EXPECT_EQ(steps.outcomes[0].reason, Reason::storeUnauthorized);
  EXPECT_EQ(steps.outcomes[0].httpStatus, 401);
  RecordingMeta after = *readRecordingMeta(id);
  EXPECT_EQ(after.drivePublish, before.drivePublish);
  EXPECT_EQ(after.driveStoredAccount, before.driveStoredAccount);
}

TEST_F(DocumentStoreTest, CancellingDuringTheSecondWaitEndsWithoutAnotherCall) {
  signIn();
  standing[kStore] = FakeReply::json(503, "{}");
  auto task = startStore();
  ASSERT_TRUE(until([&] { return sleeping(); }));
  clock.advanceSeconds(1);
  // Waiting for both the second call and a new sleep makes sure that the cancellation hits the 2 s
  // wait and not the request before it.
  ASSERT_TRUE(until([&] { return callsTo(kStore) == 2 && sleeping(); }));
  clock.advanceSeconds(1);  // halfway through the 2 s wait
  task.cancel();
  ASSERT_TRUE(until([&] { return task.isDone(); }));
  // The cancelled wait had 1 s left. Ten seconds are more than enough to bring out a third call if
  // the timer were still alive.
  clock.advanceSeconds(10);
  settle();
  EXPECT_EQ(callsTo(kStore), 2u);
  EXPECT_TRUE(logs->contains("store cancelled: id=" + id));
  ASSERT_EQ(steps.outcomes.size(), 1u);
  EXPECT_EQ(steps.outcomes[0].reason, Reason::storeCancelled);
  // Cancelling is no failure of the document, so no "failed" record is left that would block a
  // publish later.
  EXPECT_FALSE(driveOf(id));
}

TEST_F(DocumentStoreTest, AResultDecidesThePublishAndARenameWhileStoringIsPassedOn) {
  signIn();
  // Published at once: nothing is scheduled. The user renamed the recording meanwhile.
  queue(kStore, {FakeReply::json(200, R"({"docUrl":"https://d","fileId":"f","state":"published"})")});
  auto renaming = startStore();
  // The request was built inside `startStore()` with the old title and the event loop has not run
  // since, so the rename falls between sending and the answer.
  store->edits().renameRecording(id, "改名");
  ASSERT_TRUE(until([&] { return renaming.isDone(); }));
  EXPECT_TRUE(publishing->publishTasks.empty());
  EXPECT_EQ(steps.renamed, std::vector<std::string>({id}));
  // The remembered title is the one the document was stored under. Its difference from the present
  // title is what calls for the rename on the drive.
  EXPECT_EQ(recorder->storedWork().documentTitle(id), "週次定例");

  // A draft with its own due time is scheduled for it; an eager one is published now.
  queue(kStore, {FakeReply::json(200, R"({"docUrl":"https://d","fileId":"f","state":"draft",
                                         "publishAfter":"2030-01-01T00:00:00Z"})")});
  auto drafting = startStore();
  ASSERT_TRUE(until([&] { return drafting.isDone(); }));
  ASSERT_EQ(publishing->publishTasks.count(id), 1u);
  EXPECT_EQ(driveOf(id)->publishAfter, platform::json::parseIso8601("2030-01-01T00:00:00Z"));
  EXPECT_EQ(callsTo(kPublish), 0u);
  // A draft without a due time of its own waits for the default one.
  publishing->cancelPublishTask(id);
  // Starting now and lasting 60 s, the recording is due after 60 + 300 = 360 s. The clock steps
  // below stop at 359 s and then reach it.
  ASSERT_TRUE(updateRecordingMeta(id, [&](RecordingMeta& meta) {
    meta.createdAt = clock.date();
    meta.duration = 60;
  }));
  auto defaulted = startStore();
  ASSERT_TRUE(until([&] { return defaulted.isDone(); }));
  ASSERT_EQ(publishing->publishTasks.count(id), 1u);
  clock.advanceSeconds(359);
  settle();
  EXPECT_EQ(callsTo(kPublish), 0u);
  clock.advanceSeconds(1);
  ASSERT_TRUE(until([&] { return callsTo(kPublish) == 1; }));
  ASSERT_TRUE(until([&] { return driveOf(id)->state == "published"; }));

  recorder->marks().editEagerPublishIDs([&](auto& ids) { ids.insert(id); });
  // Without the eager mark this store would be scheduled again, for the recording's default time.
  // The clock is not moved, so the second publish call shows that it went out at once.
  auto eager = startStore();
  ASSERT_TRUE(until([&] { return callsTo(kPublish) == 2; }));
  ASSERT_TRUE(until([&] { return driveOf(id)->state == "published"; }));
}

TEST_F(DocumentStoreTest, WhatHappensAfterASummaryDependsOnSuppressionSignInAndTheRequest) {
  // Suppressed: no store, the run ends as held for the plan's source.
  recorder->continuation().editContinuationPlans([&](auto& plans) { plans["SRC"] = id; });
  // The recording is the target of a plan while it is suppressed, which is why the outcome can
  // name the source "SRC" as the one holding it.
  publishing->suppressBackend(id);
  publishing->beginDocumentRun(id, Trigger::stop);
  publishing->storeAndPublishAfterSummary(id, summary());
  ASSERT_EQ(steps.outcomes.size(), 1u);
  EXPECT_EQ(steps.outcomes[0].reason, Reason::heldForContinuation);
  EXPECT_EQ(steps.outcomes[0].heldByRecordingId, "SRC");
  EXPECT_TRUE(logs->contains("drive store suppressed: id=" + id));
  publishing->liftBackendSuppression(id);

  // Signed out: a readable post-merge journal goes, the run ends as not signed in.
  ASSERT_TRUE(writePostMergeJournal(PostMergeJournal{"S", true, std::nullopt}, id));
  publishing->beginDocumentRun(id, Trigger::publish);
  publishing->storeAndPublishAfterSummary(id, summary());
  EXPECT_FALSE(std::filesystem::exists(recordingFileURL(id, recording_files::kPostMergeJournal)));
  ASSERT_EQ(steps.outcomes.size(), 2u);
  EXPECT_EQ(steps.outcomes[1].reason, Reason::notSignedIn);
  EXPECT_EQ(steps.outcomes[1].stage, Stage::publish);

  // Signed in with a summary without style: no request; an unreadable journal stays.
  signIn();
  writeText(recordingFileURL(id, recording_files::kPostMergeJournal), "{");
  // A run is opened before each call, because every branch has to close it with one outcome, even
  // where nothing is sent.
  publishing->beginDocumentRun(id, Trigger::stop);
  publishing->storeAndPublishAfterSummary(id, summary(std::string("")));
  EXPECT_TRUE(std::filesystem::exists(recordingFileURL(id, recording_files::kPostMergeJournal)));
  ASSERT_EQ(steps.outcomes.size(), 3u);
  EXPECT_EQ(steps.outcomes[2].reason, Reason::storeRequestUnavailable);
  EXPECT_EQ(steps.outcomes[2].stage, Stage::store);
  // The pending mark in meta.json must go when the run ends without a store too, or the run would
  // still look open on disk.
  EXPECT_FALSE(readRecordingMeta(id)->pendingDocumentOutcome);
  EXPECT_EQ(callsTo(kStore), 0u);

  // A request: the store runs and closes the run it was given.
  publishing->beginDocumentRun(id, Trigger::stop);
  publishing->storeAndPublishAfterSummary(id, summary());
  // A publish run may follow the store at once: wait for at least the store's outcome.
  ASSERT_TRUE(until([&] { return steps.outcomes.size() >= 4; }));
  EXPECT_EQ(steps.outcomes[3].outcome, Outcome::stored);
  EXPECT_TRUE(recorder->documentRuns().openRuns().empty());
}

TEST_F(DocumentStoreTest, TheUserRetryNeedsASignInAndASummary) {
  // Waiting without touching the clock works because the default answer succeeds on the first
  // attempt, so the store does not sleep.
  auto retry = [&] { platform::testing::awaitTask(publishing->retryDriveStore(id)); };
  writeSummary(id);
  retry();
  EXPECT_EQ(callsTo(kStore), 0u);
  signIn();
  // Signed in but without a summary file there is nothing to build a request from, so this retry
  // makes no call either.
  std::filesystem::remove(recordingFileURL(id, recording_files::kSummary));
  retry();
  EXPECT_EQ(callsTo(kStore), 0u);
  writeSummary(id);
  retry();
  EXPECT_EQ(callsTo(kStore), 1u);
  EXPECT_TRUE(logs->contains("store retry requested: id=" + id));
  EXPECT_EQ(driveOf(id)->state, "draft");
}

TEST_F(DocumentStoreTest, TheCounterpartyOfASummaryIsCanonicalThenNormalised) {
  // The lookup uses the name as the summary gives it, here in full-width letters. A name without
  // an entry keeps its own text, with outer spaces trimmed and inner runs reduced to one.
  canonical["ＡＢＣ"] = "ABC商事";
  EXPECT_EQ(publishing->counterpartyFromSummary(CounterpartyDecision::named("ＡＢＣ")).name, "ABC商事");
  EXPECT_EQ(publishing->counterpartyFromSummary(CounterpartyDecision::named("  山田   工業 ")).name, "山田 工業");
  // An absent counterparty still gives a dated record with the source "llm", so that "none found"
  // can be told from "not looked at yet".
  const CounterpartyMeta absent = publishing->counterpartyFromSummary(CounterpartyDecision::absent());
  EXPECT_FALSE(absent.name);
  EXPECT_EQ(absent.source, "llm");
  EXPECT_FALSE(absent.confidence);
  EXPECT_EQ(absent.updatedAt, clock.date());
}

}  // namespace
}  // namespace ostrel
