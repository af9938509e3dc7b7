/*
 * Checks what the recorder and its parts tell their observers: which assignments send a signal,
 * what is written to the breadcrumb file, and which notices are listed and how their buttons act.
 * The tests share a fixture that provides a recorder with a movable clock and changeable defaults.
 * Counters are attached to single signals, so a test can tell a silent assignment from a repeated
 * one. Phase, current ID and run state are set in the order a recording would set them, because
 * the breadcrumb and the notices are derived from them.
 */
#include <gtest/gtest.h>

#include "library/recording_holds.h"
#include "session/recorder/mute_control.h"
#include "session/recorder/recorder_continuation.h"
#include "session/recorder/recorder_notices.h"
#include "session/recorder/recording_run.h"
#include "session/recorder/speaker_channel.h"
#include "session/tests/recorder_test_support.h"
#include "session/tests/speaker_channel_test_access.h"

namespace ostrel {
namespace {

using testing::RecorderTest;

using RecorderObservation = RecorderTest;
using testing::SignalCounter;

// Assigning an equal value sends nothing, while an edit in place notifies without comparing. Code
// that edits a set must therefore expect a signal even when the content stays the same.
TEST_F(RecorderObservation, EqualAssignmentsAreSilentAndInPlaceEditsAlwaysNotify) {
  SignalCounter elapsed(recorder.get(), &RecorderViewModel::elapsedChanged);
  // Zero is the initial value, so even the first assignment is silent.
  recorder->setElapsed(0);
  EXPECT_EQ(elapsed.count(), 0);
  recorder->setElapsed(3);
  recorder->setElapsed(3);
  EXPECT_EQ(elapsed.count(), 1);

  SignalCounter ids(&recorder->busy(), &RecordingHolds::changed);
  recorder->busy().set(HoldKind::transcribing, {"a"});
  recorder->busy().set(HoldKind::transcribing, {"a"});
  EXPECT_EQ(ids.count(), 1);
  // The set already holds "a" and does not change, yet the count goes from 1 to 2.
  recorder->busy().edit(HoldKind::transcribing, [](auto& set) { set.insert("a"); });
  EXPECT_EQ(ids.count(), 2);
  EXPECT_EQ(recorder->busy().ids(HoldKind::transcribing), (std::set<std::string>{"a"}));

  SignalCounter mute(&recorder->mute(), &MuteControl::micMuteChanged);
  // A default state equals the initial one, so of the three assignments only the first manual mute
  // counts.
  recorder->mute().setMicMute(MuteState{});
  recorder->mute().setMicMute(MuteState{.manual = true});
  recorder->mute().setMicMute(MuteState{.manual = true});
  EXPECT_EQ(mute.count(), 1);
}

// The breadcrumb is written at each phase assignment, changed or not, which keeps its time fresh;
// the signal goes out only on a change.
TEST_F(RecorderObservation, EveryPhaseAssignmentRewritesTheBreadcrumbButOnlyAChangeNotifies) {
  SignalCounter phase(recorder.get(), &RecorderViewModel::phaseChanged);
  recorder->setCurrentID("20260101-100000-ABCD");
  // The ID and the run are set before the phase, because the phase assignment writes the
  // breadcrumb with what is known by then.
  recorder->run().begin(clock.date(), RecordingTitleSource::default_);
  recorder->setPhase(RecorderPhase::recording);
  EXPECT_EQ(phase.count(), 1);
  auto first = recorder->run().breadcrumbStore->read();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->phase, "recording");
  EXPECT_EQ(first->recordingID, "20260101-100000-ABCD");
  EXPECT_EQ(first->pid, 4242);
  EXPECT_EQ(first->appVersion, "1.2.3");
  EXPECT_FALSE(first->lastStopReason.has_value());

  // The second assignment repeats the phase seven seconds later. The later time in the file proves
  // the rewrite, and the unchanged count proves the silence.
  clock.advance(platform::seconds(7));
  recorder->setPhase(RecorderPhase::recording);
  EXPECT_EQ(phase.count(), 1);
  auto second = recorder->run().breadcrumbStore->read();
  ASSERT_TRUE(second.has_value());
  EXPECT_DOUBLE_EQ(second->updatedAt.secondsSince(first->updatedAt), 7.0);

  // Noted before the phase returns to idle, so the breadcrumb read after that assignment carries
  // the reason.
  recorder->run().noteStop(StopReason::awayAutoStop, clock.date(), std::nullopt);
  recorder->setPhase(RecorderPhase::idle);
  EXPECT_EQ(phase.count(), 2);
  EXPECT_EQ(recorder->run().breadcrumbStore->read()->lastStopReason, "awayAutoStop");

  // Without a store the phase still notifies and nothing is written.
  std::filesystem::remove(recorder->run().breadcrumbStore->url);
  // The old file is deleted first, while the store can still give its path; a file found
  // afterwards could only have been written without a store.
  recorder->run().breadcrumbStore.reset();
  recorder->setPhase(RecorderPhase::recording);
  EXPECT_EQ(phase.count(), 3);
  EXPECT_FALSE(std::filesystem::exists(appBaseDirectory() / kRecordingBreadcrumbFile));
}

// Finishing the same ID twice changes the ID once but the generation twice, so an observer that
// must react to each finish has to watch the generation.
TEST_F(RecorderObservation, TheLastFinishedRecordingNotifiesItsIdOnceAndItsGenerationEachTime) {
  SignalCounter id(recorder.get(), &RecorderViewModel::lastFinishedRecordingIDChanged);
  SignalCounter generation(recorder.get(), &RecorderViewModel::lastFinishedRecordingGenerationChanged);
  recorder->markLastFinishedRecording("r1");
  recorder->markLastFinishedRecording("r1");
  EXPECT_EQ(id.count(), 1);
  EXPECT_EQ(generation.count(), 2);
  EXPECT_EQ(recorder->lastFinishedRecordingGeneration(), 2);
}

TEST_F(RecorderObservation, InitialStateAndProviders) {
  EXPECT_EQ(recorder->phase(), RecorderPhase::idle);
  EXPECT_EQ(recorder->run().lastBreadcrumbRefresh(), kDistantPast);
  EXPECT_EQ(recorder->run().titleSource(), RecordingTitleSource::default_);
  EXPECT_EQ(recorder->run().audioActivity().activeRatio, 0);
  EXPECT_DOUBLE_EQ(recorder->run().aecOffsetHint().value(), 0.0);
  EXPECT_EQ(recorder->run().breadcrumbStore->url, appBaseDirectory() / kRecordingBreadcrumbFile);

  // The Meet mute switch is read at every call.
  EXPECT_FALSE(recorder->mute().meetMuteSyncEnabled());
  // Changed after the recorder was made: a value cached at construction would still answer false.
  defaults.setBool("syncMicMuteWithMeet", true);
  EXPECT_TRUE(recorder->mute().meetMuteSyncEnabled());
}

// A label needs an active backend. Neither the idle recorder nor a recording whose capture session
// has not started gives one.
TEST_F(RecorderObservation, TheBackendLabelNamesTheActiveBackendOnlyWhileRecording) {
  EXPECT_EQ(recorder->systemAudioBackendLabel(), std::nullopt);
  recorder->speaker().setHasSpeaker(true);
  recorder->setPhase(RecorderPhase::recording);
  // A session that has not started has no active backend.
  testing::speakerState(recorder->speaker()).speakerSession = std::make_shared<SystemAudioCaptureSession>(clock, nullptr, nullptr);
  EXPECT_EQ(recorder->systemAudioBackendLabel(), std::nullopt);
}

// The list has a fixed order, whatever the order of setting: error, system audio, stop, sign-in.
// The stop notice is held back while a recording runs and shows again at idle, so its text must
// outlive the phase change.
TEST_F(RecorderObservation, NoticesComeFromTheSourcesAndDismissalClearsOnlyItsKinds) {
  recorder->notices().setSystemAudioNotice("sys");
  recorder->notices().setStopNotice("stopped");
  recorder->setLastError("boom");
  recorder->setPhase(RecorderPhase::recording);
  auto kinds = [&] {
    std::vector<Notice::Kind> out;
    for (const auto& notice : recorder->notices().list()) out.push_back(notice.kind);
    return out;
  };
  // Signed out without an explicit sign-out: the missing sign-in is an info notice.
  EXPECT_EQ(kinds(), (std::vector{Notice::Kind::error, Notice::Kind::systemAudio, Notice::Kind::signInAttention}));
  recorder->setPhase(RecorderPhase::idle);
  EXPECT_EQ(kinds(), (std::vector{Notice::Kind::error, Notice::Kind::systemAudio, Notice::Kind::stop,
                                  Notice::Kind::signInAttention}));

  recorder->notices().dismiss(Notice::Kind::systemAudio);
  // Dismissing this kind has no effect: the text stays, and the last list below still contains it.
  EXPECT_EQ(recorder->notices().systemAudioNotice(), "sys");
  SignalCounter error(recorder.get(), &RecorderViewModel::lastErrorChanged);
  recorder->notices().dismiss(Notice::Kind::error);
  // The second dismissal finds no error to clear and sends no signal, so the count stays at 1.
  recorder->notices().dismiss(Notice::Kind::error);
  EXPECT_EQ(error.count(), 1);
  recorder->notices().dismiss(Notice::Kind::stop);
  EXPECT_EQ(kinds(), (std::vector{Notice::Kind::systemAudio, Notice::Kind::signInAttention}));
}

// Buttons fall into two groups: some change the recorder directly, while navigations are passed to
// the handler.
TEST_F(RecorderObservation, NoticeButtonsDispatchToTheRecorder) {
  std::vector<Notice::Action> navigated;
  recorder->notices().navigationHandler = [&](const Notice::Action& action) { navigated.push_back(action); };
  recorder->setLastError("boom");
  recorder->notices().perform({Notice::Action::Type::dismiss, std::nullopt}, Notice::Kind::error);
  EXPECT_FALSE(recorder->lastError());

  // The continuation answers are the user's.
  recorder->setCurrentID("20260101-100000-ABCD");
  ContinuationCandidate candidate;
  candidate.recordingID = "20260101-090000-EFGH";
  recorder->continuation().setContinuationCandidate(candidate);
  recorder->notices().perform({Notice::Action::Type::markContinuation, std::nullopt}, Notice::Kind::continuation);
  EXPECT_EQ(recorder->continuation().continuationMode(), ContinuationMode::confirmed);
  // Both answers set a mode, but only the standalone one records that the user declined, so the
  // two flags have to be checked together.
  EXPECT_FALSE(recorder->continuation().declinedByUser());
  recorder->notices().perform({Notice::Action::Type::markStandalone, std::nullopt}, Notice::Kind::continuation);
  EXPECT_EQ(recorder->continuation().continuationMode(), ContinuationMode::off);
  EXPECT_TRUE(recorder->continuation().declinedByUser());

  // Navigations go to the handler with their recording.
  const Notice::Action open{Notice::Action::Type::openRecording, std::string("20260101-090000-EFGH")};
  recorder->notices().perform(open, Notice::Kind::stop);
  recorder->notices().perform({Notice::Action::Type::openSettings, std::nullopt}, Notice::Kind::stop);
  ASSERT_EQ(navigated.size(), 2u);
  EXPECT_EQ(navigated[0], open);
  EXPECT_EQ(navigated[1].type, Notice::Action::Type::openSettings);
  // Without a handler a navigation is dropped, and the count stays at 2.
  recorder->notices().navigationHandler = nullptr;
  recorder->notices().perform(open, Notice::Kind::stop);
  EXPECT_EQ(navigated.size(), 2u);
}

}  // namespace
}  // namespace ostrel
