#pragma once

#include <QObject>
#include <qcoro/qcorotask.h>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "backend/live_recording_api.h"
#include "backend/live_recording_spool.h"
#include "platform/clock/clock.h"

namespace ostrel {

// Turns the recorder's events into live-recording reports and gets them to the backend:
// start, stop and merge through the spool, heartbeats straight out. The spool is drained
// after every report and heartbeat, at launch, and every 60 s while reports remain.
class LiveRecordingReporter : public QObject {
  Q_OBJECT

 public:
  using AppVersionProvider = std::function<std::optional<std::string>()>;
  using MetaReader = std::function<std::optional<RecordingMeta>(const std::string&)>;

  LiveRecordingReporter(LiveRecordingAPI& api, LiveRecordingSpool& spool, platform::Clock& clock,
                        AppVersionProvider appVersionProvider = {}, MetaReader metaReader = {},
                        platform::Nanos retryInterval = platform::seconds(60), QObject* parent = nullptr);
  ~LiveRecordingReporter() override;

  void reportStart(const std::string& recordingId, platform::Date startTime,
                   const std::optional<LinkedEventSnapshot>& event, const std::optional<std::string>& meetCode);
  void reportStop(const std::string& recordingId, platform::Date endTime, const std::string& stopReason,
                  bool noOutput, const std::optional<LinkedEventSnapshot>& event, double durationSeconds);
  // At most one "no_output" stop per recording and run.
  void reportNoOutput(const std::string& recordingId);
  void submit(LiveRecordingReport report);
  // A failed heartbeat is dropped: never queued, never retried.
  QCoro::Task<void> sendHeartbeat(LiveRecordingReport report);
  QCoro::Task<void> requestFlush();
  QCoro::Task<void> flush();

  bool hasRetryTimer() const { return retryTimer_ != 0; }
  bool isFlushing() const { return isFlushing_; }

 private:
  QCoro::Task<void> drain();
  void updateRetryTimer(bool queueEmpty);
  void armRetryTimer();
  void retryTimerFired();

  LiveRecordingAPI& api_;
  LiveRecordingSpool& spool_;
  platform::Clock& clock_;
  AppVersionProvider appVersionProvider_;
  MetaReader metaReader_;
  platform::Nanos retryInterval_;
  bool isFlushing_ = false;
  bool flushRequestedWhileFlushing_ = false;
  bool heartbeatInFlight_ = false;
  platform::TimerId retryTimer_ = 0;
  std::set<std::string> noOutputReported_;
  std::map<std::string, LiveRecordingReport> lastRecordedStops_;
};

}  // namespace ostrel
