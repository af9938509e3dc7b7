/*
 * Tests how a recording run builds its transcription services and how the recorder takes them down
 * again. The run makes a microphone service, with an echo canceller where one applies, and passes
 * that canceller on to the speaker service. The services are then adopted by the recorder and
 * either released or finished one track after the other. Further tests cover the delayed saving of
 * meeting notes and a capture pipeline that does not drain in time.
 */
#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <chrono>

#include "capture/audio_pipeline.h"
#include "capture/echo_cancellation_mode.h"
#include "capture/reference_aec.h"
#include "library/model/recording_meta.h"
#include "platform/settings/defaults_store.h"
#include "platform/testing/qt/run_until_idle.h"
#include "session/recorder/pipeline_drain.h"
#include "session/recorder/recording_edits.h"
#include "session/recorder/recording_road.h"
#include "session/recorder/recording_run.h"
#include "session/recorder/speaker_channel.h"
#include "session/tests/recorder_test_support.h"
#include "session/tests/speaker_channel_test_access.h"
#include "transcription/live/live_transcript.h"
#include "transcription/live/transcription_service.h"
#include "transcription/speaker_signal_observer.h"
#include "transcription/transcription_observer.h"

namespace ostrel {
namespace {

using platform::media::AudioFormat;
using testing::RecorderTest;

using RecorderTranscriptionBuilders = RecorderTest;

TEST_F(RecorderTranscriptionBuilders, TheEchoSettingDecidesTheCancellerAndTheSpeakerObservers) {
  struct Case {
    std::optional<std::string> setting;
    bool headphones;
    bool cancels;
  };
  // With "on" the canceller is used even with headphones, with "off" it is left out even on
  // speakers, and "auto" follows the echo path. No setting at all, and "Auto" with a capital, are
  // expected to give what "auto" gives.
  const std::vector<Case> cases{
      {std::nullopt, true, false}, {"auto", true, false}, {"auto", false, true}, {"on", true, true},
      {"off", false, false},       {"Auto", true, false}, {"Auto", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting.value_or("<none>") + (c.headphones ? " headphones" : " speakers"));
    // Both branches write the key, so no row inherits the setting of the row before it. An empty
    // value stands for no setting.
    if (c.setting) defaults.set(kEchoCancellationModeKey, platform::DefaultsStore::Value(*c.setting));
    else defaults.set(kEchoCancellationModeKey, platform::DefaultsStore::Value());
    // The lambda refers to the current row, so it has to be replaced in each pass before the run
    // is asked.
    recorder->run().hasEchoPath = [&] { return !c.headphones; };
    const bool applies = recorder->run().echoCancellationApplies();
    EXPECT_EQ(applies, c.cancels);

    const auto tap = AudioFormat::floatPlanar(48000, 1);
    std::shared_ptr<ReferenceAEC> aec;
    std::shared_ptr<TranscriptionService> mic;
    // The call fills aec and mic. Without cancelling, aec stays null, and that null is then what
    // the speaker service gets further down.
    const auto micObservers = recorder->run().makeMicTranscriptionService(tap, applies, aec, mic);
    ASSERT_EQ(micObservers.size(), 1u);
    ASSERT_TRUE(mic);
    EXPECT_EQ(aec != nullptr, c.cancels);
    // It must be the very same object: the microphone service cancels with it, and the speaker
    // side feeds it through its reference observer.
    EXPECT_EQ(mic->configuration().referenceAEC, aec);
    EXPECT_EQ(micObservers[0], mic->configuration().observer);
    // 720000 frames are 15 s at 48000 Hz. The speaker's 240000 frames below are also 15 s, at its
    // rate of 16000 Hz.
    EXPECT_EQ(mic->configuration().prelude.maxFrames, 720000);
    EXPECT_EQ(mic->configuration().finalizeTimeout, 120);
    if (!aec) { EXPECT_EQ(mic->configuration().inputFormat, tap); }

    const auto source = AudioFormat::floatPlanar(16000, 2);
    std::shared_ptr<TranscriptionService> speaker;
    std::shared_ptr<SpeakerSignalObserver> signal;
    const auto observers = recorder->run().makeSpeakerTranscriptionService(source, {}, aec, speaker, signal);
    // The order is fixed: the transcription's own observer, then the signal observer, then the
    // canceller's reference observer. The last is present just when there is a canceller, hence 3
    // or 2.
    ASSERT_EQ(observers.size(), c.cancels ? 3u : 2u);
    EXPECT_EQ(observers[0], speaker->configuration().observer);
    EXPECT_EQ(observers[1], signal);
    if (c.cancels) { EXPECT_NE(dynamic_cast<AECReferenceObserver*>(observers[2].get()), nullptr); }
    EXPECT_EQ(speaker->configuration().prelude.maxFrames, 240000);
    EXPECT_EQ(speaker->configuration().finalizeTimeout, 15);
    EXPECT_EQ(speaker->configuration().channel, TranscriptChannel::speaker);
    EXPECT_EQ(speaker->configuration().currentLocaleString, "ja-JP");
  }
}

TEST_F(RecorderTranscriptionBuilders, TheSpeakerOffsetIsZeroOnceTheSessionIsGone) {
  auto session = std::make_shared<SystemAudioCaptureSession>(clock, nullptr, nullptr);
  std::shared_ptr<TranscriptionService> speaker;
  std::shared_ptr<SpeakerSignalObserver> signal;
  recorder->run().makeSpeakerTranscriptionService(AudioFormat::floatPlanar(48000, 2), session, nullptr, speaker, signal);
  ASSERT_TRUE(recorder->live().speakerOffsetProvider());
  EXPECT_EQ(recorder->live().speakerOffsetProvider()(), 0.0);
  // The test lets go of its own reference here. The provider was installed when the speaker
  // service was built and stays callable after the session has gone, so it must not depend on the
  // session being alive.
  session.reset();
  EXPECT_EQ(recorder->live().speakerOffsetProvider()(), 0.0);
}

using RecorderTeardown = RecorderTest;

// Drops what it is given and reports the end at once, so a pipeline built on it is not held up by
// its consumer.
class DiscardingConsumer : public PooledBufferConsumer {
 public:
  void append(std::shared_ptr<PooledAudioBuffer>, std::int64_t) override {}
  void finish(Finished done) override { done({}); }
};

TEST_F(RecorderTeardown, APendingNotesSaveIsWrittenAtOnceAndCancelled) {
  const auto id = folderID(1);
  writeMeta(id);
  recorder->setCurrentID(id);
  recorder->edits().updateMeetingNotes("下書き");
  ASSERT_TRUE(recorder->edits().meetingNotesSaveTask());
  // The flush empties the optional, so a copy of the handle is taken first to see that the task
  // was cancelled.
  platform::TaskHandle pending = *recorder->edits().meetingNotesSaveTask();
  // Changes the text without scheduling a save. The flush writes the text as it is at that moment,
  // not as it was when the save was scheduled, so this second text is the one that reaches the
  // metadata.
  recorder->edits().setCurrentMeetingNotes("次回までに見積もり");
  recorder->edits().flushMeetingNotesSave(id);
  EXPECT_FALSE(recorder->edits().meetingNotesSaveTask().has_value());
  EXPECT_TRUE(pending.isCancelled());
  EXPECT_EQ(readRecordingMeta(id)->meetingNotes, "次回までに見積もり");

  // Nothing pending: nothing written.
  recorder->edits().setCurrentMeetingNotes("later");
  recorder->edits().flushMeetingNotesSave(id);
  EXPECT_EQ(readRecordingMeta(id)->meetingNotes, "次回までに見積もり");
}

TEST_F(RecorderTeardown, MeetingNotesAreSavedOnceHalfASecondAfterTheLastChange) {
  platform::testing::pumpPostedEvents(clock);
  const auto id = folderID(1);
  writeMeta(id);
  // No recording in progress: the editor's text stays in the editor.
  recorder->edits().updateMeetingNotes("早すぎ");
  EXPECT_EQ(recorder->edits().currentMeetingNotes(), "");
  EXPECT_FALSE(recorder->edits().meetingNotesSaveTask().has_value());

  recorder->setCurrentID(id);
  // Each change starts the half second anew. The changes come at 0, 0.3 and 0.4 s, so the save is
  // due at 0.9 s. The last text equals the first, but it differs from the one in between and
  // therefore counts as a change.
  recorder->edits().updateMeetingNotes("見積");
  clock.advanceSeconds(0.3);
  recorder->edits().updateMeetingNotes("見積も");
  clock.advanceSeconds(0.1);
  recorder->edits().updateMeetingNotes("見積");
  // This reaches 0.85 s. Saves timed from the first two changes would have run at 0.5 and 0.8 s,
  // so the absent notes show that both were replaced. The next 0.05 s completes the wait.
  clock.advanceSeconds(0.45);
  EXPECT_EQ(readRecordingMeta(id)->meetingNotes, std::nullopt);
  EXPECT_TRUE(recorder->edits().meetingNotesSaveTask().has_value());
  clock.advanceSeconds(0.05);
  EXPECT_EQ(readRecordingMeta(id)->meetingNotes, "見積");
  EXPECT_FALSE(recorder->edits().meetingNotesSaveTask().has_value());

  // Emptied notes are stored as absent; another recording by then writes nothing.
  recorder->edits().updateMeetingNotes("");
  clock.advanceSeconds(0.5);
  EXPECT_EQ(readRecordingMeta(id)->meetingNotes, std::nullopt);
  recorder->edits().updateMeetingNotes("後から");
  // The wait runs out while another recording is current, so the text typed for the first one is
  // not written to it.
  recorder->setCurrentID(folderID(2));
  clock.advanceSeconds(0.5);
  EXPECT_EQ(readRecordingMeta(id)->meetingNotes, std::nullopt);
}

TEST_F(RecorderTeardown, APipelineThatNeverDrainsTimesOutAndItsSessionIsKept) {
  // With no pipeline there is nothing to wait for, which counts as drained.
  EXPECT_TRUE(QCoro::waitFor(awaitPipelineDrained(nullptr)));

  // Without its drain thread the pipeline never signals completion.
  auto pipeline = AudioPipeline::create(AudioFormat::floatPlanar(48000, 1), {}, std::make_shared<DiscardingConsumer>());
  ASSERT_TRUE(pipeline);
  // The time-out runs in real time, not on the test clock, so it is measured with the steady clock
  // and the test really takes at least 4.9 s.
  const auto began = std::chrono::steady_clock::now();
  const bool drained = QCoro::waitFor(awaitPipelineDrained(pipeline));
  const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  EXPECT_FALSE(drained);
  EXPECT_GE(waited, 4.9);

  auto session = std::make_shared<SystemAudioCaptureSession>(clock, nullptr, nullptr);
  testing::speakerState(recorder->speaker()).speakerSession = session;
  // The second argument says that the pipeline did not drain. The channel gives up its current
  // session either way, but in this case it moves the session to the leaked list, which keeps it
  // alive after the release.
  recorder->speaker().releaseSpeakerCapture(session, !drained);
  EXPECT_EQ(recorder->speaker().session(), nullptr);
  ASSERT_EQ(testing::speakerState(recorder->speaker()).leakedSpeakerSessions.size(), 1u);
  EXPECT_EQ(testing::speakerState(recorder->speaker()).leakedSpeakerSessions[0], session);

  // A drained one is let go.
  auto other = std::make_shared<SystemAudioCaptureSession>(clock, nullptr, nullptr);
  testing::speakerState(recorder->speaker()).speakerSession = other;
  recorder->speaker().releaseSpeakerCapture(other, false);
  EXPECT_EQ(testing::speakerState(recorder->speaker()).leakedSpeakerSessions.size(), 1u);
}

TEST_F(RecorderTeardown, ReleasingTheServicesClearsThemAndLatencyIsNoneWhenEmpty) {
  std::shared_ptr<ReferenceAEC> aec;
  std::shared_ptr<TranscriptionService> mic;
  recorder->run().makeMicTranscriptionService(AudioFormat::floatPlanar(48000, 1), false, aec, mic);
  // Just a microphone service is adopted and it has transcribed nothing, so the latency summary
  // has no value.
  recorder->run().adoptCapture(nullptr, mic, nullptr);
  EXPECT_FALSE(QCoro::waitFor(recorder->run().asrCommitLatencySummary(recorder->speaker().transcription())).has_value());
  // Without models the start is refused; the release must clear the service either way.
  (void)QCoro::waitFor(mic->start());
  recorder->run().releaseMicTranscription();
  EXPECT_EQ(recorder->run().transcription(), nullptr);
  // The release drops the recorder's reference at once, while the service may reach its final
  // state later on the event loop, so the loop has to run before the state is read. The test's own
  // pointer keeps the service alive for that.
  platform::testing::runUntilIdle();
  EXPECT_EQ(mic->state(), TranscriptionService::State::aborted);
  EXPECT_FALSE(mic->configuration().observer->isEnabled());
}


// A session that notes which track was finalised.
class NotingSession : public TranscribingSession {
 public:
  // The list is shared with the test, which reads it after the recorder and the sessions have
  // gone.
  NotingSession(TranscriptChannel channel, std::shared_ptr<std::vector<TranscriptChannel>> finalized)
      : channel_(channel), finalized_(std::move(finalized)) {}
  // Succeeds at once with a fixed format, so the services can start without any speech models.
  QCoro::Task<SessionResult<AudioFormat>> start() override { co_return AudioFormat::floatPlanar(16000, 1); }
  void feed(platform::media::PcmBuffer, platform::media::MediaTime) override {}
  QCoro::Task<SessionResult<SessionFinals>> finalize(platform::Nanos, platform::CancellationToken) override {
    // Noted as soon as finishing begins, so the order of the entries is the order in which the
    // tracks were finished.
    finalized_->push_back(channel_);
    co_return SessionFinals{};
  }
  QCoro::Task<void> cancel() override { co_return; }

 private:
  TranscriptChannel channel_;
  std::shared_ptr<std::vector<TranscriptChannel>> finalized_;
};

TEST_F(RecorderTeardown, TheDefaultFinishingStopsAfterTheTrackInProgressOnceTheRecorderHasGone) {
  auto finalized = std::make_shared<std::vector<TranscriptChannel>>();
  // Set before the services are built and started, so both tracks get a session that writes its
  // channel into the list.
  recorder->run().makeTranscribingSession = [finalized](const std::string&, TranscriptChannel channel,
                                                  std::function<void(const TranscribingUpdate&)>) {
    return std::make_shared<NotingSession>(channel, finalized);
  };
  const auto format = AudioFormat::floatPlanar(48000, 1);
  std::shared_ptr<ReferenceAEC> aec;
  std::shared_ptr<TranscriptionService> mic;
  std::shared_ptr<TranscriptionService> speaker;
  std::shared_ptr<SpeakerSignalObserver> signal;
  recorder->run().makeMicTranscriptionService(format, false, aec, mic);
  recorder->run().makeSpeakerTranscriptionService(format, {}, nullptr, speaker, signal);
  ASSERT_TRUE(QCoro::waitFor(mic->start()).hasValue());
  ASSERT_TRUE(QCoro::waitFor(speaker->start()).hasValue());

  // Both tracks are finished one after the other while the recorder lives.
  recorder->run().adoptCapture(nullptr, mic, nullptr);
  testing::speakerState(recorder->speaker()).speakerTranscription = speaker;
  // The task finishes the tracks in the background, so the test waits for two entries. The
  // microphone comes first and the speaker second.
  recorder->road().startFinalizeTask("r1", "定例", 0, false);
  ASSERT_TRUE(platform::testing::waitUntil([&] { return finalized->size() == 2; }));
  EXPECT_EQ(*finalized, (std::vector<TranscriptChannel>{TranscriptChannel::mic, TranscriptChannel::speaker}));

  // The services write into the recorder's live transcript: a recorder that goes while the
  // microphone track is being finished leaves the system-audio track alone.
  finalized->clear();
  // A new pair of services is needed, because the first pair has already been finished.
  recorder->run().makeMicTranscriptionService(format, false, aec, mic);
  recorder->run().makeSpeakerTranscriptionService(format, {}, nullptr, speaker, signal);
  ASSERT_TRUE(QCoro::waitFor(mic->start()).hasValue());
  ASSERT_TRUE(QCoro::waitFor(speaker->start()).hasValue());
  recorder->run().adoptCapture(nullptr, mic, nullptr);
  testing::speakerState(recorder->speaker()).speakerTranscription = speaker;
  recorder->road().startFinalizeTask("r2", "定例", 0, false);
  // The recorder goes directly after the task was started, with no wait in between. The track in
  // progress must still be finished without it, and the task must not go on to the next one.
  recorder.reset();
  std::weak_ptr<TranscriptionService> micGone = mic;
  std::weak_ptr<TranscriptionService> speakerGone = speaker;
  mic.reset();
  speaker.reset();
  // The test has dropped its own pointers, so both services expire once the task has let go of
  // them too. Waiting for that matters: a missing speaker entry proves nothing while the task
  // could still add one.
  ASSERT_TRUE(platform::testing::waitUntil([&] { return micGone.expired() && speakerGone.expired(); }));
  EXPECT_EQ(*finalized, std::vector<TranscriptChannel>{TranscriptChannel::mic});
}

}  // namespace
}  // namespace ostrel
