#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "capture/alac_file_writer.h"
#include "platform/fs/fs_error.h"
#include "platform/media/media_error.h"

namespace ostrel {

// The free-space levels of the recordings volume and the test for a full disk, shared by
// the disk-space monitor and the recorder's start and stop.
namespace DiskSpacePolicy {

enum class Level { ok, warning, critical };

inline constexpr std::int64_t kWarningBelowBytes = 2'147'483'648;  // 2 GiB
inline constexpr std::int64_t kCriticalBelowBytes = 314'572'800;   // 300 MiB

// Both bounds are strict: exactly 2 GiB is ok, exactly 300 MiB a warning.
Level level(std::int64_t availableBytes);
const char* levelName(Level level);

// ENOSPC or EDQUOT anywhere in the chain of underlying errors. Of the audio writer's
// errors only a failed append or a failed writer carry one.
bool isDiskFull(const WriterError& error);
bool isDiskFull(const platform::fs::FsError& error);
bool isDiskFull(const platform::media::MediaError& error);

// Free bytes for ordinary use on the volume of `url` (statvfs f_bavail); when nothing
// exists there, of the base folder, else of the home folder. Nothing when unreadable.
std::optional<std::int64_t> availableBytes(const std::filesystem::path& url);
// The same for the recordings folder.
std::optional<std::int64_t> recordingsVolumeAvailableBytes();

}  // namespace DiskSpacePolicy
}  // namespace ostrel
