#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/model/telemetry_event.h"
#include "platform/concurrency/strand.h"
#include "platform/core/date.h"
#include "platform/core/result.h"
#include "platform/fs/fs_error.h"

namespace ostrel {

struct TelemetrySpoolError {
  enum class Kind { folderUnavailable, encodingFailed, appendFailed, rewriteFailed };
  Kind kind = Kind::appendFailed;
  std::string message;
  std::optional<platform::fs::FsError> cause;

  std::string description() const;
};

// The telemetry events waiting for upload: one JSON line per event in
// <root>/pending.jsonl, oldest first, at most 7 days old by event time and at most 1 MiB.
// One instance serves the whole process. Its operations run one at a time on strand():
// post them there, or await them with platform::runOn(spool.strand(), ...).
class TelemetrySpoolStore {
 public:
  static constexpr double kMaxAgeMilliseconds = 604'800'000;  // 7 days
  static constexpr std::size_t kMaxBytes = 1'048'576;        // each line's bytes + 1
  static constexpr const char* kFileName = "pending.jsonl";

  explicit TelemetrySpoolStore(std::filesystem::path root);

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path fileURL() const { return root_ / kFileName; }
  platform::Strand& strand() { return strand_; }

  // Adds one line at the end. An existing file is only ever appended to; only one that has
  // grown past 1 MiB is read back and pruned, so an append costs one write.
  platform::Result<void, TelemetrySpoolError> append(const TelemetryEvent& event, platform::Date now);
  // Every line in file order; empty when the file is missing or unreadable.
  std::vector<std::string> readLines() const;
  // Prunes, then gives back the lines left, with one read of the file: what an upload sends.
  std::vector<std::string> prunedLines(platform::Date now);
  // Removes `lines` from the head, only when the file still starts with exactly them.
  platform::Result<void, TelemetrySpoolError> removeFirst(const std::vector<std::string>& lines);
  // Drops events older than 7 days, then the oldest lines over 1 MiB. Lines that are not
  // events stay unless the size limit takes them. The file is rewritten only when a line
  // goes; failures are swallowed.
  void prune(platform::Date now);
  // Replaces the whole file atomically.
  platform::Result<void, TelemetrySpoolError> rewrite(const std::vector<std::string>& lines);

 private:
  // Nothing when the file exists but cannot be read, so that it is never replaced by
  // what could not be seen.
  std::optional<std::vector<std::string>> readLinesIfReadable() const;

  std::filesystem::path root_;
  platform::Strand strand_{"com.ostrel.recorder.telemetry.spool"};
};

// The spool's line splitting: at U+000A, U+000B, U+000C, U+000D (CR LF counts once),
// U+0085, U+2028 and U+2029, with empty pieces dropped. A piece that is not valid UTF-8
// is left out; the others are kept.
std::vector<std::string> splitTelemetrySpoolLines(std::string_view bytes);

}  // namespace ostrel
