#pragma once

#include <QObject>
#include <qcoro/qcorotask.h>

#include <functional>
#include <vector>

#include "library/model/telemetry_event.h"
#include "platform/clock/clock.h"
#include "platform/diag/diagnostic_payload.h"
#include "platform/log/logger.h"

namespace ostrel {

// Turns each crash and hang of the delivered payloads into one "crash-diagnostic" event,
// only while the user shares crash diagnostics. Keeps nothing between deliveries. Main
// thread.
class CrashDiagnosticsReporter : public QObject {
  Q_OBJECT

 public:
  using IsEnabled = std::function<bool()>;
  // Awaited before didAppend runs.
  using Append = std::function<QCoro::Task<void>(TelemetryEvent)>;
  using DidAppend = std::function<void()>;

  CrashDiagnosticsReporter(IsEnabled isEnabled, Append append, DidAppend didAppend, platform::Clock& clock,
                           QObject* parent = nullptr);

  // The payload source's subscriber.
  void didReceiveDiagnosticPayloads(const std::vector<platform::diag::DiagnosticPayload>& payloads);
  void handle(const std::vector<platform::diag::DiagnosticPayload>& payloads);

 private:
  void hand(TelemetryEvent event);

  IsEnabled isEnabled_;
  Append append_;
  DidAppend didAppend_;
  platform::Clock& clock_;
  platform::log::Logger log_{"CrashDiagnostics"};
};

}  // namespace ostrel
