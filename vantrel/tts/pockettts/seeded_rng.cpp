/*
 * Produces repeatable random numbers and Gaussian noise from one 64-bit seed. Every draw goes
 * through next(), which advances the four state words; bounded integers, unit floats and noise are
 * built on it in that order. The sequence therefore depends on the number and order of draws, and
 * an added or swapped draw changes all later values.
 */
#include "vantrel/tts/pockettts/seeded_rng.h"

#include <sys/random.h>

#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <random>

namespace vantrel {

// The mixing steps are invertible and the four inputs differ, so the words differ too and the
// state is never all zero, from which next() could not leave.
SeededRNG::SeededRNG(std::uint64_t seed) {
  for (std::uint64_t i = 0; i < 4; ++i) {
    std::uint64_t z = seed + (i + 1) * 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    state[i] = z ^ (z >> 31);
  }
}

std::uint64_t SeededRNG::systemRandomSeed() {
  std::uint64_t seed = 0;
  auto* bytes = reinterpret_cast<unsigned char*>(&seed);
  std::size_t filled = 0;
  // getrandom may return fewer bytes or be interrupted; both cases go round again for the rest.
  while (filled < sizeof seed) {
    const ssize_t got = getrandom(bytes + filled, sizeof seed - filled, 0);
    if (got > 0) {
      filled += static_cast<std::size_t>(got);
    } else if (got < 0 && errno != EINTR) {
      // Without getrandom(2) the library's device source still gives entropy.
      std::random_device device;
      return (static_cast<std::uint64_t>(device()) << 32) ^ device();
    }
  }
  return seed;
}

SeededRNG SeededRNG::fromSystemRandom() { return SeededRNG(systemRandomSeed()); }

std::uint64_t SeededRNG::next() {
  auto& s = state;
  const std::uint64_t result = std::rotl(s[1] * 5, 7) * 9;
  // Taken from the old s[1], which the steps below overwrite; their order is part of the
  // algorithm.
  const std::uint64_t t = s[1] << 17;
  s[2] ^= s[0];
  s[3] ^= s[1];
  s[1] ^= s[2];
  s[0] ^= s[3];
  s[2] ^= t;
  s[3] = std::rotl(s[3], 45);
  return result;
}

std::uint32_t SeededRNG::next(std::uint32_t upperBound) {
  const std::uint64_t n = upperBound;
  std::uint64_t m = (next() & 0xFFFFFFFFull) * n;
  // The low half decides whether a draw is biased. For n = 6, t is 2^32 mod 6 = 4, so low halves 0
  // to 3 are redrawn; the division is skipped when the low half is at least n.
  if ((m & 0xFFFFFFFFull) < n) {
    const std::uint64_t t = ((1ull << 32) - n) % n;
    while ((m & 0xFFFFFFFFull) < t) m = (next() & 0xFFFFFFFFull) * n;
  }
  return static_cast<std::uint32_t>(m >> 32);
}

float SeededRNG::unitFloat() {
  const std::uint32_t r = next(0x1000001u);
  return static_cast<float>(r) * 0x1p-24f;
}

void SeededRNG::latentNoise(float* out, std::size_t count, float temperature) {
  // Twice the single-precision pi, one ulp below the float nearest to 2 pi.
  static const float twoPi = std::bit_cast<float>(0x40C90FDAu);
  // The smallest positive float keeps log finite when u1 is 0.
  static const float epsilon = std::bit_cast<float>(0x00000001u);
  const float scale = std::sqrt(temperature);
  for (std::size_t k = 0; k < count; ++k) {
    // Separate statements fix the draw order. The sine partner is not kept, so two calls for 32
    // values equal one for 64.
    const float u1 = unitFloat();
    const float u2 = unitFloat();
    const float a = std::sqrt(-2.0f * std::log(u1 + epsilon));
    const float b = std::cos(u2 * twoPi);
    out[k] = scale * (a * b);
  }
}

std::vector<float> SeededRNG::latentNoise(std::size_t count, float temperature) {
  std::vector<float> values(count);
  latentNoise(values.data(), count, temperature);
  return values;
}

}  // namespace vantrel
