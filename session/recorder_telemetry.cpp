// The recorder's one way out for telemetry, and the report of a suspected false stop.
#include <QPointer>

#include <algorithm>

#include "diagnostics/core/telemetry_spool_store.h"
#include "diagnostics/telemetry_upload.h"
#include "platform/qt/awaitables.h"
#include "session/recorder_view_model.h"

namespace ostrel {

void RecorderViewModel::spoolTelemetryEvent(const std::string& type, const std::optional<std::string>& recordingID,
                                            const std::optional<std::string>& meetingCode,
                                            JSONValue::Object payload) {
  spoolTelemetry(makeAppTelemetryEvent(type, clock().date(), std::move(payload), recordingID, meetingCode));
}

void RecorderViewModel::spoolTelemetry(TelemetryEvent event) {
  auto spool = telemetrySpool;
  if (!spool) return;
  QPointer<RecorderViewModel> self(this);
  const platform::Date now = clock().date();
  // Telemetry is best effort: a failed append loses the event, and the upload pass is
  // asked for all the same. The task does not keep the recorder alive.
  platform::spawn(nullptr, [self, spool, now, event = std::move(event)](platform::CancellationToken) -> QCoro::Task<void> {
    auto appending = platform::runOn(spool->strand(), [spool, event, now] { (void)spool->append(event, now); });
    co_await appending;
    if (!self || !self->telemetryController) co_return;
    self->telemetryController->uploadSoon();
  });
}

void RecorderViewModel::sendStopFalsePositiveTelemetry(const std::string& previousRecordingID,
                                                       const std::optional<std::string>& meetingCode,
                                                       const std::string& previousStopReason, double gapSeconds) {
  JSONValue::Object payload;
  payload["previousRecordingId"] = JSONValue(previousRecordingID);
  payload["gapSeconds"] = JSONValue(std::max(gapSeconds, 0.0));
  payload["previousStopReason"] = JSONValue(previousStopReason);
  spoolTelemetryEvent(telemetry_event_type::kStopFalsePositiveSuspected, previousRecordingID, meetingCode,
                      std::move(payload));
}

}  // namespace ostrel
