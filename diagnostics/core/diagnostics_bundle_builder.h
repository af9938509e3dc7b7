#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "diagnostics/core/diagnostics_snapshot.h"
#include "platform/core/date.h"
#include "platform/core/result.h"
#include "platform/log/log_store.h"

namespace ostrel {

struct DiagnosticsBundleError {
  std::string description;
};

// Builds the diagnostics folder (snapshot, the last day's log, the breadcrumb and the
// redacted metadata of at most ten recordings) and packs it into a zip archive. Metadata
// that cannot be redacted is left out and listed in the snapshot's archive problems.
// Synchronous; runs on the export's background task.
struct DiagnosticsBundleBuilder {
  static constexpr std::size_t kMaxRecordings = 10;

  std::filesystem::path recordingsRoot;
  std::filesystem::path appSupportRoot;
  bool includeTranscripts = false;
  std::shared_ptr<platform::log::LogStore> logStore;
  // The program's own recent lines, for a log store that has none of them.
  std::shared_ptr<platform::log::LogStore> recentLog;

  // Writes `into`/`folderName` and returns it. `now` sets the log's 24-hour window.
  platform::Result<std::filesystem::path, DiagnosticsBundleError> build(DiagnosticsSnapshot snapshot,
                                                                        const std::vector<std::string>& recordingIDs,
                                                                        const std::filesystem::path& into,
                                                                        const std::string& folderName,
                                                                        platform::Date now) const;

  // One line per log message of the subsystem from `since` on; the number of lines.
  static platform::Result<long, DiagnosticsBundleError> writeLog(platform::log::LogStore& store,
                                                                 const std::filesystem::path& to,
                                                                 platform::Date since, const std::string& subsystem);
  // "yyyy-MM-dd HH:mm:ss.SSS [level] category: message", local time.
  static std::string logLine(const platform::log::LogStoreEntry& entry);
  static platform::Result<std::string, DiagnosticsBundleError> redactMeta(std::string_view bytes);
  static platform::Result<void, DiagnosticsBundleError> zip(const std::filesystem::path& folder,
                                                            const std::filesystem::path& destination);
  // "ostrel-recorder-diagnostics-yyyyMMdd-HHmm.zip", local time.
  static std::string archiveFileName(platform::Date date);
};

}  // namespace ostrel
