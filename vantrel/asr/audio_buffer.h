#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <vector>

#include "vantrel/shared/app_logger.h"

namespace vantrel {

// A sample ring buffer that the package declares for its clients; one holder at a time.
struct AudioBuffer {
  struct ChunkInfo {
    std::int64_t startSample = 0;
    std::int64_t endSample = 0;
    std::chrono::system_clock::time_point timestamp;
  };

  explicit AudioBuffer(std::int64_t capacity)
      : logger("AudioBuffer"), buffer(static_cast<std::size_t>(capacity > 0 ? capacity : 0), 0.0f),
        capacity(capacity > 0 ? capacity : 0) {}

  const AppLogger logger;
  std::vector<float> buffer;
  const std::int64_t capacity;
  std::int64_t writePosition = 0;
  std::int64_t readPosition = 0;
  std::int64_t count = 0;
  std::vector<ChunkInfo> processedChunks;
  std::mutex mutex;
};

}  // namespace vantrel
