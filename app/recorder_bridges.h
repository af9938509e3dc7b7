#pragma once

#include <QObject>
#include <QPointer>
#include <qcoro/qcorotask.h>

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "app/change_watch.h"
#include "app/recorder_control.h"
#include "diagnostics/disk_space_monitor.h"
#include "library/stop_notification.h"
#include "meetings/controllers/meeting_recorder.h"

namespace ostrel {

class FinishingPipeline;
class MuteControl;
class RecorderMeters;
class RecorderPublishing;

// The views the shell, the meeting side and the disk-space monitor take of the recorder.
// Each forwards to what the composition root hands it; none adds behaviour of its own.

// A child of the recorder: a weak reference to it empties when the recorder goes.
class RecorderShellControl : public RecorderControl {
  Q_OBJECT

 public:
  // What it forwards to of the recording run.
  struct Recording {
    std::function<RecorderPhase()> phase;
    std::function<bool()> isStarting;
    std::function<std::optional<std::string>()> lastError;
    std::function<bool()> screenRecordingGranted;
    std::function<bool()> hasActionablePendingStartRequest;
    std::function<QCoro::Task<void>()> startFromUser;
    std::function<QCoro::Task<void>(StopReason)> stop;
    ChangeWatch watchPhase;
    ChangeWatch watchIsStarting;
  };

  // `recorder` is the object that holds the run, and the control's parent.
  RecorderShellControl(Recording recording, QObject& recorder);
  // The quit path asks publishing about drafts and merge tails; without it there are none.
  void setPublishing(RecorderPublishing* publishing);
  // The quit path waits for the finishing's transcripts; without it there are none.
  void setFinishing(FinishingPipeline* finishing);

  RecorderPhase phase() const override;
  bool isStarting() const override;
  std::optional<std::string> lastError() const override;
  bool screenRecordingGranted() override;
  bool hasActionablePendingStartRequest() const override;
  QCoro::Task<void> startFromUser() override;
  QCoro::Task<void> stop(StopReason reason) override;
  bool hasPendingDraftPublishes() const override;
  bool continuationMergeTailRunning() const override;
  bool savingTranscripts() const override;
  void leaveStoredPassesToNextLaunch() override;
  void cutFinishingShort() override;
  QCoro::Task<void> resumeDraftBackendMutations() override;

 private:
  Recording recording_;
  QPointer<RecorderPublishing> publishing_;
  QPointer<FinishingPipeline> finishing_;
};

class RecorderMeetingBridge : public MeetingRecorder {
 public:
  // What the meeting side reaches beyond the mute and the meters: the run, its linkage, the
  // continuation evidence, the activity and the notices it posts.
  struct Recording {
    std::function<RecorderPhase()> phase;
    std::function<std::optional<std::string>()> currentID;
    std::function<std::optional<std::string>()> currentMeetCode;
    std::function<void(const std::string&)> noteCaptionMeetCode;
    std::function<void(const std::string&)> applyLiveMeetCode;
    std::function<std::optional<ContinuationCandidate>()> continuationCandidate;
    std::function<bool()> continuationLeftBeforeStart;
    std::function<void(bool)> setContinuationLeftBeforeStart;
    std::function<void()> markContinuationEvidence;
    std::function<AudioActivitySnapshot()> audioActivity;
    std::function<std::optional<int>()> meetLeaveCountdown;
    std::function<void(std::optional<int>)> setMeetLeaveCountdown;
    std::function<std::optional<std::string>()> autoStopNotice;
    std::function<void(std::optional<std::string>)> setAutoStopNotice;
    std::function<std::optional<std::string>()> meetingDetectionNotice;
    std::function<void(std::optional<std::string>)> setMeetingDetectionNotice;
    std::function<void(const std::string&)> insertEagerPublishID;
    std::function<QCoro::Task<void>(StartRequest)> start;
    std::function<QCoro::Task<void>(StopReason, std::optional<MeetLeaveSource>)> stop;
  };

  RecorderMeetingBridge(Recording recording, MuteControl& mute, RecorderMeters& meters)
      : recording_(std::move(recording)), mute_(mute), meters_(meters) {}

  RecorderPhase phase() const override;
  std::optional<std::string> currentID() const override;
  std::optional<std::string> currentMeetCode() const override;
  void noteCaptionMeetCode(const std::string& code) override;
  void applyLiveMeetCode(const std::string& code) override;
  const std::map<std::string, MeetMicReport>& meetMicReports() const override;
  void keepMeetMicReport(const std::string& code, MeetMicReport report) override;
  void dropMeetMicReport(const std::string& code) override;
  std::optional<std::string> activeMeetCode(platform::Date now) const override;
  const std::optional<MeetMuteChoice>& meetMuteChoice() const override;
  void clearMeetMuteChoice() override;
  void forgetMeetMutePrompt(const std::string& code) override;
  void syncMicMuteWithMeet(platform::Date now, std::optional<double> unmutedAtMs) override;
  std::optional<ContinuationCandidate> continuationCandidate() const override;
  bool continuationLeftBeforeStart() const override;
  void setContinuationLeftBeforeStart(bool left) override;
  void markContinuationEvidence() override;
  double audioPosition() const override;
  AudioActivitySnapshot audioActivity() const override;
  float speakerLevel() const override;
  bool isSpeakerMuted() const override;
  std::optional<int> meetLeaveCountdown() const override;
  void setMeetLeaveCountdown(std::optional<int> seconds) override;
  std::optional<std::string> autoStopNotice() const override;
  void setAutoStopNotice(std::optional<std::string> notice) override;
  std::optional<std::string> meetingDetectionNotice() const override;
  void setMeetingDetectionNotice(std::optional<std::string> notice) override;
  void insertEagerPublishID(const std::string& id) override;
  QCoro::Task<void> start(StartRequest request) override;
  QCoro::Task<void> stop(StopReason reason, std::optional<MeetLeaveSource> leaveSource) override;

 private:
  Recording recording_;
  MuteControl& mute_;
  RecorderMeters& meters_;
};

class RecorderDiskSpaceBridge : public DiskSpaceRecorder {
 public:
  struct Recording {
    std::function<RecorderPhase()> phase;
    std::function<std::optional<std::string>()> currentID;
    std::function<std::optional<std::string>()> diskSpaceNotice;
    std::function<void(std::optional<std::string>)> setDiskSpaceNotice;
    std::function<QCoro::Task<void>(StopReason)> stop;
    std::function<std::optional<StopSaveOutcome>(const std::string&)> stopOutcome;
    // The library's records that a full disk kept back, written while the disk has room.
    std::function<void()> writeHeldRecords;
  };

  explicit RecorderDiskSpaceBridge(Recording recording) : recording_(std::move(recording)) {}

  bool isRecording() const override;
  std::optional<std::string> currentID() const override;
  std::optional<std::string> diskSpaceNotice() const override;
  void setDiskSpaceNotice(std::optional<std::string> notice) override;
  QCoro::Task<void> stop(StopReason reason) override;
  bool stopKeptAudio(const std::string& recordingID) const override;
  void diskHasRoom() override;

 private:
  Recording recording_;
};

}  // namespace ostrel
