#pragma once

#include <gtest/gtest.h>
#include <pulse/simple.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>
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

// Plays one mono track into a sink of the test sound server and waits until it has played.
inline void play(const char* sink, const std::vector<float>& samples, int rate) {
  pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, static_cast<uint32_t>(rate), 1};
  int error = 0;
  pa_simple* out = pa_simple_new(nullptr, "tests", PA_STREAM_PLAYBACK, sink, "track", &spec, nullptr, nullptr, &error);
  ASSERT_NE(out, nullptr) << error;
  pa_simple_write(out, samples.data(), samples.size() * sizeof(float), &error);
  pa_simple_drain(out, &error);
  pa_simple_free(out);
}

// `seconds` of silence with a 220 Hz tone of amplitude 0.3 in each [from, to) burst.
inline std::vector<float> toneBursts(double seconds, const std::vector<std::pair<double, double>>& bursts, int rate) {
  std::vector<float> samples(static_cast<std::size_t>(seconds * rate), 0.0f);
  for (const auto& [from, to] : bursts) {
    for (auto i = static_cast<std::size_t>(from * rate); i < static_cast<std::size_t>(to * rate) && i < samples.size(); ++i) {
      samples[i] = static_cast<float>(0.3 * std::sin(2 * M_PI * 220 * static_cast<double>(i) / rate));
    }
  }
  return samples;
}

}  // namespace ostrel::testing
