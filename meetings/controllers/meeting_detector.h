#pragma once

#include <QObject>
#include <QPointer>
#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/mic_release_stop_ladder.h"
#include "meetings/controllers/meet_leave_stop_controller.h"
#include "meetings/controllers/meeting_recorder.h"
#include "meetings/mic_usage_snapshot.h"
#include "meetings/mic_usage_tracker.h"
#include "platform/clock/clock.h"
#include "platform/log/logger.h"
#include "platform/notify/notification_center.h"
#include "platform/qt/task_handle.h"
#include "platform/settings/defaults_store.h"
#include "platform/system/running_apps.h"

namespace ostrel {

// Watches which meeting applications and browsers hold the microphone: proposes a recording
// when one takes it while nothing records, and counts a running recording down to a stop
// once every one has let it go. Main thread, one per run.
class MeetingDetector : public QObject {
  Q_OBJECT

 public:
  using Probe = std::function<MicUsageSnapshot()>;

  static constexpr const char* kStartNotificationID = "ostrel.meetingstart";
  static constexpr const char* kEndNotificationID = "ostrel.meetingend";
  static constexpr const char* kStartCategory = "OSTREL_MEETINGSTART";
  static constexpr const char* kEndCategory = "OSTREL_MEETINGEND";
  static constexpr const char* kStartAction = "START";
  static constexpr const char* kIgnoreAction = "IGNORE";
  static constexpr const char* kStopAction = "STOP";
  static constexpr const char* kKeepAction = "KEEP";
  static constexpr const char* kDetectMeetingAppsKey = "detectMeetingApps";
  static constexpr const char* kDetectBrowsersKey = "detectBrowsers";
  static constexpr const char* kNotificationsOffNotice = "通知がオフのため、会議の検知を一時停止しています。";
  static constexpr double kTickInterval = 5;
  static constexpr double kProposalQuietPeriod = 600;

  // Starts nothing.
  MeetingDetector(MeetingRecorder& recorder, Probe probe, platform::notify::NotificationCenter& notifications,
                  platform::DefaultsStore& defaults, std::shared_ptr<platform::system::RunningApps> runningApps,
                  platform::Clock& clock, QObject* parent = nullptr);

  // The two categories with their actions, for whoever registers the application's set.
  static std::vector<platform::notify::NotificationCategory> notificationCategories();

  // (Re)starts the 5 s detection loop; its first tick runs at once.
  void start();

  void recordingStateChanged();
  void proposeStart(MicUserKind kind, const std::string& bundleID);
  void handleAllReleased();
  // Stops the end countdown; with `clearMeetLeave` also the recorder's countdown value
  // when a countdown was running. Harmless when none runs.
  void cancelEndCountdown(bool clearMeetLeave);

  // The answers to the two notifications.
  void startRecordingFromProposal();
  void ignoreProposedApp();
  QCoro::Task<void> stopRecordingFromNotification();
  // Routes a response of either category; false for any other notification.
  bool handleNotificationResponse(const platform::notify::NotificationResponse& response);

  // The application's name in a proposal title.
  std::string proposalAppName(const std::string& bundleID) const;

  // Asked whether a Meet-leave countdown runs; set by the composition root.
  QPointer<MeetLeaveStopController> meetLeaveStop;

  const MicUsageTracker& tracker() const { return tracker_; }
  const MicReleaseStopLadder& ladder() const { return ladder_; }
  const std::optional<std::string>& proposedBundleID() const { return proposedBundleID_; }
  bool isEndCountdownRunning() const { return endCountdownRecordingID_.has_value() && endLoopTask_.has_value(); }

 private:
  QCoro::Task<void> tick();
  QCoro::Task<void> endTick();
  void startEndLoop();
  void postStartProposal(const std::string& bundleID);
  void postEndCountdownNotice(bool countingDown);
  void post(platform::notify::NotificationRequest request);
  bool meetLeaveCounting() const;
  void clearDeniedNotice();

  MeetingRecorder& recorder_;
  Probe probe_;
  platform::notify::NotificationCenter& notifications_;
  platform::DefaultsStore& defaults_;
  std::shared_ptr<platform::system::RunningApps> runningApps_;
  platform::Clock& clock_;

  MicUsageTracker tracker_;
  MicReleaseStopLadder ladder_;
  std::optional<platform::TaskHandle> loopTask_;
  std::optional<platform::TaskHandle> endLoopTask_;
  std::optional<MicUsageSnapshot> previousSnapshot_;
  bool wasRecording_ = false;
  std::optional<platform::Date> lastStopAt_;
  std::map<std::string, std::int32_t> ignoredProcesses_;
  std::optional<std::string> proposedBundleID_;
  std::optional<std::string> endCountdownRecordingID_;
  bool notifyAuthorized_ = false;
  bool deniedNoticeShown_ = false;
  bool authorizationRequested_ = false;
  platform::log::Logger log_{"MeetingDetect"};
};

}  // namespace ostrel
