#pragma once

#include <gtest/gtest.h>
#include <pulse/simple.h>

#include <algorithm>
#include <cstddef>
#include <vector>

namespace ostrel::testing {

// Plays two mono tracks into two sinks of the test sound server so that they start
// together: both streams are connected before either is written, and they are fed in
// turns of 10 ms, so one track's start never waits for the other's connection, and
// the server's own buffering (2 s ahead) rides over a writer that is held up.
inline void playTogether(const char* firstSink, const std::vector<float>& first, const char* secondSink,
                         const std::vector<float>& second, int rate) {
  pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, static_cast<uint32_t>(rate), 1};
  int error = 0;
  pa_simple* a = pa_simple_new(nullptr, "tests", PA_STREAM_PLAYBACK, firstSink, "first", &spec, nullptr, nullptr, &error);
  ASSERT_NE(a, nullptr) << error;
  pa_simple* b = pa_simple_new(nullptr, "tests", PA_STREAM_PLAYBACK, secondSink, "second", &spec, nullptr, nullptr, &error);
  if (b == nullptr) pa_simple_free(a);
  ASSERT_NE(b, nullptr) << error;
  const std::size_t chunk = static_cast<std::size_t>(rate) / 100;
  for (std::size_t at = 0; at < std::max(first.size(), second.size()); at += chunk) {
    if (at < first.size()) pa_simple_write(a, first.data() + at, std::min(chunk, first.size() - at) * sizeof(float), &error);
    if (at < second.size()) pa_simple_write(b, second.data() + at, std::min(chunk, second.size() - at) * sizeof(float), &error);
  }
  pa_simple_drain(a, &error);
  pa_simple_drain(b, &error);
  pa_simple_free(a);
  pa_simple_free(b);
}

}  // namespace ostrel::testing
