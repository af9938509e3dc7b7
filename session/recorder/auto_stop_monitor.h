#pragma once

#include <QObject>
#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "library/model/audio_activity_snapshot.h"
#include "library/model/recorder_phase.h"
#include "library/model/stop_reason.h"
#include "platform/core/date.h"
#include "platform/log/logger.h"
#include "platform/notify/notification_center.h"
#include "platform/qt/task_handle.h"

namespace platform {
class Clock;
class DefaultsStore;
}  // namespace platform

namespace ostrel {

class MeetLeaveStopController;
class MeetingDetector;
class MuteControl;
class SpeakerChannel;

// Where the away check of one recording stands.
struct AutoStopLadder {
  enum class Stage : std::uint8_t { watching = 0, notified = 1, stopped = 2, kept = 3 };
  Stage stage = Stage::watching;
  // Away-and-quiet seconds counted since the notification, by ticks.
  double sinceNotify = 0;
  // After a cancelled notification: a new quiet stretch must begin after this moment.
  std::optional<platform::Date> requireQuietAfter;
  double grace = 600;
  double stopAfter = 300;
  double windowSeconds = 600;
  bool operator==(const AutoStopLadder&) const = default;
};

// Stops a recording the user forgot: every 5 s while recording it checks whether the user
// is away (no input for 300 s, or the screen locked) over a quiet activity window; then it
// asks through a notification and, if nobody answers and the other party is recorded,
// stops with "awayAutoStop" 300 counted seconds later. It is also the one receiver of every
// notification answer of the application, and routes each by category, then action.
// Main thread.
class AutoStopMonitor : public QObject {
  Q_OBJECT

 public:
  static constexpr double kIdleThreshold = 300;
  static constexpr double kTickInterval = 5;
  static constexpr const char* kNotificationID = "ostrel.autostop";
  static constexpr const char* kDeniedNotice = "通知がオフのため、録音の止め忘れ確認が届きません。";
  static constexpr const char* kNoSpeakerNotice = "相手の声が取得できていないため、無反応でも自動停止されません。";

  // What it reads of the recording run and asks of it; the starts and stops return once the
  // recorder is done with them.
  struct Recording {
    std::function<RecorderPhase()> phase;
    std::function<double()> elapsed;
    std::function<std::optional<std::string>()> currentID;
    std::function<AudioActivitySnapshot()> audioActivity;
    std::function<std::optional<std::string>()> autoStopNotice;
    std::function<void(std::optional<std::string>)> setAutoStopNotice;
    std::function<QCoro::Task<void>(StopReason)> stop;
    // A start by the user: no calendar event, system audio at once, linking the event under way.
    std::function<QCoro::Task<void>()> startFromUser;
    std::function<QCoro::Task<void>(std::string eventKey)> startFromRecordSuggestion;
    // The continuation notification's "record separately".
    std::function<void()> recordSeparately;
  };

  // `idleSeconds` is the time since the last input; `screenLocked` the lock state. The speaker's
  // mute and channel tell whether the other party is recorded.
  AutoStopMonitor(Recording recording, const MuteControl& mute, const SpeakerChannel& speaker, platform::Clock& clock,
                  std::function<bool()> screenLocked, std::function<double()> idleSeconds,
                  platform::notify::NotificationCenter& notifications, platform::DefaultsStore* defaults,
                  QObject* parent = nullptr);
  ~AutoStopMonitor() override;

  // The categories every notification of the application uses, with their buttons.
  static std::vector<platform::notify::NotificationCategory> notificationCategories();
  static void registerNotificationCategories(platform::notify::NotificationCenter& notifications);

  // (Re)starts the loop: settings, an evaluation, 5 s on the continuous clock.
  void start();
  void evaluate();
  void postAwayNotification();

  // A notification answer: routed in a main-thread task of its own.
  void didReceive(const platform::notify::NotificationResponse& response);
  QCoro::Task<void> handleNotificationResponse(std::string category, std::string action,
                                               std::optional<std::string> recordingID,
                                               std::optional<std::string> mergeTargetID,
                                               std::optional<std::string> recordSuggestionEventID);

  // Collaborators of the routing; each may be gone.
  std::weak_ptr<MeetLeaveStopController> meetLeave;
  std::weak_ptr<MeetingDetector> meetingDetector;
  std::function<void(std::optional<std::string>, std::optional<std::string>)> onOpenStoppedRecording;
  // The update controller: whether the recorder is busy, and an update check in front.
  std::function<bool()> updaterIsBusy;
  std::function<void()> checkForUpdates;

  AutoStopLadder ladder;
  bool kept = false;
  bool wasRecording = false;
  bool notifyAuthorized = false;
  platform::notify::AuthorizationStatus notifyAuthorizationStatus = platform::notify::AuthorizationStatus::notDetermined;
  bool didRequestAuthorization = false;
  bool notifyDelivered = false;
  bool deniedNoticeShown = false;
  bool speakerNoticeShown = false;
  const std::optional<platform::TaskHandle>& loopTask() const { return loopTask_; }

 private:
  bool autoStopEnabled() const;
  void refreshAuthorization();

  Recording recording_;
  const MuteControl& mute_;
  const SpeakerChannel& speaker_;
  platform::Clock& clock_;
  std::function<bool()> screenLocked_;
  std::function<double()> idleSeconds_;
  platform::notify::NotificationCenter& notifications_;
  platform::DefaultsStore* defaults_;
  std::optional<platform::TaskHandle> loopTask_;
  platform::log::Logger log_{"AutoStop"};
};

}  // namespace ostrel
