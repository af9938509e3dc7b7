#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace vantrel {

// A built-in voice's ready key/value cache: per layer a [2, 1, T, 16, 64] tensor in row-major
// order (T * 1024 keys, then T * 1024 values) and its stored offset.
struct PocketTtsVoiceCacheSnapshot {
  struct LayerCache {
    std::vector<float> cache;
    std::int64_t offset = 0;
    bool operator==(const LayerCache&) const = default;
  };

  std::vector<LayerCache> layers;
  // T: the cached positions of every layer.
  std::int64_t cacheSeqLen = 0;
  bool operator==(const PocketTtsVoiceCacheSnapshot&) const = default;
};

// A voice: a cloned voice's prompt frames (promptLength rows of 1024 values), or a file
// voice's cache snapshot.
struct PocketTtsVoiceData {
  std::vector<float> audioPrompt;
  std::int64_t promptLength = 0;
  std::optional<PocketTtsVoiceCacheSnapshot> cacheSnapshot;
  bool operator==(const PocketTtsVoiceData&) const = default;
};

}  // namespace vantrel
