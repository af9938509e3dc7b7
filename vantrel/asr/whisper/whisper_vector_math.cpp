/*
 * Computes exponentials, softmax, GELU, dot products, scaled additions and 8-bit block
 * quantization over raw arrays, with an AVX2 path and a plain C++ one. The public functions at the
 * end ask hasVectorUnits which path this processor can run; the helpers in the unnamed namespace
 * do the arithmetic. Softmax is built on the exponential, which overwrites its input and returns
 * the sum to divide by. Quantized data moves in blocks of 32 int8 values with one float scale
 * each: quantizeBlock makes them, and the block dot products multiply the scales back in. The two
 * paths can differ in the last bits, since the vector one fuses multiply and add and sums in
 * another order.
 */
#include "vantrel/asr/whisper/whisper_vector_math.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace vantrel::whisper {

namespace {

// Cephes' single-precision exponential: exp(x) = 2^n · p(r), r = x − n·ln 2 in two parts.
constexpr float kExpHigh = 88.3762626647949f;
// About ln(2^-126), the smallest normal float. Inputs below it give exactly 0, which keeps the
// exponent arithmetic out of the subnormal range.
constexpr float kExpLow = -87.3365478515625f;
constexpr float kLog2e = 1.44269504088896341f;
// ln 2 as 0.693359375 − 0.000212194. The high part has so few significant bits that n times it is
// exact for every n reached here, so subtracting it first loses nothing to rounding; the low part
// then restores the accuracy.
constexpr float kLn2High = 0.693359375f;
constexpr float kLn2Low = -2.12194440e-4f;
// Highest power first, for Horner's scheme. They cover the terms from r² up; the 1 + r is added
// separately so that the dominant terms stay accurate.
constexpr float kExpP[6] = {1.9875691500e-4f, 1.3981999507e-3f, 8.3334519073e-3f,
                            4.1665795894e-2f, 1.6666665459e-1f, 5.0000001201e-1f};

float expPlain(float x) {
  if (x < kExpLow) return 0.0f;
  // Holds n at 127 or below, so a large input gives about 2.4e38 rather than infinity.
  x = std::min(x, kExpHigh);
  // Rounds to the nearest integer, which keeps |r| within about 0.35, where the short polynomial
  // is accurate.
  const float n = std::floor(x * kLog2e + 0.5f);
  const float r = x - n * kLn2High - n * kLn2Low;
  float p = kExpP[0];
  for (int i = 1; i < 6; ++i) p = p * r + kExpP[i];
  p = p * r * r + r + 1.0f;
  return std::ldexp(p, int(n));
}

__attribute__((target("avx2,fma"))) __m256 expAvx2(__m256 x) {
  // Taken before the clamp below, after which no lane would compare as too small any more.
  const __m256 tooSmall = _mm256_cmp_ps(x, _mm256_set1_ps(kExpLow), _CMP_LT_OQ);
  x = _mm256_min_ps(x, _mm256_set1_ps(kExpHigh));
  // Keeps n at −126 or above, so that n + 127 is a valid exponent field even in the lanes that are
  // zeroed at the end.
  x = _mm256_max_ps(x, _mm256_set1_ps(kExpLow));
  const __m256 n = _mm256_floor_ps(_mm256_fmadd_ps(x, _mm256_set1_ps(kLog2e), _mm256_set1_ps(0.5f)));
  __m256 r = _mm256_fnmadd_ps(n, _mm256_set1_ps(kLn2High), x);
  r = _mm256_fnmadd_ps(n, _mm256_set1_ps(kLn2Low), r);
  __m256 p = _mm256_set1_ps(kExpP[0]);
  for (int i = 1; i < 6; ++i) p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(kExpP[i]));
  p = _mm256_fmadd_ps(p, _mm256_mul_ps(r, r), _mm256_add_ps(r, _mm256_set1_ps(1.0f)));
  // Builds 2^n directly from its bits: the biased exponent n + 127 sits above the 23 mantissa
  // bits. For n = 3 that is 130 << 23, the float 8.0.
  const __m256i exponent = _mm256_slli_epi32(_mm256_add_epi32(_mm256_cvtps_epi32(n), _mm256_set1_epi32(127)), 23);
  const __m256 result = _mm256_mul_ps(p, _mm256_castsi256_ps(exponent));
  return _mm256_andnot_ps(tooSmall, result);
}

// Folds eight lanes to four, two and one by adding the upper half to the lower each time.
__attribute__((target("avx2,fma"))) float horizontalSum(__m256 v) {
  const __m128 half = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
  const __m128 pairs = _mm_add_ps(half, _mm_movehl_ps(half, half));
  return _mm_cvtss_f32(_mm_add_ss(pairs, _mm_shuffle_ps(pairs, pairs, 1)));
}

// erfc(|x|) = t · exp(−x² + P(t)), t = 1 / (1 + |x| / 2): fractional error below 1.2e-7.
constexpr float kErfc[10] = {0.17087277f, -0.82215223f, 1.48851587f, -1.13520398f, 0.27886807f,
                             -0.18628806f, 0.09678418f, 0.37409196f, 1.00002368f, -1.26551223f};

// The exact GELU, x · Φ(x) = x/2 · (1 + erf(x/√2)), not the tanh approximation. For x = 1: z =
// 0.7071, erfc ≈ 0.3173, erf ≈ 0.6827, result ≈ 0.8413; for x = −1 the erf turns negative and the
// result is ≈ −0.1587.
float geluPlain(float x) {
  const float z = std::fabs(x) * float(M_SQRT1_2);
  const float t = 1.0f / (1.0f + 0.5f * z);
  float p = kErfc[0];
  for (int i = 1; i < 10; ++i) p = p * t + kErfc[i];
  const float erfc = t * expPlain(-z * z + p);
  const float erf = x >= 0 ? 1.0f - erfc : erfc - 1.0f;
  return 0.5f * x * (1.0f + erf);
}

__attribute__((target("avx2,fma"))) __m256 geluAvx2(__m256 x) {
  // −0.0f has just the sign bit set: and-not with it gives |x|, and a plain and picks out the sign
  // to put back on erf.
  const __m256 signMask = _mm256_set1_ps(-0.0f);
  const __m256 z = _mm256_mul_ps(_mm256_andnot_ps(signMask, x), _mm256_set1_ps(float(M_SQRT1_2)));
  const __m256 t = _mm256_div_ps(_mm256_set1_ps(1.0f), _mm256_fmadd_ps(z, _mm256_set1_ps(0.5f), _mm256_set1_ps(1.0f)));
  __m256 p = _mm256_set1_ps(kErfc[0]);
  for (int i = 1; i < 10; ++i) p = _mm256_fmadd_ps(p, t, _mm256_set1_ps(kErfc[i]));
  const __m256 erfc = _mm256_mul_ps(t, expAvx2(_mm256_fnmadd_ps(z, z, p)));
  // erf(x) = 1 − erfc(|x|) carrying the sign of x.
  const __m256 magnitude = _mm256_sub_ps(_mm256_set1_ps(1.0f), erfc);
  const __m256 erf = _mm256_or_ps(magnitude, _mm256_and_ps(signMask, x));
  return _mm256_mul_ps(_mm256_mul_ps(_mm256_set1_ps(0.5f), x), _mm256_add_ps(_mm256_set1_ps(1.0f), erf));
}

// Replaces each x by exp(x − shift) and returns the sum of the results. The last n mod 8 values go
// through expPlain, so nothing beyond x + n is read or written.
__attribute__((target("avx2,fma"))) float expInPlaceAvx2(float* x, std::size_t n, float shift) {
  const __m256 offset = _mm256_set1_ps(shift);
  __m256 sum = _mm256_setzero_ps();
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256 e = expAvx2(_mm256_sub_ps(_mm256_loadu_ps(x + i), offset));
    _mm256_storeu_ps(x + i, e);
    sum = _mm256_add_ps(sum, e);
  }
  float total = horizontalSum(sum);
  for (; i < n; ++i) {
    x[i] = expPlain(x[i] - shift);
    total += x[i];
  }
  return total;
}

// Subtracting the largest value makes the greatest exponential 1, so finite inputs neither
// overflow nor leave a sum of 0 to divide by. {1, 3} becomes {0.1353, 1}, sum 1.1353, and then
// {0.119, 0.881}.
__attribute__((target("avx2,fma"))) void softmaxInPlaceAvx2(float* x, std::size_t n) {
  // Starts at minus infinity so that with fewer than eight values the scalar loop alone decides
  // the maximum.
  __m256 largest = _mm256_set1_ps(-std::numeric_limits<float>::infinity());
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) largest = _mm256_max_ps(largest, _mm256_loadu_ps(x + i));
  const __m128 half = _mm_max_ps(_mm256_castps256_ps128(largest), _mm256_extractf128_ps(largest, 1));
  const __m128 pairs = _mm_max_ps(half, _mm_movehl_ps(half, half));
  float top = _mm_cvtss_f32(_mm_max_ss(pairs, _mm_shuffle_ps(pairs, pairs, 1)));
  for (; i < n; ++i) top = std::max(top, x[i]);
  // The maximum must be known over all n values by now, because this call overwrites x with the
  // exponentials.
  const __m256 inverse = _mm256_set1_ps(1.0f / expInPlaceAvx2(x, n, top));
  for (i = 0; i + 8 <= n; i += 8) _mm256_storeu_ps(x + i, _mm256_mul_ps(_mm256_loadu_ps(x + i), inverse));
  const float scalar = _mm256_cvtss_f32(inverse);
  for (; i < n; ++i) x[i] *= scalar;
}

__attribute__((target("avx2,fma"))) void geluInPlaceAvx2(float* x, std::size_t n) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) _mm256_storeu_ps(x + i, geluAvx2(_mm256_loadu_ps(x + i)));
  for (; i < n; ++i) x[i] = geluPlain(x[i]);
}

// Dot products of Rows rows of a, lda floats apart, with the same w. Each stretch of w is loaded
// once and used for all rows, and the fixed row count lets the compiler unroll the inner loops.
template <int Rows>
__attribute__((target("avx2,fma"))) void dotRowsAvx2(const float* a, int lda, const float* w, int n, float* out) {
  __m256 acc[Rows];
  for (int r = 0; r < Rows; ++r) acc[r] = _mm256_setzero_ps();
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256 vw = _mm256_loadu_ps(w + i);
    for (int r = 0; r < Rows; ++r) acc[r] = _mm256_fmadd_ps(_mm256_loadu_ps(a + std::size_t(r) * lda + i), vw, acc[r]);
  }
  for (int r = 0; r < Rows; ++r) {
    float sum = horizontalSum(acc[r]);
    // Every row resumes at the i where the vector loop stopped, so each handles the same n mod 8
    // leftover values.
    for (int k = i; k < n; ++k) sum += a[std::size_t(r) * lda + k] * w[k];
    out[r] = sum;
  }
}

__attribute__((target("avx2,fma"))) void addScaledAvx2(float* out, const float* v, float scale, int n) {
  const __m256 s = _mm256_set1_ps(scale);
  int i = 0;
  for (; i + 8 <= n; i += 8) _mm256_storeu_ps(out + i, _mm256_fmadd_ps(_mm256_loadu_ps(v + i), s, _mm256_loadu_ps(out + i)));
  for (; i < n; ++i) out[i] += scale * v[i];
}

// Both operands lie in [-127, 127], so |a| · sign(b, a) pairs never saturate the 16-bit sums.
__attribute__((target("avx2,fma"))) float dotBlocksAvx2(const std::int8_t* a, const float* aScales,
                                                        const std::int8_t* b, const float* bScales, int blocks) {
  __m256 sum = _mm256_setzero_ps();
  const __m256i ones = _mm256_set1_epi16(1);
  for (int k = 0; k < blocks; ++k) {
    const __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + k * 32));
    const __m256i vb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + k * 32));
    // The multiply wants an unsigned and a signed operand, so the sign of a moves onto b: −3 · 5
    // becomes 3 · −5. The largest pair sum is 2 · 127 · 127 = 32258, below the 16-bit limit of
    // 32767; a −128 in the data would break this bound.
    const __m256i products = _mm256_maddubs_epi16(_mm256_sign_epi8(va, va), _mm256_sign_epi8(vb, va));
    // Multiplying by ones adds neighbouring 16-bit sums into 32-bit ones, eight per block, each
    // covering four products.
    const __m256i dot = _mm256_madd_epi16(products, ones);
    // The scales differ from block to block, so the integer sums must be scaled before they join
    // the running total.
    sum = _mm256_fmadd_ps(_mm256_cvtepi32_ps(dot), _mm256_set1_ps(aScales[k] * bScales[k]), sum);
  }
  return horizontalSum(sum);
}

// Each block of w is loaded once for every row; |a| comes precomputed, so a pair costs the sign
// transfer, the two multiply-adds and the scaled accumulation.
template <int Rows>
__attribute__((target("avx2,fma"))) void dotBlocksRowsAvx2(const std::int8_t* const* a,
                                                           const std::int8_t* const* magnitudes,
                                                           const float* const* aScales, const std::int8_t* w,
                                                           const float* wScales, int blocks, float* out) {
  __m256 sum[Rows];
  for (int r = 0; r < Rows; ++r) sum[r] = _mm256_setzero_ps();
  const __m256i ones = _mm256_set1_epi16(1);
  for (int k = 0; k < blocks; ++k) {
    const __m256i vw = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + k * 32));
    const float ws = wScales[k];
    for (int r = 0; r < Rows; ++r) {
      const __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a[r] + k * 32));
      // Must hold |a[r]| byte for byte in the same layout; the sign still comes from a itself
      // below.
      const __m256i magnitude = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(magnitudes[r] + k * 32));
      const __m256i products = _mm256_maddubs_epi16(magnitude, _mm256_sign_epi8(vw, va));
      const __m256i dot = _mm256_madd_epi16(products, ones);
      sum[r] = _mm256_fmadd_ps(_mm256_cvtepi32_ps(dot), _mm256_set1_ps(aScales[r][k] * ws), sum[r]);
    }
  }
  for (int r = 0; r < Rows; ++r) out[r] = horizontalSum(sum[r]);
}

// Symmetric quantization: x[i] ≈ q[i] · scale, with the largest magnitude mapped to ±127. If that
// is 2.54, the scale is 0.02 and 1.0 is stored as 50.
float quantizeBlockPlain(const float* x, std::int8_t* q) {
  float largest = 0.0f;
  for (int i = 0; i < 32; ++i) largest = std::max(largest, std::fabs(x[i]));
  const float scale = largest / 127.0f;
  // An all-zero block has scale 0; an inverse of 0 then stores zeros instead of dividing by zero.
  const float inverse = scale > 0.0f ? 1.0f / scale : 0.0f;
  for (int i = 0; i < 32; ++i) q[i] = static_cast<std::int8_t>(std::nearbyint(x[i] * inverse));
  return scale;
}

// The same arithmetic eight values at a time; each int8 is the low byte of the rounded int32, as
// the plain conversion gives it.
__attribute__((target("avx2,fma"))) float quantizeBlockAvx2(const float* x, std::int8_t* q) {
  const __m256 sign = _mm256_set1_ps(-0.0f);
  __m256 values[4];
  __m256 largest = _mm256_setzero_ps();
  for (int i = 0; i < 4; ++i) {
    values[i] = _mm256_loadu_ps(x + 8 * i);
    // A NaN loses to the maximum so far, as it does in std::max.
    largest = _mm256_max_ps(_mm256_andnot_ps(sign, values[i]), largest);
  }
  __m128 half = _mm_max_ps(_mm256_castps256_ps128(largest), _mm256_extractf128_ps(largest, 1));
  half = _mm_max_ps(half, _mm_movehl_ps(half, half));
  half = _mm_max_ss(half, _mm_shuffle_ps(half, half, 1));
  const float scale = _mm_cvtss_f32(half) / 127.0f;
  const __m256 inverse = _mm256_set1_ps(scale > 0.0f ? 1.0f / scale : 0.0f);
  // Gathers the low byte of each int32 into the first four bytes of its 128-bit half; −1 writes a
  // zero. The shuffle cannot cross halves, so the permutation below brings the two groups of four
  // together.
  const __m256i lowBytes = _mm256_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                            0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  for (int i = 0; i < 4; ++i) {
    const __m256 rounded = _mm256_round_ps(_mm256_mul_ps(values[i], inverse), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    const __m256i bytes = _mm256_shuffle_epi8(_mm256_cvtps_epi32(rounded), lowBytes);
    const __m256i packed = _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 0, 0, 0, 0, 0, 0));
    // Writes exactly eight bytes, so the four rounds fill the 32 of q and nothing after them.
    _mm_storel_epi64(reinterpret_cast<__m128i*>(q + 8 * i), _mm256_castsi256_si128(packed));
  }
  return scale;
}

}  // namespace

// Asked of the processor once and then remembered. The AVX2 functions must run only behind this
// check, since a processor without those instructions would stop on them.
bool hasVectorUnits() {
  static const bool has =
      __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && __builtin_cpu_supports("f16c");
  return has;
}

float expInPlace(float* x, std::size_t n, float shift) {
  if (hasVectorUnits()) return expInPlaceAvx2(x, n, shift);
  float total = 0.0f;
  for (std::size_t i = 0; i < n; ++i) {
    x[i] = expPlain(x[i] - shift);
    total += x[i];
  }
  return total;
}

void softmaxInPlace(float* x, std::size_t n) {
  // An empty range has no maximum to read and no sum to divide by.
  if (n == 0) return;
  if (hasVectorUnits()) {
    softmaxInPlaceAvx2(x, n);
    return;
  }
  const float largest = *std::max_element(x, x + n);
  const float inverse = 1.0f / expInPlace(x, n, largest);
  for (std::size_t i = 0; i < n; ++i) x[i] *= inverse;
}

void geluInPlace(float* x, std::size_t n) {
  if (hasVectorUnits()) {
    geluInPlaceAvx2(x, n);
    return;
  }
  for (std::size_t i = 0; i < n; ++i) x[i] = geluPlain(x[i]);
}

// Writes one dot product per row to out. One to eight rows have a vector version; any other count
// falls through to the plain loop, which gives the same sums up to rounding.
void dotRows(const float* a, int rows, int lda, const float* w, int n, float* out) {
  if (hasVectorUnits()) {
    switch (rows) {
      case 1: return dotRowsAvx2<1>(a, lda, w, n, out);
      case 2: return dotRowsAvx2<2>(a, lda, w, n, out);
      case 3: return dotRowsAvx2<3>(a, lda, w, n, out);
      case 4: return dotRowsAvx2<4>(a, lda, w, n, out);
      case 5: return dotRowsAvx2<5>(a, lda, w, n, out);
      case 6: return dotRowsAvx2<6>(a, lda, w, n, out);
      case 7: return dotRowsAvx2<7>(a, lda, w, n, out);
      case 8: return dotRowsAvx2<8>(a, lda, w, n, out);
      default: break;
    }
  }
  for (int r = 0; r < rows; ++r) {
    float sum = 0.0f;
    for (int i = 0; i < n; ++i) sum += a[std::size_t(r) * lda + i] * w[i];
    out[r] = sum;
  }
}

void addScaled(float* out, const float* v, float scale, int n) {
  if (hasVectorUnits()) {
    addScaledAvx2(out, v, scale, n);
    return;
  }
  for (int i = 0; i < n; ++i) out[i] += scale * v[i];
}

// The magnitudes are read just for two to eight rows on the vector path. Any other case works from
// a alone, and more than eight rows go one by one through dotBlocks, which still uses AVX2 where
// it can.
void dotBlocksRows(const std::int8_t* const* a, const std::int8_t* const* magnitudes, const float* const* aScales,
                   int rows, const std::int8_t* w, const float* wScales, int blocks, float* out) {
  if (hasVectorUnits()) {
    switch (rows) {
      // One row gains nothing from a shared load and computes |a| on the way.
      case 1: out[0] = dotBlocksAvx2(a[0], aScales[0], w, wScales, blocks); return;
      case 2: return dotBlocksRowsAvx2<2>(a, magnitudes, aScales, w, wScales, blocks, out);
      case 3: return dotBlocksRowsAvx2<3>(a, magnitudes, aScales, w, wScales, blocks, out);
      case 4: return dotBlocksRowsAvx2<4>(a, magnitudes, aScales, w, wScales, blocks, out);
      case 5: return dotBlocksRowsAvx2<5>(a, magnitudes, aScales, w, wScales, blocks, out);
      case 6: return dotBlocksRowsAvx2<6>(a, magnitudes, aScales, w, wScales, blocks, out);
      case 7: return dotBlocksRowsAvx2<7>(a, magnitudes, aScales, w, wScales, blocks, out);
      case 8: return dotBlocksRowsAvx2<8>(a, magnitudes, aScales, w, wScales, blocks, out);
      default: break;
    }
  }
  for (int r = 0; r < rows; ++r) out[r] = dotBlocks(a[r], aScales[r], w, wScales, blocks);
}

float quantizeBlock(const float* x, std::int8_t* q) {
  return hasVectorUnits() ? quantizeBlockAvx2(x, q) : quantizeBlockPlain(x, q);
}

float dotBlocks(const std::int8_t* a, const float* aScales, const std::int8_t* b, const float* bScales, int blocks) {
  if (hasVectorUnits()) return dotBlocksAvx2(a, aScales, b, bScales, blocks);
  float sum = 0.0f;
  for (int k = 0; k < blocks; ++k) {
    // At most 32 · 127 · 127 = 516128 in magnitude for values within ±127, so it fits an int and
    // converts to float exactly.
    int dot = 0;
    for (int i = 0; i < 32; ++i) dot += int(a[k * 32 + i]) * int(b[k * 32 + i]);
    sum += float(dot) * aScales[k] * bScales[k];
  }
  return sum;
}

}  // namespace vantrel::whisper
