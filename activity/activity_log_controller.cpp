#include "activity/activity_log_controller.h"

#include <QPointer>

#include <algorithm>
#include <cmath>
#include <set>

#include "platform/log/logger.h"
#include "platform/qt/observable.h"
#include "platform/qt/task_handle.h"

namespace ostrel {

namespace {

const platform::log::Logger& logger() {
  static const platform::log::Logger instance("ActivityLogController");
  return instance;
}

}  // namespace

ActivityLogController::ActivityLogController(Dependencies dependencies, QObject* parent)
    : QObject(parent), d_(std::move(dependencies)) {
  if (d_.defaults) {
    hasRequestedPermission_ = d_.defaults->integerForKey(kRequestedVersionKey) > 1;
    if (auto stored = d_.defaults->arrayForKey(kExcludedBundleIDsKey)) {
      for (const auto& item : *stored) {
        if (item.is_string()) excludedBundleIDs_.push_back(item.get<std::string>());
      }
    }
  }
  todayLog_ = readTodayLog();
  permissionGranted_ = preflight();
  if (d_.blocker) logger().error(std::string("the activity log sees no window: ") + rawValue(*d_.blocker));
  start();
}

ActivityLogController::~ActivityLogController() {
  for (auto* timer : {&sampleTimer_, &uploadTimer_, &healthTimer_, &initialHealthTimer_}) {
    if (*timer) d_.clock->cancel(**timer);
  }
}

bool ActivityLogController::preflight() const { return d_.access && d_.access->preflight(); }

ScreenRecordingPermissionStatus ActivityLogController::screenRecordingStatus() const {
  if (!permissionGranted_) return ScreenRecordingPermissionStatus::denied;
  return screenRecordingIneffective_ ? ScreenRecordingPermissionStatus::grantedButIneffective
                                     : ScreenRecordingPermissionStatus::granted;
}

void ActivityLogController::setPermissionGranted(bool value) {
  platform::assignIfChanged(this, permissionGranted_, value, &ActivityLogController::permissionGrantedChanged);
}
void ActivityLogController::setScreenRecordingIneffective(bool value) {
  platform::assignIfChanged(this, screenRecordingIneffective_, value,
                            &ActivityLogController::screenRecordingIneffectiveChanged);
}
void ActivityLogController::setConsecutiveNameKeyMissingTicks(std::int64_t value) {
  platform::assignIfChanged(this, consecutiveNameKeyMissingTicks_, value,
                            &ActivityLogController::consecutiveNameKeyMissingTicksChanged);
}
void ActivityLogController::setEnrichInFlight(bool value) {
  platform::assignIfChanged(this, enrichInFlight_, value, &ActivityLogController::enrichInFlightChanged);
}
void ActivityLogController::setEnrichInFlightSince(std::optional<platform::Date> value) {
  platform::assignIfChanged(this, enrichInFlightSince_, value, &ActivityLogController::enrichInFlightSinceChanged);
}
void ActivityLogController::setEnrichGeneration(std::int64_t value) {
  platform::assignIfChanged(this, enrichGeneration_, value, &ActivityLogController::enrichGenerationChanged);
}

void ActivityLogController::armSampleTimer() {
  QPointer<ActivityLogController> self(this);
  sampleTimer_ = d_.clock->scheduleAfter(platform::ClockKind::uptime, platform::seconds(kSampleInterval), [self] {
    if (!self) return;
    self->armSampleTimer();
    self->tick();
  });
}

void ActivityLogController::armUploadTimer() {
  QPointer<ActivityLogController> self(this);
  uploadTimer_ = d_.clock->scheduleAfter(platform::ClockKind::uptime, platform::seconds(kUploadInterval), [self] {
    if (!self) return;
    self->armUploadTimer();
    self->upload();
  });
}

void ActivityLogController::postHealthSoon() {
  QPointer<ActivityLogController> self(this);
  platform::spawn(this, [self](platform::CancellationToken) -> QCoro::Task<void> {
    if (!self) co_return;
    auto posting = self->postHealth();
    co_await posting;
  });
}

void ActivityLogController::armHealthTimer() {
  QPointer<ActivityLogController> self(this);
  healthTimer_ = d_.clock->scheduleAfter(platform::ClockKind::uptime, platform::seconds(kHealthInterval), [self] {
    if (!self) return;
    self->armHealthTimer();
    self->postHealthSoon();
  });
}

void ActivityLogController::start() {
  QPointer<ActivityLogController> self(this);
  if (!sampleTimer_) {
    armSampleTimer();
    tick();
  }
  if (!uploadTimer_) armUploadTimer();
  if (!initialHealthTimer_) {
    initialHealthTimer_ = d_.clock->scheduleAfter(platform::ClockKind::uptime, platform::seconds(kInitialHealthDelay),
                                                  [self] {
                                                    if (self) self->postHealthSoon();
                                                  });
  }
  if (!healthTimer_) armHealthTimer();
}

void ActivityLogController::tick() {
  setPermissionGranted(preflight());
  checkEnrichWatchdog();
  std::set<std::string> excluded(excludedBundleIDs_.begin(), excludedBundleIDs_.end());
  std::optional<ActivitySample> sample = d_.sampler ? d_.sampler->sample(excluded) : std::nullopt;
  if (!sample) return;
  trackScreenRecordingEffect(*sample);

  std::optional<ContentFailureReason> syncReason;
  if (!sample->windowID) syncReason = sample->reason.value_or(ContentFailureReason::unknown);
  else if (enrichInFlight_) syncReason = ContentFailureReason::enrichInFlight;
  else if (sample->idle) syncReason = ContentFailureReason::idle;

  if (syncReason) {
    logger().notice(std::string("activity tick sync reason=") + rawValue(*syncReason));
    sample->signals = ContentSampler::extractSignals(sample->title, "");
    sample->reason = syncReason;
    saveSample(*sample);
    return;
  }

  setEnrichInFlight(true);
  setEnrichInFlightSince(now());
  setEnrichGeneration(enrichGeneration_ + 1);
  std::int64_t generation = enrichGeneration_;
  QPointer<ActivityLogController> self(this);
  std::shared_ptr<ContentSampler> sampler = d_.contentSampler;
  platform::spawn(this, [self, sampler, sample = *sample, generation](platform::CancellationToken)
                            -> QCoro::Task<void> {
    ActivitySample enriched = sample;
    if (sampler) {
      auto enriching = sampler->enrich(sample);
      enriched = co_await enriching;
    } else {
      enriched.signals = ContentSampler::extractSignals(sample.title, "");
      enriched.reason = ContentFailureReason::unknown;
    }
    if (!self) co_return;
    self->finishEnrichment(generation, enriched);
  });
}

void ActivityLogController::checkEnrichWatchdog() {
  if (!enrichInFlight_ || !enrichInFlightSince_) return;
  double elapsed = now().secondsSince(*enrichInFlightSince_);
  if (elapsed < kEnrichWatchdog) return;
  logger().error("activity enrichInFlight watchdog forced reset elapsedSeconds=" +
                 std::to_string(static_cast<long>(elapsed)));
  setEnrichGeneration(enrichGeneration_ + 1);
  setEnrichInFlight(false);
  setEnrichInFlightSince(std::nullopt);
}

void ActivityLogController::finishEnrichment(std::int64_t generation, const ActivitySample& sample) {
  if (generation != enrichGeneration_) {
    logger().error("activity enrich stale generation dropped generation=" + std::to_string(generation) +
                   " current=" + std::to_string(enrichGeneration_));
    return;
  }
  setEnrichInFlight(false);
  setEnrichInFlightSince(std::nullopt);
  CaptureDurationStats stats = captureDurationStats_;
  stats.record(d_.store.dayString(sample.timestamp), sample.captureDurationMs, sample.reason);
  platform::assignIfChanged(this, captureDurationStats_, stats, &ActivityLogController::captureDurationStatsChanged);
  saveSample(sample);
}

void ActivityLogController::trackScreenRecordingEffect(const ActivitySample& sample) {
  if (!permissionGranted_) {
    setConsecutiveNameKeyMissingTicks(0);
    setScreenRecordingIneffective(false);
    return;
  }
  if (!sample.windowID) return;
  if (sample.nameKeyMissing) {
    setConsecutiveNameKeyMissingTicks(consecutiveNameKeyMissingTicks_ + 1);
    if (consecutiveNameKeyMissingTicks_ == 1) logger().notice("activity screenRecordingIneffective detectionStarted");
    if (!screenRecordingIneffective_ && consecutiveNameKeyMissingTicks_ >= 3) {
      setScreenRecordingIneffective(true);
      logger().error("activity screenRecordingIneffective confirmed consecutiveTicks=" +
                     std::to_string(consecutiveNameKeyMissingTicks_));
    }
    return;
  }
  if (screenRecordingIneffective_) logger().notice("activity screenRecordingIneffective recovered");
  setConsecutiveNameKeyMissingTicks(0);
  setScreenRecordingIneffective(false);
}

void ActivityLogController::saveSample(const ActivitySample& sample) {
  d_.store.backupIfUnreadable(d_.store.dayString(sample.timestamp));
  auto appended = d_.store.append(sample);
  if (!appended) {
    platform::assignIfChanged(this, lastError_,
                              std::optional<std::string>("日報ログの保存に失敗しました: " + appended.error().description),
                              &ActivityLogController::lastErrorChanged);
    return;
  }
  d_.store.prune(now());
  refreshTodayLog();
}

std::optional<ActivityDayLog> ActivityLogController::readTodayLog() const {
  return d_.store.load(d_.store.dayString(now()));
}

void ActivityLogController::refreshTodayLog() {
  platform::assignIfChanged(this, todayLog_, readTodayLog(), &ActivityLogController::todayLogChanged);
}

ActivityEnvironmentSnapshot ActivityLogController::makeEnvironmentSnapshot() const {
  ActivityEnvironmentSnapshot::Probe probe = d_.environmentProbe;
  if (!probe.defaultsDouble && d_.defaults) {
    platform::DefaultsStore* defaults = d_.defaults;
    probe.defaultsDouble = [defaults](const std::string& key) { return defaults->doubleForKey(key); };
  }
  return ActivityEnvironmentSnapshot::current(probe, screenRecordingStatus(), permissionGranted_,
                                              captureDurationStats_.snapshot());
}

void ActivityLogController::upload() {
  platform::Date startedAt = now();
  ActivityEnvironmentSnapshot environment = makeEnvironmentSnapshot();
  // A failing save of the environment does not hold up the run.
  (void)d_.store.update(d_.store.dayString(startedAt), [&environment](ActivityDayLog& log) {
    log.environment = environment;
    return true;
  });
  if (!d_.uploader) return;
  QPointer<ActivityLogController> self(this);
  std::shared_ptr<ActivityUploader> uploader = d_.uploader;
  platform::spawn(this, [self, uploader, startedAt](platform::CancellationToken) -> QCoro::Task<void> {
    auto running = uploader->uploadPending();
    ActivityUploadOutcome outcome = co_await running;
    if (!self) co_return;
    bool failed = self->recordUploadOutcome(outcome, startedAt);
    if (failed) {
      auto posting = self->postHealth();
      co_await posting;
    }
  });
}

bool ActivityLogController::recordUploadOutcome(const ActivityUploadOutcome& outcome, platform::Date startedAt) {
  refreshTodayLog();
  if (outcome.attempted < 1) return false;
  platform::assignIfChanged(this, uploadLastAttemptAt_, std::optional<platform::Date>(startedAt),
                            &ActivityLogController::uploadLastAttemptAtChanged);
  if (!outcome.lastFailure) {
    platform::assignIfChanged(this, uploadLastSuccessAt_, std::optional<platform::Date>(now()),
                              &ActivityLogController::uploadLastSuccessAtChanged);
    platform::assignIfChanged(this, uploadLastFailure_, std::optional<ActivityUploadFailure>(),
                              &ActivityLogController::uploadLastFailureChanged);
    return false;
  }
  platform::assignIfChanged(this, uploadLastFailure_, outcome.lastFailure,
                            &ActivityLogController::uploadLastFailureChanged);
  const ActivityUploadFailure& failure = *outcome.lastFailure;
  logger().error(std::string("activity upload failed kind=") + rawValue(failure.kind) +
                 " status=" + std::to_string(failure.status.value_or(-1)) + " message=" + failure.message);
  return true;
}

ActivityHealthReport ActivityLogController::makeHealthReport() const {
  ActivityHealthReport::Inputs in;
  in.now = now();
  in.day = d_.store.dayString(in.now);
  in.zone = d_.currentZone();
  in.env = makeEnvironmentSnapshot();
  in.active = sampleTimer_.has_value();
  in.today = d_.store.load(in.day);
  in.lastError = lastError_;
  in.blocker = d_.blocker;
  in.lastAttemptAt = uploadLastAttemptAt_;
  in.lastSuccessAt = uploadLastSuccessAt_;
  in.lastFailure = uploadLastFailure_;
  return ActivityHealthReport::make(in);
}

QCoro::Task<void> ActivityLogController::postHealth() {
  if (!d_.healthAPI || !d_.isSignedIn || !d_.isSignedIn()) co_return;
  std::shared_ptr<ActivityHealthAPI> api = d_.healthAPI;
  auto sending = api->send(makeHealthReport());
  ActivityHealthResult result = co_await sending;
  if (!result) logger().error("activity health post failed error=" + describe(result.error()));
}

void ActivityLogController::refreshScreenRecordingPermission() {
  QPointer<ActivityLogController> self(this);
  platform::MainExecutor::post([self] {
    if (self) self->setPermissionGranted(self->preflight());
  });
}

void ActivityLogController::requestScreenRecordingPermission() {
  setPermissionGranted(preflight());
  if (permissionGranted_) return;
  if (d_.defaults) d_.defaults->setInteger(kRequestedVersionKey, 2);
  platform::assignIfChanged(this, hasRequestedPermission_, true, &ActivityLogController::hasRequestedPermissionChanged);
  setPermissionGranted(d_.access && d_.access->request());
}

void ActivityLogController::requestScreenRecordingPermissionIfNeeded() {
  if (hasRequestedPermission_) return;
  requestScreenRecordingPermission();
  if (!permissionGranted_) incrementPermissionGuidanceRequestToken();
}

void ActivityLogController::fixScreenRecordingPermission() {
  if (permissionGranted_ && screenRecordingIneffective_) {
    if (d_.openSettings) d_.openSettings();
    return;
  }
  requestScreenRecordingPermission();
  if (!permissionGranted_) incrementPermissionGuidanceRequestToken();
}

void ActivityLogController::incrementPermissionGuidanceRequestToken() {
  platform::assignIfChanged(this, permissionGuidanceRequestToken_, permissionGuidanceRequestToken_ + 1,
                            &ActivityLogController::permissionGuidanceRequestTokenChanged);
}

void ActivityLogController::setExcludedBundleIDs(std::vector<std::string> ids) {
  platform::assignIfChanged(this, excludedBundleIDs_, std::move(ids), &ActivityLogController::excludedBundleIDsChanged);
  persistExcludedBundleIDs();
}

void ActivityLogController::persistExcludedBundleIDs() {
  if (!d_.defaults) return;
  std::vector<std::string> sorted = excludedBundleIDs_;
  std::sort(sorted.begin(), sorted.end());
  d_.defaults->set(kExcludedBundleIDsKey, platform::DefaultsStore::Value(sorted));
}

}  // namespace ostrel
