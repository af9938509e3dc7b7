/*
 * Builds the zero-filled arrays a streaming encoder starts from and maps a chunk size to its
 * constants. The three arrays are made one after another and the first failure is returned, so a
 * caller gets a complete set or an error.
 */
#include "vantrel/asr/streaming/encoder_cache.h"

#include <cstring>

namespace vantrel {

namespace EncoderCacheManager {

platform::Result<platform::ml::MLMultiArrayPtr, platform::ml::MLModelError> makeZeroArray(
    const std::vector<std::int64_t>& shape, platform::ml::MLMultiArrayDataType dataType) {
  auto array = platform::ml::MLMultiArray::make(shape, dataType);
  if (!array) return platform::fail(array.error());
  for (std::int64_t i = 0; i < (*array)->count(); ++i) (*array)->setValue(i, 0.0);
  return *array;
}

platform::Result<InitialCaches, platform::ml::MLModelError> makeInitialCaches(const std::vector<std::int64_t>& channelShape,
                                                                              const std::vector<std::int64_t>& timeShape,
                                                                              const std::vector<std::int64_t>& lenShape) {
  using platform::ml::MLMultiArrayDataType;
  auto channel = makeZeroArray(channelShape, MLMultiArrayDataType::float32);
  if (!channel) return platform::fail(channel.error());
  auto time = makeZeroArray(timeShape, MLMultiArrayDataType::float32);
  if (!time) return platform::fail(time.error());
  auto length = makeZeroArray(lenShape, MLMultiArrayDataType::int32);
  if (!length) return platform::fail(length.error());
  return InitialCaches{*channel, *time, *length};
}

}  // namespace EncoderCacheManager

// The references point to function statics and stay valid while the program runs. A shift smaller
// than the chunk makes chunks overlap: ms320 takes 10080 samples and moves on 5120, sharing 4960
// with the next, while ms1280 moves on by its full 20480.
const StreamingChunkConstants& constants(StreamingChunkSize size) {
  static const StreamingChunkConstants ms160{"160ms", 2560, 160, 17, 16, 2, 1280};
  static const StreamingChunkConstants ms320{"320ms", 10080, 630, 64, 9, 4, 5120};
  static const StreamingChunkConstants ms1280{"1280ms", 20480, 1280, 129, 16, 16, 20480};
  switch (size) {
    case StreamingChunkSize::ms160: return ms160;
    case StreamingChunkSize::ms320: return ms320;
    case StreamingChunkSize::ms1280: return ms1280;
  }
  // Reached for a value outside the enumerators.
  return ms160;
}

}  // namespace vantrel
