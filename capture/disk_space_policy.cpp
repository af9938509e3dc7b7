/*
 * Sorts free bytes into three levels, tells whether an error comes from a full disk, and reads the
 * free space of a volume.
 */
#include "capture/disk_space_policy.h"

#include <limits>
#include <system_error>

#include "library/model/storage_locations.h"
#include "platform/core/standard_paths.h"
#include "platform/fs/file_info.h"

namespace ostrel::DiskSpacePolicy {

Level level(std::int64_t availableBytes) {
  // The lower bound goes first, since a critical value is below both. 1 GiB (1,073,741,824) passes
  // this test, fails the next and is a warning.
  if (availableBytes < kCriticalBelowBytes) return Level::critical;
  if (availableBytes < kWarningBelowBytes) return Level::warning;
  return Level::ok;
}

const char* levelName(Level level) {
  switch (level) {
    case Level::ok: return "ok";
    case Level::warning: return "warning";
    case Level::critical: return "critical";
  }
  return "ok";
}

bool isDiskFull(const WriterError& error) {
  if (error.kind != WriterError::Kind::appendFailed && error.kind != WriterError::Kind::writerFailed) return false;
  return error.cause && isDiskFull(*error.cause);
}

bool isDiskFull(const platform::fs::FsError& error) { return error.isDiskFull(); }

bool isDiskFull(const platform::media::MediaError& error) { return error.isDiskFull(); }

std::optional<std::int64_t> availableBytes(const std::filesystem::path& url) {
  std::error_code ec;
  std::filesystem::path chosen = url;
  // With an error code, exists() answers false instead of throwing, so a path that cannot be
  // examined falls back too.
  if (!std::filesystem::exists(chosen, ec)) chosen = appBaseDirectory();
  if (!std::filesystem::exists(chosen, ec)) chosen = platform::StandardPaths::home();
  auto bytes = platform::fs::importantUsageBytes(chosen);
  if (!bytes) return std::nullopt;
  constexpr auto kMax = static_cast<unsigned long long>(std::numeric_limits<std::int64_t>::max());
  // Clamped before the cast: a larger unsigned value would turn negative and count as critical.
  return static_cast<std::int64_t>(std::min(*bytes, kMax));
}

std::optional<std::int64_t> recordingsVolumeAvailableBytes() { return availableBytes(recordingsDirectory()); }

}  // namespace ostrel::DiskSpacePolicy
