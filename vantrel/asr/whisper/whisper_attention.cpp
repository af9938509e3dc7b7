/*
 * Keeps one attention head's keys and values over a fixed run of positions, scores queries against
 * the keys, and sums the values under given weights. The constructor copies the head's columns out
 * of wider matrices into its own layout, as floats or as half floats, and both methods read that
 * layout. Scores are plain dot products; turning them into weights is up to the caller between the
 * two calls. AVX2 kernels do the work where hasVectorUnits() allows it, and scalar loops give the
 * fallback.
 */
#include "vantrel/asr/whisper/whisper_attention.h"

#include <immintrin.h>

#include <algorithm>
#include <cstring>

#include "platform/core/half.h"
#include "vantrel/asr/whisper/whisper_vector_math.h"

namespace vantrel::whisper {

namespace {

// `at` counts elements, not bytes, and needs no alignment. Half floats are widened on loading, so
// the kernels calculate in float32 either way. The target attribute lets these functions use AVX2
// whatever the build's flags, so they may only be reached after hasVectorUnits().
template <bool Half>
__attribute__((target("avx2,fma,f16c"))) inline __m256 load8(const void* base, std::size_t at) {
  if constexpr (Half) {
    return _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(static_cast<const std::uint16_t*>(base) + at)));
  } else {
    return _mm256_loadu_ps(static_cast<const float*>(base) + at);
  }
}

// Scores of `Rows` queries over the 8 · `Vectors` positions of block `block` from its vector
// `first`: the block's keys are `width` rows of 32 positions, contiguous.
template <bool Half, int Rows, int Vectors>
__attribute__((target("avx2,fma,f16c"))) void scoreBlock(const float* q, int ld, const void* keys, int width,
                                                         int block, int first, int positions, float* scores) {
  // The sums should stay in the 16 vector registers. Two rows by four vectors take 8 sums, 4 keys
  // and 1 query, 13 in all; eight rows by one vector take 10.
  __m256 acc[Rows][Vectors];
  for (int r = 0; r < Rows; ++r)
    for (int v = 0; v < Vectors; ++v) acc[r][v] = _mm256_setzero_ps();
  // For a width of 64, block 2 and vector 1 this is 2 · 64 · 32 + 8 = 4104.
  const std::size_t base = std::size_t(block) * std::size_t(width) * 32 + std::size_t(first) * 8;
  // Each step multiplies one query component with that component of eight positions at once, so a
  // lane ends as one position's whole score and nothing has to be summed across lanes.
  for (int d = 0; d < width; ++d) {
    __m256 key[Vectors];
    for (int v = 0; v < Vectors; ++v) key[v] = load8<Half>(keys, base + std::size_t(d) * 32 + 8 * v);
    for (int r = 0; r < Rows; ++r) {
      const __m256 query = _mm256_broadcast_ss(q + std::size_t(r) * ld + d);
      for (int v = 0; v < Vectors; ++v) acc[r][v] = _mm256_fmadd_ps(query, key[v], acc[r][v]);
    }
  }
  // The last block's padding positions are not stored.
  float out[8];
  for (int r = 0; r < Rows; ++r) {
    for (int v = 0; v < Vectors; ++v) {
      const int at = block * 32 + (first + v) * 8;
      // A full store past the last position would run into the next row's scores, or past the
      // buffer in the last row. With 1500 positions the last vector starts at 1496, and only 4 of
      // its lanes are copied; a vector wholly in the padding is dropped.
      if (at + 8 <= positions) {
        _mm256_storeu_ps(scores + std::size_t(r) * positions + at, acc[r][v]);
      } else if (at < positions) {
        _mm256_storeu_ps(out, acc[r][v]);
        std::copy_n(out, positions - at, scores + std::size_t(r) * positions + at);
      }
    }
  }
}

template <bool Half, int Rows>
__attribute__((target("avx2,fma,f16c"))) void scoresAvx2(const float* q, int ld, const void* keys, int positions,
                                                         int width, float* scores) {
  const int blocks = (positions + 31) / 32;
  for (int block = 0; block < blocks; ++block) {
    // One or two rows leave registers for all 32 positions of a block in a single pass; more rows
    // take the block in four passes of 8 positions.
    if constexpr (Rows <= 2) {
      scoreBlock<Half, Rows, 4>(q, ld, keys, width, block, 0, positions, scores);
    } else {
      for (int first = 0; first < 4; ++first) scoreBlock<Half, Rows, 1>(q, ld, keys, width, block, first, positions, scores);
    }
  }
}

// One row of weights over the values, 64 columns held in registers.
template <bool Half>
__attribute__((target("avx2,fma,f16c"))) void weightedSum64(const float* weights, const void* values, int positions,
                                                            float* out) {
  // The 64 sums stay in eight registers over all positions and are written once at the end,
  // replacing what `out` held.
  __m256 acc[8];
  for (auto& a : acc) a = _mm256_setzero_ps();
  for (int j = 0; j < positions; ++j) {
    const __m256 w = _mm256_broadcast_ss(weights + j);
    for (int v = 0; v < 8; ++v) acc[v] = _mm256_fmadd_ps(w, load8<Half>(values, std::size_t(j) * 64 + 8 * v), acc[v]);
  }
  for (int v = 0; v < 8; ++v) _mm256_storeu_ps(out + 8 * v, acc[v]);
}

// Turns the row count into a compile-time constant, which the kernels need for their fixed arrays
// and loops. The count must be 1 to 8, as the default case stands for 8.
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

// Row j of the head starts at j · ld + column in both matrices. Everything is copied, so the
// sources need not outlive the constructor.
CrossHead::CrossHead(const float* keys, const float* values, int positions, int ld, int column, int headWidth,
                     bool half)
    : positions_(positions), headWidth_(headWidth), half_(half) {
  // Keys in blocks of 32 positions, each block headWidth rows of 32, the last block padded with
  // zeros: a query's pass over a block reads it front to back.
  const std::size_t count = std::size_t(positions) * headWidth;
  // Rounded up to whole blocks: 1500 positions of width 64 take 1504 · 64 = 96256 key slots,
  // against 96000 values.
  const std::size_t blocked = std::size_t((positions + 31) / 32) * 32 * headWidth;
  std::vector<float> k(blocked, 0.0f), v(count);
  for (int j = 0; j < positions; ++j) {
    for (int d = 0; d < headWidth; ++d) {
      // Position 37, component 3 at width 64 goes to (1 · 64 + 3) · 32 + 5 = 2149. Both paths in
      // scores() rely on this order. The values stay one row per position, since weightedSum()
      // reads whole rows.
      k[(std::size_t(j / 32) * headWidth + d) * 32 + std::size_t(j % 32)] = keys[std::size_t(j) * ld + column + d];
      v[std::size_t(j) * headWidth + d] = values[std::size_t(j) * ld + column + d];
    }
  }
  // Only one pair of arrays is filled, and half_ tells which, so every read has to choose by it.
  if (half) {
    halfKeys_.resize(blocked);
    halfValues_.resize(count);
    for (std::size_t i = 0; i < blocked; ++i) halfKeys_[i] = platform::floatToHalf(k[i]);
    for (std::size_t i = 0; i < count; ++i) halfValues_[i] = platform::floatToHalf(v[i]);
  } else {
    keys_ = std::move(k);
    values_ = std::move(v);
  }
}

// `q` points at the head's own first column, with rows `ld` apart; the scores are packed,
// positions_ to a row.
void CrossHead::scores(const float* q, int rows, int ld, float* scores) const {
  const void* keys = half_ ? static_cast<const void*>(halfKeys_.data()) : static_cast<const void*>(keys_.data());
  if (hasVectorUnits()) {
    // Eight queries at a time: a prompt's rows as well as a step's one.
    for (int first = 0; first < rows; first += 8) {
      const float* group = q + std::size_t(first) * ld;
      float* out = scores + std::size_t(first) * positions_;
      // Eleven rows go as a group of 8 and one of 3.
      dispatchRows(std::min(8, rows - first), [&](auto count) {
        if (half_) {
          scoresAvx2<true, count.value>(group, ld, keys, positions_, headWidth_, out);
        } else {
          scoresAvx2<false, count.value>(group, ld, keys, positions_, headWidth_, out);
        }
      });
    }
    return;
  }
  for (int r = 0; r < rows; ++r) {
    float* row = scores + std::size_t(r) * positions_;
    // Cleared because the loop below adds to it component by component.
    std::fill_n(row, positions_, 0.0f);
    for (int d = 0; d < headWidth_; ++d) {
      const float query = q[std::size_t(r) * ld + d];
      for (int j = 0; j < positions_; ++j) {
        // The constructor's key index again; the two must change together. The padding is not read
        // here, as j stays below positions_.
        const std::size_t at = (std::size_t(j / 32) * headWidth_ + d) * 32 + std::size_t(j % 32);
        row[j] += query * (half_ ? platform::halfToFloat(halfKeys_[at]) : keys_[at]);
      }
    }
  }
}

// Weights are packed, positions_ to a row, while output rows lie `ld` apart, so several heads can
// write side by side into one matrix. Only headWidth_ columns of a row are overwritten.
void CrossHead::weightedSum(const float* weights, int rows, float* out, int ld) const {
  for (int r = 0; r < rows; ++r) {
    const float* w = weights + std::size_t(r) * positions_;
    float* target = out + std::size_t(r) * ld;
    // The kernel is fixed to 64 columns, so a head of another width takes the scalar loop even
    // where vector units are present.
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
        target[d] += w[j] * (half_ ? platform::halfToFloat(halfValues_[at]) : values_[at]);
      }
    }
  }
}

}  // namespace vantrel::whisper
