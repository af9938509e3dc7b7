/*
 * Checks how publishing holds back a recording that another one is planned to continue, how it
 * releases it, and how the plan between the two is stored, confirmed, followed and reported. The
 * hold and release tests set replies on a fake backend first, then compare the requests sent, the
 * run outcomes reported and the Drive state read back from meta.json. The plan tests mostly
 * compare the recorder's memory with the source's meta.json, since a plan lives in both. Redirects
 * left by merges then lead from an old ID to the recording that took its place.
 */
#include <gtest/gtest.h>

#include "library/model/recording_meta.h"
#include "platform/json/json_dates.h"
#include "session/recorder/recorder_continuation.h"
#include "session/recorder/recorder_document_runs.h"
#include "session/recorder/recorder_publishing_marks.h"
#include "session/recorder/recorder_telemetry.h"
#include "session/recorder/recording_run.h"
#include "session/tests/publishing_test_support.h"

namespace ostrel {
namespace {

using testing::FakeReply;
using testing::PublishingTest;

// The target starts as an unheld draft with a document address, and the source is planned to
// continue it.
class ContinuationHoldTest : public PublishingTest {
 protected:
  void SetUp() override {
    PublishingTest::SetUp();
    addRecording(target, [](RecordingMeta& meta) {
      meta.drivePublish = DrivePublishState{"draft", std::nullopt, false, std::string("https://d"), std::nullopt};
    });
    // Plans map a source to its target. The hold looks this one up backwards, from the target, to
    // name the source in the outcome it reports.
    recorder->continuation().editContinuationPlans([&](auto& plans) { plans[source] = target; });
  }

  // Waits for the coroutine to end, so a test can check its results right after the call.
  void hold() { platform::testing::awaitTask(publishing->holdForContinuation(target)); }
  void release() { platform::testing::awaitTask(publishing->releaseHeldRecording(target)); }

  const std::string target = folderID(1), source = folderID(2);
};

TEST_F(ContinuationHoldTest, AHoldClosesTheRunCancelsTheWorkAndPostponesThePublishSixHours) {
  signIn();
  publishing->schedulePublish(target, now.addingSeconds(600));
  // A copy of the handle is taken first, because the hold empties publishTasks and the
  // cancellation could not be seen through the map afterwards.
  const platform::TaskHandle scheduled = publishing->publishTasks.at(target);
  FakeReply slow = FakeReply::json(200, R"({"docUrl":"https://d","fileId":"f","state":"draft"})");
  // The 2 s delay keeps the store request under way when the hold arrives, so there is a running
  // task to cancel.
  slow.delayMs = 2000;
  standing[kStore] = slow;
  auto request = publishing->makeDriveStoreRequest(target, summary());
  const platform::TaskHandle storing = publishing->startDriveStoreTask(target, *request, std::nullopt);
  // The hold reports an outcome only if a run is open.
  publishing->beginDocumentRun(target, Trigger::stop);

  hold();
  EXPECT_TRUE(scheduled.isCancelled());
  EXPECT_TRUE(storing.isCancelled());
  EXPECT_TRUE(publishing->publishTasks.empty() && publishing->driveTasks.empty());
  EXPECT_TRUE(publishing->driveTaskGeneration.empty());
  EXPECT_EQ(steps.cancelledSummaries, std::vector<std::string>({target}));
  EXPECT_EQ(recorder->marks().backendSuppressedIDs().count(target), 1u);
  ASSERT_EQ(steps.outcomes.size(), 1u);
  EXPECT_EQ(steps.outcomes[0].reason, Reason::heldForContinuation);
  EXPECT_EQ(steps.outcomes[0].heldByRecordingId, source);
  // The run was ended from outside and did not fail at a step, so it names no stage, and meta.json
  // keeps no pending outcome for it.
  EXPECT_FALSE(steps.outcomes[0].stage);
  EXPECT_FALSE(readRecordingMeta(target)->pendingDocumentOutcome);
  // 21600 s are six hours, counted from the clock at the hold and not from the 600 s of the
  // scheduled publish. The backend and the local record have to carry the same time.
  const platform::Date heldUntil = clock.date().addingSeconds(21600);
  ASSERT_EQ(callsTo(kPublish), 1u);
  EXPECT_EQ(bodyOf(kPublish, 0)["at"], platform::json::iso8601(heldUntil));
  EXPECT_EQ(driveOf(target), (DrivePublishState{"draft", heldUntil, true, std::string("https://d"), std::nullopt}));
  // Cancelling only asks the task to stop. Waiting for its end keeps it from outliving the
  // fixture.
  ASSERT_TRUE(until([&] { return storing.isDone(); }));
}

TEST_F(ContinuationHoldTest, AFailedBackendHoldIsStillHeldLocallyAndAFailedStoreStaysFailed) {
  signIn();
  writeMeta(target, [](RecordingMeta& meta) {
    meta.drivePublish = DrivePublishState{"failed", std::nullopt, false, std::nullopt, std::string("server")};
  });
  // The backend refuses, yet the time and the held flag are still written locally. The state
  // failed and the earlier error stay, so the hold does not hide that the store had failed.
  standing[kPublish] = FakeReply::json(500, "{}");
  hold();
  EXPECT_TRUE(logs->contains("hold failed: id=" + target + " error=server"));
  EXPECT_EQ(driveOf(target), (DrivePublishState{"failed", clock.date().addingSeconds(21600), true, std::nullopt,
                                                std::string("server")}));
  // No run was open, so there was none to close and report.
  EXPECT_TRUE(steps.outcomes.empty());

  // A 401 also ends the session, which the 500 above did not.
  standing[kPublish] = FakeReply::json(401, "{}");
  hold();
  EXPECT_TRUE(logs->contains("hold unauthorized (401) → sign out: id=" + target));
  EXPECT_FALSE(session.state().isSignedIn());
}

TEST_F(ContinuationHoldTest, SignedOutAHoldLeavesTheRecordButStillStopsTheLocalPublish) {
  const auto before = driveOf(target);
  publishing->schedulePublish(target, now.addingSeconds(600));
  hold();
  EXPECT_TRUE(publishing->publishTasks.empty());
  // Without a session the postponed time never reaches the backend, so the record is not marked as
  // held either. The local task and the suppression do not depend on the session.
  EXPECT_EQ(driveOf(target), before);
  EXPECT_EQ(callsTo(kPublish), 0u);
  EXPECT_EQ(recorder->marks().backendSuppressedIDs().count(target), 1u);
}

TEST_F(ContinuationHoldTest, AReleaseRearmsThePublishOrPublishesWhenItsTimeHasPassed) {
  signIn();
  writeSummary(target);
  // Ends in the future: the backend is told the normal time and the local publish rearmed.
  writeMeta(target, [&](RecordingMeta& meta) {
    meta.createdAt = now;
    meta.duration = 600;
    meta.drivePublish = DrivePublishState{"draft", now.addingSeconds(21600), true, std::string("https://d"), std::nullopt};
  });
  // Puts in place by hand what a hold would have left, so the release has a suppression to lift.
  publishing->suppressBackend(target);
  release();
  // The recording ends 600 s after createdAt and is due 300 s later: 600 + 300 = 900. The 21600 s
  // set by the hold no longer count.
  const platform::Date due = now.addingSeconds(900);
  EXPECT_EQ(recorder->marks().backendSuppressedIDs().count(target), 0u);
  ASSERT_GE(callsTo(kPublish), 1u);
  EXPECT_EQ(bodyOf(kPublish, 0)["at"], platform::json::iso8601(due));
  EXPECT_EQ(publishing->publishTasks.count(target), 1u);
  // Then the summary is stored again as the document, under a run of its own.
  EXPECT_EQ(callsTo(kStore), 1u);
  ASSERT_EQ(steps.outcomes.size(), 1u);
  EXPECT_EQ(steps.outcomes[0].trigger, Trigger::holdReleased);
  EXPECT_EQ(steps.outcomes[0].outcome, Outcome::stored);
  EXPECT_FALSE(driveOf(target)->held);

  // Ended long ago: published at once, nothing rearmed.
  publishing->cancelPublishTask(target);
  // The requests and the rearmed task of the first release are dropped, so the checks below see
  // only the second one.
  backend.clearRequests();
  // createdAt and duration are not set this time, which leaves the helper's own values and an end
  // in the past.
  writeMeta(target, [&](RecordingMeta& meta) {
    meta.drivePublish = DrivePublishState{"draft", now.addingSeconds(21600), true, std::string("https://d"), std::nullopt};
  });
  standing[kStore] = FakeReply::json(200, R"({"docUrl":"https://d","fileId":"f","state":"published"})");
  release();
  ASSERT_GE(callsTo(kPublish), 1u);
  // A body without a time asks for publishing now, unlike the one above that carried the due time.
  EXPECT_FALSE(bodyOf(kPublish, 0).contains("at"));
  EXPECT_TRUE(publishing->publishTasks.empty());
  EXPECT_EQ(driveOf(target)->state, "published");
}

TEST_F(ContinuationHoldTest, AReleaseEndsItsRunWithTheMatchingReason) {
  // A failed store only loses its hold.
  signIn();
  // No document came out of the failed store, so there is nothing to publish: the release clears
  // the flag and sends no publish request.
  writeMeta(target, [](RecordingMeta& meta) {
    meta.drivePublish = DrivePublishState{"failed", std::nullopt, true, std::nullopt, std::string("server")};
  });
  release();
  EXPECT_EQ(driveOf(target), (DrivePublishState{"failed", std::nullopt, false, std::nullopt, std::string("server")}));
  EXPECT_EQ(callsTo(kPublish), 0u);
  // A release opens its own run and has to end it with a reason even when it stops early.
  ASSERT_EQ(steps.outcomes.size(), 1u);
  EXPECT_EQ(steps.outcomes[0].reason, Reason::summaryMissing);  // no summary.json
  EXPECT_EQ(callsTo(kStore), 0u);

  // The summary now exists, so the release gets past the first check, but no store request can be
  // made from it.
  writeSummary(target, summary(std::string("")));
  release();
  ASSERT_EQ(steps.outcomes.size(), 2u);
  EXPECT_EQ(steps.outcomes[1].reason, Reason::storeRequestUnavailable);

  // With a usable summary and no session, the run gets as far as the store and ends there, which
  // is why this outcome names a stage.
  session.signOut();
  writeSummary(target);
  release();
  ASSERT_EQ(steps.outcomes.size(), 3u);
  EXPECT_EQ(steps.outcomes[2].reason, Reason::notSignedIn);
  EXPECT_EQ(steps.outcomes[2].stage, Stage::store);
  // None of the three early endings may leave its run open, or the target would still seem to be
  // in work.
  EXPECT_TRUE(recorder->documentRuns().openRuns().empty());
  EXPECT_FALSE(readRecordingMeta(target)->pendingDocumentOutcome);
}

TEST_F(ContinuationHoldTest, ARunReplacedDuringTheReleaseIsLeftToItsOwner) {
  signIn();
  writeSummary(target);
  FakeReply slow = FakeReply::json(200, R"({"docUrl":"https://d","fileId":"f","state":"published"})");
  // The 200 ms leave time to replace the run while the release waits for the reply.
  slow.delayMs = 200;
  standing[kStore] = slow;
  bool done = false;
  auto task = platform::spawn(nullptr, [&](platform::CancellationToken) -> QCoro::Task<void> {
    auto releasing = publishing->releaseHeldRecording(target);
    co_await releasing;
    done = true;
  });
  // Once the request is out, the release is suspended on its reply, so the swap below falls inside
  // that wait.
  ASSERT_TRUE(until([&] { return callsTo(kStore) == 1; }));
  // Closing the run this way reports nothing, and the next one gets a token of its own. When the
  // release resumes it has to notice that its run is gone; otherwise it would end the manual run
  // and report the store under it.
  recorder->documentRuns().closeDocumentRun(target);
  const std::uint64_t newer = publishing->beginDocumentRun(target, Trigger::manual);
  ASSERT_TRUE(until([&] { return done; }));
  // Only the publish of the release is reported, nothing of the replaced run.
  ASSERT_EQ(steps.outcomes.size(), 1u);
  EXPECT_EQ(steps.outcomes[0].trigger, Trigger::publish);
  EXPECT_EQ(recorder->documentRuns().openRuns().at(target).token, newer);
  EXPECT_EQ(recorder->documentRuns().openRuns().at(target).trigger, Trigger::manual);
}

// ---- Plans, evidence, redirects and the verdict event.

class ContinuationPlanTest : public PublishingTest {};

TEST_F(ContinuationPlanTest, PlansAreKeptInMemoryAndInTheSourcesMeta) {
  const std::string s = folderID(2), t = folderID(1);
  writeMeta(s);
  publishing->setContinuationPlan(s, t, "auto");
  EXPECT_EQ(recorder->continuation().continuationPlans().at(s), t);
  EXPECT_EQ(readRecordingMeta(s)->continuationTargetID, t);
  EXPECT_EQ(readRecordingMeta(s)->continuationOrigin, "auto");
  publishing->setContinuationOrigin(s, "user");
  EXPECT_EQ(readRecordingMeta(s)->continuationOrigin, "user");

  // Without a plan in memory the origin is not touched, whatever the file says.
  recorder->continuation().editContinuationPlans([&](auto& plans) { plans.erase(s); });
  publishing->setContinuationOrigin(s, "evidence");
  EXPECT_EQ(readRecordingMeta(s)->continuationOrigin, "user");

  // Passing no target removes the plan, and the target and the origin leave the file together.
  publishing->setContinuationPlan(s, std::nullopt, "");
  EXPECT_FALSE(readRecordingMeta(s)->continuationTargetID);
  EXPECT_FALSE(readRecordingMeta(s)->continuationOrigin);

  // A source without meta.json: memory only.
  publishing->setContinuationPlan("20250601-230000-GONE", t, "auto");
  publishing->clearContinuationPlan("20250601-230000-GONE", t);
  EXPECT_TRUE(recorder->continuation().continuationPlans().empty());
}

TEST_F(ContinuationPlanTest, ThePlanOfTheRecordingInProgressGoesIntoTheRecordItsRunHolds) {
  const std::string s = folderID(2), t = folderID(1);
  // The run holds its own copy of the record written to disk, so from here on a plan has two
  // places to reach.
  ASSERT_TRUE(recorder->run().beginRecord(writeMeta(s)));
  // Marks s as the recording in progress, which is what ties the plan to the record held by the
  // run.
  recorder->setCurrentID(s);
  publishing->setContinuationPlan(s, t, "auto");
  publishing->setContinuationOrigin(s, "evidence");
  // The stop builds the final record from the held one; the file is the copy a crash leaves
  // for the launch to resume or give up the plan.
  const auto onDisk = readRecordingMeta(s);
  ASSERT_TRUE(recorder->run().record() && onDisk);
  for (const RecordingMeta* record : {recorder->run().record(), &*onDisk}) {
    EXPECT_EQ(record->continuationTargetID, t);
    EXPECT_EQ(record->continuationOrigin, "evidence");
  }
}

TEST_F(ContinuationPlanTest, ClearingAPlanDropsOnlyItsOwnCandidate) {
  const ContinuationCandidate other{"OTHER", "前", now, std::nullopt, false};
  recorder->continuation().setContinuationCandidate(other);
  recorder->continuation().setContinuationMode(ContinuationMode::provisional);
  publishing->setContinuationPlan("S", std::string("T"), "auto");
  // The candidate is OTHER and this plan points to T, so neither the candidate nor the mode may
  // change. Below, the target equals the candidate's ID, and clearing the plan also drops the
  // candidate and turns the mode off.
  publishing->clearContinuationPlan("S", "T");
  EXPECT_EQ(recorder->continuation().continuationCandidate(), other);
  EXPECT_EQ(recorder->continuation().continuationMode(), ContinuationMode::provisional);
  publishing->setContinuationPlan("S", std::string("OTHER"), "auto");
  publishing->clearContinuationPlan("S", "OTHER");
  EXPECT_FALSE(recorder->continuation().continuationCandidate());
  EXPECT_EQ(recorder->continuation().continuationMode(), ContinuationMode::off);
}

TEST_F(ContinuationPlanTest, EvidencePromotesOnlyAProvisionalPlanWithEveryFlagRight) {
  const std::string current = folderID(5);
  writeMeta(current);
  recorder->setCurrentID(current);
  struct Case {
    ContinuationMode mode;
    bool caption, left, switched;
    ContinuationMode after;
  };
  // Promotion needs the provisional mode, a caption seen, no leaving before the start and no
  // switch of the Meet code. The first row meets all four and each later row breaks one; a plan
  // that is off is not revived.
  const std::vector<Case> cases = {
      {ContinuationMode::provisional, true, false, false, ContinuationMode::confirmed},
      {ContinuationMode::provisional, false, false, false, ContinuationMode::provisional},
      {ContinuationMode::provisional, true, true, false, ContinuationMode::provisional},
      {ContinuationMode::provisional, true, false, true, ContinuationMode::provisional},
      {ContinuationMode::off, true, false, false, ContinuationMode::off},
      {ContinuationMode::confirmed, true, false, false, ContinuationMode::confirmed},
  };
  for (const Case& c : cases) {
    // Setting the plan again puts the origin back to "auto", so a promotion in an earlier row
    // cannot show up in this one.
    publishing->setContinuationPlan(current, std::string("T"), "auto");
    recorder->continuation().setContinuationMode(c.mode);
    // noteCaptionSeen can only set its sign, so without this the caption of the first row would
    // promote the second.
    recorder->continuation().clearContinuationSigns();
    if (c.caption) recorder->continuation().noteCaptionSeen();
    recorder->continuation().setLeftBeforeStart(c.left);
    recorder->continuation().setMeetCodeSwitched(c.switched);
    publishing->markContinuationEvidence();
    EXPECT_EQ(recorder->continuation().continuationMode(), c.after);
    // A plan that was confirmed beforehand keeps its origin; only the step from provisional to
    // confirmed writes "evidence".
    const bool promoted = c.mode == ContinuationMode::provisional && c.after == ContinuationMode::confirmed;
    EXPECT_EQ(readRecordingMeta(current)->continuationOrigin, promoted ? "evidence" : "auto");
  }
}

TEST_F(ContinuationPlanTest, RedirectsKeepTheNewestThirtyTwoAndStopAtACycle) {
  // 33 sources go into room for 32, so S0, the oldest, drops out and then resolves to itself.
  for (int i = 0; i < 33; ++i) publishing->recordMergedRedirect("S" + std::to_string(i), "T");
  EXPECT_EQ(publishing->mergedRecordingRedirects.size(), 32u);
  EXPECT_EQ(publishing->redirectedRecordingID("S0"), "S0");
  EXPECT_EQ(publishing->redirectedRecordingID("S1"), "T");
  // Recording a known source again changes its target and moves it to the newest place without
  // listing it twice. That makes S2 the oldest.
  publishing->recordMergedRedirect("S1", "U");
  EXPECT_EQ(publishing->mergedRecordingRedirectOrder.size(), 32u);
  EXPECT_EQ(publishing->mergedRecordingRedirectOrder.back(), "S1");
  publishing->recordMergedRedirect("X", "Y");  // drops S2, the oldest now
  EXPECT_EQ(publishing->redirectedRecordingID("S2"), "S2");
  EXPECT_EQ(publishing->redirectedRecordingID("S1"), "U");

  publishing->recordMergedRedirect("A", "B");
  // From A the walk reaches B, whose next step would lead back to A, already visited, so it stops
  // at B instead of looping.
  publishing->recordMergedRedirect("B", "A");
  EXPECT_EQ(publishing->redirectedRecordingID("A"), "B");

  // A planned source resolves to its target's final place, also through meta.json.
  publishing->recordMergedRedirect("T1", "T0");
  // P has no redirect of its own: the plan leads to T1 and the redirect from there to T0. The
  // onDisk source takes the same way, but its target is found only in meta.json.
  recorder->continuation().editContinuationPlans([](auto& plans) { plans["P"] = "T1"; });
  EXPECT_EQ(publishing->resolveRecordingID("P"), "T0");
  const std::string onDisk = folderID(9);
  writeMeta(onDisk, [](RecordingMeta& meta) { meta.continuationTargetID = "T1"; });
  EXPECT_EQ(publishing->resolveRecordingID(onDisk), "T0");
  EXPECT_EQ(publishing->resolveRecordingID("lone"), "lone");
}

TEST_F(ContinuationPlanTest, TheVerdictEventCarriesNineKeys) {
  // The four flags alternate between true and false, so swapping two neighbours would show in the
  // payload.
  ContinuationVerdictRecord record{ContinuationVerdict::abandon, ContinuationMode::provisional, true,
                                                      false, true, false, "T", "S", std::nullopt,
                                                      platform::Date::fromUnixSeconds(1750000000.5)};
  TelemetryEvent event = RecorderPublishing::continuationVerdictEvent(record, std::nullopt);
  EXPECT_EQ(event.type, "continuation-verdict");
  EXPECT_EQ(event.source, "app");
  // The time is in milliseconds, and the half second survives: 1750000000.5 × 1000.
  EXPECT_EQ(event.at, 1750000000500.0);
  // The event belongs to the source, the recording that was judged, and not to the target.
  EXPECT_EQ(event.recordingId, "S");
  EXPECT_FALSE(event.meetingCode);
  EXPECT_FALSE(event.extVersion);
  auto encoded = JSONValue(event.payload).encoded();
  ASSERT_TRUE(encoded);
  // Comparing parsed JSON ignores the order of keys. An absent origin is sent as null instead of
  // being left out, which keeps the count at nine.
  EXPECT_EQ(platform::json::Json::parse(*encoded), platform::json::Json::parse(R"({"verdict":"abandon",
      "mode":"provisional","captionSeen":true,"speakerEverAudible":false,"leftBeforeStart":true,
      "meetCodeSwitched":false,"targetId":"T","sourceId":"S","origin":null})"));
  record.verdict = ContinuationVerdict::merge;
  record.origin = "user";
  // The meeting code comes from the candidate; the record has none, so the event above went
  // without.
  event = RecorderPublishing::continuationVerdictEvent(
      record, ContinuationCandidate{"T", "前", now, std::string("abc-defg-hij"), true});
  EXPECT_EQ(event.meetingCode, "abc-defg-hij");
  EXPECT_EQ(event.payload.at("origin"), JSONValue("user"));
  EXPECT_EQ(event.payload.at("verdict"), JSONValue("merge"));

  // Sent through the recorder's spool.
  publishing->sendContinuationVerdictTelemetry(record);
  // The spool writes on its own strand, so the line is there to read only after this wait.
  recorder->telemetry().spoolStore->strand().sync();
  const auto lines = recorder->telemetry().spoolStore->readLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("\"continuation-verdict\""), std::string::npos);
}

}  // namespace
}  // namespace ostrel
