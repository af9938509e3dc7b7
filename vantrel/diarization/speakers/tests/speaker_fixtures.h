#pragma once

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock/manual_clock.h"
#include "platform/log/log_sinks.h"

namespace vantrel::testing {

// A unit vector pointing mostly along axis `axis`, with a small tilt along `axis + 1`.
inline std::vector<float> direction(size_t axis, float tilt = 0, size_t size = 256) {
  std::vector<float> v(size, 0.0f);
  v[axis % size] = 1.0f;
  v[(axis + 1) % size] = tilt;
  float norm = std::sqrt(1.0f + tilt * tilt);
  for (float& x : v) x /= norm;
  return v;
}

// Captures log lines for the lifetime of the fixture.
struct LogCapture {
  std::shared_ptr<platform::log::CaptureSink> sink = std::make_shared<platform::log::CaptureSink>();
  platform::log::ScopedSink scoped{sink};
  bool has(const std::string& text) const {
    for (const auto& message : sink->messages()) {
      if (message.find(text) != std::string::npos) return true;
    }
    return false;
  }
};

}  // namespace vantrel::testing
