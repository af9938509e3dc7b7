// The recorder's one way out for telemetry, and the report of a suspected false stop.
#include "session/recorder/recorder_telemetry.h"

#include <algorithm>

#include "diagnostics/core/telemetry_spool_store.h"
#include "diagnostics/telemetry_upload.h"
#include "platform/qt/awaitables.h"
#include "platform/qt/task_handle.h"

namespace ostrel {

RecorderTelemetry::RecorderTelemetry(platform::Clock& clock, std::shared_ptr<TelemetrySpoolStore> spool,
                                     QObject* parent)
    : QObject(parent), spoolStore(std::move(spool)), clock_(clock) {}

RecorderTelemetry::~RecorderTelemetry() = default;

void RecorderTelemetry::spoolEvent(const std::string& type, const std::optional<std::string>& recordingID,
                                   const std::optional<std::string>& meetingCode, JSONValue::Object payload) {
  spool(makeAppTelemetryEvent(type, clock_.date(), std::move(payload), recordingID, meetingCode));
}

void RecorderTelemetry::spool(TelemetryEvent event) {
  auto store = spoolStore;
  if (!store) return;
  QPointer<RecorderTelemetry> self(this);
  const platform::Date now = clock_.date();
  // Telemetry is best effort: a failed append loses the event, and the upload pass is
  // asked for all the same. The task does not keep the recorder alive.
  platform::spawn(nullptr, [self, store, now, event = std::move(event)](platform::CancellationToken) -> QCoro::Task<void> {
    auto appending = platform::runOn(store->strand(), [store, event, now] { (void)store->append(event, now); });
    co_await appending;
    if (!self || !self->controller) co_return;
    self->controller->uploadSoon();
  });
}

void RecorderTelemetry::sendStopFalsePositive(const std::string& previousRecordingID,
                                              const std::optional<std::string>& meetingCode,
                                              const std::string& previousStopReason, double gapSeconds) {
  JSONValue::Object payload;
  payload["previousRecordingId"] = JSONValue(previousRecordingID);
  payload["gapSeconds"] = JSONValue(std::max(gapSeconds, 0.0));
  payload["previousStopReason"] = JSONValue(previousStopReason);
  spoolEvent(telemetry_event_type::kStopFalsePositiveSuspected, previousRecordingID, meetingCode, std::move(payload));
}

}  // namespace ostrel
