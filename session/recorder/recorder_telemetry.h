#pragma once

#include <QObject>
#include <QPointer>

#include <memory>
#include <optional>
#include <string>

#include "library/model/json_value.h"
#include "library/model/telemetry_event.h"
#include "platform/clock/clock.h"

namespace ostrel {

class TelemetryController;
class TelemetrySpoolStore;

// The recorder's one way out for telemetry: the "app" envelope built now, appended on the
// spool's queue, then an upload pass asked of the telemetry controller. Main thread.
class RecorderTelemetry : public QObject {
 public:
  // `spool` may be none: nothing is sent.
  RecorderTelemetry(platform::Clock& clock, std::shared_ptr<TelemetrySpoolStore> spool, QObject* parent = nullptr);
  ~RecorderTelemetry() override;

  // Builds the envelope of `type` now and spools it; returns at once.
  void spoolEvent(const std::string& type, const std::optional<std::string>& recordingID,
                  const std::optional<std::string>& meetingCode, JSONValue::Object payload);
  // Appends on the spool's queue and then asks for an upload pass, whether or not the append
  // succeeded. Returns at once; nothing without a spool.
  void spool(TelemetryEvent event);
  // "stop-false-positive-suspected" about the earlier recording; a negative gap is sent as 0.
  void sendStopFalsePositive(const std::string& previousRecordingID, const std::optional<std::string>& meetingCode,
                             const std::string& previousStopReason, double gapSeconds);

  std::shared_ptr<TelemetrySpoolStore> spoolStore;
  // Asked for an upload pass after each append; none asks nothing.
  QPointer<TelemetryController> controller;

 private:
  platform::Clock& clock_;
};

}  // namespace ostrel
