/*
 * Builds the telemetry event that tells of a launch whose store had to be moved aside.
 */
#include "diagnostics/core/launch_reports.h"

#include "platform/text/graphemes.h"

namespace ostrel {

TelemetryEvent storeRecoveredReport(const std::string& failure, const std::vector<std::filesystem::path>& movedFiles,
                                    platform::Date now) {
  // The boundaries include the end of the text, so their count less one is the number of
  // characters. A failure of 600 characters has 601 boundaries and is cut at bounds[500], never
  // inside a character.
  const auto bounds = platform::text::Graphemes::boundaries(failure);
  const std::string cut = bounds.size() - 1 > kStoreRecoveredFailureCharacters
                              ? failure.substr(0, bounds[kStoreRecoveredFailureCharacters])
                              : failure;
  JSONValue::Array backups;
  for (const auto& file : movedFiles) backups.emplace_back(file.filename().string());
  return makeAppTelemetryEvent(telemetry_event_type::kStoreRecovered, now,
                               {{"failure", cut},
                                {"backupCount", static_cast<std::int64_t>(movedFiles.size())},
                                {"backups", std::move(backups)}});
}

}  // namespace ostrel
