#pragma once

#include <cstdint>

namespace ostrel {

// What the live reference path needs of an echo canceller: 10 ms mono float blocks for
// the far end (what the user hears) and, in place, for the near end (the microphone).
class AEC3Processing {
 public:
  virtual ~AEC3Processing() = default;
  virtual void processReverse(const float* block, std::int32_t frames) = 0;
  virtual void processNearEnd(float* block, std::int32_t frames) = 0;
  virtual void setStreamDelayMs(std::int32_t delayMs) = 0;
};

}  // namespace ostrel
