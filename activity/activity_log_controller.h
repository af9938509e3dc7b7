#pragma once

#include <QObject>
#include <QTimeZone>
#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "activity/activity_environment.h"
#include "activity/activity_health.h"
#include "activity/activity_log_store.h"
#include "activity/activity_records.h"
#include "activity/activity_sampler.h"
#include "activity/activity_upload.h"
#include "activity/content_sampler.h"
#include "platform/clock/clock.h"
#include "platform/permissions/screen_capture_access.h"
#include "platform/settings/defaults_store.h"

namespace ostrel {

// The collector of the activity log, on the main thread: a sample every minute (with the
// window's text captured off the main thread), an upload run every hour and a health
// report every fifteen minutes, plus the screen-recording permission state the UI shows.
class ActivityLogController : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool permissionGranted READ permissionGranted NOTIFY permissionGrantedChanged)
  Q_PROPERTY(bool screenRecordingIneffective READ screenRecordingIneffective NOTIFY screenRecordingIneffectiveChanged)
  Q_PROPERTY(bool hasRequestedPermission READ hasRequestedPermission NOTIFY hasRequestedPermissionChanged)
  Q_PROPERTY(qint64 permissionGuidanceRequestToken READ permissionGuidanceRequestToken NOTIFY
                 permissionGuidanceRequestTokenChanged)

 public:
  static constexpr const char* kRequestedVersionKey = "activity.screenRecording.requestedVersion";
  static constexpr const char* kExcludedBundleIDsKey = "activity.logging.excludedBundleIDs";
  static constexpr double kSampleInterval = 60;
  static constexpr double kUploadInterval = 3600;
  static constexpr double kInitialHealthDelay = 30;
  static constexpr double kHealthInterval = 900;
  static constexpr double kEnrichWatchdog = 180;

  struct Dependencies {
    ActivityLogStore store;
    std::shared_ptr<ActivityUploader> uploader{};
    std::shared_ptr<ActivityHealthAPI> healthAPI{};
    std::function<bool()> isSignedIn{};
    std::shared_ptr<ActivitySampler> sampler{};
    std::shared_ptr<ContentSampler> contentSampler{};
    platform::DefaultsStore* defaults = nullptr;
    platform::Clock* clock = nullptr;
    std::function<void()> openSettings{};
    std::shared_ptr<platform::permissions::ScreenCaptureAccess> access{};
    ActivityEnvironmentSnapshot::Probe environmentProbe{};
    // Set when the desktop shows the collector no window at all.
    std::optional<ActivityCollectorBlocker> blocker{};
    std::function<QTimeZone()> currentZone = [] { return QTimeZone::systemTimeZone(); };
  };

  // Reads today's log and the permission, then starts at once.
  explicit ActivityLogController(Dependencies dependencies, QObject* parent = nullptr);
  ~ActivityLogController() override;

  void start();
  void requestScreenRecordingPermission();
  void requestScreenRecordingPermissionIfNeeded();
  void fixScreenRecordingPermission();
  // The application became active.
  void refreshScreenRecordingPermission();
  // The permission window's own re-read of the system's answer.
  void setPermissionGranted(bool value);
  void incrementPermissionGuidanceRequestToken();

  bool permissionGranted() const { return permissionGranted_; }
  bool screenRecordingIneffective() const { return screenRecordingIneffective_; }
  std::int64_t consecutiveNameKeyMissingTicks() const { return consecutiveNameKeyMissingTicks_; }
  bool hasRequestedPermission() const { return hasRequestedPermission_; }
  std::int64_t permissionGuidanceRequestToken() const { return permissionGuidanceRequestToken_; }
  const std::optional<std::string>& lastError() const { return lastError_; }
  const std::optional<ActivityCollectorBlocker>& blocker() const { return d_.blocker; }
  const std::optional<ActivityDayLog>& todayLog() const { return todayLog_; }
  const std::optional<platform::Date>& uploadLastAttemptAt() const { return uploadLastAttemptAt_; }
  const std::optional<platform::Date>& uploadLastSuccessAt() const { return uploadLastSuccessAt_; }
  const std::optional<ActivityUploadFailure>& uploadLastFailure() const { return uploadLastFailure_; }
  const CaptureDurationStats& captureDurationStats() const { return captureDurationStats_; }
  const std::vector<std::string>& excludedBundleIDs() const { return excludedBundleIDs_; }
  void setExcludedBundleIDs(std::vector<std::string> ids);
  bool enrichInFlight() const { return enrichInFlight_; }
  std::int64_t enrichGeneration() const { return enrichGeneration_; }
  bool hasSampleTimer() const { return sampleTimer_.has_value(); }
  bool hasUploadTimer() const { return uploadTimer_.has_value(); }
  bool hasHealthTimer() const { return healthTimer_.has_value(); }
  ScreenRecordingPermissionStatus screenRecordingStatus() const;

  // Exposed for the tests of their rules.
  void tick();
  ActivityHealthReport makeHealthReport() const;
  ActivityEnvironmentSnapshot makeEnvironmentSnapshot() const;
  QCoro::Task<void> postHealth();
  void upload();

 Q_SIGNALS:
  void permissionGrantedChanged();
  void screenRecordingIneffectiveChanged();
  void consecutiveNameKeyMissingTicksChanged();
  void hasRequestedPermissionChanged();
  void permissionGuidanceRequestTokenChanged();
  void lastErrorChanged();
  void todayLogChanged();
  void uploadLastAttemptAtChanged();
  void uploadLastSuccessAtChanged();
  void uploadLastFailureChanged();
  void captureDurationStatsChanged();
  void excludedBundleIDsChanged();
  void enrichInFlightChanged();
  void enrichInFlightSinceChanged();
  void enrichGenerationChanged();

 private:
  void checkEnrichWatchdog();
  void trackScreenRecordingEffect(const ActivitySample& sample);
  void saveSample(const ActivitySample& sample);
  void finishEnrichment(std::int64_t generation, const ActivitySample& sample);
  bool recordUploadOutcome(const ActivityUploadOutcome& outcome, platform::Date startedAt);
  std::optional<ActivityDayLog> readTodayLog() const;
  void refreshTodayLog();
  void persistExcludedBundleIDs();
  bool preflight() const;
  void armSampleTimer();
  void armUploadTimer();
  void armHealthTimer();
  void postHealthSoon();
  platform::Date now() const { return d_.clock->date(); }

  void setScreenRecordingIneffective(bool value);
  void setConsecutiveNameKeyMissingTicks(std::int64_t value);
  void setEnrichInFlight(bool value);
  void setEnrichInFlightSince(std::optional<platform::Date> value);
  void setEnrichGeneration(std::int64_t value);

  Dependencies d_;
  std::optional<platform::TimerId> sampleTimer_;
  std::optional<platform::TimerId> uploadTimer_;
  std::optional<platform::TimerId> healthTimer_;
  std::optional<platform::TimerId> initialHealthTimer_;
  bool enrichInFlight_ = false;
  std::optional<platform::Date> enrichInFlightSince_;
  std::int64_t enrichGeneration_ = 0;
  bool permissionGranted_ = false;
  bool screenRecordingIneffective_ = false;
  std::int64_t consecutiveNameKeyMissingTicks_ = 0;
  bool hasRequestedPermission_ = false;
  std::int64_t permissionGuidanceRequestToken_ = 0;
  std::optional<std::string> lastError_;
  std::optional<ActivityDayLog> todayLog_;
  std::optional<platform::Date> uploadLastAttemptAt_;
  std::optional<platform::Date> uploadLastSuccessAt_;
  std::optional<ActivityUploadFailure> uploadLastFailure_;
  CaptureDurationStats captureDurationStats_;
  std::vector<std::string> excludedBundleIDs_;
};

}  // namespace ostrel
