/*
 * Checks that resetSessionState() brings the state of one recording back to rest and announces the
 * changes in a fixed order. dirty() first moves that state away from its rest values across the
 * recorder, its run, linkage, mute control, speaker channel and notes, and keeps copies of the
 * task handles. The reset then runs, and the test compares the recorded signals, the values and
 * the cancelled tasks. State that must outlive the reset is set in dirty() too and checked at the
 * end. A second reset has to stay silent.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture/mute_gate.h"
#include "capture/reference_aec.h"
#include "diagnostics/core/hang_watcher.h"
#include "session/recorder/mute_control.h"
#include "session/recorder/recorder_continuation.h"
#include "session/recorder/recorder_meters.h"
#include "session/recorder/recording_edits.h"
#include "session/recorder/recording_linkage.h"
#include "session/recorder/recording_road.h"
#include "session/recorder/recording_run.h"
#include "session/recorder/speaker_channel.h"
#include "session/tests/recorder_test_support.h"
#include "session/tests/speaker_channel_test_access.h"
#include "transcription/speaker_signal_observer.h"

namespace ostrel {
namespace {

// A hang watcher whose poll is a task of the test's.
class PollingHangWatcher final : public HangWatcher {
 public:
  // Starts nothing, because the test puts its own handle into task. What remains to observe is
  // whether stop() was called.
  void start(Handler) override {}
  void stop() override {
    // Cancelling comes before the handle is dropped. The test holds a copy of it and sees the
    // cancellation there, and with task empty a repeated stop() does nothing.
    if (task) task->cancel();
    task.reset();
  }
  std::optional<platform::TaskHandle> task;
};

using Recorder = RecorderViewModel;

// Every change signal that the reset may send, in the order of its steps: X of the recorder,
// M of its mute control, S of its speaker channel, L of its linkage.
#define RESET_SIGNALS(X, M, S, L)                                                                                 \
  X(currentID) X(currentTitle) L(activeLinkedEvent) L(splitSuggestion) X(elapsed)                                \
  S(hasSpeaker) M(micMute) M(speakerMute) M(meetMutePrompt) X(meetLeaveCountdown)

// Listens to the change signals named in RESET_SIGNALS and writes their names down as they arrive.
class RecorderReset : public testing::RecorderTest {
 protected:
  void SetUp() override {
    RecorderTest::SetUp();
// Each of these macros turns a name from the list into a connection to that object's nameChanged
// signal and stores the bare name. The test expands the same list into the expected order, so a
// signal added to the list is both listened for and expected.
#define CONNECT(name) \
  QObject::connect(recorder.get(), &Recorder::name##Changed, [this] { changes.push_back(#name); });
#define CONNECT_MUTE(name) \
  QObject::connect(&recorder->mute(), &MuteControl::name##Changed, [this] { changes.push_back(#name); });
#define CONNECT_SPEAKER(name) \
  QObject::connect(&recorder->speaker(), &SpeakerChannel::name##Changed, [this] { changes.push_back(#name); });
#define CONNECT_LINKAGE(name) \
  QObject::connect(&recorder->linkage(), &RecordingLinkage::name##Changed, [this] { changes.push_back(#name); });
    RESET_SIGNALS(CONNECT, CONNECT_MUTE, CONNECT_SPEAKER, CONNECT_LINKAGE)
#undef CONNECT_LINKAGE
#undef CONNECT_SPEAKER
#undef CONNECT_MUTE
#undef CONNECT
  }

  void TearDown() override {
    // The fixture's own pointer keeps the echo canceller alive after the reset has let go of it,
    // so its stream is ended here. The pointer is null if dirty() stopped at an earlier assertion.
    if (aec) aec->refContinuation().finish();
    RecorderTest::TearDown();
  }

  // What the speaker channel holds of the recording.
  auto& speakerState() { return testing::speakerState(recorder->speaker()); }

  // A recording in full swing: every piece of per-recording state away from its rest value.
  void dirty() {
    const auto format = platform::media::AudioFormat::floatPlanar(48000, 1);
    recorder->setCurrentID(id);
    recorder->setPhase(RecorderPhase::recording);
    recorder->run().noteCaptureFailure({}, {});
    speakerState().didPersistEarlySpeakerOffset = true;
    recorder->setCurrentTitle(std::string("定例"));
    // The user linked the recording to an event without a Meet code; the live meeting then
    // moved on, its captions carried the new code, and a split is offered for the next event.
    RecordingLinkage& linkage = recorder->linkage();
    LinkedEventSnapshot linked;
    linked.googleEventID = "ev1";
    linked.title = "定例";
    // The user's choice comes first, since the switch after it needs an earlier code to remember.
    // The caption code then repeats the code switched to, not the one chosen here.
    linkage.lockToUserChoice(std::string("zzz-yyyy-xxx"), true, linked);
    linkage.switchMeetCode("abc-defg-hij", 12.5);
    linkage.noteCaptionCode("abc-defg-hij");
    recorder->continuation().setDeclinedByUser(true);
    CalendarEvent next;
    next.googleEventID = "ev2";
    next.title = "次の会議";
    linkage.showSplitSuggestion(next, "次の会議", SplitSuggestion::Trigger::eventStart);
    // Proves that the linkage really left its rest values. Without this, the checks after the
    // reset could pass on state that was never set.
    ASSERT_TRUE(linkage.meetCodeActiveSinceSeconds() && linkage.liveMeetCodeConfirmed() &&
                linkage.linkedEventWithoutMeet() && linkage.linkageLockedByUser() &&
                linkage.metaMeetCodeBeforeSwitch() && !linkage.liveCaptionCodes().empty() &&
                !linkage.suggestedSplitEventIDs().empty() && linkage.splitExpiryTask());
    // The reset clears the member that holds this task, so only a copy taken now can show later
    // that the task was cancelled and not merely forgotten. The prompt and notes tasks are copied
    // for the same reason.
    splitExpiry = *linkage.splitExpiryTask();
    // The calendar source differs from the default one, so the reset has something to put back.
    recorder->run().begin(clock.date(), RecordingTitleSource::calendar);
    recorder->setElapsed(42);
    recorder->meters().setLevel(0.5f);
    recorder->meters().setWaveformBins({0.1f, 0.2f});
    recorder->speaker().setHasSpeaker(true);
    // The Meet tab muted the microphone and prompted for the first time: the gate holds the
    // span, the meeting is prompted, and the prompt waits to stop opening the HUD.
    auto micGate = std::make_shared<MuteGate>(0.5);
    // The gate gets its format before it is attached, so it is ready when the mute report below
    // reaches it.
    micGate->configure(format, 8192);
    recorder->mute().attachMicGate(micGate);
    recorder->mute().meetMuteSyncEnabled = [] { return true; };
    // The report carries its time in milliseconds, hence the factor of 1000.
    recorder->mute().recordMeetMicReport("abc-defg-hij", true, clock.date().unixSeconds() * 1000);
    ASSERT_FALSE(recorder->mute().persistedMuteSpans().empty());
    ASSERT_FALSE(recorder->mute().meetMutePromptedCodes().empty());
    ASSERT_TRUE(recorder->mute().meetMutePromptOpenTask());
    promptOpen = *recorder->mute().meetMutePromptOpenTask();
    // Set after the report, so that these values and not the report's own are what the reset
    // finds. Each state differs from a default MuteState, which is needed for a change signal to
    // be due.
    recorder->mute().setMicMute(MuteState{true, true, true});
    recorder->mute().setSpeakerMute(MuteState{true, false, false});
    recorder->mute().setMeetMutePrompt(MeetMutePrompt{MeetMutePrompt::Kind::stopped, 1, true});
    recorder->setMeetLeaveCountdown(20);
    aec = ReferenceAEC::create(format, [] { return 0.0; });
    ASSERT_TRUE(aec);
    // Only the echo canceller matters here; the other two capture parts stay null.
    recorder->run().adoptCapture(nullptr, nullptr, aec);
    recorder->run().aecOffsetHint().setValue(0.25);
    // The fixture's gate, hangPoll and supplyWatch are bare handles with no work behind them.
    // Storing a copy is enough, because the test asks its own handle whether it was cancelled.
    speakerState().systemAudioStartGateTask = gate;
    auto watcher = std::make_shared<PollingHangWatcher>();
    watcher->task = hangPoll;
    speakerState().hangWatcher = watcher;
    speakerState().monitorSupplyWatchTask = supplyWatch;
    speakerState().monitorWillSleepObserver = 7;
    speakerState().monitorDidWakeObserver = 8;
    speakerState().lastBounceAt = clock.date();
    speakerState().bounceCount = 2;
    speakerState().monitorLastRecoveryAt = clock.date();
    speakerState().monitorRecoveryCount = 1;
    speakerState().degradedSpeakerOffset = 0.3;
    speakerState().speakerSignalObserver = std::make_shared<SpeakerSignalObserver>(format);
    speakerState().degradedSpeakerRingDropped = 5;
    speakerState().releasedSpeakerASRDropped = 6;
    // Leaves a save waiting. The reset must cancel it, while the note text set further down has to
    // survive.
    recorder->edits().updateMeetingNotes("議事メモ");
    ASSERT_TRUE(recorder->edits().meetingNotesSaveTask());
    notesSave = *recorder->edits().meetingNotesSaveTask();

    // What the reset leaves alone.
    recorder->continuation().setContinuationMode(ContinuationMode::provisional);
    recorder->continuation().setContinuationCandidate(ContinuationCandidate{folderID(1), "前回", clock.date(), std::nullopt, false});
    recorder->continuation().noteCaptionSeen();
    recorder->continuation().setLeftBeforeStart(true);
    recorder->continuation().setMeetCodeSwitched(true);
    recorder->continuation().setContinuationPlans({{id, folderID(1)}});
    recorder->edits().setCurrentMeetingNotes("議事メモ");
    recorder->edits().setCurrentContextNotes("背景");
    recorder->edits().setCurrentContextTerms({"用語"});
    // The stop is noted and the phase set to finalizing before the reset, which must preserve
    // both.
    recorder->run().noteStop(StopReason::manual, clock.date(), std::nullopt);
    recorder->setPhase(RecorderPhase::finalizing);
    // Setting all this state sent signals of its own. They are dropped last, so that the list
    // holds only what the reset sends.
    changes.clear();
  }

  const std::string id = folderID(2);
  std::shared_ptr<ReferenceAEC> aec;
  // Copies of the handles given to or taken from the recorder; they outlive the members that the
  // reset empties.
  platform::TaskHandle splitExpiry, promptOpen, gate, hangPoll, supplyWatch, notesSave;
  std::vector<std::string> changes;
};

// Compares the signals first and the values after them, so a step that runs out of turn fails even
// when the state ends up right.
TEST_F(RecorderReset, EveryStepRunsInOrderAndLeavesTheRestValue) {
  dirty();
  recorder->road().resetSessionState();

  std::vector<std::string> order;
// Expands the list into plain names, from currentID to meetLeaveCountdown. Comparing whole vectors
// also catches a signal that is missing or sent twice.
#define NAME(name) order.push_back(#name);
  RESET_SIGNALS(NAME, NAME, NAME, NAME)
#undef NAME
  EXPECT_EQ(changes, order);

  EXPECT_FALSE(recorder->currentID());
  EXPECT_FALSE(recorder->run().pendingCaptureFailure());
  EXPECT_FALSE(speakerState().didPersistEarlySpeakerOffset);
  EXPECT_FALSE(recorder->currentTitle());
  EXPECT_EQ(recorder->run().titleSource(), RecordingTitleSource::default_);
  EXPECT_FALSE(recorder->linkage().currentMeetCode());
  EXPECT_FALSE(recorder->linkage().meetCodeActiveSinceSeconds());
  EXPECT_FALSE(recorder->linkage().liveMeetCodeConfirmed());
  EXPECT_FALSE(recorder->linkage().linkedEventWithoutMeet());
  EXPECT_FALSE(recorder->linkage().activeLinkedEvent());
  EXPECT_FALSE(recorder->linkage().linkageLockedByUser());
  // The one value of the continuation that goes back to rest; its mode, candidate, signs and plans
  // are expected to stay.
  EXPECT_FALSE(recorder->continuation().declinedByUser());
  EXPECT_FALSE(recorder->linkage().metaMeetCodeBeforeSwitch());
  EXPECT_TRUE(recorder->linkage().liveCaptionCodes().empty());
  EXPECT_TRUE(recorder->linkage().suggestedSplitEventIDs().empty());
  EXPECT_FALSE(recorder->linkage().splitSuggestion());
  EXPECT_FALSE(recorder->linkage().splitExpiryTask());
  EXPECT_FALSE(recorder->run().startDate());
  EXPECT_EQ(recorder->elapsed(), 0);
  EXPECT_EQ(recorder->meters().level(), 0.0f);
  EXPECT_TRUE(recorder->meters().waveformBins().empty());
  EXPECT_FALSE(recorder->speaker().hasSpeaker());
  EXPECT_EQ(recorder->mute().micMute(), MuteState{});
  EXPECT_EQ(recorder->mute().speakerMute(), MuteState{});
  EXPECT_FALSE(recorder->mute().hasMicGate());
  EXPECT_TRUE(recorder->mute().persistedMuteSpans().empty());
  EXPECT_TRUE(recorder->mute().meetMutePromptedCodes().empty());
  EXPECT_FALSE(recorder->mute().meetMutePrompt());
  EXPECT_FALSE(recorder->mute().meetMutePromptOpenTask());
  EXPECT_FALSE(recorder->meetLeaveCountdown());
  EXPECT_FALSE(recorder->run().referenceAEC());
  EXPECT_EQ(recorder->run().aecOffsetHint().value(), 0.0);
  EXPECT_FALSE(speakerState().systemAudioStartGateTask);
  EXPECT_FALSE(speakerState().hangWatcher);
  EXPECT_FALSE(speakerState().monitorSupplyWatchTask);
  EXPECT_FALSE(speakerState().monitorWillSleepObserver);
  EXPECT_FALSE(speakerState().monitorDidWakeObserver);
  EXPECT_FALSE(speakerState().lastBounceAt);
  EXPECT_EQ(speakerState().bounceCount, 0);
  EXPECT_FALSE(speakerState().monitorLastRecoveryAt);
  EXPECT_EQ(speakerState().monitorRecoveryCount, 0);
  EXPECT_FALSE(recorder->speaker().degradedOffset());
  EXPECT_FALSE(speakerState().speakerSignalObserver);
  EXPECT_FALSE(speakerState().degradedSpeakerRingDropped);
  EXPECT_FALSE(speakerState().releasedSpeakerASRDropped);
  EXPECT_FALSE(recorder->edits().meetingNotesSaveTask());
  // An empty member does not prove that its task ended. A task that was dropped but not cancelled
  // could still act after the next recording has begun.
  for (const auto* task : {&splitExpiry, &promptOpen, &gate, &hangPoll, &supplyWatch, &notesSave}) {
    EXPECT_TRUE(task->isCancelled());
  }

  // From here on, what the reset must keep: the continuation's decision and signs, the notes and
  // terms, the time of the stop and the phase.
  EXPECT_EQ(recorder->continuation().continuationMode(), ContinuationMode::provisional);
  EXPECT_TRUE(recorder->continuation().continuationCandidate());
  const ContinuationSigns signs = recorder->continuation().continuationSigns();
  EXPECT_TRUE(signs.captionSeen && signs.leftBeforeStart && signs.meetCodeSwitched);
  EXPECT_EQ(recorder->continuation().continuationPlans().size(), 1u);
  EXPECT_EQ(recorder->edits().currentMeetingNotes(), "議事メモ");
  EXPECT_EQ(recorder->edits().currentContextNotes(), "背景");
  EXPECT_EQ(recorder->edits().currentContextTerms(), std::vector<std::string>{"用語"});
  EXPECT_TRUE(recorder->run().lastStopAt());
  EXPECT_EQ(recorder->phase(), RecorderPhase::finalizing);
}

// Setters may notify only when a value really changes. The first reset sends ten signals; the
// second finds the same values at rest and must send none of them.
TEST_F(RecorderReset, ASecondResetNotifiesNothing) {
  dirty();
  recorder->road().resetSessionState();
  // Forgets the first reset's signals, so that the comparison sees the second one alone.
  changes.clear();
  recorder->road().resetSessionState();
  EXPECT_EQ(changes, std::vector<std::string>{});
}

}  // namespace
}  // namespace ostrel
