/*
 * Builds start and stop reports, puts them into the spool and sends what the spool holds through
 * the API. A submitted report is enqueued first and flush() runs afterwards; flush() lets one
 * drain run at a time and repeats it when another flush was requested meanwhile. Heartbeats bypass
 * the spool. When a flush finishes, the number of entries left decides whether the retry timer
 * runs. The object can be destroyed while a coroutine is suspended, so the coroutines hold a
 * QPointer and check it after a co_await before they touch members again.
 */
#include "backend/live_recording_reporter.h"

#include <QPointer>

#include "library/model/recording_meta.h"
#include "platform/core/bundle_info.h"
#include "platform/qt/task_handle.h"

namespace ostrel {

LiveRecordingReporter::LiveRecordingReporter(LiveRecordingAPI& api, LiveRecordingSpool& spool, platform::Clock& clock,
                                             AppVersionProvider appVersionProvider, MetaReader metaReader,
                                             platform::Nanos retryInterval, QObject* parent)
    : QObject(parent),
      api_(api),
      spool_(spool),
      clock_(clock),
      appVersionProvider_(std::move(appVersionProvider)),
      metaReader_(std::move(metaReader)),
      retryInterval_(retryInterval) {
  // Empty callables are replaced here, so the later calls need no check.
  if (!appVersionProvider_) appVersionProvider_ = [] { return std::optional<std::string>(platform::BundleInfo::kShortVersion); };
  if (!metaReader_) metaReader_ = [](const std::string& id) { return readRecordingMeta(id); };
}

LiveRecordingReporter::~LiveRecordingReporter() {
  // Zero in retryTimer_ means that no timer is armed.
  if (retryTimer_) clock_.cancel(retryTimer_);
}

void LiveRecordingReporter::reportStart(const std::string& recordingId, platform::Date startTime,
                                        const std::optional<LinkedEventSnapshot>& event,
                                        const std::optional<std::string>& meetCode) {
  std::optional<std::string> version = appVersionProvider_();
  LiveRecordingReport report;
  report.kind = LiveRecordingReport::Kind::start;
  report.recordingId = recordingId;
  report.startedAt = startTime;
  if (event) {
    report.googleEventID = event->googleEventID;
    report.eventStart = event->start;
    report.eventEnd = event->end;
    report.iCalUID = event->iCalUID;
  }
  report.meetCode = meetCode;
  // Both a missing and an empty version end up as "unknown".
  report.appVersion = version && !version->empty() ? *version : "unknown";
  submit(std::move(report));
}

void LiveRecordingReporter::reportStop(const std::string& recordingId, platform::Date endTime,
                                       const std::string& stopReason, bool noOutput,
                                       const std::optional<LinkedEventSnapshot>& event, double durationSeconds) {
  LiveRecordingReport report;
  report.kind = LiveRecordingReport::Kind::stop;
  report.recordingId = recordingId;
  report.endedAt = endTime;
  report.durationSeconds = durationSeconds;
  report.stopReason = stopReason;
  report.outcome = noOutput ? "no_output" : "recorded";
  report.applyLinkedEvent(event);
  // A recorded stop is remembered so that reportNoOutput() can send it again with another outcome.
  // A stop without output is only marked, which makes a later reportNoOutput() for the same id
  // return at once.
  if (noOutput) noOutputReported_.insert(recordingId);
  else lastRecordedStops_[recordingId] = report;
  submit(std::move(report));
}

// Builds the stop from the recording's metadata when that can be read, otherwise from the copy
// kept by reportStop() with its outcome changed.
void LiveRecordingReporter::reportNoOutput(const std::string& recordingId) {
  if (noOutputReported_.count(recordingId)) return;
  std::optional<LiveRecordingReport> report;
  if (auto meta = metaReader_(recordingId)) {
    report = LiveRecordingReport::stop(*meta);
  } else if (auto it = lastRecordedStops_.find(recordingId); it != lastRecordedStops_.end()) {
    report = it->second;
    report->outcome = "no_output";
  }
  // With neither source nothing is sent and the id stays unmarked, so a later call can still
  // succeed.
  if (!report) return;
  noOutputReported_.insert(recordingId);
  lastRecordedStops_.erase(recordingId);
  submit(std::move(*report));
}

void LiveRecordingReporter::submit(LiveRecordingReport report) {
  // Taken at the call, not when the task runs, because the spool orders and ages entries by this
  // time.
  platform::Date time = clock_.date();
  QPointer<LiveRecordingReporter> self(this);
  platform::spawn(this, [self, report = std::move(report), time](platform::CancellationToken) -> QCoro::Task<void> {
    if (!self) co_return;
    auto queueing = self->spool_.enqueue(report, time);
    co_await queueing;
    if (!self) co_return;
    // The flush waits for the enqueue to finish, so that a drain started now finds the new report.
    auto flushing = self->flush();
    co_await flushing;
  });
}

QCoro::Task<void> LiveRecordingReporter::sendHeartbeat(LiveRecordingReport report) {
  QPointer<LiveRecordingReporter> self(this);
  // While one heartbeat is under way, a second one is not sent; the call only flushes the spool.
  if (heartbeatInFlight_) {
    auto flushing = flush();
    co_await flushing;
    co_return;
  }
  heartbeatInFlight_ = true;
  auto sending = api_.send(std::move(report));
  (void)co_await sending;
  if (!self) co_return;
  // Cleared before the flush, so a long drain does not hold back the next heartbeat.
  heartbeatInFlight_ = false;
  auto flushing = flush();
  co_await flushing;
}

QCoro::Task<void> LiveRecordingReporter::requestFlush() {
  auto flushing = flush();
  co_await flushing;
}

// A call that arrives during a drain sets a flag and returns at once, so its caller may resume
// before the spool has been drained. The running flush then drains again, because its list of
// entries was read earlier. A report submitted while drain() waits for a send is thus picked up by
// the next pass.
QCoro::Task<void> LiveRecordingReporter::flush() {
  if (isFlushing_) {
    flushRequestedWhileFlushing_ = true;
    co_return;
  }
  QPointer<LiveRecordingReporter> self(this);
  isFlushing_ = true;
  flushRequestedWhileFlushing_ = false;
  {
    auto draining = drain();
    co_await draining;
  }
  if (!self) co_return;
  while (flushRequestedWhileFlushing_) {
    // Cleared before the drain, so a request made during this pass leads to another one.
    flushRequestedWhileFlushing_ = false;
    auto draining = drain();
    co_await draining;
    if (!self) co_return;
  }
  isFlushing_ = false;
  auto counting = spool_.count();
  std::size_t left = co_await counting;
  if (!self) co_return;
  updateRetryTimer(left == 0);
}

// Sends a snapshot of the pending entries one at a time. Success and rejection remove an entry. A
// server error keeps it and holds back the later entries of the same recording, so that a stop
// does not overtake its start. Other failures end the pass with the rest still queued.
QCoro::Task<void> LiveRecordingReporter::drain() {
  QPointer<LiveRecordingReporter> self(this);
  std::set<std::string> held;
  auto reading = spool_.pendingEntries(clock_.date());
  std::vector<LiveRecordingSpool::Entry> entries = co_await reading;
  if (!self) co_return;
  for (const auto& entry : entries) {
    // With start A, start B and stop A pending and a server error for start A, start B is still
    // sent while stop A waits for another pass.
    if (held.count(entry.report.recordingId)) continue;
    auto sending = api_.send(entry.report);
    LiveRecordingSendResult result = co_await sending;
    if (!self) co_return;
    bool remove = result.hasValue();
    if (!result) {
      const auto* error = std::get_if<LiveRecordingReportError>(&result.error());
      if (!error) co_return;  // transport failure: the rest waits for the next flush
      switch (error->kind) {
        case LiveRecordingReportError::Kind::rejected:
          // A rejected report is dropped too; if kept, it would be sent again on later flushes.
          remove = true;
          break;
        case LiveRecordingReportError::Kind::server:
          held.insert(entry.report.recordingId);
          break;
        case LiveRecordingReportError::Kind::notSignedIn:
        case LiveRecordingReportError::Kind::unauthorized:
          co_return;
      }
    }
    if (remove) {
      // Removal goes by entry id. If a newer report replaced this one in the spool during the
      // send, the replacement has its own id and stays queued.
      auto removing = spool_.remove(entry.id);
      co_await removing;
      if (!self) co_return;
    }
  }
}

void LiveRecordingReporter::updateRetryTimer(bool queueEmpty) {
  if (queueEmpty) {
    if (retryTimer_) clock_.cancel(retryTimer_);
    retryTimer_ = 0;
    return;
  }
  // A timer already running is left alone, so frequent flushes do not push the next retry further
  // away.
  if (!retryTimer_) armRetryTimer();
}

void LiveRecordingReporter::armRetryTimer() {
  QPointer<LiveRecordingReporter> self(this);
  retryTimer_ = clock_.scheduleAfter(platform::ClockKind::uptime, retryInterval_, [self] {
    if (self) self->retryTimerFired();
  });
}

// Arming first overwrites the id of the timer that has just fired; a stale id would keep
// updateRetryTimer() from arming another.
void LiveRecordingReporter::retryTimerFired() {
  armRetryTimer();  // repeating until a flush leaves the queue empty
  QPointer<LiveRecordingReporter> self(this);
  platform::spawn(this, [self](platform::CancellationToken) -> QCoro::Task<void> {
    if (!self) co_return;
    auto flushing = self->flush();
    co_await flushing;
  });
}

}  // namespace ostrel
