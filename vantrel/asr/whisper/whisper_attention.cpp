#include "vantrel/asr/whisper/whisper_attention.h"

#include <immintrin.h>

#include <algorithm>
#include <cstring>

#include "platform/ml/half.h"
#include "vantrel/asr/whisper/whisper_vector_math.h"

namespace vantrel::whisper {

namespace {

template <bool Half>
__attribute__((target("avx2,fma,f16c"))) inline __m256 load8(const void* base, std::size_t at) {
  if constexpr (Half) {
    return _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(static_cast<const std::uint16_t*>(base) + at)));
  } else {
    return _mm256_loadu_ps(static_cast<const float*>(base) + at);
  }
}

// Scores of `Rows` queries over `Vectors` × 8 positions from `first`, keys as width rows of
// `positions`.
template <bool Half, int Rows, int Vectors>
__attribute__((target("avx2,fma,f16c"))) void scoreBlock(const float* q, int ld, const void* keys, int positions,
                                                         int width, int first, float* scores) {
  __m256 acc[Rows][Vectors];
  for (int r = 0; r < Rows; ++r)
    for (int v = 0; v < Vectors; ++v) acc[r][v] = _mm256_setzero_ps();
  for (int d = 0; d < width; ++d) {
    __m256 key[Vectors];
    for (int v = 0; v < Vectors; ++v) key[v] = load8<Half>(keys, std::size_t(d) * positions + first + 8 * v);
    for (int r = 0; r < Rows; ++r) {
      const __m256 query = _mm256_broadcast_ss(q + std::size_t(r) * ld + d);
      for (int v = 0; v < Vectors; ++v) acc[r][v] = _mm256_fmadd_ps(query, key[v], acc[r][v]);
    }
  }
  for (int r = 0; r < Rows; ++r)
    for (int v = 0; v < Vectors; ++v) _mm256_storeu_ps(scores + std::size_t(r) * positions + first + 8 * v, acc[r][v]);
}

template <bool Half, int Rows>
__attribute__((target("avx2,fma,f16c"))) void scoresAvx2(const float* q, int ld, const void* keys, int positions,
                                                         int width, float* scores) {
  constexpr int kVectors = Rows <= 2 ? 4 : 1;
  int first = 0;
  for (; first + 8 * kVectors <= positions; first += 8 * kVectors) {
    scoreBlock<Half, Rows, kVectors>(q, ld, keys, positions, width, first, scores);
  }
  for (; first + 8 <= positions; first += 8) scoreBlock<Half, Rows, 1>(q, ld, keys, positions, width, first, scores);
  for (; first < positions; ++first) {
    for (int r = 0; r < Rows; ++r) {
      float sum = 0.0f;
      for (int d = 0; d < width; ++d) {
        const std::size_t at = std::size_t(d) * positions + first;
        const float key = Half ? platform::ml::halfToFloat(static_cast<const std::uint16_t*>(keys)[at])
                               : static_cast<const float*>(keys)[at];
        sum += q[std::size_t(r) * ld + d] * key;
      }
      scores[std::size_t(r) * positions + first] = sum;
    }
  }
}

// One row of weights over the values, 64 columns held in registers.
template <bool Half>
__attribute__((target("avx2,fma,f16c"))) void weightedSum64(const float* weights, const void* values, int positions,
                                                            float* out) {
  __m256 acc[8];
  for (auto& a : acc) a = _mm256_setzero_ps();
  for (int j = 0; j < positions; ++j) {
    const __m256 w = _mm256_broadcast_ss(weights + j);
    for (int v = 0; v < 8; ++v) acc[v] = _mm256_fmadd_ps(w, load8<Half>(values, std::size_t(j) * 64 + 8 * v), acc[v]);
  }
  for (int v = 0; v < 8; ++v) _mm256_storeu_ps(out + 8 * v, acc[v]);
}

template <typename Rows>
void dispatchRows(int rows, const Rows& call) {
  switch (rows) {
    case 1: return call(std::integral_constant<int, 1>());
    case 2: return call(std::integral_constant<int, 2>());
    case 3: return call(std::integral_constant<int, 3>());
    case 4: return call(std::integral_constant<int, 4>());
    case 5: return call(std::integral_constant<int, 5>());
    case 6: return call(std::integral_constant<int, 6>());
    case 7: return call(std::integral_constant<int, 7>());
    default: return call(std::integral_constant<int, 8>());
  }
}

}  // namespace

CrossHead::CrossHead(const float* keys, const float* values, int positions, int ld, int column, int headWidth,
                     bool half)
    : positions_(positions), headWidth_(headWidth), half_(half) {
  const std::size_t count = std::size_t(positions) * headWidth;
  std::vector<float> k(count), v(count);
  for (int j = 0; j < positions; ++j) {
    for (int d = 0; d < headWidth; ++d) {
      k[std::size_t(d) * positions + j] = keys[std::size_t(j) * ld + column + d];
      v[std::size_t(j) * headWidth + d] = values[std::size_t(j) * ld + column + d];
    }
  }
  if (half) {
    halfKeys_.resize(count);
    halfValues_.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
      halfKeys_[i] = platform::ml::floatToHalf(k[i]);
      halfValues_[i] = platform::ml::floatToHalf(v[i]);
    }
  } else {
    keys_ = std::move(k);
    values_ = std::move(v);
  }
}

void CrossHead::scores(const float* q, int rows, int ld, float* scores) const {
  const void* keys = half_ ? static_cast<const void*>(halfKeys_.data()) : static_cast<const void*>(keys_.data());
  if (hasVectorUnits() && rows <= 8) {
    dispatchRows(rows, [&](auto count) {
      if (half_) {
        scoresAvx2<true, count.value>(q, ld, keys, positions_, headWidth_, scores);
      } else {
        scoresAvx2<false, count.value>(q, ld, keys, positions_, headWidth_, scores);
      }
    });
    return;
  }
  for (int r = 0; r < rows; ++r) {
    float* row = scores + std::size_t(r) * positions_;
    std::fill_n(row, positions_, 0.0f);
    for (int d = 0; d < headWidth_; ++d) {
      const float query = q[std::size_t(r) * ld + d];
      for (int j = 0; j < positions_; ++j) {
        const std::size_t at = std::size_t(d) * positions_ + j;
        row[j] += query * (half_ ? platform::ml::halfToFloat(halfKeys_[at]) : keys_[at]);
      }
    }
  }
}

void CrossHead::weightedSum(const float* weights, int rows, float* out, int ld) const {
  for (int r = 0; r < rows; ++r) {
    const float* w = weights + std::size_t(r) * positions_;
    float* target = out + std::size_t(r) * ld;
    if (hasVectorUnits() && headWidth_ == 64) {
      if (half_) {
        weightedSum64<true>(w, halfValues_.data(), positions_, target);
      } else {
        weightedSum64<false>(w, values_.data(), positions_, target);
      }
      continue;
    }
    std::fill_n(target, headWidth_, 0.0f);
    for (int j = 0; j < positions_; ++j) {
      for (int d = 0; d < headWidth_; ++d) {
        const std::size_t at = std::size_t(j) * headWidth_ + d;
        target[d] += w[j] * (half_ ? platform::ml::halfToFloat(halfValues_[at]) : values_[at]);
      }
    }
  }
}

}  // namespace vantrel::whisper
