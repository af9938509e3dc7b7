/*
 * Drives a test recorder on a manual clock through the wait for a microphone permission answer,
 * the wait for an earlier mic engine to finish its teardown, and the table of Meet microphone
 * reports. Clock time passes when a test advances it, so the waits can be compared exactly. The
 * fixture puts in a fake authorization and a session factory that counts its calls, and it
 * captures log records for the test that reads them.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/log/log_sinks.h"
#include "platform/permissions/testing/fake_capture_authorization.h"
#include "platform/testing/qt/run_until_idle.h"
#include "session/recorder/mute_control.h"
#include "session/recorder/recording_run.h"
#include "session/tests/recorder_test_support.h"

namespace ostrel {
namespace {

using platform::permissions::CaptureAuthorizationStatus;
using platform::permissions::FakeCaptureAuthorization;

class SessionSupport : public testing::RecorderTest {
 protected:
  void SetUp() override {
    RecorderTest::SetUp();
    platform::testing::pumpPostedEvents(clock);
    recorder->run().captureAuthorization = authorization;
    // The factory hands out a null session and counts the call, so a test can tell whether a start
    // got as far as asking for one.
    recorder->run().makeMicCaptureSession = [this] {
      ++sessionsMade;
      return std::shared_ptr<MicCaptureSession>();
    };
  }

  // Runs the teardown wait to its end on the manual clock, a quarter second at a time.
  std::pair<bool, double> waitForTeardown() {
    const double began = clock.uptimeSeconds();
    std::optional<bool> result;
    // The coroutine still uses this closure's captures after it suspends, so the closure has to be
    // a named local that outlives the task.
    const auto body = [&]() -> QCoro::Task<void> {
      auto waiting = recorder->run().waitForMicTeardown();
      result = co_await waiting;
    };
    auto task = body();
    // Forty steps of 0.25 s allow 10 s of clock time, well past the 3 s limit, so a wait without
    // an end fails the test instead of hanging it. The clock stays put once a result is in, which
    // keeps the returned time exact.
    for (int i = 0; i < 40 && !result; ++i) {
      EXPECT_TRUE(platform::testing::runUntilIdle());
      if (!result) clock.advanceSeconds(0.25);
    }
    EXPECT_TRUE(platform::testing::runUntilIdle());
    EXPECT_TRUE(result);
    return {result.value_or(false), clock.uptimeSeconds() - began};
  }

  double nowMs() const { return clock.date().unixSeconds() * 1000.0; }

  std::shared_ptr<FakeCaptureAuthorization> authorization =
      std::make_shared<FakeCaptureAuthorization>(CaptureAuthorizationStatus::notDetermined);
  int sessionsMade = 0;
  std::shared_ptr<platform::log::CaptureSink> logs = std::make_shared<platform::log::CaptureSink>();
  // Takes logs as its argument, so it must stay declared after that member.
  platform::log::ScopedSink logScope{logs};
};

TEST_F(SessionSupport, AnUndecidedPermissionHoldsTheStartUntilTheAnswerAndARefusalCreatesNothing) {
  // With requests held and no automatic answer, the start stays suspended until answerHeldRequests
  // is called.
  authorization->holdRequests = true;
  authorization->answerOnRequest = false;
  bool ended = false;
  const auto body = [&]() -> QCoro::Task<void> {
    auto starting = recorder->start(std::nullopt, SystemAudioStartMode::immediate, StartOrigin::user, false, true);
    co_await starting;
    ended = true;
  };
  auto task = body();
  ASSERT_TRUE(platform::testing::waitUntil([&] { return authorization->requests() == 1; }));
  EXPECT_TRUE(platform::testing::runUntilIdle());
  EXPECT_EQ(authorization->requests(), 1);
  EXPECT_FALSE(ended);
  EXPECT_TRUE(recorder->isStarting());

  // The platform answers on a thread of its own.
  std::thread([&] { authorization->answerHeldRequests(); }).join();
  ASSERT_TRUE(platform::testing::waitUntil([&] { return ended; }));
  EXPECT_EQ(recorder->lastError(),
            "マイクへのアクセスが許可されていません。サウンド設定でマイクを許可してください。");
  EXPECT_FALSE(recorder->isStarting());
  EXPECT_EQ(recorder->phase(), RecorderPhase::idle);
  EXPECT_EQ(sessionsMade, 0);
  EXPECT_TRUE(listRecordingFolderURLs().empty());
}

TEST_F(SessionSupport, TheTeardownWaitChecksEveryQuarterSecondForAtMostThreeSeconds) {
  const struct {
    double endsAfter;
    bool result;
    double waited;
  } cases[] = {
      {0, true, 0},
      {1.0, true, 1.0},
      {1.1, true, 1.25},
      {2.9, true, 3.0},
      {1e9, false, 3.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.endsAfter);
    logs->clear();
    const double began = clock.uptimeSeconds();
    // The engine counts as pending until endsAfter seconds have gone by. With 1.1 the check at 1.0
    // still finds it pending and the one at 1.25 does not, hence a wait of 1.25. With 1e9 the wait
    // gives up at 3.0.
    recorder->run().micEngineTeardownPending = [&] { return clock.uptimeSeconds() - began < c.endsAfter; };
    const auto [result, waited] = waitForTeardown();
    EXPECT_EQ(result, c.result);
    EXPECT_DOUBLE_EQ(waited, c.waited);
    bool logged = false;
    for (const auto& record : logs->records()) {
      logged |= record.category == "RecordingStop" && record.level == platform::log::Level::error &&
                record.message == "mic engine teardown still pending; refusing to start";
    }
    EXPECT_EQ(logged, !c.result);
  }
}

TEST_F(SessionSupport, AMeetMicReportReplacesTheStoredOneUnlessItsOwnTimeIsEarlier) {
  const std::string code = "abc-defg-hij";
  const struct {
    double atMsDelta;
    bool replaced;
  } cases[] = {{-1, false}, {0, true}, {250, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.atMsDelta);
    const double stored = nowMs();
    recorder->mute().recordMeetMicReport(code, true, stored);
    clock.advanceSeconds(1);
    recorder->mute().recordMeetMicReport(code, false, stored + c.atMsDelta);
    const auto& report = recorder->mute().meetMicReports().at(code);
    EXPECT_EQ(report.muted, !c.replaced);
    // receivedAt follows the clock and not the report's own time: with a delta of 250 the second
    // report is dated 250 ms after the first, yet receivedAt is a full second later. A delta of -1
    // leaves the first entry with its older time.
    EXPECT_EQ(report.receivedAt, c.replaced ? clock.date() : clock.date().addingSeconds(-1));
  }
}

TEST_F(SessionSupport, OnlyAFreshReportNamesTheActiveMeetingAndALeaveForgetsItsCode) {
  recorder->mute().recordMeetMicReport("aaa-bbbb-ccc", false, nowMs());
  EXPECT_EQ(recorder->mute().effectiveMeetCode(clock.date()), "aaa-bbbb-ccc");
  clock.advanceSeconds(10);
  EXPECT_EQ(recorder->mute().effectiveMeetCode(clock.date()), std::nullopt) << "ten seconds old is no longer fresh";

  // A new report first cuts the table down to its fresh entries.
  recorder->mute().recordMeetMicReport("ddd-eeee-fff", false, nowMs());
  EXPECT_EQ(recorder->mute().meetMicReports().count("aaa-bbbb-ccc"), 0u);
  EXPECT_EQ(recorder->mute().effectiveMeetCode(clock.date()), "ddd-eeee-fff");

  recorder->mute().forgetMeetMicReport("ddd-eeee-fff");
  EXPECT_TRUE(recorder->mute().meetMicReports().empty());
  EXPECT_EQ(recorder->mute().effectiveMeetCode(clock.date()), std::nullopt);
}

}  // namespace
}  // namespace ostrel
