/*
 * Drives the reporter with a manual clock, a spool file in a temporary directory and a fake API
 * whose answers each test chooses. Starts, stops and merges go into the spool first; a flush then
 * drains them to the API, and the answer decides whether an entry leaves the queue or waits for
 * the retry timer. Heartbeats go straight to the API. The work is asynchronous, so tests call
 * settle() or wait for a flush before they look at what was sent, and time moves only when the
 * clock is advanced.
 */
#include <gtest/gtest.h>

#include "backend/live_recording_reporter.h"
#include "library/model/recording_meta.h"
#include "platform/clock/manual_clock.h"
#include "platform/concurrency/completion.h"
#include "platform/qt/awaitables.h"
#include "platform/testing/qt/await_task.h"
#include "platform/testing/qt/run_until_idle.h"
#include "platform/testing/support/temporary_directory.h"

namespace ostrel {
namespace {

using LiveRecordingReporterKind = LiveRecordingReport::Kind;
using E = LiveRecordingReportError;

// Answers each report by a rule and records what was sent; can hold the next send.
class FakeLiveRecordingAPI : public LiveRecordingAPI {
 public:
  using Rule = std::function<LiveRecordingSendResult(const LiveRecordingReport&)>;

  // The report is recorded before the possible wait, so a test can see that a send has begun while
  // it is still held. The hold is cleared before waiting, so it catches one send and later ones
  // pass. The rule is looked up after the wait, and having none means success.
  QCoro::Task<LiveRecordingSendResult> send(LiveRecordingReport report) override {
    sent.push_back(report);
    if (hold) {
      platform::Completion gate = *hold;
      hold.reset();
      platform::CompletionAwaiter waiting(gate);
      co_await waiting;
    }
    co_return rule ? rule(report) : LiveRecordingSendResult();
  }

  // Gives keys such as "A:start", so one comparison covers both the order and the kinds of the
  // sends.
  std::vector<std::string> sentKeys() const {
    std::vector<std::string> keys;
    for (const auto& r : sent) keys.push_back(r.recordingId + ":" + kindName(r.kind));
    return keys;
  }

  std::vector<LiveRecordingReport> sent;
  Rule rule;
  std::optional<platform::Completion> hold;
};

// Accepts a report error or a UrlError, since both convert to the failure variant, so rules can
// return either in the same way.
LiveRecordingSendResult failWith(LiveRecordingSendFailure failure) { return platform::fail(std::move(failure)); }

class LiveRecordingReporterTest : public ::testing::Test {
 protected:
  LiveRecordingReporterTest() { platform::testing::pumpPostedEvents(clock); }

  // Every report's spool writes (each one flushed to disk) and sends are done.
  void settle() { ASSERT_TRUE(platform::testing::runUntilIdle()); }

  std::size_t queued() { return platform::testing::awaitTask(spool->count()); }

  platform::ManualClock clock;
  platform::testing::TemporaryDirectory dir;
  FakeLiveRecordingAPI api;
  // Held by pointer so that a test can drop it and open the same file again, as a relaunch would.
  std::unique_ptr<LiveRecordingSpool> spool =
      std::make_unique<LiveRecordingSpool>(dir.path() / LiveRecordingSpool::kFileName);
  std::map<std::string, RecordingMeta> metas;
  std::optional<std::string> version = "1.2";
  // makeReporter() dereferences the spool and passes on the API and the clock, so this member must
  // be declared after them. It is then also destroyed before them.
  std::unique_ptr<LiveRecordingReporter> reporter = makeReporter();

  std::unique_ptr<LiveRecordingReporter> makeReporter() {
    return std::make_unique<LiveRecordingReporter>(
        api, *spool, clock, [this] { return version; },
        [this](const std::string& id) -> std::optional<RecordingMeta> {
          // The lookup runs when the reporter asks, so a test can add a meta after the reporter
          // exists. An unknown id plays the part of a recording without meta.json.
          auto it = metas.find(id);
          if (it == metas.end()) return std::nullopt;
          return it->second;
        });
  }
};

TEST_F(LiveRecordingReporterTest, ReportsGoOutThroughTheSpoolAndLeaveIt) {
  // The version is read when the report is made, not when the reporter is built, and an empty one
  // is sent as "unknown".
  version = "";
  reporter->reportStart("A", clock.date(), std::nullopt, std::string("abc-defg-hij"));
  settle();
  ASSERT_EQ(api.sent.size(), 1u);
  EXPECT_EQ(api.sent[0].appVersion, "unknown");
  EXPECT_EQ(api.sent[0].meetCode, "abc-defg-hij");
  EXPECT_EQ(queued(), 0u);
  EXPECT_FALSE(reporter->hasRetryTimer());
}

TEST_F(LiveRecordingReporterTest, TwoStopsWhileSignedOutLeaveTheLaterOne) {
  api.rule = [](const LiveRecordingReport&) { return failWith(E::notSignedIn()); };
  reporter->reportStop("A", clock.date(), "manual", false, std::nullopt, 10);
  settle();
  // The second stop needs a later time to win, because the spool drops a stop that is older than
  // the queued one.
  clock.advanceSeconds(1);
  reporter->reportStop("A", clock.date(), "appQuit", false, std::nullopt, 11);
  settle();
  EXPECT_EQ(queued(), 1u);
  EXPECT_TRUE(reporter->hasRetryTimer());

  api.sent.clear();
  api.rule = nullptr;
  QCoro::waitFor(reporter->requestFlush());
  settle();
  ASSERT_EQ(api.sent.size(), 1u);
  EXPECT_EQ(api.sent[0].stopReason, "appQuit");
  EXPECT_EQ(queued(), 0u);
  EXPECT_FALSE(reporter->hasRetryTimer());
}

TEST_F(LiveRecordingReporterTest, ServerErrorsHoldOnlyThatRecordingAndRejectionsAreDropped) {
  for (int status : {408, 429, 503}) {
    // Being signed out keeps reports queued, which builds a known queue of five entries before the
    // rule under test is installed.
    api.rule = [](const LiveRecordingReport&) { return failWith(E::notSignedIn()); };
    reporter->reportStart("A", clock.date(), std::nullopt, std::nullopt);
    // The one-second steps give each entry its own enqueue time, so the send order below is well
    // defined.
    clock.advanceSeconds(1);
    reporter->reportStart("B", clock.date(), std::nullopt, std::nullopt);
    clock.advanceSeconds(1);
    reporter->reportStop("A", clock.date(), "manual", false, std::nullopt, 5);
    clock.advanceSeconds(1);
    reporter->reportStop("B", clock.date(), "manual", false, std::nullopt, 5);
    clock.advanceSeconds(1);
    reporter->submit(LiveRecordingReport::merge("C", "B"));
    settle();
    ASSERT_EQ(queued(), 5u);

    api.sent.clear();
    api.rule = [status](const LiveRecordingReport& r) -> LiveRecordingSendResult {
      if (r.recordingId == "A") return failWith(E::server(status));
      if (r.recordingId == "C") return failWith(E::rejected(404));
      return {};
    };
    QCoro::waitFor(reporter->flush());
    // A's stop waits behind its start; the others go out in the same drain.
    EXPECT_EQ(api.sentKeys(), (std::vector<std::string>{"A:start", "B:start", "B:stop", "C:merge"})) << status;
    // Of five entries, B's two were delivered and C's merge was rejected and dropped, which leaves
    // A's start and stop.
    EXPECT_EQ(queued(), 2u) << status;

    api.sent.clear();
    api.rule = nullptr;
    QCoro::waitFor(reporter->flush());
    EXPECT_EQ(api.sentKeys(), (std::vector<std::string>{"A:start", "A:stop"})) << status;  // the merge is gone
    EXPECT_EQ(queued(), 0u);
  }
}

TEST_F(LiveRecordingReporterTest, ATransportFailureStopsTheDrainAndTheRetryTimerTriesAgain) {
  api.rule = [](const LiveRecordingReport&) {
    return failWith(platform::web::UrlError{platform::web::UrlErrorCode::notConnectedToInternet, "offline"});
  };
  reporter->reportStart("A", clock.date(), std::nullopt, std::nullopt);
  settle();
  // The timer set at second 0 is due at 60, and B's report at second 1 does not push it back. 1 +
  // 58.9 is 59.9, too early; another 0.1 fires it.
  clock.advanceSeconds(1);
  reporter->reportStart("B", clock.date(), std::nullopt, std::nullopt);
  settle();
  EXPECT_EQ(queued(), 2u);
  EXPECT_TRUE(reporter->hasRetryTimer());

  api.sent.clear();
  clock.advanceSeconds(58.9);  // the timer was set by the first flush, a second earlier
  settle();
  EXPECT_TRUE(api.sent.empty());
  clock.advanceSeconds(0.1);
  settle();
  EXPECT_EQ(api.sentKeys(), (std::vector<std::string>{"A:start"}));  // stops at the first failure

  api.rule = nullptr;
  api.sent.clear();
  // The failed retry set a new timer, so another 60 seconds bring the next drain, which now
  // empties the queue and leaves no timer behind.
  clock.advanceSeconds(60);
  settle();
  EXPECT_EQ(api.sentKeys(), (std::vector<std::string>{"A:start", "B:start"}));
  EXPECT_FALSE(reporter->hasRetryTimer());
  api.sent.clear();
  clock.advanceSeconds(600);
  settle();
  EXPECT_TRUE(api.sent.empty());
}

TEST_F(LiveRecordingReporterTest, FlushesDuringADrainCauseExactlyOneMoreDrain) {
  api.rule = [](const LiveRecordingReport&) { return failWith(E::server(503)); };
  platform::Completion gate;
  // Keeps the first drain running while further flushes arrive.
  api.hold = gate;
  reporter->reportStart("A", clock.date(), std::nullopt, std::nullopt);
  ASSERT_TRUE(platform::testing::waitUntil([&] { return api.sent.size() == 1; }));
  EXPECT_TRUE(reporter->isFlushing());
  // These calls must return while the drain is held, because the gate opens only after the loop. A
  // flush that waited for the running drain would hang here.
  for (int i = 0; i < 3; ++i) QCoro::waitFor(reporter->flush());
  gate.complete();
  settle();
  // The 503 leaves A's start queued, so each drain sends it once: the held drain plus one
  // follow-up for all three flushes makes two.
  EXPECT_EQ(api.sent.size(), 2u);
  EXPECT_FALSE(reporter->isFlushing());
}

TEST_F(LiveRecordingReporterTest, HeartbeatsAreNeverQueuedAndNeverOverlap) {
  api.rule = [](const LiveRecordingReport& r) -> LiveRecordingSendResult {
    if (r.kind == LiveRecordingReporterKind::heartbeat) return failWith(E::server(500));
    return {};
  };
  platform::Completion gate;
  api.hold = gate;
  // The task runs up to the gate as soon as it is called, so the send is already recorded on the
  // next line, before anything waits for it.
  auto first = reporter->sendHeartbeat(LiveRecordingReport::heartbeat("A", std::nullopt));
  EXPECT_EQ(api.sent.size(), 1u);
  QCoro::waitFor(reporter->sendHeartbeat(LiveRecordingReport::heartbeat("A", std::nullopt)));
  EXPECT_EQ(api.sent.size(), 1u);  // the second tick only flushed
  gate.complete();
  QCoro::waitFor(std::move(first));
  settle();
  // The failed heartbeat was neither spooled nor tried again, so there is nothing for a retry
  // timer to do.
  EXPECT_EQ(api.sent.size(), 1u);
  EXPECT_EQ(queued(), 0u);
  EXPECT_FALSE(reporter->hasRetryTimer());
}

TEST_F(LiveRecordingReporterTest, NoOutputIsReportedOncePerRecordingAndRun) {
  // The true argument makes this stop a no-output report in itself, so the later reportNoOutput
  // for A adds nothing.
  reporter->reportStop("A", clock.date(), "manual", true, std::nullopt, 3);
  settle();
  reporter->reportNoOutput("A");
  settle();
  EXPECT_EQ(api.sent.size(), 1u);

  // With meta.json: the stop built from it.
  RecordingMeta meta;
  meta.id = "B";
  meta.createdAt = clock.date();
  meta.duration = 42;
  meta.stopReason = "split";
  metas["B"] = meta;
  // This ordinary stop does not count as a no-output report. With A's stop the total is two, and
  // the two reportNoOutput calls add one between them, which gives three.
  reporter->reportStop("B", clock.date(), "split", false, std::nullopt, 42);
  settle();
  reporter->reportNoOutput("B");
  reporter->reportNoOutput("B");
  settle();
  ASSERT_EQ(api.sent.size(), 3u);
  EXPECT_EQ(api.sent[2].outcome, "no_output");
  EXPECT_EQ(api.sent[2].durationSeconds, 42);

  // Without meta.json: the recorded stop again, as no_output; without either, nothing.
  reporter->reportStop("C", clock.date(), "manual", false, std::nullopt, 7);
  settle();
  reporter->reportNoOutput("C");
  reporter->reportNoOutput("D");
  settle();
  // C adds its ordinary stop and the repeat as no_output, 3 + 2 = 5; D has neither a meta nor a
  // stop in this run.
  ASSERT_EQ(api.sent.size(), 5u);
  EXPECT_EQ(api.sent[4].recordingId, "C");
  EXPECT_EQ(api.sent[4].outcome, "no_output");
  EXPECT_EQ(api.sent[4].stopReason, "manual");
}

TEST_F(LiveRecordingReporterTest, ALaunchFlushSendsWhatTheLastRunLeft) {
  // An unauthorized answer keeps the report in the spool, just as being signed out does.
  api.rule = [](const LiveRecordingReport&) { return failWith(E::unauthorized()); };
  reporter->reportStop("A", clock.date(), "manual", true, std::nullopt, 3);
  settle();
  // The reporter goes first because it was built on the spool about to be replaced. The file
  // carries the queue over to the new pair, while anything held in memory is lost.
  reporter.reset();
  spool = std::make_unique<LiveRecordingSpool>(dir.path() / LiveRecordingSpool::kFileName);
  reporter = makeReporter();
  api.rule = nullptr;
  api.sent.clear();
  QCoro::waitFor(reporter->requestFlush());
  EXPECT_EQ(api.sentKeys(), (std::vector<std::string>{"A:stop"}));
  reporter->reportNoOutput("A");  // a new run: the memory of reported no-outputs is empty
  settle();
  EXPECT_EQ(api.sent.size(), 1u);  // nothing known about A in this run
}

}  // namespace
}  // namespace ostrel
