#pragma once

#include <optional>

#include "capture/mic_stall_ledger.h"
#include "diagnostics/core/browser_mic_history.h"
#include "library/model/json_value.h"
#include "platform/core/date.h"

namespace ostrel {

// The microphone's account of one recording at its stop: the stall ledger, closed at the
// stop, and the browser's use of the microphone.
struct MicStopDiagnostics {
  MicStallLedger stall;
  BrowserMicHistory browserMic;

  bool operator==(const MicStopDiagnostics&) const = default;

  // The ledger closed at the stop's uptime and date (the recorder's own ledger is left
  // as it is), with a copy of the history.
  static MicStopDiagnostics atStop(const MicStallLedger& ledger, double uptime, platform::Date now,
                                   const BrowserMicHistory& history);

  // The stop report's "micStall": the ledger's summary, only when it counted an onset,
  // a suspension, a sleep or filled audio.
  std::optional<JSONValue::Object> micStallJSON() const;
  // The stop report's "browserMicHistory", only after at least one observation.
  std::optional<JSONValue::Object> browserMicHistoryJSON() const;
};

}  // namespace ostrel
