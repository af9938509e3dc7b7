#pragma once

#include <cstddef>
#include <cstdint>

namespace vantrel::whisper {

// Vectorised where the processor has AVX2 and FMA, with the same arithmetic in plain C++
// elsewhere. The exponential is accurate to about 2 ulp and the error function to about 3e-7
// absolute, well inside what the model's float32 reference itself rounds.

// Whether the processor has AVX2, FMA and F16C, which the vectorised paths use.
bool hasVectorUnits();

// x[i] = exp(x[i] - shift) for n values; returns their sum.
float expInPlace(float* x, std::size_t n, float shift);
// x[i] = exp(x[i] - max) / Σ exp(x[j] - max) for n values.
void softmaxInPlace(float* x, std::size_t n);
// The exact GELU, x · (1 + erf(x / √2)) / 2, in place.
void geluInPlace(float* x, std::size_t n);
// out[r] = Σ_i a[r · lda + i] · w[i] for r < rows (at most 8), reading w once.
void dotRows(const float* a, int rows, int lda, const float* w, int n, float* out);
// out[i] += scale · v[i].
void addScaled(float* out, const float* v, float scale, int n);
// Rounds 32 values to int8 with the scale max|x| / 127 (NaNs left out of the maximum): q[i] is
// x[i] / scale to the nearest integer, ties to even. Returns the scale.
float quantizeBlock(const float* x, std::int8_t* q);
// Σ_i a[i] · b[i] of two int8 vectors of `blocks` blocks of 32, each block with its own scale.
float dotBlocks(const std::int8_t* a, const float* aScales, const std::int8_t* b, const float* bScales, int blocks);
// The same for `rows` (at most 8) vectors a[r] against one w, read once: out[r] = a[r] · w.
// `magnitudes[r]` holds |a[r]|, which the caller computes once for all the w it meets.
void dotBlocksRows(const std::int8_t* const* a, const std::int8_t* const* magnitudes, const float* const* aScales,
                   int rows, const std::int8_t* w, const float* wScales, int blocks, float* out);

}  // namespace vantrel::whisper
