// libtorch's float matrix products: a matrix product made beside another runs in the calling
// thread's own OpenMP team, one made alone on the BLAS's own threads; matrix-vector products
// always run in the caller's team.
//
// OpenBLAS built for OpenMP runs every multi-threaded call through one server slot shared by
// the whole process: while one call holds it, a second caller spins at full speed until it is
// free, so model calls made side by side on their own threads take turns and burn their cores
// waiting. These definitions come first in libtorch's symbol lookup (the engine module is the
// first object of the load that brings libtorch in; a program that links libtorch itself links
// them in too) and decide per call. While another product of the process is under way, the
// product is sliced over the caller's own team: as many threads as the calling thread's OpenMP
// count, which the engine sets from the prediction's thread limit. Each slice is computed by
// the BLAS on one thread, inside the team, where it never enters its server; per slice the
// kernels and the arithmetic are the BLAS's own. A matrix product that starts while no other
// product is under way has the server to itself, since every one that starts while it runs is
// sliced: it is computed whole by the BLAS on the caller's count of threads, which shares its packed operands
// among them (one embedding call of the speaker-label ResNet on six threads took 0.12 s that
// way against 0.13 to 0.15 s in slices).
#include <dlfcn.h>
#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {

using Gemm = void (*)(const char*, const char*, const int*, const int*, const int*, const float*, const float*,
                      const int*, const float*, const int*, const float*, float*, const int*);
using Gemv = void (*)(const char*, const int*, const int*, const float*, const float*, const int*, const float*,
                      const int*, const float*, float*, const int*);

// Below this many multiply-adds a slice costs more to start than it saves (OpenBLAS keeps such
// products on one thread itself).
constexpr double kMinimumSliceWork = 262144.0;

// The BLAS that libtorch was linked against, whose own definitions these replace.
template <typename Function>
Function blasFunction(const char* name) {
  void* blas = dlopen("libblas.so.3", RTLD_NOW | RTLD_NOLOAD);
  void* symbol = blas != nullptr ? dlsym(blas, name) : nullptr;
  if (symbol == nullptr) {
    std::fprintf(stderr, "model engine: the BLAS library defines no %s\n", name);
    std::abort();
  }
  return reinterpret_cast<Function>(symbol);
}

Gemm blasGemm() {
  static const Gemm gemm = blasFunction<Gemm>("sgemm_");
  return gemm;
}

Gemv blasGemv() {
  static const Gemv gemv = blasFunction<Gemv>("sgemv_");
  return gemv;
}

// The BLAS computes on the calling thread alone while this lives.
class OneThread {
 public:
  OneThread() : previous_(omp_get_max_threads()) { omp_set_num_threads(1); }
  ~OneThread() { omp_set_num_threads(previous_); }
  OneThread(const OneThread&) = delete;
  OneThread& operator=(const OneThread&) = delete;

 private:
  int previous_;
};

// Products under way in the process, counted from their start to their end.
std::atomic<int> productsUnderWay{0};

// Counts one product for its lifetime and says whether it started with no other under way.
class UnderWay {
 public:
  UnderWay() : alone_(productsUnderWay.fetch_add(1, std::memory_order_acq_rel) == 0) {}
  ~UnderWay() { productsUnderWay.fetch_sub(1, std::memory_order_acq_rel); }
  UnderWay(const UnderWay&) = delete;
  UnderWay& operator=(const UnderWay&) = delete;
  bool alone() const { return alone_; }

 private:
  bool alone_;
};

bool plain(char trans) { return trans == 'N' || trans == 'n'; }
bool known(char trans) { return plain(trans) || trans == 'T' || trans == 't' || trans == 'C' || trans == 'c'; }

// How many slices of `length` the caller's team takes for `work` multiply-adds.
int sliceCount(double work, int length) {
  if (omp_in_parallel()) return 1;
  const double worthwhile = work / kMinimumSliceWork;
  return static_cast<int>(std::min<double>({static_cast<double>(omp_get_max_threads()), worthwhile,
                                            static_cast<double>(length)}));
}

// Runs slice(first, count) for consecutive parts of [0, length) on a team of `slices` threads.
template <typename Slice>
void inTeam(int slices, int length, const Slice& slice) {
#pragma omp parallel num_threads(slices)
  {
    const long parts = omp_get_num_threads();
    const long part = omp_get_thread_num();
    const int first = static_cast<int>(length * part / parts);
    const int end = static_cast<int>(length * (part + 1) / parts);
    if (end > first) slice(first, end - first);
  }
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void sgemm_(const char* transA, const char* transB, const int* m,
                                                              const int* n, const int* k, const float* alpha,
                                                              const float* a, const int* lda, const float* b,
                                                              const int* ldb, const float* beta, float* c,
                                                              const int* ldc) {
  const Gemm gemm = blasGemm();
  const bool aPlain = plain(*transA);
  const bool bPlain = plain(*transB);
  // Arguments the BLAS would refuse go to it whole, so that it reports them as it always does.
  const bool valid = known(*transA) && known(*transB) && *m >= 0 && *n >= 0 && *k >= 0 &&
                     *lda >= std::max(1, aPlain ? *m : *k) && *ldb >= std::max(1, bPlain ? *k : *n) &&
                     *ldc >= std::max(1, *m);
  // Slicing the larger side of C leaves each thread a copy of the smaller operand to pack.
  const bool byRows = *m >= *n;
  const int length = byRows ? *m : *n;
  const int slices = valid ? sliceCount(static_cast<double>(*m) * *n * *k, length) : 1;
  const UnderWay underWay;
  if (slices > 1 && underWay.alone()) {
    gemm(transA, transB, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
    return;
  }
  OneThread oneThread;
  if (slices <= 1) {
    gemm(transA, transB, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
    return;
  }
  inTeam(slices, length, [&](int first, int count) {
    if (byRows) {
      const float* rowsOfA = aPlain ? a + first : a + static_cast<long>(first) * *lda;
      gemm(transA, transB, &count, n, k, alpha, rowsOfA, lda, b, ldb, beta, c + first, ldc);
    } else {
      const float* columnsOfB = bPlain ? b + static_cast<long>(first) * *ldb : b + first;
      gemm(transA, transB, m, &count, k, alpha, a, lda, columnsOfB, ldb, beta, c + static_cast<long>(first) * *ldc,
           ldc);
    }
  });
}

extern "C" __attribute__((visibility("default"))) void sgemv_(const char* trans, const int* m, const int* n,
                                                              const float* alpha, const float* a, const int* lda,
                                                              const float* x, const int* incX, const float* beta,
                                                              float* y, const int* incY) {
  const Gemv gemv = blasGemv();
  const bool aPlain = plain(*trans);
  // Strides running backwards address the vectors from their far end: those stay whole.
  const bool sliceable = known(*trans) && *m >= 0 && *n >= 0 && *lda >= std::max(1, *m) && *incX > 0 && *incY > 0;
  // Each slice computes a consecutive part of y: rows of A, or columns when A is transposed.
  const int length = aPlain ? *m : *n;
  const int slices = sliceable ? sliceCount(static_cast<double>(*m) * *n, length) : 1;
  // Always in slices, which read A once between them as the BLAS's threads would; counted so
  // that a matrix product beside it is sliced too.
  const UnderWay underWay;
  OneThread oneThread;
  if (slices <= 1) {
    gemv(trans, m, n, alpha, a, lda, x, incX, beta, y, incY);
    return;
  }
  inTeam(slices, length, [&](int first, int count) {
    float* part = y + static_cast<long>(first) * *incY;
    if (aPlain) {
      gemv(trans, &count, n, alpha, a + first, lda, x, incX, beta, part, incY);
    } else {
      gemv(trans, m, &count, alpha, a + static_cast<long>(first) * *lda, lda, x, incX, beta, part, incY);
    }
  });
}
