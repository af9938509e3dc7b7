#pragma once

#include <QObject>
#include <qcoro/qcorotask.h>

#include <optional>
#include <string>
#include <utility>

#include "meetings/controllers/meeting_recorder.h"
#include "meetings/meet_leave_ladder.h"
#include "platform/clock/clock.h"
#include "platform/log/logger.h"
#include "platform/notify/notification_center.h"
#include "platform/qt/task_handle.h"

namespace ostrel {

// Ends the recording of a Meet call that the user left, after a countdown that renewed
// speech cancels; a weak leave report only leads to a notice. Main thread, one per run.
class MeetLeaveStopController : public QObject {
  Q_OBJECT

 public:
  static constexpr const char* kNotificationID = "ostrel.meetleave";
  static constexpr const char* kSuppressionNotice = "直前の自動停止のため、退出検知による停止を一時的に無効にしています。";

  MeetLeaveStopController(MeetingRecorder& recorder, platform::notify::NotificationCenter& notifications,
                          platform::Clock& clock, QObject* parent = nullptr);

  void handleLeave(const std::string& code, MeetLeaveSource source);
  void handleJoin(const std::string& code);
  void handleActiveMeetCodeChange(const std::optional<std::string>& code);
  void armLeaveSuppression(const std::string& code, platform::Date until);
  void markEagerPublish();
  void cancelCountdown(bool removeNotification);
  void reset();

  const MeetLeaveLadder& ladder() const { return ladder_; }
  bool isCounting() const { return ladder_.isCounting(); }
  // The recording the user chose to keep: its leave reports are ignored.
  const std::optional<std::string>& keptRecordingID() const { return keptRecordingID_; }
  void setKeptRecordingID(std::optional<std::string> id) { keptRecordingID_ = std::move(id); }

 private:
  void startLoop();
  QCoro::Task<void> tick();
  MeetLeaveSignals gatherSignals() const;
  void postLeaveNotification(bool withCountdown);
  void clearAutoStopNotice();

  MeetingRecorder& recorder_;
  platform::notify::NotificationCenter& notifications_;
  platform::Clock& clock_;
  double tickInterval_ = 1.0;
  MeetLeaveLadder ladder_;
  std::optional<platform::TaskHandle> loopTask_;
  std::optional<std::string> countdownRecordingID_;
  std::optional<std::string> keptRecordingID_;
  std::optional<std::string> suppressedCode_;
  std::optional<platform::Date> suppressionUntil_;
  platform::log::Logger log_{"MeetLeaveStop"};
};

}  // namespace ostrel
