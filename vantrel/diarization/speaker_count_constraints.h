#pragma once

#include <cstdint>
#include <optional>

namespace vantrel {

struct ResolvedSpeakerConstraints {
  // Present exactly when the two limits are equal.
  std::optional<int64_t> numSpeakers;
  int64_t minSpeakers = 1;
  int64_t maxSpeakers = 1;

  bool operator==(const ResolvedSpeakerConstraints&) const = default;
};

struct SpeakerCountConstraints {
  // Consistent limits for clustering `count` embeddings; never fails.
  static ResolvedSpeakerConstraints resolve(int64_t count, std::optional<int64_t> numSpeakers,
                                            std::optional<int64_t> minSpeakers,
                                            std::optional<int64_t> maxSpeakers);
};

}  // namespace vantrel
