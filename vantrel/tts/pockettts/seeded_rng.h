#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace vantrel {

// The engine's only source of randomness: xoshiro256** seeded through SplitMix64. A value
// type: a generation path keeps its own copy, so one seed always gives one noise sequence.
struct SeededRNG {
  using result_type = std::uint64_t;

  std::array<std::uint64_t, 4> state{};

  SeededRNG() = default;
  explicit SeededRNG(std::uint64_t seed);
  // A seed of 8 bytes from the system's random source.
  static SeededRNG fromSystemRandom();
  static std::uint64_t systemRandomSeed();

  std::uint64_t next();
  // Lemire's nearly divisionless draw in [0, n); n > 0.
  std::uint32_t next(std::uint32_t upperBound);
  // r / 2^24 for r in 0 ... 2^24, both ends included.
  float unitFloat();
  // Box-Muller Gaussian values scaled by the square root of the temperature; two unit draws
  // per value, written into `out` (the count is out's length).
  void latentNoise(float* out, std::size_t count, float temperature);
  std::vector<float> latentNoise(std::size_t count, float temperature);

  static constexpr std::uint64_t min() { return 0; }
  static constexpr std::uint64_t max() { return UINT64_MAX; }
  std::uint64_t operator()() { return next(); }

  bool operator==(const SeededRNG&) const = default;
};

}  // namespace vantrel
