#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace platform::media {

struct AudioProbe {
  enum class Status { ok, missing, empty, unreadable };
  Status status = Status::missing;
  double seconds = 0;  // set when ok
};

// The one place that measures audio durations.
class MediaProbe {
 public:
  // Frames that decode; 0 for an empty or unreadable file.
  static std::int64_t decodedLength(const std::filesystem::path& path);
  // The container's own duration; none for an unfinished fragmented file.
  static std::optional<double> containerDuration(const std::filesystem::path& path);
  // Missing, empty (size 0 or unknown), unreadable, or the duration in seconds.
  static AudioProbe probe(const std::filesystem::path& path);
  // Decided by extension: movie containers versus audio files (unknown counts as audio).
  static bool isMovieFile(const std::filesystem::path& path);
};

}  // namespace platform::media
