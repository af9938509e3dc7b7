#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "platform/core/result.h"
#include "platform/ml/ml_model_error.h"
#include "platform/ml/ml_multi_array.h"

namespace vantrel {

// The all-zero recurrent inputs of cache-aware streaming encoders.
namespace EncoderCacheManager {

struct CacheConfig {
  std::vector<std::int64_t> channelShape;
  std::vector<std::int64_t> timeShape;
  std::vector<std::int64_t> lenShape;
};

struct InitialCaches {
  platform::ml::MLMultiArrayPtr channel;  // float32
  platform::ml::MLMultiArrayPtr time;     // float32
  platform::ml::MLMultiArrayPtr length;   // int32
};

platform::Result<platform::ml::MLMultiArrayPtr, platform::ml::MLModelError> makeZeroArray(
    const std::vector<std::int64_t>& shape, platform::ml::MLMultiArrayDataType dataType);
platform::Result<InitialCaches, platform::ml::MLModelError> makeInitialCaches(const std::vector<std::int64_t>& channelShape,
                                                                              const std::vector<std::int64_t>& timeShape,
                                                                              const std::vector<std::int64_t>& lenShape);

}  // namespace EncoderCacheManager

// The chunk sizes of the end-of-utterance recogniser and their constants at 16 kHz.
enum class StreamingChunkSize { ms160, ms320, ms1280 };

struct StreamingChunkConstants {
  const char* folderName;
  std::int64_t chunkSamples;
  // Duration of the chunk's samples, as names and logs give it (630 for ms320).
  std::int64_t chunkMs;
  std::int64_t melFrames;
  std::int64_t preEncodeCacheFrames;
  std::int64_t encoderFrames;
  std::int64_t shiftSamples;
};

const StreamingChunkConstants& constants(StreamingChunkSize size);

}  // namespace vantrel
