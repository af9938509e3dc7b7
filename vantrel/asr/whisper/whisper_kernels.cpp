#include "vantrel/asr/whisper/whisper_kernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/core/lazy_library.h"
#include "vantrel/asr/whisper/whisper_vector_math.h"

namespace vantrel::whisper {

namespace {

using Sgemm = void(const char*, const char*, const int*, const int*, const int*, const float*, const float*,
                   const int*, const float*, const int*, const float*, float*, const int*);

// The BLAS is opened on the first product, so that a process that never decodes never loads it.
const platform::LazyLibrary& blas() {
  static const platform::LazyLibrary library("libblas.so.3", "The BLAS");
  return library;
}

Sgemm* sgemm() {
  static Sgemm* const function = blas().resolve<Sgemm>("sgemm_");
  return function;
}

// The OpenMP runtime the BLAS was built with, if any: the engine itself runs no OpenMP, so the
// process loads it only with the BLAS, after `main` has set how its threads wait.
struct BlasThreads {
  int (*get)() = nullptr;
  void (*set)(int) = nullptr;
};

const BlasThreads& blasThreads() {
  static const BlasThreads threads = [] {
    BlasThreads found;
    found.get = blas().find<int()>("omp_get_max_threads");
    found.set = blas().find<void(int)>("omp_set_num_threads");
    if (found.get == nullptr || found.set == nullptr) found = {};
    return found;
  }();
  return threads;
}

// The BLAS computes on the calling thread alone while this lives: the OpenMP build of OpenBLAS
// would otherwise start a team of its own inside ours, or queue behind another caller's.
class OneThread {
 public:
  OneThread() : previous_(blasThreads().get ? blasThreads().get() : 1) {
    if (blasThreads().set) blasThreads().set(1);
  }
  ~OneThread() {
    if (blasThreads().set) blasThreads().set(previous_);
  }
  OneThread(const OneThread&) = delete;
  OneThread& operator=(const OneThread&) = delete;

 private:
  int previous_;
};

constexpr int kBlock = LinearWeights::kBlock;
// Up to this many rows a product reads each weight row once for all of them.
constexpr int kSmallRows = 8;

}  // namespace

void gemm(bool transposeA, bool transposeB, int m, int n, int k, float alpha, const float* a, int lda,
          const float* b, int ldb, float beta, float* c, int ldc) {
  if (m <= 0 || n <= 0) return;
  const OneThread one;
  // The column-major product Cᵀ = op(B)ᵀ · op(A)ᵀ is the row-major C.
  const char opB = transposeB ? 'T' : 'N';
  const char opA = transposeA ? 'T' : 'N';
  sgemm()(&opB, &opA, &n, &m, &k, &alpha, b, &ldb, a, &lda, &beta, c, &ldc);
}

LinearWeights::LinearWeights(std::span<const float> weight, std::span<const float> bias, int outputs, int inputs)
    : outputs_(outputs), inputs_(inputs), weight_(weight), bias_(bias) {}

LinearWeights::LinearWeights(std::span<const std::int8_t> blocks, std::span<const float> scales,
                             std::span<const float> bias, int outputs, int inputs)
    : outputs_(outputs), inputs_(inputs), bias_(bias), blocks_(blocks), scales_(scales) {}

void LinearWeights::quantizeRow(const float* row, int inputs, std::int8_t* blocks, float* scales) {
  for (int block = 0; block < inputs / kBlock; ++block) {
    scales[block] = quantizeBlock(row + std::size_t(block) * kBlock, blocks + std::size_t(block) * kBlock);
  }
}

void LinearWeights::apply(const float* in, int rows, float* out, int threads) const {
  if (quantized()) {
    applyQuantized(in, rows, out, threads);
    return;
  }
  if (rows <= kSmallRows) {
    // A few rows are bound by reading the weights: each row of W is read once for all of them,
    // without the copy into panels a matrix product makes.
    parallelFor(outputs_, threads, 64, [&](int first, int last) {
      float dots[kSmallRows];
      for (int n = first; n < last; ++n) {
        dotRows(in, rows, inputs_, weight_.data() + std::size_t(n) * inputs_, inputs_, dots);
        const float b = bias_.empty() ? 0.0f : bias_[std::size_t(n)];
        for (int r = 0; r < rows; ++r) out[std::size_t(r) * outputs_ + n] = dots[r] + b;
      }
    });
    return;
  }
  // Slices of outputs, each long enough to be worth a thread.
  const int grain = std::max(16, int(262144 / std::max<long long>(1, static_cast<long long>(rows) * inputs_)));
  parallelFor(outputs_, threads, grain, [&](int first, int last) {
    const float beta = bias_.empty() ? 0.0f : 1.0f;
    if (!bias_.empty()) {
      for (int r = 0; r < rows; ++r) std::memcpy(out + std::size_t(r) * outputs_ + first, bias_.data() + first,
                                                 sizeof(float) * std::size_t(last - first));
    }
    gemm(false, true, rows, last - first, inputs_, 1.0f, in, inputs_, weight_.data() + std::size_t(first) * inputs_,
         inputs_, beta, out + first, outputs_);
  });
}

void LinearWeights::applyQuantized(const float* in, int rows, float* out, int threads) const {
  const int blocks = inputs_ / kBlock;
  std::vector<std::int8_t> quantizedIn(std::size_t(rows) * inputs_);
  std::vector<float> inScales(std::size_t(rows) * blocks);
  for (int r = 0; r < rows; ++r) {
    for (int block = 0; block < blocks; ++block) {
      const std::size_t at = std::size_t(r) * inputs_ + std::size_t(block) * kBlock;
      inScales[std::size_t(r) * blocks + block] = quantizeBlock(in + at, quantizedIn.data() + at);
    }
  }
  std::vector<std::int8_t> magnitudes(quantizedIn.size());
  for (std::size_t i = 0; i < quantizedIn.size(); ++i) magnitudes[i] = std::int8_t(std::abs(int(quantizedIn[i])));
  parallelFor(outputs_, threads, 64, [&](int first, int last) {
    // Up to eight rows against each weight row at once, which is then read once for all of them.
    for (int group = 0; group < rows; group += kSmallRows) {
      const int count = std::min(kSmallRows, rows - group);
      const std::int8_t* x[kSmallRows];
      const std::int8_t* xm[kSmallRows];
      const float* xs[kSmallRows];
      for (int r = 0; r < count; ++r) {
        x[r] = quantizedIn.data() + std::size_t(group + r) * inputs_;
        xm[r] = magnitudes.data() + std::size_t(group + r) * inputs_;
        xs[r] = inScales.data() + std::size_t(group + r) * blocks;
      }
      float dots[kSmallRows];
      for (int n = first; n < last; ++n) {
        dotBlocksRows(x, xm, xs, count, blocks_.data() + std::size_t(n) * inputs_,
                      scales_.data() + std::size_t(n) * blocks, blocks, dots);
        const float b = bias_.empty() ? 0.0f : bias_[std::size_t(n)];
        for (int r = 0; r < count; ++r) out[std::size_t(group + r) * outputs_ + n] = dots[r] + b;
      }
    }
  });
}

void layerNorm(const float* x, int rows, int width, const float* gamma, const float* beta, float* out, int threads) {
  parallelFor(rows, threads, 64, [&](int first, int last) {
    for (int r = first; r < last; ++r) {
      const float* row = x + std::size_t(r) * width;
      float* target = out + std::size_t(r) * width;
      double sum = 0.0;
      for (int i = 0; i < width; ++i) sum += row[i];
      const float mean = float(sum / width);
      double squares = 0.0;
      for (int i = 0; i < width; ++i) {
        const float d = row[i] - mean;
        squares += double(d) * d;
      }
      const float inverse = 1.0f / std::sqrt(float(squares / width) + 1e-5f);
      for (int i = 0; i < width; ++i) target[i] = (row[i] - mean) * inverse * gamma[i] + beta[i];
    }
  });
}

void gelu(float* x, std::size_t count, int threads) {
  constexpr std::size_t kChunk = 4096;
  const int chunks = int((count + kChunk - 1) / kChunk);
  parallelFor(chunks, threads, 4, [&](int first, int last) {
    const std::size_t begin = std::size_t(first) * kChunk;
    geluInPlace(x + begin, std::min(count, std::size_t(last) * kChunk) - begin);
  });
}

void softmaxRows(float* x, int rows, int columns, int ld) {
  for (int r = 0; r < rows; ++r) softmaxInPlace(x + std::size_t(r) * ld, std::size_t(columns));
}

int argmax(const float* values, int count) {
  int best = 0;
  for (int i = 1; i < count; ++i) {
    if (values[i] > values[best]) best = i;
  }
  return best;
}

}  // namespace vantrel::whisper
