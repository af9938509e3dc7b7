/*
 * Closes a copy of the stall ledger at a recording's stop and yields each report section only when
 * it has something to tell.
 */
#include "diagnostics/core/mic_stop_diagnostics.h"

namespace ostrel {

MicStopDiagnostics MicStopDiagnostics::atStop(const MicStallLedger& ledger, double uptime, platform::Date now,
                                              const BrowserMicHistory& history) {
  return {ledger.close(uptime, now), history};
}

std::optional<JSONValue::Object> MicStopDiagnostics::micStallJSON() const {
  // Any one of the four is enough: a ledger with no onset but 0.5 filled seconds is still
  // reported.
  if (stall.onsetCount > 0 || stall.suspendCount > 0 || stall.sleepCount > 0 || stall.filledSeconds > 0) {
    return stall.summaryJSON();
  }
  return std::nullopt;
}

std::optional<JSONValue::Object> MicStopDiagnostics::browserMicHistoryJSON() const {
  if (browserMic.observations < 1) return std::nullopt;
  return browserMic.jsonObject();
}

}  // namespace ostrel
