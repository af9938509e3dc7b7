#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vantrel::whisper {

// Row-major C (M × N, leading dimension ldc) = alpha · op(A) · op(B) + beta · C, on the calling
// thread alone: op(A) is M × K, op(B) is K × N. The system's BLAS does the arithmetic.
void gemm(bool transposeA, bool transposeB, int m, int n, int k, float alpha, const float* a, int lda,
          const float* b, int ldb, float beta, float* c, int ldc);

// Runs body(first, last) over parts of [0, count), each at least `grain` long, on up to `threads`
// threads of the calling thread's own team (the caller among them), each taking the next part as
// it comes free (vantrel::ThreadTeam).
template <typename Body>
void parallelFor(int count, int threads, int grain, const Body& body);

// The weights of one linear layer, y = x · Wᵀ + b, as float32 rows, or as int8 blocks of 32 with a
// float scale each (what the model's weights are rounded to when the set runs in int8). The
// values live elsewhere (the model's arena or its mapped file): this only reads them.
class LinearWeights {
 public:
  static constexpr int kBlock = 32;

  LinearWeights() = default;
  LinearWeights(std::span<const float> weight, std::span<const float> bias, int outputs, int inputs);
  // Rows already rounded by quantizeRow: inputs / 32 blocks and as many scales per row.
  LinearWeights(std::span<const std::int8_t> blocks, std::span<const float> scales, std::span<const float> bias,
                int outputs, int inputs);

  // Whether rows of `inputs` values can be rounded to blocks.
  static bool quantizable(int inputs) { return inputs > 0 && inputs % kBlock == 0; }
  // Rounds one row of `inputs` floats to int8 blocks with the scale max|x| / 127 each.
  static void quantizeRow(const float* row, int inputs, std::int8_t* blocks, float* scales);

  // out (rows × outputs) = in (rows × inputs) · Wᵀ + b, split over the outputs on `threads`.
  void apply(const float* in, int rows, float* out, int threads) const;

  int inputs() const { return inputs_; }
  int outputs() const { return outputs_; }
  bool quantized() const { return !blocks_.empty(); }
  std::span<const float> weight() const { return weight_; }

 private:
  void applyQuantized(const float* in, int rows, float* out, int threads) const;

  int outputs_ = 0;
  int inputs_ = 0;
  std::span<const float> weight_;
  std::span<const float> bias_;
  // Quantized: per row, inputs / 32 blocks of 32 signed bytes, and one scale per block.
  std::span<const std::int8_t> blocks_;
  std::span<const float> scales_;
};

// Each row of x (rows × width): (x − mean) / sqrt(var + 1e-5) · gamma + beta, into out.
void layerNorm(const float* x, int rows, int width, const float* gamma, const float* beta, float* out, int threads);
// The exact GELU, x · Φ(x), in place.
void gelu(float* x, std::size_t count, int threads);
// A numerically stable softmax of each row's first `columns` values, in place.
void softmaxRows(float* x, int rows, int columns, int ld);
// The largest of n values and its index (the first of equals).
int argmax(const float* values, int count);

}  // namespace vantrel::whisper

#include "vantrel/asr/whisper/whisper_parallel.h"
