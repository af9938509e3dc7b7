#pragma once

#include <QObject>
#include <QPointer>
#include <qcoro/qcorotask.h>

#include <map>
#include <optional>
#include <string>

#include "app/recorder_control.h"
#include "diagnostics/disk_space_monitor.h"
#include "meetings/controllers/meeting_recorder.h"

namespace ostrel {

class RecorderPublishing;
class RecorderViewModel;

// The views the shell, the meeting side and the disk-space monitor take of the recorder.
// Each forwards to the recorder it was made for; none adds behaviour of its own.

// A child of the recorder: a weak reference to it empties when the recorder goes.
class RecorderShellControl : public RecorderControl {
  Q_OBJECT

 public:
  explicit RecorderShellControl(RecorderViewModel& recorder);
  // The quit path asks publishing about drafts and merge tails; without it there are none.
  void setPublishing(RecorderPublishing* publishing);

  RecorderPhase phase() const override;
  bool isStarting() const override;
  std::optional<std::string> lastError() const override;
  bool screenRecordingGranted() override;
  bool hasActionablePendingStartRequest() const override;
  QCoro::Task<void> startFromUser() override;
  QCoro::Task<void> stop(StopReason reason) override;
  bool hasPendingDraftPublishes() const override;
  bool continuationMergeTailRunning() const override;
  QCoro::Task<void> resumeDraftBackendMutations() override;

 private:
  RecorderViewModel& recorder_;
  QPointer<RecorderPublishing> publishing_;
};

class RecorderMeetingBridge : public MeetingRecorder {
 public:
  explicit RecorderMeetingBridge(RecorderViewModel& recorder) : recorder_(recorder) {}

  RecorderPhase phase() const override;
  std::optional<std::string> currentID() const override;
  std::optional<std::string> currentMeetCode() const override;
  void noteCaptionMeetCode(const std::string& code) override;
  void applyLiveMeetCode(const std::string& code) override;
  std::map<std::string, MeetMicReport>& meetMicReports() override;
  std::optional<std::string> activeMeetCode(platform::Date now) const override;
  std::optional<MeetMuteChoice>& meetMuteChoice() override;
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
  RecorderViewModel& recorder_;
};

class RecorderDiskSpaceBridge : public DiskSpaceRecorder {
 public:
  explicit RecorderDiskSpaceBridge(RecorderViewModel& recorder) : recorder_(recorder) {}

  bool isRecording() const override;
  std::optional<std::string> currentID() const override;
  std::optional<std::string> diskSpaceNotice() const override;
  void setDiskSpaceNotice(std::optional<std::string> notice) override;
  QCoro::Task<void> stop(StopReason reason) override;

 private:
  RecorderViewModel& recorder_;
};

}  // namespace ostrel
