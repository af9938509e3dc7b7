/*
 * Drives the recorder from start to stop over a scripted microphone and a manual clock, and checks
 * what each run leaves in the folder, the library index, the notices, the notifications and the
 * telemetry. Time moves only as the tests turn it: the helpers start a recording, let audio
 * through in small steps and wait for the stop, while a real drain thread and writer produce the
 * files. Several tests run a table of cases through one recorder, so state left by one case is the
 * starting point of the next unless it is cleared. The later tests swap in scripted system-audio
 * sources to follow how the speaker side starts, waits and is discarded.
 */
#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <QCoreApplication>

#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <string_view>
#include <thread>

#include "capture/alac_file_writer.h"
#include "capture/mic_capture_session.h"
#include "capture/mic_engine_controller.h"
#include "diagnostics/core/telemetry_spool_store.h"
#include "library/model/audio_duration_probe.h"
#include "library/model/recording_breadcrumb.h"
#include "library/model/recording_meta.h"
#include "library/model/storage_locations.h"
#include "library/recording.h"
#include "library/recording_holds.h"
#include "platform/audio/testing/fake_input_engine.h"
#include "platform/concurrency/strand.h"
#include "platform/json/json_reading.h"
#include "platform/permissions/testing/fake_capture_authorization.h"
#include "platform/testing/qt/await_task.h"
#include "platform/testing/qt/run_until_idle.h"
#include "platform/testing/support/immutable_file.h"
#include "session/recorder/mic_supervision.h"
#include "session/recorder/mute_control.h"
#include "session/recorder/recorder_notices.h"
#include "session/recorder/recording_edits.h"
#include "session/recorder/recording_run.h"
#include "session/recorder/speaker_channel.h"
#include "session/tests/recorder_road_test_support.h"
#include "session/tests/speaker_channel_test_access.h"
#include "transcription/live/transcription_service.h"

namespace ostrel {
namespace {

using platform::audio::FakeInputEngine;
using platform::permissions::CaptureAuthorizationStatus;
using testing::BlockingObserver;
using testing::RecorderRoadTest;
using testing::engineQueue;

// Counts the times meta.json in one folder is replaced or written in place, as a reader of
// the folder sees them.
class MetaJsonWriteCounter {
 public:
  // A replacement by rename shows up as IN_MOVED_TO and a write in place as IN_CLOSE_WRITE, so
  // either way of saving counts once. The descriptor is non-blocking so that writes() can drain it
  // without waiting for a further event. If inotify cannot be set up, watch_ stays negative and
  // watching() tells the test so.
  explicit MetaJsonWriteCounter(const std::filesystem::path& folder)
      : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ >= 0) watch_ = ::inotify_add_watch(fd_, folder.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE);
  }
  ~MetaJsonWriteCounter() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool watching() const { return watch_ >= 0; }
  // Returns the running total since construction, not the count since the last call. The kernel
  // queues the events, so a write made before this call is still found; the read loop ends when
  // the non-blocking read has nothing more and returns -1.
  int writes() {
    // The events are read through a cast pointer, so the buffer needs their alignment.
    alignas(inotify_event) char buffer[4096];
    for (ssize_t got; (got = ::read(fd_, buffer, sizeof buffer)) > 0;) {
      for (char* at = buffer; at < buffer + got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        // An event without a name has len 0 and no name to compare. A name is padded with null
        // bytes, and the view built from it ends at the first one.
        if (event->len > 0 && std::string_view(event->name) == recording_files::kMeta) ++writes_;
        // Records vary in size: the fixed header is followed by len bytes of padded name, so the
        // next event begins after both.
        at += sizeof(inotify_event) + event->len;
      }
    }
    return writes_;
  }

 private:
  int fd_;
  int watch_ = -1;
  int writes_ = 0;
};

// The limit is 300 × 1024 × 1024 = 314,572,800 bytes: one byte less refuses, exactly that much
// starts. The message counts in decimal megabytes, which is why it says 314.6 MB and not 300.
TEST_F(RecorderRoadTest, FreeSpaceBelowThreeHundredMebibytesRefusesTheStartAndAnUnknownValueDoesNot) {
  struct Case {
    std::optional<std::int64_t> free;
    bool refused;
  };
  // The refused case runs first, while the library is still empty, so its check for no folders
  // cannot be upset by a recording from another case. The next case also shows that a start that
  // succeeds clears the error left by the refusal.
  for (const Case& c : {Case{314'572'799, true}, Case{314'572'800, false}, Case{std::nullopt, false}}) {
    SCOPED_TRACE(c.free ? std::to_string(*c.free) : "unknown");
    freeBytes = c.free;
    startAndWait();
    if (c.refused) {
      EXPECT_EQ(recorder->lastError(), "ディスク残量が不足しているため録音を開始できません（空き 314.6 MB）。");
      EXPECT_EQ(recorder->phase(), RecorderPhase::idle);
      EXPECT_TRUE(listRecordingFolderURLs().empty());
    } else {
      EXPECT_EQ(recorder->lastError(), std::nullopt);
      ASSERT_EQ(recorder->phase(), RecorderPhase::recording);
      EXPECT_TRUE(std::filesystem::exists(recordingFileURL(*recorder->currentID(), recording_files::kMeta)));
      stopAndWait(StopReason::debug);
    }
  }
}

// The wait runs on the manual clock, so three seconds cost almost no real time. A teardown lasting
// 1e9 seconds outlives the wait; one that ends after 2.9 seconds falls just inside it, and the
// start goes ahead.
TEST_F(RecorderRoadTest, AMicrophoneTeardownStillPendingAfterThreeSecondsRefusesTheStart) {
  struct Case {
    double endsAfter;
    bool refused;
  };
  for (const Case& c : {Case{1e9, true}, Case{2.9, false}}) {
    SCOPED_TRACE(c.endsAfter);
    const double began = clock.uptimeSeconds();
    teardownPending = [&] { return clock.uptimeSeconds() - began < c.endsAfter; };
    startAndWait();
    if (c.refused) {
      EXPECT_EQ(recorder->lastError(), "マイクの前回の停止処理が終わっていません。少し待ってから開始してください。");
      EXPECT_EQ(recorder->phase(), RecorderPhase::idle);
      // The refusal must come from having waited the limit out, not from giving up at the first
      // look.
      EXPECT_GE(clock.uptimeSeconds() - began, 3.0);
      EXPECT_TRUE(listRecordingFolderURLs().empty());
    } else {
      EXPECT_EQ(recorder->lastError(), std::nullopt);
      EXPECT_EQ(recorder->phase(), RecorderPhase::recording);
      stopAndWait(StopReason::debug);
    }
  }
}

// The two origins part ways on the same missing permission. A user's start is kept as a pending
// request and reports no error, while an automatic one goes ahead without the speaker and says so
// in a notice.
TEST_F(RecorderRoadTest, WithoutScreenRecordingAUserStartIsParkedAndAnAutomaticOneRecordsTheMicrophone) {
  screenRecordingGranted = false;
  int missing = 0;
  int automaticWithout = 0;
  recorder->hooks.onScreenRecordingPermissionMissing = [&] { ++missing; };
  recorder->hooks.onAutomaticStartWithoutScreenRecording = [&] { ++automaticWithout; };
  // Parked even though the microphone would be refused.
  authorization->setStatus(CaptureAuthorizationStatus::denied);
  startAndWait(StartOrigin::user);
  EXPECT_EQ(missing, 1);
  ASSERT_TRUE(recorder->pendingStartRequestStore().request);
  EXPECT_EQ(recorder->phase(), RecorderPhase::idle);
  EXPECT_EQ(recorder->lastError(), std::nullopt);

  authorization->setStatus(CaptureAuthorizationStatus::authorized);
  startAndWait(StartOrigin::automatic);
  ASSERT_EQ(recorder->phase(), RecorderPhase::recording);
  EXPECT_EQ(recorder->notices().systemAudioNotice(), "画面収録が未許可のため相手の声は録音していません。");
  // Disabled, not startFailed: without the permission the speaker side counts as switched off for
  // this recording rather than as an attempt that went wrong.
  EXPECT_EQ(recorder->speaker().captureStatus().start, SpeakerCaptureStatus::Start::disabled);
  EXPECT_EQ(automaticWithout, 1);
  // The automatic start also took away the request parked by the user's start above.
  EXPECT_FALSE(recorder->pendingStartRequestStore().request);
  EXPECT_TRUE(recorder->micSupervision().stallLedger().startedAutomatically);
}

TEST_F(RecorderRoadTest, ADeniedMicrophoneRefusesWithItsText) {
  authorization->setStatus(CaptureAuthorizationStatus::denied);
  startAndWait();
  EXPECT_EQ(recorder->lastError(),
            "マイクへのアクセスが許可されていません。サウンド設定でマイクを許可してください。");
  EXPECT_EQ(recorder->phase(), RecorderPhase::idle);
}

TEST_F(RecorderRoadTest, ASavedRecordingIsInTheLibraryWithItsReasonAndOneSuccessReport) {
  // Taken before the start, so the expected length also covers the clock time that the start
  // itself used up. The tolerance of 0.15 seconds is three of the 0.05 second steps in which
  // record() turns the clock.
  const double began = clock.uptimeSeconds();
  startAndWait();
  ASSERT_EQ(recorder->phase(), RecorderPhase::recording);
  const std::string id = *recorder->currentID();
  record(3);
  const double recorded = clock.uptimeSeconds() - began;
  stopAndWait(StopReason::manual);

  EXPECT_EQ(recorder->phase(), RecorderPhase::idle);
  EXPECT_EQ(recorder->currentID(), std::nullopt);
  EXPECT_EQ(recorder->lastError(), std::nullopt);
  const auto row = store->index().recording(id);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->statusRaw(), "recorded");
  EXPECT_NEAR(row->duration(), recorded, 0.15);
  EXPECT_EQ(readRecordingMeta(id)->stopReason, "manual");
  // The breadcrumb must say idle after a normal stop, as the next launch reads it to learn how the
  // previous run ended.
  const auto breadcrumb = recorder->run().breadcrumbStore->read();
  ASSERT_TRUE(breadcrumb);
  EXPECT_EQ(breadcrumb->phase, "idle");
  EXPECT_EQ(breadcrumb->lastStopReason, "manual");
  const auto outcomes = stopOutcomes();
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_EQ(outcomes[0]["payload"]["outcome"], "success");
  EXPECT_EQ(outcomes[0]["payload"]["stopReason"], "manual");
  EXPECT_TRUE(outcomes[0]["payload"]["leaveSource"].is_null());
  EXPECT_EQ(recorder->lastFinishedRecordingID(), id);

  // A second stop, and a stop while idle, only log.
  stopAndWait(StopReason::manual);
  EXPECT_EQ(stopOutcomes().size(), 1u);
}

// The launch repair lists and reads every folder on a worker before it puts the rows in
// place: a start meanwhile makes its folder only once the repair is through, so the repair
// never takes the new recording for one the last run left unfinished.
TEST_F(RecorderRoadTest, AStartDuringTheLaunchRepairMakesItsFolderOnlyOnceTheRepairIsThrough) {
  // Enough folders that the repair is still reading when the start would make its own.
  constexpr std::size_t kFolders = 1500;
  for (std::size_t i = 0; i < kFolders; ++i) writeMeta(folderID(int(i)));
  store->repair().recoverOnLaunchInBackground();
  // Without this the test could pass for the wrong reason, with the repair already over before the
  // start begins.
  ASSERT_TRUE(store->repair().isRecovering());
  // Started directly and not through startAndWait(), because the folder list has to be looked at
  // between the clock steps while the start is still waiting.
  auto task = recorder->start(std::nullopt, SystemAudioStartMode::immediate, StartOrigin::user, false, true);
  bool folderWhileRepairing = false;
  for (int i = 0; i < 400 && (recorder->isStarting() || store->repair().isRecovering()); ++i) {
    // The prepared folders number exactly kFolders, so one more can only be the new recording's.
    // It counts against the start only while the repair is still running.
    if (store->repair().isRecovering() && listRecordingFolderURLs().size() > kFolders) folderWhileRepairing = true;
    clock.advanceSeconds(0.25);
    platform::testing::runUntilIdle(std::chrono::milliseconds(20));
  }
  EXPECT_FALSE(folderWhileRepairing);
  ASSERT_EQ(recorder->phase(), RecorderPhase::recording);
  const std::string id = *recorder->currentID();
  record(0.5);
  const auto meta = readRecordingMeta(id);
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->status, "recording");
  // A recovery state here would mean that the repair had taken the running recording for an
  // interrupted one.
  EXPECT_EQ(meta->recoveryState, std::nullopt);
  stopAndWait(StopReason::manual);
  const auto row = store->index().recording(id);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->statusRaw(), "recorded");
}

TEST_F(RecorderRoadTest, AStopWritesTheFinalRecordOnce) {
  startAndWait();
  ASSERT_EQ(recorder->phase(), RecorderPhase::recording);
  const std::string id = *recorder->currentID();
  record(1);
  // Created only after the start and a second of audio, so the writes that set up the recording
  // are not counted and only those of the stop remain.
  MetaJsonWriteCounter counter(recordingFolderURL(id));
  ASSERT_TRUE(counter.watching());
  stopAndWait(StopReason::manual);

  // Each version a reader could meet would be one more write: none is "recorded" without
  // its stop reason or length.
  EXPECT_EQ(counter.writes(), 1);
  const auto meta = readRecordingMeta(id);
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->status, "recorded");
  EXPECT_EQ(meta->stopReason, "manual");
  EXPECT_EQ(meta->pendingDocumentOutcome, "stop");
  EXPECT_GT(meta->duration, 0.5);
}

// Each entry pairs an edit with a check on the record read back from disk. The same check runs
// twice, right after the edit and again on the final record, so an edit that is saved at once but
// lost by the stop is caught too.
TEST_F(RecorderRoadTest, EditsWhileRecordingAreOnDiskAtOnceAndInTheFinalRecord) {
  struct Edit {
    const char* what;
    std::function<void()> apply;
    std::function<bool(const RecordingMeta&)> holds;
  };
  const std::string title = "設計レビュー";
  const std::string code = "abc-defg-hij";
  const std::string context = "議題: 来期の予算";
  const std::string notes = "決定事項";
  const std::vector<Edit> edits = {
      {"title", [&] { recorder->renameCurrentRecording(title); },
       [&](const RecordingMeta& meta) { return meta.title == title && meta.titleSource == RecordingTitleSource::user; }},
      {"live Meet code", [&] { recorder->applyLiveMeetCode(code); },
       [&](const RecordingMeta& meta) { return meta.meetMeetingCode == code; }},
      {"context",
       [&] {
         recorder->edits().setCurrentContextNotes(context);
         recorder->edits().updateCurrentContext();
       },
       [&](const RecordingMeta& meta) { return meta.contextNotes == context; }},
      {"a microphone mute that ended",
       [&] {
         // Muting and unmuting with half a second between them leaves one closed span; a single
         // toggle would leave a span without an end.
         recorder->mute().toggleMicMute();
         record(0.5);
         recorder->mute().toggleMicMute();
       },
       [](const RecordingMeta& meta) {
         return meta.muteSpans && meta.muteSpans->size() == 1 && meta.muteSpans->front().channel == MuteSpan::Channel::mic &&
                meta.muteSpans->front().end.has_value();
       }},
      {"meeting notes, once their save is due",
       [&] {
         recorder->edits().updateMeetingNotes(notes);
         // Notes are saved after a delay on the manual clock, and 0.6 seconds is enough for that
         // save to come due before the file is read.
         record(0.6);
       },
       [&](const RecordingMeta& meta) { return meta.meetingNotes == notes; }},
  };
  startAndWait();
  ASSERT_EQ(recorder->phase(), RecorderPhase::recording);
  const std::string id = *recorder->currentID();
  record(1);
  for (const Edit& edit : edits) {
    SCOPED_TRACE(edit.what);
    edit.apply();
    // What the next launch would recover if the process ended here.
    const auto onDisk = readRecordingMeta(id);
    ASSERT_TRUE(onDisk);
    EXPECT_TRUE(edit.holds(*onDisk));
  }
  // Typed just before the stop: its save is not due yet.
  const std::string lastNotes = notes + "と宿題";
  // The clock does not move between this edit and the stop, so the text reaches the final record
  // only if the stop writes out notes that still wait for their save.
  recorder->edits().updateMeetingNotes(lastNotes);
  stopAndWait(StopReason::manual);

  const auto final = readRecordingMeta(id);
  ASSERT_TRUE(final);
  EXPECT_EQ(final->status, "recorded");
  // Stops one short of the end: the last entry is the meeting notes, whose text was replaced just
  // before the stop and is compared separately below.
  for (std::size_t n = 0; n + 1 < edits.size(); ++n) {
    SCOPED_TRACE(edits[n].what);
    EXPECT_TRUE(edits[n].holds(*final));
  }
  EXPECT_EQ(final->meetingNotes, lastNotes);
}

TEST_F(RecorderRoadTest, ARecordingWithoutFramesIsRemovedAsEmpty) {
  // With a budget of zero the tap delivers no frames, so the clock moves on for two seconds but
  // there is no audio to keep.
  script->setTapFrameBudget(0);
  startAndWait();
  const std::string id = *recorder->currentID();
  record(2);
  stopAndWait(StopReason::manual);
  EXPECT_EQ(recorder->lastError(), "録音できませんでした（音声が記録されませんでした）。");
  EXPECT_FALSE(std::filesystem::exists(recordingFolderURL(id)));
  EXPECT_FALSE(store->index().recording(id));
  ASSERT_EQ(stopOutcomes().size(), 1u);
  EXPECT_EQ(stopOutcomes()[0]["payload"]["outcome"], "failed");
}

TEST_F(RecorderRoadTest, ADrainHeldPastFiveSecondsKeepsTheFolderAndLeaksTheSession) {
  // Must be set before the start, as the observer is added only if it exists when the recorder
  // asks for its extra microphone observers.
  blocking = std::make_shared<BlockingObserver>();
  startAndWait();
  const std::string id = *recorder->currentID();
  const auto session = recorder->run().session();
  record(1);
  // Real time, not the manual clock: the stop is held up by a blocked drain thread. The bound of
  // 4.9 seconds leaves a little slack under the five second limit.
  const auto began = std::chrono::steady_clock::now();
  stopAndWait(StopReason::manual);
  EXPECT_GE(std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count(), 4.9);
  EXPECT_EQ(recorder->lastError(), "録音の保存が完了しませんでした。次回起動時に復旧を試みます。");
  EXPECT_TRUE(std::filesystem::exists(recordingFolderURL(id)));
  EXPECT_FALSE(store->index().recording(id));
  // The session must stay owned after the stop gives up, because its drain thread is still inside
  // the observer and goes on using it.
  ASSERT_EQ(recorder->run().leakedSessions().size(), 1u);
  EXPECT_EQ(recorder->run().leakedSessions()[0], session);
  EXPECT_EQ(recorder->phase(), RecorderPhase::idle);
  // Once released, the held drain can run to its end, which shows that the kept session was only
  // delayed and not broken.
  blocking->release();
  EXPECT_TRUE(session->pipeline()->awaitCompletion(5));
}

// The recording does not go on once a track cannot be written: it stops by itself, as the
// disk guard's stop when the disk is full, as a capture failure otherwise.
TEST_F(RecorderRoadTest, AWriteErrorAfterFourSecondsStopsTheRecordingAndKeepsTheAudioAlreadyOnDisk) {
  struct Case {
    int error;
    bool diskFull;
  };
  std::vector<StopNotification::Decision> told;
  recorder->hooks.onStopReported = [&](const StopNotification::Decision& decision, const std::string&) {
    told.push_back(decision);
  };
  std::vector<FinalizeHandOff> handOffs;
  recorder->finalizeHandler = [&](FinalizeHandOff handOff) { handOffs.push_back(std::move(handOff)); };
  for (const Case& c : {Case{ENOSPC, true}, Case{EIO, false}}) {
    SCOPED_TRACE(c.error);
    told.clear();
    handOffs.clear();
    // The fault sits at a frame position: 4 × 48,000 = 192,000 frames, four seconds at 48 kHz. It
    // is armed before the start so that it is in place when the microphone track reaches that
    // point.
    ALACFileWriter::injectAppendFaultForTesting(
        ALACFileWriter::InjectedAppendFault{recording_files::kMic, 4 * 48000, c.error});
    startAndWait();
    const std::string id = *recorder->currentID();
    record(7);
    // A failed ASSERT inside the helper returns only from the helper, so this wrapper is needed to
    // end the test as well.
    ASSERT_NO_FATAL_FAILURE(waitForTheStop());
    // The telemetry spool keeps the reports of earlier cases, so the newest one is the one to look
    // at.
    EXPECT_EQ(stopOutcomes().back()["payload"]["stopReason"], c.diskFull ? "diskLow" : "captureFailure");

    EXPECT_TRUE(std::filesystem::exists(recordingFolderURL(id)));
    const auto row = store->index().recording(id);
    ASSERT_TRUE(row);
    // Seven seconds were played but the track failed at four. The length must therefore come from
    // the audio that was kept, with 0.1 seconds of slack above the fault.
    EXPECT_GT(row->duration(), 1.5);
    EXPECT_LE(row->duration(), 4.1);
    EXPECT_EQ(readRecordingMeta(id)->recoveryState, "recovered");
    if (c.diskFull) {
      EXPECT_EQ(recorder->lastError(), std::nullopt);
      EXPECT_EQ(recorder->notices().diskSpaceNotice(), "ディスク残量不足で書き込みが止まったため、そこまでの音声を保存しました。");
    } else {
      // What the panel and the notification say agrees with the library: kept up to the error.
      EXPECT_EQ(recorder->lastError(), "録音中に書き込みエラーが起きたため、そこまでの音声を保存しました。");
    }
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].title, c.diskFull ? "録音が停止しました" : "録音を途中まで保存しました");
    EXPECT_EQ(told[0].openRecordingID, id);
    EXPECT_EQ(stopOutcomes().back()["payload"]["outcome"], "preserved");
    // The finishing saves the transcript of what was kept as partial.
    ASSERT_EQ(handOffs.size(), 1u);
    EXPECT_TRUE(handOffs[0].recovered);
    // The handler above only collects the hand-offs, so the test itself brings their
    // transcriptions to an end before the next case drops them.
    for (FinalizeHandOff& handOff : handOffs) {
      if (handOff.micTranscription) (void)platform::testing::awaitTask(handOff.micTranscription->finish());
      if (handOff.speakerTranscription) (void)platform::testing::awaitTask(handOff.speakerTranscription->finish());
    }
  }
}


// The disk is full when the stop writes the recording's final record: the audio is kept, the
// row and the record on disk agree that it waits for repair, the panel and the notification
// say the same, nothing is finished on it. Once the disk takes writes again the record is
// written truthfully, in the same session (the disk guard's next check) or by the next
// launch's repair, and either way the stop's reason stays the full disk's.
TEST_F(RecorderRoadTest, AStopWhoseRecordCannotBeWrittenIsRepairedWithItsReasonOnceTheDiskHasRoom) {
  struct Case {
    const char* name;
    bool trackFails;  // the track hit the full disk first, and the stop is the recording's own
    bool nextLaunch;  // the process ends before the disk has room again
  };
  std::vector<StopNotification::Decision> told;
  for (const Case& c : {Case{"the guard's stop, same session", false, false}, Case{"the track's full disk, same session", true, false},
                        Case{"the guard's stop, next launch", false, true}, Case{"the track's full disk, next launch", true, true}}) {
    SCOPED_TRACE(c.name);
    told.clear();
    // Set again in each pass, because the cases that go through a next launch replace the
    // recorder, and its hooks go with it.
    recorder->hooks.onStopReported = [&](const StopNotification::Decision& decision, const std::string&) {
      told.push_back(decision);
    };
    // The error and the disk notice outlast a stop, so they are cleared here to keep one case's
    // text from satisfying the next one's check.
    recorder->setLastError(std::nullopt);
    recorder->notices().setDiskSpaceNotice(std::nullopt);
    if (c.trackFails) {
      ALACFileWriter::injectAppendFaultForTesting(
          ALACFileWriter::InjectedAppendFault{recording_files::kMic, 3 * 48000, ENOSPC});
    }
    startAndWait();
    const std::string id = *recorder->currentID();
    // Locked only after the start has written its first record. From here on meta.json keeps the
    // status "recording", while the audio track beside it can still be written.
    platform::testing::ImmutableFile locked(recordingFileURL(id, recording_files::kMeta));
    if (!locked.active()) GTEST_SKIP() << locked.reason();
    record(5);
    if (c.trackFails) {
      ASSERT_NO_FATAL_FAILURE(waitForTheStop());
    } else {
      stopAndWait(StopReason::diskLow);
    }
    ALACFileWriter::injectAppendFaultForTesting(std::nullopt);

    const auto row = store->index().recording(id);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->statusRaw(), "needsRepair") << "the row claims no more than the record on disk";
    EXPECT_EQ(readRecordingMeta(id)->status, "recording");
    // A track that failed lost the audio after the error, so its outcome is preserved. In the
    // guard's stop the audio is complete and only the record is missing, so it counts as saved.
    const StopSaveOutcome kept = c.trackFails ? StopSaveOutcome::preserved : StopSaveOutcome::saved;
    EXPECT_EQ(recorder->stopOutcome(id), kept);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].body, "ディスク残量が少ないため録音を停止し、そこまでの音声を保存しました。");
    if (c.trackFails) {
      EXPECT_EQ(recorder->notices().diskSpaceNotice(), "ディスク残量不足で書き込みが止まったため、そこまでの音声を保存しました。");
      EXPECT_EQ(recorder->lastError(), std::nullopt);
    } else {
      EXPECT_EQ(recorder->lastError(),
                "録音の情報を書き込めませんでした。音声は保存されており、ディスクに空きができしだい書き込みます。");
    }
    EXPECT_NE(recorder->lastFinishedRecordingID(), id) << "nothing is finished on a record the folder does not hold";
    EXPECT_EQ(recorder->busy().ids(HoldKind::transcribing).count(id), 0u);
    EXPECT_EQ(stopOutcomes().back()["payload"]["outcome"], c.trackFails ? "preserved" : "success");
    // Nothing is written while the disk is still full.
    store->edits().writeHeldRecords();
    EXPECT_EQ(readRecordingMeta(id)->status, "recording");

    locked.release();
    if (c.nextLaunch) {
      // Read before the old recorder goes and the store is opened anew, so that it holds what the
      // ended run left. The repair takes the stop's reason from it, as the record on disk still
      // says only "recording".
      const auto previous = RecordingBreadcrumbStore::inBaseDirectory().read();
      recorder.reset();
      openStore();
      store->repair().recoverOnLaunch(InterruptedStop::of(previous));
    } else {
      // What the disk guard's check does once the volume has room.
      store->edits().writeHeldRecords();
    }
    const auto meta = readRecordingMeta(id);
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->status, "recorded");
    EXPECT_EQ(meta->stopReason, "diskLow");
    // The guard's stop repaired in the same session is left out: its audio was whole, and only the
    // record had to be written later.
    if (c.trackFails || c.nextLaunch) {
      EXPECT_EQ(meta->recoveryState, "recovered");
    }
    EXPECT_EQ(store->index().recording(id)->statusRaw(), "recorded");
    // The length is measured from the audio file itself, so the row and the record are checked
    // against the sound and not merely against each other.
    const double onDisk = probeAudioDuration(recordingFileURL(id, recording_files::kMic)).seconds;
    EXPECT_NEAR(store->index().recording(id)->duration(), onDisk, 0.01);
    EXPECT_NEAR(meta->duration, onDisk, 0.01);
    // With a failing track the audio ends by three seconds, so 1.5 is a loose lower bound;
    // otherwise about five seconds were recorded and more than 4.5 must be there.
    EXPECT_GT(meta->duration, c.trackFails ? 1.5 : 4.5);
    if (c.nextLaunch) {
      // The next pass needs a recorder again, and configure() has to follow because the new one
      // does not yet have the scripted microphone and the other test doubles.
      makeRecorder();
      configure();
    }
  }
}

// A system-audio source that starts (or not) by backend and delivers nothing.
class ScriptedSystemAudio final : public SystemAudioCapture {
 public:
  explicit ScriptedSystemAudio(bool starts) : starts_(starts) {}
  platform::Result<platform::media::AudioFormat, SystemAudioError> prepare() override {
    // A backend that should not start fails in prepare(), before it is asked to produce anything.
    if (!starts_) return platform::fail(SystemAudioError{MonitorSourceError{}});
    return platform::media::AudioFormat::floatPlanar(48000, 2);
  }
  platform::Result<void, SystemAudioError> startProducing(std::shared_ptr<AudioRingBuffer>,
                                                          std::shared_ptr<WakeupSemaphore>) override {
    // Reports success but never touches the ring buffer or the semaphore, so the speaker side
    // counts as started while no audio arrives.
    return {};
  }
  void stop() override {}
  std::optional<std::uint64_t> firstHostTime() const override { return std::nullopt; }

 private:
  bool starts_;
};

class RecorderSystemAudio : public RecorderRoadTest {
 protected:
  void SetUp() override {
    // The base set-up comes first, since it installs a factory whose sources are unavailable and
    // which is replaced below. A later call to configure() would put that factory back.
    RecorderRoadTest::SetUp();
    recorder->speaker().makeSystemAudioSession = [this] {
      auto session = std::make_shared<SystemAudioCaptureSession>(clock, nullptr, nullptr);
      // The set of starting backends is looked up when a source is made, so a test can change it
      // between two recordings. The backend is noted before the outcome is known, so failed
      // attempts appear in the list too.
      session->makeSource = [this](SystemAudioBackend backend) {
        tried.push_back(backend);
        return std::make_shared<ScriptedSystemAudio>(startingBackends.count(backend) != 0);
      };
      session->screenRecordingGranted = [] { return true; };
      return session;
    };
    recorder->speaker().browserMicActive = [this] { return browserMic; };
  }

  // Unlike startAndWait() this leaves the manual clock alone, so a test that counts the gate's
  // seconds begins its count from the start.
  void startWith(SystemAudioStartMode mode) {
    auto task = recorder->start(std::nullopt, mode, StartOrigin::user, false, true);
    ASSERT_TRUE(platform::testing::waitUntil([&] { return !recorder->isStarting(); }));
    ASSERT_EQ(recorder->phase(), RecorderPhase::recording);
  }

  // One second of the continuous clock, and the main-thread work it releases.
  void secondPasses() {
    clock.advanceSeconds(1);
    ASSERT_TRUE(platform::testing::runUntilIdle());
  }

  std::set<SystemAudioBackend> startingBackends;
  std::vector<SystemAudioBackend> tried;
  bool browserMic = false;
};

TEST_F(RecorderSystemAudio, TheTapIsAdoptedWhenTheStreamFailsAndEveryFailureLeavesTheMicrophoneAlone) {
  startingBackends = {SystemAudioBackend::nativeFormat};
  startWith(SystemAudioStartMode::immediate);
  // The order matters: the fixed format is tried first and the native one only after it has
  // failed.
  EXPECT_EQ(tried, (std::vector<SystemAudioBackend>{SystemAudioBackend::fixedFormat, SystemAudioBackend::nativeFormat}));
  ASSERT_TRUE(recorder->speaker().session());
  EXPECT_TRUE(recorder->speaker().hasSpeaker());
  EXPECT_EQ(recorder->speaker().captureStatus().start, SpeakerCaptureStatus::Start::started);
  EXPECT_EQ(recorder->speaker().captureStatus().backend, SystemAudioBackend::nativeFormat);
  EXPECT_TRUE(recorder->speaker().captureStatus().startedAtSeconds);
  EXPECT_TRUE(recorder->speaker().transcription());
  EXPECT_TRUE(testing::speakerState(recorder->speaker()).speakerSignalObserver);
  EXPECT_TRUE(recorder->mute().hasSpeakerGate());
  EXPECT_EQ(recorder->notices().systemAudioNotice(), std::nullopt);
  stopAndWait(StopReason::manual);

  // With no backend able to start, both are tried and both fail, yet startWith() still requires
  // the recording itself to be running.
  startingBackends.clear();
  tried.clear();
  startWith(SystemAudioStartMode::immediate);
  EXPECT_EQ(tried.size(), 2u);
  EXPECT_EQ(recorder->speaker().session(), nullptr);
  EXPECT_FALSE(recorder->speaker().hasSpeaker());
  EXPECT_EQ(recorder->speaker().captureStatus().start, SpeakerCaptureStatus::Start::startFailed);
  EXPECT_EQ(recorder->notices().systemAudioNotice(),
            "相手の声を取得できませんでした（録音されません）。設定でマイク/画面収録の権限をご確認ください。");
}

TEST_F(RecorderSystemAudio, TheMeetGateOpensAtOnceForAnActiveBrowserElseAtTheHundredTwentiethCheck) {
  startingBackends = {SystemAudioBackend::fixedFormat};
  browserMic = true;
  startWith(SystemAudioStartMode::afterBrowserMicActive);
  EXPECT_TRUE(platform::testing::waitUntil([&] { return recorder->speaker().session() != nullptr; }));
  EXPECT_EQ(testing::speakerState(recorder->speaker()).systemAudioStartGateTask, std::nullopt);
  stopAndWait(StopReason::manual);

  browserMic = false;
  startWith(SystemAudioStartMode::afterBrowserMicActive);
  EXPECT_EQ(recorder->notices().systemAudioNotice(), "Meet の音声接続を待っています…");
  // After 119 seconds the gate still waits and no session exists. The next second brings the 120th
  // check, which starts the session although the browser's microphone never became active.
  for (int i = 0; i < 119; ++i) secondPasses();
  EXPECT_EQ(recorder->speaker().session(), nullptr);
  EXPECT_TRUE(testing::speakerState(recorder->speaker()).systemAudioStartGateTask);
  secondPasses();
  EXPECT_TRUE(platform::testing::waitUntil([&] { return recorder->speaker().session() != nullptr; }));
  EXPECT_EQ(recorder->notices().systemAudioNotice(), std::nullopt);
  EXPECT_EQ(testing::speakerState(recorder->speaker()).systemAudioStartGateTask, std::nullopt);
}

TEST_F(RecorderSystemAudio, AStopWhileTheGateWaitsStartsNothingAndTakesItsNotice) {
  startingBackends = {SystemAudioBackend::fixedFormat};
  startWith(SystemAudioStartMode::afterBrowserMicActive);
  secondPasses();
  stopAndWait(StopReason::manual);
  tried.clear();
  browserMic = true;
  // Both ways of opening the gate are offered: the browser is now active, and 125 seconds go past
  // the 120th check. A gate that outlived the stop would have tried a backend by then.
  for (int i = 0; i < 125; ++i) secondPasses();
  EXPECT_TRUE(tried.empty());
  EXPECT_EQ(recorder->speaker().session(), nullptr);
  EXPECT_EQ(recorder->notices().systemAudioNotice(), std::nullopt);
}

TEST_F(RecorderSystemAudio, ASessionThatStartsAfterItsRecordingStoppedIsDiscarded) {
  startingBackends = {SystemAudioBackend::fixedFormat};
  startWith(SystemAudioStartMode::immediate);
  const auto adopted = recorder->speaker().session();
  ASSERT_TRUE(adopted);
  stopAndWait(StopReason::manual);
  const auto status = recorder->speaker().captureStatus();
  // A start that ends once its recording is over (one begun by the gate just before the stop).
  const std::string late = folderID(7);
  // The folder exists so that its absence cannot be the reason why the late start is dropped.
  std::filesystem::create_directories(recordingFolderURL(late));
  tried.clear();
  QCoro::waitFor(recorder->speaker().startSystemAudio(late));
  // The source was really tried, so the session was turned away after its start and not held back
  // beforehand.
  EXPECT_EQ(tried.size(), 1u);
  EXPECT_EQ(recorder->speaker().session(), nullptr);
  EXPECT_FALSE(recorder->speaker().hasSpeaker());
  // The status still describes the recording that was stopped; the discarded start must not
  // overwrite it.
  EXPECT_EQ(recorder->speaker().captureStatus(), status);
}

}  // namespace
}  // namespace ostrel
