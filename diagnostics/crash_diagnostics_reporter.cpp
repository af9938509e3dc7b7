/*
 * Turns delivered crash and hang diagnostics into telemetry events and passes them to an injected
 * append function. Consent is asked once per delivery, before any event is built. Each event then
 * gets its own task, which awaits the append and afterwards tells the owner.
 */
#include "diagnostics/crash_diagnostics_reporter.h"

#include "diagnostics/core/crash_diagnostics_event.h"
#include "platform/qt/task_handle.h"

namespace ostrel {

CrashDiagnosticsReporter::CrashDiagnosticsReporter(IsEnabled isEnabled, Append append, DidAppend didAppend,
                                                   platform::Clock& clock, QObject* parent)
    : QObject(parent), isEnabled_(std::move(isEnabled)), append_(std::move(append)),
      didAppend_(std::move(didAppend)), clock_(clock) {}

void CrashDiagnosticsReporter::didReceiveDiagnosticPayloads(
    const std::vector<platform::diag::DiagnosticPayload>& payloads) {
  handle(payloads);
}

void CrashDiagnosticsReporter::hand(TelemetryEvent event) {
  // The lambda is mutable so that the event can be moved out of its capture. didAppend_ runs once
  // per event, and not at all when the append throws.
  platform::spawn(this, [this, event = std::move(event)](platform::CancellationToken) mutable -> QCoro::Task<void> {
    auto appended = append_(std::move(event));
    co_await std::move(appended);
    if (didAppend_) didAppend_();
  });
}

void CrashDiagnosticsReporter::handle(const std::vector<platform::diag::DiagnosticPayload>& payloads) {
  // Without consent the payloads are dropped, not kept for later; only their number is logged.
  if (!isEnabled_()) {
    log_.notice("diagnostics received but sharing disabled: payloads=" + std::to_string(payloads.size()));
    return;
  }
  const std::optional<std::string> appVersion = currentAppShortVersion();
  long appended = 0;
  for (const auto& payload : payloads) {
    // The payload's time span is handed on in milliseconds, and every crash and hang of the
    // payload carries the same span.
    const double beginMs = payload.timeStampBegin.unixSeconds() * 1000.0;
    const double endMs = payload.timeStampEnd.unixSeconds() * 1000.0;
    if (payload.crashDiagnostics) {
      for (const auto& crash : *payload.crashDiagnostics) {
        hand(crash_diagnostics::makeEvent("crash", crash.callStackTreeJSON,
                                          crash_diagnostics::crashFields(crash, beginMs, endMs), appVersion,
                                          clock_.date()));
        ++appended;
      }
    }
    if (payload.hangDiagnostics) {
      for (const auto& hang : *payload.hangDiagnostics) {
        auto fields = crash_diagnostics::metadataFields(hang.metadata, beginMs, endMs);
        // A hang has the common metadata fields plus its duration, added before the fields are
        // moved into the event.
        fields["hangDurationSeconds"] = hang.hangDurationSeconds;
        hand(crash_diagnostics::makeEvent("hang", hang.callStackTreeJSON, std::move(fields), appVersion,
                                          clock_.date()));
        ++appended;
      }
    }
  }
  // The count is of events handed over; it does not say that their appends have finished.
  log_.notice("diagnostics received: payloads=" + std::to_string(payloads.size()) +
              " appended=" + std::to_string(appended));
}

}  // namespace ostrel
