/*
 * Drives the quit path of QuitController and AppDelegate with a fake recorder, a scripted
 * confirmation and a manual clock. The quit tests put the recorder in some state, call requestQuit
 * and move the clock, then compare two traces: the recorder's calls in order and the number of
 * terminate signals. Nothing really ends, because terminate is only counted. The last test covers
 * main window requests instead.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "app/app_delegate.h"
#include "app/tests/fake_recorder_control.h"
#include "platform/clock/manual_clock.h"
#include "platform/testing/qt/run_until_idle.h"

namespace {

using namespace std::chrono_literals;
using ostrel::AppDelegate;
using ostrel::QuitController;
using ostrel::testing::FakeRecorderControl;
using ostrel::RecorderPhase;
using Source = QuitController::Source;

// Answers the quit question from a script. whileAsked runs inside confirmStopAndQuit, so requests
// made there re-enter the controller before this question has its answer.
class ScriptedConfirmation : public ostrel::QuitConfirmation {
 public:
  bool confirmStopAndQuit() override {
    ++asked;
    // What reaches the program while the question waits in its nested loop.
    if (whileAsked) whileAsked();
    // A dismissal during the callback turns even a yes into a no. dismissed is not reset here, so
    // a test that asks again after a dismissal has to zero it for a fresh count.
    return answer && dismissed == 0;
  }
  void dismiss() override { ++dismissed; }
  bool answer = false;
  int asked = 0;
  int dismissed = 0;
  std::function<void()> whileAsked;
};

struct DelegateFixture : ::testing::Test {
  platform::ManualClock clock;
  QuitController quit;
  ScriptedConfirmation confirmation;
  // Members are built in declaration order, so the three objects passed here must stay declared
  // above the delegate.
  AppDelegate delegate{quit, confirmation, clock};
  FakeRecorderControl recorder;
  int terminated = 0;

  void SetUp() override {
    platform::testing::pumpPostedEvents(clock);
    delegate.setRecorder(&recorder);
    QObject::connect(&quit, &QuitController::terminate, [this] { ++terminated; });
  }
  void advance(std::chrono::milliseconds d) {
    // The loop runs after the clock has moved, so what fell due in this step has happened before
    // the caller's next expectation.
    clock.advance(d);
    platform::testing::runUntilIdle();
  }
};

TEST_F(DelegateFixture, IdleWithNothingPendingQuitsAtOnceWithoutAQuestion) {
  quit.requestQuit(Source::user);
  // Checked without running the event loop, so terminate has to be emitted inside requestQuit
  // itself.
  EXPECT_EQ(terminated, 1);
  EXPECT_EQ(confirmation.asked, 0);
  // Having no recorder counts as having nothing to wait for.
  delegate.setRecorder(nullptr);
  quit.requestQuit(Source::user);
  EXPECT_EQ(terminated, 2);
}

TEST_F(DelegateFixture, RecordingAsksAndCancelKeepsRecording) {
  recorder.setPhase(RecorderPhase::recording);
  quit.requestQuit(Source::user);
  platform::testing::runUntilIdle();
  EXPECT_EQ(confirmation.asked, 1);
  EXPECT_EQ(terminated, 0);
  // The answer is false by default, which is the cancel. It must leave no trace, not even the
  // leaveStoredPasses call that opens a confirmed quit.
  EXPECT_TRUE(recorder.calls.empty());
  EXPECT_EQ(recorder.phase(), RecorderPhase::recording);
}

TEST_F(DelegateFixture, ConfirmingStopsWithAppQuitThenWaitsForFinishingAndTheDrafts) {
  recorder.setPhase(RecorderPhase::recording);
  // Holds the quit after the stop until the test itself sets the phase back to idle.
  recorder.finalizeOnStop = true;
  confirmation.answer = true;
  quit.requestQuit(Source::user);
  platform::testing::runUntilIdle();
  EXPECT_EQ(recorder.calls, (std::vector<std::string>{"leaveStoredPasses", "stop:appQuit"}));
  EXPECT_EQ(terminated, 0);
  advance(1000ms);
  EXPECT_EQ(terminated, 0);  // still finalizing
  recorder.setPhase(RecorderPhase::idle);
  // Set before time moves again, so no poll can find the recorder idle without a merge and end the
  // wait early.
  recorder.mergeTail = true;
  advance(500ms);
  EXPECT_EQ(terminated, 0);  // a continuation merge still runs
  recorder.mergeTail = false;
  // One poll interval, 30 s over 300 polls, is enough to notice that the merge has ended, hand
  // over the drafts and terminate.
  advance(100ms);
  EXPECT_EQ(recorder.calls, (std::vector<std::string>{"leaveStoredPasses", "stop:appQuit", "resumeDrafts"}));
  EXPECT_EQ(terminated, 1);
}

TEST_F(DelegateFixture, ASignalOrAShutdownStopsARecordingWithoutAQuestion) {
  for (Source source : {Source::signal, Source::shutdown}) {
    // Both rounds share one fixture: the calls and the phase are set anew, while terminated keeps
    // counting and is compared with its value before the round.
    recorder.calls.clear();
    recorder.setPhase(RecorderPhase::recording);
    int before = terminated;
    quit.requestQuit(source);
    platform::testing::runUntilIdle();
    EXPECT_EQ(confirmation.asked, 0);
    // Without finalizeOnStop the whole sequence, hand-over and terminate included, completes
    // without the clock moving.
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"leaveStoredPasses", "stop:appQuit", "resumeDrafts"}));
    EXPECT_EQ(terminated, before + 1);
  }
}

TEST_F(DelegateFixture, ASignalOrAShutdownWhileTheQuestionIsOpenClosesItAndSavesTheRecording) {
  for (Source late : {Source::signal, Source::shutdown}) {
    SCOPED_TRACE(static_cast<int>(late));
    recorder.calls.clear();
    // Counted per round; left at 1, it would read 2 after the second round.
    confirmation.dismissed = 0;
    recorder.setPhase(RecorderPhase::recording);
    const int before = terminated;
    // A second user quit during the question is still answered once; the signal is not.
    confirmation.whileAsked = [&] {
      quit.requestQuit(Source::user);
      quit.requestQuit(late);
      // The repeated request must add neither a second dismissal nor a second stop.
      quit.requestQuit(late);
    };
    quit.requestQuit(Source::user);
    platform::testing::runUntilIdle();
    EXPECT_EQ(confirmation.dismissed, 1);
    // The question itself returned false, so this stop can only come from the late signal or
    // shutdown.
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"leaveStoredPasses", "stop:appQuit", "resumeDrafts"}));
    EXPECT_EQ(terminated, before + 1);
  }
  // The next question is the user's again: a cancel keeps recording.
  confirmation.whileAsked = nullptr;
  recorder.calls.clear();
  recorder.setPhase(RecorderPhase::recording);
  const int before = terminated;
  quit.requestQuit(Source::user);
  platform::testing::runUntilIdle();
  EXPECT_EQ(terminated, before);
  EXPECT_TRUE(recorder.calls.empty());
}

TEST_F(DelegateFixture, FinalizingWaitsAtMost300PollsThenHandsOverTheDrafts) {
  // The recording is already past its stop, so the quit asks nothing and the calls below contain
  // no stop.
  recorder.setPhase(RecorderPhase::finalizing);
  quit.requestQuit(Source::user);
  EXPECT_TRUE(quit.isWaitingForReply());
  EXPECT_EQ(confirmation.asked, 0);
  // A second quit while waiting is not asked again.
  quit.requestQuit(Source::user);
  // At 100 ms a poll this is the 299th, one short of the limit; the next 100 ms bring the 300th.
  advance(29900ms);
  EXPECT_EQ(terminated, 0);
  advance(100ms);
  EXPECT_EQ(recorder.calls, (std::vector<std::string>{"leaveStoredPasses", "cutShort", "resumeDrafts"}));
  EXPECT_EQ(terminated, 1);
}

// A quit soon after a stop, the recorder idle again, waits for the finishing to save its
// transcripts, and 5 s before its wait ends has them saved from what has been decoded.
TEST_F(DelegateFixture, AQuitWaitsForTheFinishingsTranscriptsAndHasThemSavedWithinItsWait) {
  for (Source source : {Source::user, Source::signal}) {
    SCOPED_TRACE(static_cast<int>(source));
    recorder.calls.clear();
    // This flag alone has to hold the quit, as the phase is not recording or finalizing.
    recorder.savingTranscriptsFlag = true;
    const int before = terminated;
    quit.requestQuit(source);
    EXPECT_TRUE(quit.isWaitingForReply());
    // The stored passes end at once; the live text is waited for.
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"leaveStoredPasses"}));
    advance(24900ms);
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"leaveStoredPasses"}));
    // Goes from 24.9 s to 25.1 s, across the mark 5 s before the 30 s wait ends, so the check does
    // not hang on the exact poll.
    advance(200ms);
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"leaveStoredPasses", "cutShort"}));
    EXPECT_EQ(terminated, before);
    recorder.savingTranscriptsFlag = false;
    advance(100ms);
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"leaveStoredPasses", "cutShort", "resumeDrafts"}));
    EXPECT_EQ(terminated, before + 1);
  }
}

TEST_F(DelegateFixture, IdleWithDraftsWaitsForTheHandOverOrAbout30Seconds) {
  recorder.drafts = true;
  // Keeps the hand-over open after resumeDrafts has been called, until release().
  recorder.holdDrafts = true;
  quit.requestQuit(Source::user);
  platform::testing::runUntilIdle();
  EXPECT_EQ(recorder.calls, (std::vector<std::string>{"leaveStoredPasses", "resumeDrafts"}));
  advance(1000ms);
  EXPECT_EQ(terminated, 0);
  recorder.release();
  advance(100ms);
  EXPECT_EQ(terminated, 1);

  // A hand-over that never ends: the reply comes after the 300th poll.
  recorder.drafts = true;
  recorder.holdDrafts = true;
  quit.requestQuit(Source::user);
  advance(29900ms);
  EXPECT_EQ(terminated, 1);
  advance(100ms);
  EXPECT_EQ(terminated, 2);
  // Lets the held hand-over finish while the fixture's objects still exist.
  recorder.release();
  platform::testing::runUntilIdle();
}

TEST_F(DelegateFixture, AMainWindowRequestBeforeTheOpenerIsCarriedOutOnceItArrives) {
  int opened = 0;
  // With no opener set, the request is only remembered; setting one carries it out at once and
  // clears it, so the second opener has nothing to replay.
  delegate.requestMainWindow();
  EXPECT_TRUE(delegate.pendingMainWindowOpen());
  delegate.setOpenMainWindow([&] { ++opened; });
  EXPECT_EQ(opened, 1);
  EXPECT_FALSE(delegate.pendingMainWindowOpen());
  delegate.setOpenMainWindow([&] { ++opened; });
  EXPECT_EQ(opened, 1);

  // With true the delegate opens nothing and returns true; with false it opens the window itself
  // and returns false.
  EXPECT_TRUE(delegate.applicationShouldHandleReopen(true));
  EXPECT_EQ(opened, 1);
  EXPECT_FALSE(delegate.applicationShouldHandleReopen(false));
  EXPECT_EQ(opened, 2);
}

}  // namespace
