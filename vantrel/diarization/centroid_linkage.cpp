#include "vantrel/diarization/centroid_linkage.h"

#include <Eigen/Core>
#include <Eigen/QR>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

#include <sys/mman.h>

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#define VANTREL_LINKAGE_X86 1
#else
#define VANTREL_LINKAGE_X86 0
#endif


// The two hot loops of the vector kernel, built for the common vector unit and for AVX2/FMA
// machines; the loader picks one at start. Plain vector types keep them portable. Not under
// ThreadSanitizer: the loader runs the clone resolvers before the sanitizer's runtime is up.
#if defined(__GNUC__) && defined(__x86_64__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define VANTREL_LINKAGE_CLONES __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define VANTREL_LINKAGE_CLONES
#endif

namespace vantrel::centroid_linkage_detail {

typedef float Lanes __attribute__((vector_size(32)));
typedef int32_t Ints __attribute__((vector_size(32)));

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

__attribute__((always_inline)) inline Lanes load(const float* p) {
  Lanes v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

__attribute__((always_inline)) inline void store(float* p, Lanes v) { std::memcpy(p, &v, sizeof v); }

__attribute__((always_inline)) inline Ints loadInts(const int32_t* p) {
  Ints v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

__attribute__((always_inline)) inline float total(Lanes v) {
  return ((v[0] + v[1]) + (v[2] + v[3])) + ((v[4] + v[5]) + (v[6] + v[7]));
}

// lower[s] = |own - coordinates[s]|^2 + (ownRest - rest[s])^2 over 32 coordinates per row.
VANTREL_LINKAGE_CLONES
void lowerBounds(const float* own, float ownRest, const float* coordinates, const float* rest, int32_t count,
                 float* lower) {
  const Lanes o0 = load(own), o1 = load(own + 8), o2 = load(own + 16), o3 = load(own + 24);
  for (int32_t s = 0; s < count; ++s) {
    const float* c = coordinates + static_cast<size_t>(s) * 32;
    const Lanes d0 = o0 - load(c), d1 = o1 - load(c + 8), d2 = o2 - load(c + 16), d3 = o3 - load(c + 24);
    const Lanes sum = (d0 * d0 + d1 * d1) + (d2 * d2 + d3 * d3);
    const float restDiff = ownRest - rest[s];
    lower[s] = total(sum) + restDiff * restDiff;
  }
}

// Dot product of two rows whose length is a multiple of 16.
VANTREL_LINKAGE_CLONES
float dot(const float* a, const float* b, int32_t count) {
  Lanes x = {}, y = {};
  for (int32_t i = 0; i < count; i += 16) {
    x += load(a + i) * load(b + i);
    y += load(a + i + 8) * load(b + i + 8);
  }
  return total(x + y);
}

// Squared distances of four rows to the 16 rows packed column by column in `panel` (coordinate
// c of row r at panel[16 * c + r]), from their squared lengths and dot products: the four rows
// are packed the same way, `a` pointing at the first one's place in its panel. Each coordinate
// of the four rows meets the panel's 16 at once, the products accumulating in registers. `out`
// gets 4 rows of 16.
VANTREL_LINKAGE_CLONES
void distances4x16(const float* a, const float* panel, int32_t count, const float* rowNorms,
                   const float* panelNorms, float* out) {
  Lanes x00 = {}, x01 = {}, x10 = {}, x11 = {}, x20 = {}, x21 = {}, x30 = {}, x31 = {};
  for (int32_t c = 0; c < count; ++c) {
    const Lanes p0 = load(panel + 16 * static_cast<size_t>(c));
    const Lanes p1 = load(panel + 16 * static_cast<size_t>(c) + 8);
    const float* own = a + 16 * static_cast<size_t>(c);
    const float v0 = own[0], v1 = own[1], v2 = own[2], v3 = own[3];
    const Lanes b0 = {v0, v0, v0, v0, v0, v0, v0, v0}, b1 = {v1, v1, v1, v1, v1, v1, v1, v1};
    const Lanes b2 = {v2, v2, v2, v2, v2, v2, v2, v2}, b3 = {v3, v3, v3, v3, v3, v3, v3, v3};
    x00 += b0 * p0;
    x01 += b0 * p1;
    x10 += b1 * p0;
    x11 += b1 * p1;
    x20 += b2 * p0;
    x21 += b2 * p1;
    x30 += b3 * p0;
    x31 += b3 * p1;
  }
  const Lanes n0 = load(panelNorms), n1 = load(panelNorms + 8);
  const Lanes x[8] = {x00, x01, x10, x11, x20, x21, x30, x31};
  for (int32_t r = 0; r < 4; ++r) {
    const float own = rowNorms[r];
    const Lanes o = {own, own, own, own, own, own, own, own};
    store(out + 16 * r, (o + n0) - (x[2 * r] + x[2 * r]));
    store(out + 16 * r + 8, (o + n1) - (x[2 * r + 1] + x[2 * r + 1]));
  }
}

#if VANTREL_LINKAGE_X86
// The same with each product added by one fused multiply-add, for AVX2 processors.
__attribute__((target("avx2,fma"))) void distances4x16Fused(const float* a, const float* panel, int32_t count,
                                                            const float* rowNorms, const float* panelNorms,
                                                            float* out) {
  __m256 x[4][2];
  for (auto& products : x) products[0] = products[1] = _mm256_setzero_ps();
  for (int32_t c = 0; c < count; ++c) {
    const __m256 p0 = _mm256_loadu_ps(panel + 16 * static_cast<size_t>(c));
    const __m256 p1 = _mm256_loadu_ps(panel + 16 * static_cast<size_t>(c) + 8);
#pragma GCC unroll 4
    for (int32_t r = 0; r < 4; ++r) {
      const __m256 v = _mm256_set1_ps(a[16 * static_cast<size_t>(c) + r]);
      x[r][0] = _mm256_fmadd_ps(v, p0, x[r][0]);
      x[r][1] = _mm256_fmadd_ps(v, p1, x[r][1]);
    }
  }
  const __m256 n0 = _mm256_loadu_ps(panelNorms);
  const __m256 n1 = _mm256_loadu_ps(panelNorms + 8);
  for (int32_t r = 0; r < 4; ++r) {
    const __m256 own = _mm256_set1_ps(rowNorms[r]);
    _mm256_storeu_ps(out + 16 * r, _mm256_sub_ps(_mm256_add_ps(own, n0), _mm256_add_ps(x[r][0], x[r][0])));
    _mm256_storeu_ps(out + 16 * r + 8, _mm256_sub_ps(_mm256_add_ps(own, n1), _mm256_add_ps(x[r][1], x[r][1])));
  }
}

// The same for eight rows against 32 on processors with 512-bit vectors, each product added by
// one fused multiply-add; `out` gets 8 rows of 32.
__attribute__((target("avx512f"))) void distances8x32(const float* a, const float* panel, int32_t count,
                                                       const float* rowNorms, const float* panelNorms,
                                                       float* out) {
  constexpr int32_t kRows = 8;
  __m512 x[kRows][2];
  for (auto& products : x) products[0] = products[1] = _mm512_setzero_ps();
  for (int32_t c = 0; c < count; ++c) {
    const __m512 p0 = _mm512_loadu_ps(panel + 32 * static_cast<size_t>(c));
    const __m512 p1 = _mm512_loadu_ps(panel + 32 * static_cast<size_t>(c) + 16);
#pragma GCC unroll 8
    for (int32_t r = 0; r < kRows; ++r) {
      const __m512 v = _mm512_set1_ps(a[32 * static_cast<size_t>(c) + r]);
      x[r][0] = _mm512_fmadd_ps(v, p0, x[r][0]);
      x[r][1] = _mm512_fmadd_ps(v, p1, x[r][1]);
    }
  }
  const __m512 n0 = _mm512_loadu_ps(panelNorms);
  const __m512 n1 = _mm512_loadu_ps(panelNorms + 16);
  for (int32_t r = 0; r < kRows; ++r) {
    const __m512 own = _mm512_set1_ps(rowNorms[r]);
    _mm512_storeu_ps(out + 32 * r, _mm512_sub_ps(_mm512_add_ps(own, n0), _mm512_add_ps(x[r][0], x[r][0])));
    _mm512_storeu_ps(out + 32 * r + 16, _mm512_sub_ps(_mm512_add_ps(own, n1), _mm512_add_ps(x[r][1], x[r][1])));
  }
}
#endif

// The scan limit of a row whose smallest reach is `reachable`: reachable + spread + margin,
// summed in that order in double precision and rounded up to single precision.
inline float scanLimit(float reachable, double spread, double margin) {
  const double limit = static_cast<double>(reachable) + spread + margin;
  const auto single = static_cast<float>(limit);
  return static_cast<double>(single) < limit ? std::nextafter(single, std::numeric_limits<float>::infinity())
                                             : single;
}

// The smallest row[t] + error[t] over the slots t whose node is below `node` (dead slots hold
// a node number no node is below); infinity when there is none.
VANTREL_LINKAGE_CLONES
float smallestReach(const float* row, const float* error, const int32_t* nodes, int32_t node, int32_t count) {
  const Lanes infinite = Lanes{} + std::numeric_limits<float>::infinity();
  Lanes best = infinite;
  const Ints below = Ints{} + node;
  int32_t t = 0;
  for (; t + 8 <= count; t += 8) {
    const Lanes upper = load(row + t) + load(error + t);
    const Ints take = (loadInts(nodes + t) < below) & (upper < best);
    best = take ? upper : best;
  }
  float smallest = infinite[0];
  for (int32_t i = 0; i < 8; ++i) smallest = best[i] < smallest ? best[i] : smallest;
  for (; t < count; ++t) {
    const float upper = row[t] + error[t];
    if (nodes[t] < node && upper < smallest) smallest = upper;
  }
  return smallest;
}

// Writes to `candidates` the slots t below `node` whose row[t] - error[t] is not above `limit`
// (a NaN is not above it), in slot order; returns how many.
VANTREL_LINKAGE_CLONES
int32_t nearCandidates(const float* row, const float* error, const int32_t* nodes, int32_t node, int32_t count,
                       float limit, int32_t* candidates) {
  const Ints below = Ints{} + node;
  const Lanes bound = Lanes{} + limit;
  int32_t found = 0;
  int32_t t = 0;
  // Candidates are few: 64 slots are tested together and looked at one by one only when one
  // of them is.
  for (; t + 64 <= count; t += 64) {
    Ints any = {};
    for (int32_t v = 0; v < 64; v += 8) {
      any |= (loadInts(nodes + t + v) < below) & ~(load(row + t + v) - load(error + t + v) > bound);
    }
    bool some = false;
    for (int32_t i = 0; i < 8; ++i) some |= any[i] != 0;
    if (!some) continue;
    for (int32_t i = t; i < t + 64; ++i) {
      if (nodes[i] < node && !(row[i] - error[i] > limit)) candidates[found++] = i;
    }
  }
  for (; t < count; ++t) {
    if (nodes[t] < node && !(row[t] - error[t] > limit)) candidates[found++] = t;
  }
  return found;
}

#pragma GCC diagnostic pop

// The sum of the squared differences in coordinate order, each added by one fused multiply-add:
// the same value on every machine, the clone only making the fused operation an instruction.
VANTREL_LINKAGE_CLONES
double squaredDistance(const double* p, const double* q, int32_t dim) {
  double d = 0;
  for (int32_t c = 0; c < dim; ++c) {
    const double diff = p[c] - q[c];
    d = std::fma(diff, diff, d);
  }
  return d;
}

// (a * ma + b * mb) / (ma + mb) per coordinate into `out`, which may be `a`.
VANTREL_LINKAGE_CLONES
void weightedMean(const double* a, double ma, const double* b, double mb, int32_t dim, double* out) {
  for (int32_t c = 0; c < dim; ++c) out[c] = std::fma(a[c], ma, b[c] * mb) / (ma + mb);
}

}  // namespace vantrel::centroid_linkage_detail

namespace vantrel {
namespace {

struct NanDistance : std::runtime_error {
  NanDistance() : std::runtime_error("nan distance") {}
};

// Min-heap of node numbers keyed by an external array, with a position per node.
class NodeHeap {
 public:
  NodeHeap(const std::vector<double>& keys, int32_t size, int32_t nodeCount)
      : keys_(keys), slots_(static_cast<size_t>(size)), positions_(static_cast<size_t>(nodeCount)), size_(size) {
    for (int32_t s = 0; s < size; ++s) {
      slots_[s] = s + 1;
      positions_[s + 1] = s;
    }
    for (int32_t s = size / 2 - 1; s >= 0; --s) siftDown(s);
  }

  int32_t top() const { return slots_[0]; }
  void siftDownNode(int32_t node) { siftDown(positions_[node]); }

  void remove(int32_t node) {
    --size_;
    const int32_t slot = positions_[node];
    const int32_t last = slots_[size_];
    slots_[slot] = last;
    positions_[last] = slot;
    if (keys_[last] <= keys_[node]) {
      siftUp(slot);
    } else {
      siftDown(slot);
    }
  }

  // `newNode` takes `oldNode`'s slot; the caller has stored its key already.
  void replace(int32_t oldNode, int32_t newNode, double oldKey) {
    const int32_t slot = positions_[oldNode];
    slots_[slot] = newNode;
    positions_[newNode] = slot;
    if (keys_[newNode] <= oldKey) {
      siftUp(slot);
    } else {
      siftDown(slot);
    }
  }

 private:
  double key(int32_t slot) const { return keys_[slots_[slot]]; }

  void swapSlots(int32_t a, int32_t b) {
    std::swap(slots_[a], slots_[b]);
    positions_[slots_[a]] = a;
    positions_[slots_[b]] = b;
  }

  void siftDown(int32_t s) {
    for (int32_t l; (l = 2 * s + 1) < size_;) {
      int32_t next = l;
      if (key(l) >= key(s)) {
        next = l + 1;
        if (next >= size_ || key(next) >= key(s)) break;
      } else if (l + 1 < size_ && key(l + 1) < key(l)) {
        next = l + 1;
      }
      swapSlots(s, next);
      s = next;
    }
  }

  void siftUp(int32_t s) {
    while (s > 0) {
      const int32_t parent = (s - 1) / 2;
      if (!(key(s) < key(parent))) break;
      swapSlots(s, parent);
      s = parent;
    }
  }

  const std::vector<double>& keys_;
  std::vector<int32_t> slots_;
  std::vector<int32_t> positions_;
  int32_t size_;
};

// Zero-filled storage on transparent huge pages where the system allows them: the kernels'
// tables of megabytes otherwise cost one page fault per 4 KB on their first write.
template <typename T>
class HugePageArray {
 public:
  explicit HugePageArray(size_t count) : count_(count), bytes_(roundedSize(count * sizeof(T))) {
    void* memory = mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) throw std::bad_alloc();
    madvise(memory, bytes_, MADV_HUGEPAGE);
    data_ = static_cast<T*>(memory);
  }
  HugePageArray(const HugePageArray&) = delete;
  HugePageArray& operator=(const HugePageArray&) = delete;
  ~HugePageArray() { munmap(data_, bytes_); }

  T* get() const { return data_; }
  T* data() const { return data_; }
  T& operator[](size_t index) const { return data_[index]; }
  T* begin() const { return data_; }
  T* end() const { return data_ + count_; }

 private:
  static size_t roundedSize(size_t bytes) {
    constexpr size_t kHugePage = size_t{2} << 20;
    return std::max<size_t>(kHugePage, (bytes + kHugePage - 1) / kHugePage * kHugePage);
  }
  size_t count_;
  size_t bytes_;
  T* data_ = nullptr;
};

struct Merge {
  int32_t a;
  int32_t b;
  double distance;
};

void writeMerges(const std::vector<Merge>& merges, int32_t n, double* out) {
  std::vector<double> sizes(static_cast<size_t>(n - 1));
  auto size = [&](int32_t node) { return node < n ? 1.0 : sizes[node - n]; };
  for (size_t j = 0; j < merges.size(); ++j) {
    const Merge& merge = merges[j];
    sizes[j] = size(merge.a) + size(merge.b);
    out[4 * j] = std::min(merge.a, merge.b);
    out[4 * j + 1] = std::max(merge.a, merge.b);
    out[4 * j + 2] = std::sqrt(merge.distance);
    out[4 * j + 3] = sizes[j];
  }
}

// Exact squared distance, one fused multiply-add per coordinate; both kernels measure with it.
double exactSquaredDistance(const double* p, const double* q, int32_t dim) {
  const double d = centroid_linkage_detail::squaredDistance(p, q, dim);
  if (std::isnan(d)) throw NanDistance();
  return d;
}

// Columns of the matrix kernel: the points' own, whole cache lines of them, and a quarter more
// for the clusters the merges make, each of which takes a fresh column.
constexpr int32_t kLineFloats = 16;

size_t roundUpToLine(size_t count) { return (count + kLineFloats - 1) / kLineFloats * kLineFloats; }

size_t matrixWidth(size_t n) { return roundUpToLine(n) + roundUpToLine(std::max<size_t>(n / 4, 1)); }

#if VANTREL_LINKAGE_X86
bool hasAvx512() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl");
  }();
  return has;
}

bool hasAvx2() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  }();
  return has;
}

// Eight rows of eight floats become their eight columns, in registers: rows[c] then holds
// column c.
__attribute__((target("avx2"), always_inline)) inline void transpose8x8(__m256 (&rows)[8]) {
  const __m256 t0 = _mm256_unpacklo_ps(rows[0], rows[1]);
  const __m256 t1 = _mm256_unpackhi_ps(rows[0], rows[1]);
  const __m256 t2 = _mm256_unpacklo_ps(rows[2], rows[3]);
  const __m256 t3 = _mm256_unpackhi_ps(rows[2], rows[3]);
  const __m256 t4 = _mm256_unpacklo_ps(rows[4], rows[5]);
  const __m256 t5 = _mm256_unpackhi_ps(rows[4], rows[5]);
  const __m256 t6 = _mm256_unpacklo_ps(rows[6], rows[7]);
  const __m256 t7 = _mm256_unpackhi_ps(rows[6], rows[7]);
  // Columns 0 to 3 of each four rows in the low halves, 4 to 7 in the high ones.
  const __m256 u0 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
  const __m256 u1 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
  const __m256 u2 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
  const __m256 u3 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
  const __m256 u4 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(1, 0, 1, 0));
  const __m256 u5 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(3, 2, 3, 2));
  const __m256 u6 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(1, 0, 1, 0));
  const __m256 u7 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(3, 2, 3, 2));
  rows[0] = _mm256_permute2f128_ps(u0, u4, 0x20);
  rows[1] = _mm256_permute2f128_ps(u1, u5, 0x20);
  rows[2] = _mm256_permute2f128_ps(u2, u6, 0x20);
  rows[3] = _mm256_permute2f128_ps(u3, u7, 0x20);
  rows[4] = _mm256_permute2f128_ps(u0, u4, 0x31);
  rows[5] = _mm256_permute2f128_ps(u1, u5, 0x31);
  rows[6] = _mm256_permute2f128_ps(u2, u6, 0x31);
  rows[7] = _mm256_permute2f128_ps(u3, u7, 0x31);
}

// Column c of a tile of eight rows of `columns` distances (a multiple of 8) into
// target[c * stride], eight floats each.
__attribute__((target("avx2"))) void gatherColumns8(const float* tile, int32_t columns, float* target,
                                                     size_t stride) {
  for (int32_t c0 = 0; c0 < columns; c0 += 8) {
    __m256 rows[8];
    for (int32_t r = 0; r < 8; ++r) rows[r] = _mm256_loadu_ps(tile + r * columns + c0);
    transpose8x8(rows);
    for (int32_t c = 0; c < 8; ++c) _mm256_storeu_ps(target + static_cast<size_t>(c0 + c) * stride, rows[c]);
  }
}

// The same for a tile of four rows, `columns` a multiple of 4.
__attribute__((target("avx2"))) void gatherColumns4(const float* tile, int32_t columns, float* target,
                                                     size_t stride) {
  for (int32_t c0 = 0; c0 < columns; c0 += 4) {
    __m128 r0 = _mm_loadu_ps(tile + c0);
    __m128 r1 = _mm_loadu_ps(tile + columns + c0);
    __m128 r2 = _mm_loadu_ps(tile + 2 * columns + c0);
    __m128 r3 = _mm_loadu_ps(tile + 3 * columns + c0);
    _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
    _mm_storeu_ps(target + static_cast<size_t>(c0) * stride, r0);
    _mm_storeu_ps(target + static_cast<size_t>(c0 + 1) * stride, r1);
    _mm_storeu_ps(target + static_cast<size_t>(c0 + 2) * stride, r2);
    _mm_storeu_ps(target + static_cast<size_t>(c0 + 3) * stride, r3);
  }
}

// Eight rows of eight coordinates of `data` (row stride `dim`), rounded to single precision as
// a cast rounds them, into `panel` column by column: coordinate c of row r at panel[columns * c + r].
__attribute__((target("avx2"))) void packCoordinates8x8(const double* data, size_t dim, float* panel,
                                                         int32_t columns) {
  __m256 rows[8];
  for (int32_t r = 0; r < 8; ++r) {
    const double* source = data + static_cast<size_t>(r) * dim;
    rows[r] = _mm256_set_m128(_mm256_cvtpd_ps(_mm256_loadu_pd(source + 4)), _mm256_cvtpd_ps(_mm256_loadu_pd(source)));
  }
  transpose8x8(rows);
  for (int32_t c = 0; c < 8; ++c) _mm256_storeu_ps(panel + static_cast<size_t>(c) * columns, rows[c]);
}

// Copies `count` floats, the whole cache lines of the target with stores that pass the caches:
// the matrix is written once here, far beyond what the caches hold, and such stores need not
// read each line from memory first.
__attribute__((target("avx2"))) void streamFloats(float* target, const float* source, int32_t count) {
  // The floats before the target's first line boundary.
  const auto misplaced = static_cast<int32_t>(reinterpret_cast<uintptr_t>(target) / sizeof(float) % kLineFloats);
  const int32_t head = std::min(count, (kLineFloats - misplaced) % kLineFloats);
  std::memcpy(target, source, static_cast<size_t>(head) * sizeof(float));
  int32_t c = head;
  for (; c + kLineFloats <= count; c += kLineFloats) {
    _mm256_stream_ps(target + c, _mm256_loadu_ps(source + c));
    _mm256_stream_ps(target + c + 8, _mm256_loadu_ps(source + c + 8));
  }
  std::memcpy(target + c, source + c, static_cast<size_t>(count - c) * sizeof(float));
}

__attribute__((target("avx2"))) void streamFence() { _mm_sfence(); }
#endif

// Column c of a tile of `kRows` rows of `columns` distances into target[c * stride], the
// portable form.
template <int32_t kRows>
void gatherColumns(const float* tile, int32_t columns, float* target, size_t stride) {
  for (int32_t c = 0; c < columns; ++c) {
    for (int32_t r = 0; r < kRows; ++r) target[static_cast<size_t>(c) * stride + r] = tile[r * columns + c];
  }
}

// The single-precision squared distances of every pair of points into both halves of `stored`,
// from their squared lengths and the products of blocks of rows against panels of `kColumns`
// rows packed column by column, so that both stay in the caches while they meet. `gather` writes
// a tile's columns to the rows of the earlier points; `seen(tile, i0, j0, rows)` is shown each
// tile, each point's distances to earlier points coming in column order.
template <int32_t kRows, int32_t kColumns, typename Tile, typename Gather, typename Seen>
void fillDistances(const double* data, const Eigen::VectorXd& norms, int32_t n, int32_t dim, float* stored,
                   size_t stride, Tile tile, Gather gather, Seen seen) {
  static_assert(kColumns % kRows == 0);
  constexpr int32_t kBlock = 128;
  const int32_t rows = (n + kColumns - 1) / kColumns * kColumns;
  const auto depth = static_cast<size_t>(dim);
  std::vector<float> packed(static_cast<size_t>(rows) * depth, 0.0f);
  std::vector<float> singleNorms(static_cast<size_t>(rows), 0.0f);
  for (int32_t i = 0; i < n; ++i) singleNorms[i] = static_cast<float>(norms[i]);
  // Eight rows and eight coordinates at a time are turned in registers, so that the panels are
  // written a vector at a time instead of a float a line.
  int32_t vectorRows = 0;
  int32_t vectorDepth = 0;
#if VANTREL_LINKAGE_X86
  if (hasAvx2()) {
    static_assert(kColumns % 8 == 0);
    vectorRows = n / 8 * 8;
    vectorDepth = dim / 8 * 8;
    for (int32_t i = 0; i < vectorRows; i += 8) {
      float* lane = packed.data() + static_cast<size_t>(i / kColumns) * kColumns * depth + i % kColumns;
      for (int32_t c = 0; c < vectorDepth; c += 8) {
        packCoordinates8x8(data + static_cast<size_t>(i) * depth + c, depth, lane + static_cast<size_t>(c) * kColumns,
                           kColumns);
      }
    }
  }
#endif
  for (int32_t i = 0; i < n; ++i) {
    float* lane = packed.data() + static_cast<size_t>(i / kColumns) * kColumns * depth + i % kColumns;
    for (int32_t c = i < vectorRows ? vectorDepth : 0; c < dim; ++c) {
      lane[static_cast<size_t>(c) * kColumns] = static_cast<float>(data[static_cast<size_t>(i) * depth + c]);
    }
  }
  bool streams = false;
#if VANTREL_LINKAGE_X86
  streams = hasAvx2();
#endif
  auto copy = [streams](float* target, const float* source, int32_t count) {
#if VANTREL_LINKAGE_X86
    if (streams) return streamFloats(target, source, count);
#endif
    std::memcpy(target, source, static_cast<size_t>(count) * sizeof(float));
  };
  float distances[kRows * kColumns];
  // The block's pairs for the panel's rows, gathered so that each of those rows gets one
  // contiguous write; a line apart more than the block, so that its rows do not alias in the
  // cache.
  constexpr int32_t kGathered = kBlock + kLineFloats;
  std::vector<float> transposed(static_cast<size_t>(kColumns) * kGathered);
  for (int32_t b0 = 0; b0 < n; b0 += kBlock) {
    const int32_t b1 = std::min(n, b0 + kBlock);
    for (int32_t j0 = 0; j0 < b1; j0 += kColumns) {
      const float* panel = packed.data() + static_cast<size_t>(j0) * depth;
      for (int32_t i0 = std::max(b0, j0); i0 < b1; i0 += kRows) {
        const float* own = packed.data() + static_cast<size_t>(i0 / kColumns) * kColumns * depth + i0 % kColumns;
        tile(own, panel, dim, singleNorms.data() + i0, singleNorms.data() + j0, distances);
        // Only pairs of two different points are kept: in the later point's row and the earlier's.
        for (int32_t r = 0; r < kRows && i0 + r < n; ++r) {
          float* later = stored + static_cast<size_t>(i0 + r) * stride + j0;
          const int32_t kept = std::min(kColumns, i0 + r - j0);
          if (kept == kColumns) {
            copy(later, distances + r * kColumns, kColumns);
          } else {
            for (int32_t c = 0; c < kept; ++c) later[c] = distances[r * kColumns + c];
          }
        }
        seen(distances, i0, j0, std::min(kRows, n - i0));
        gather(distances, kColumns, transposed.data() + i0 - b0, static_cast<size_t>(kGathered));
      }
      for (int32_t c = 0; c < kColumns && j0 + c < n; ++c) {
        const int32_t from = std::max(b0, j0 + c + 1);
        if (from >= b1) continue;
        copy(stored + static_cast<size_t>(j0 + c) * stride + from, transposed.data() + c * kGathered + from - b0,
             b1 - from);
      }
    }
  }
#if VANTREL_LINKAGE_X86
  if (streams) streamFence();
#endif
}

#if VANTREL_LINKAGE_X86
__attribute__((target("avx512f,avx512vl"))) double mixRowsAvx512(float* rowK, const float* rowB,
                                                                const int32_t* nodes, int32_t count, double wa,
                                                                double wb, double shift) {
  const __m512d weightA = _mm512_set1_pd(wa);
  const __m512d weightB = _mm512_set1_pd(wb);
  const __m512d offset = _mm512_set1_pd(shift);
  const __m256i dead = _mm256_set1_epi32(std::numeric_limits<int32_t>::max());
  __m512d largest = _mm512_setzero_pd();
  int32_t t = 0;
  for (; t + 8 <= count; t += 8) {
    // The zero-masked forms: the plain ones start from an undefined register, which GCC 12 warns of.
    const __m512d fromA = _mm512_maskz_cvtps_pd(0xff, _mm256_loadu_ps(rowK + t));
    const __m512d fromB = _mm512_maskz_cvtps_pd(0xff, _mm256_loadu_ps(rowB + t));
    const __m512d value =
        _mm512_sub_pd(_mm512_add_pd(_mm512_mul_pd(weightA, fromA), _mm512_mul_pd(weightB, fromB)), offset);
    const __mmask8 alive =
        _mm256_cmpneq_epi32_mask(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(nodes + t)), dead);
    // The magnitude first, so that a NaN is passed over as std::max passes it over.
    largest = _mm512_mask_max_pd(largest, alive, _mm512_abs_pd(value), largest);
    _mm256_storeu_ps(rowK + t, _mm512_maskz_cvtpd_ps(0xff, value));
  }
  double lanes[8];
  _mm512_storeu_pd(lanes, largest);
  double result = *std::max_element(lanes, lanes + 8);
  for (; t < count; ++t) {
    const double value = wa * rowK[t] + wb * rowB[t] - shift;
    if (nodes[t] != std::numeric_limits<int32_t>::max()) result = std::max(result, std::fabs(value));
    rowK[t] = static_cast<float>(value);
  }
  return result;
}

__attribute__((target("avx512f"))) void packRowAvx512(float* row, const uint16_t* masks, int32_t lines) {
  int32_t written = 0;
  for (int32_t line = 0; line < lines; ++line) {
    const __m512 values = _mm512_loadu_ps(row + static_cast<size_t>(line) * kLineFloats);
    // The whole line is stored: what lies past the kept values is this line's, already read.
    _mm512_storeu_ps(row + written, _mm512_maskz_compress_ps(masks[line], values));
    written += __builtin_popcount(masks[line]);
  }
}

__attribute__((target("avx2"))) double mixRowsAvx2(float* rowK, const float* rowB, const int32_t* nodes,
                                                    int32_t count, double wa, double wb, double shift) {
  const __m256d weightA = _mm256_set1_pd(wa);
  const __m256d weightB = _mm256_set1_pd(wb);
  const __m256d offset = _mm256_set1_pd(shift);
  const __m128i dead = _mm_set1_epi32(std::numeric_limits<int32_t>::max());
  const __m256d magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(std::numeric_limits<int64_t>::max()));
  __m256d largest = _mm256_setzero_pd();
  int32_t t = 0;
  for (; t + 4 <= count; t += 4) {
    const __m256d fromA = _mm256_cvtps_pd(_mm_loadu_ps(rowK + t));
    const __m256d fromB = _mm256_cvtps_pd(_mm_loadu_ps(rowB + t));
    const __m256d value =
        _mm256_sub_pd(_mm256_add_pd(_mm256_mul_pd(weightA, fromA), _mm256_mul_pd(weightB, fromB)), offset);
    const __m256d isDead = _mm256_castsi256_pd(
        _mm256_cvtepi32_epi64(_mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(nodes + t)), dead)));
    // The magnitude first, so that a NaN is passed over as std::max passes it over.
    largest = _mm256_blendv_pd(_mm256_max_pd(_mm256_and_pd(value, magnitude), largest), largest, isDead);
    _mm_storeu_ps(rowK + t, _mm256_cvtpd_ps(value));
  }
  double lanes[4];
  _mm256_storeu_pd(lanes, largest);
  double result = *std::max_element(lanes, lanes + 4);
  for (; t < count; ++t) {
    const double value = wa * rowK[t] + wb * rowB[t] - shift;
    if (nodes[t] != std::numeric_limits<int32_t>::max()) result = std::max(result, std::fabs(value));
    rowK[t] = static_cast<float>(value);
  }
  return result;
}

// The candidates of smallestReach and nearCandidates under the scan limit of the smallest
// reach, in one pass over the row for AVX2 processors. 64 slots at a time, it lowers the
// smallest reach by theirs, then keeps the slots within the limit of the smallest so far, which
// is never below the final one; a last look at the kept few drops those beyond the final limit.
// The limit moves only when a block lowers the smallest reach, which few do.
__attribute__((target("avx2"))) int32_t nearCandidatesAvx2(const float* row, const float* error, const int32_t* nodes,
                                                           int32_t node, int32_t count, double spread, double margin,
                                                           int32_t* candidates) {
  namespace detail = centroid_linkage_detail;
  const float infinity = std::numeric_limits<float>::infinity();
  const __m256 infinite = _mm256_set1_ps(infinity);
  const __m256i below = _mm256_set1_epi32(node);
  __m256 best = infinite;
  float smallest = infinity;
  float limit = detail::scanLimit(smallest, spread, margin);
  __m256 bound = _mm256_set1_ps(limit);
  int32_t found = 0;
  int32_t t = 0;
  for (; t + 64 <= count; t += 64) {
    // A later node's slot, and a NaN or infinite reach, count as infinity, which lowers nothing:
    // the minimum is then that of the plain scan, whatever the order it is taken in.
    __m256 block[2] = {infinite, infinite};
#pragma GCC unroll 8
    for (int32_t v = 0; v < 8; ++v) {
      const __m256 upper = _mm256_add_ps(_mm256_loadu_ps(row + t + 8 * v), _mm256_loadu_ps(error + t + 8 * v));
      const __m256i earlier =
          _mm256_cmpgt_epi32(below, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(nodes + t + 8 * v)));
      const __m256 counts = _mm256_and_ps(_mm256_castsi256_ps(earlier), _mm256_cmp_ps(upper, infinite, _CMP_LT_OQ));
      block[v % 2] = _mm256_min_ps(block[v % 2], _mm256_blendv_ps(infinite, upper, counts));
    }
    const __m256 lowest = _mm256_min_ps(block[0], block[1]);
    if (_mm256_movemask_ps(_mm256_cmp_ps(lowest, best, _CMP_LT_OQ)) != 0) {
      best = _mm256_min_ps(lowest, best);
      __m128 m = _mm_min_ps(_mm256_castps256_ps128(best), _mm256_extractf128_ps(best, 1));
      m = _mm_min_ps(m, _mm_movehl_ps(m, m));
      m = _mm_min_ss(m, _mm_shuffle_ps(m, m, 1));
      smallest = _mm_cvtss_f32(m);
      limit = detail::scanLimit(smallest, spread, margin);
      bound = _mm256_set1_ps(limit);
    }
#pragma GCC unroll 8
    for (int32_t v = 0; v < 8; ++v) {
      const __m256 lower = _mm256_sub_ps(_mm256_loadu_ps(row + t + 8 * v), _mm256_loadu_ps(error + t + 8 * v));
      const __m256i earlier =
          _mm256_cmpgt_epi32(below, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(nodes + t + 8 * v)));
      // Not above the bound, as a NaN is not.
      auto near = static_cast<unsigned>(
          _mm256_movemask_ps(_mm256_and_ps(_mm256_castsi256_ps(earlier), _mm256_cmp_ps(lower, bound, _CMP_NGT_UQ))));
      for (; near != 0; near &= near - 1) candidates[found++] = t + 8 * v + __builtin_ctz(near);
    }
  }
  for (; t < count; ++t) {
    if (nodes[t] >= node) continue;
    const float upper = row[t] + error[t];
    if (upper < smallest) {
      smallest = upper;
      limit = detail::scanLimit(smallest, spread, margin);
    }
    if (!(row[t] - error[t] > limit)) candidates[found++] = t;
  }
  int32_t kept = 0;
  for (int32_t f = 0; f < found; ++f) {
    const int32_t c = candidates[f];
    if (!(row[c] - error[c] > limit)) candidates[kept++] = c;
  }
  return kept;
}

// nearCandidatesAvx2 for rows shown a tile at a time, on processors with 512-bit vectors: row
// i0 + r of the tile holds the distances of point i0 + r to the 32 points from slot j0 on, of
// which the first kept(r) = min(32, i0 + r - j0) are of earlier points. Each row lowers its
// smallest reach by them and moves its limit with it, then appends the slots within the limit so
// far to its slots, their row - error to its lowers; a row that would exceed `room` gets a found
// count of -1.
__attribute__((target("avx512f"))) void seenTile8x32(const float* tile, const float* error, int32_t i0, int32_t j0,
                                                    int32_t rows, const double* spreads, double margin,
                                                    float* smallest, float* limit, int32_t* found, int32_t* slots,
                                                    float* lowers, int32_t room) {
  namespace detail = centroid_linkage_detail;
  const __m512 infinite = _mm512_set1_ps(std::numeric_limits<float>::infinity());
  const __m512 e0 = _mm512_loadu_ps(error + j0);
  const __m512 e1 = _mm512_loadu_ps(error + j0 + 16);
  for (int32_t r = 0; r < rows; ++r) {
    const int32_t i = i0 + r;
    const int32_t kept = std::min(32, i - j0);
    if (kept <= 0 || found[i] < 0) continue;
    const uint32_t inside = kept == 32 ? ~0u : (1u << kept) - 1;
    const auto inside0 = static_cast<__mmask16>(inside), inside1 = static_cast<__mmask16>(inside >> 16);
    const __m512 v0 = _mm512_loadu_ps(tile + 32 * r), v1 = _mm512_loadu_ps(tile + 32 * r + 16);
    const __m512 upper0 = _mm512_add_ps(v0, e0), upper1 = _mm512_add_ps(v1, e1);
    const __m512 least = _mm512_set1_ps(smallest[i]);
    const __mmask16 lower0 = _mm512_mask_cmp_ps_mask(inside0, upper0, least, _CMP_LT_OQ);
    const __mmask16 lower1 = _mm512_mask_cmp_ps_mask(inside1, upper1, least, _CMP_LT_OQ);
    if ((lower0 | lower1) != 0) {
      alignas(64) float lanes[16];
      // The zero-masked form: the plain one starts from an undefined register, which GCC 12 warns of.
      _mm512_store_ps(lanes, _mm512_maskz_min_ps(0xffff, _mm512_mask_blend_ps(lower0, infinite, upper0),
                                                 _mm512_mask_blend_ps(lower1, infinite, upper1)));
      smallest[i] = *std::min_element(lanes, lanes + 16);
      limit[i] = detail::scanLimit(smallest[i], spreads[i], margin);
    }
    const __m512 bound = _mm512_set1_ps(limit[i]);
    // Not above the bound, as a NaN is not.
    const __mmask16 near0 = _mm512_mask_cmp_ps_mask(inside0, _mm512_sub_ps(v0, e0), bound, _CMP_NGT_UQ);
    const __mmask16 near1 = _mm512_mask_cmp_ps_mask(inside1, _mm512_sub_ps(v1, e1), bound, _CMP_NGT_UQ);
    uint32_t near = static_cast<uint32_t>(near0) | static_cast<uint32_t>(near1) << 16;
    int32_t count = found[i];
    for (; near != 0; near &= near - 1) {
      if (count == room) {
        count = -1;
        break;
      }
      const int32_t c = __builtin_ctz(near);
      slots[static_cast<size_t>(i) * room + count] = j0 + c;
      lowers[static_cast<size_t>(i) * room + count++] = tile[32 * r + c] - error[j0 + c];
    }
    found[i] = count;
  }
}

// For each mask of eight columns, the places of its set bits in order.
struct PackOrder {
  int32_t lanes[256][8] = {};
  constexpr PackOrder() {
    for (int32_t mask = 0; mask < 256; ++mask) {
      int32_t kept = 0;
      for (int32_t lane = 0; lane < 8; ++lane) {
        if (mask >> lane & 1) lanes[mask][kept++] = lane;
      }
    }
  }
};

__attribute__((target("avx2"))) void packRowAvx2(float* row, const uint16_t* masks, int32_t lines) {
  static constexpr PackOrder kOrder;
  int32_t written = 0;
  for (int32_t half = 0; half < 2 * lines; ++half) {
    const int32_t mask = masks[half / 2] >> (8 * (half % 2)) & 0xff;
    const __m256 values = _mm256_loadu_ps(row + static_cast<size_t>(half) * 8);
    const __m256i order = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kOrder.lanes[mask]));
    // The whole half line is stored: what lies past the kept values is this half's, already read.
    _mm256_storeu_ps(row + written, _mm256_permutevar8x32_ps(values, order));
    written += __builtin_popcount(static_cast<unsigned>(mask));
  }
}

#endif

// rowK[t] = wa * rowK[t] + wb * rowB[t] - shift for every column below `count`, live or not (a
// dead column's value is never read); returns the largest magnitude among the live ones.
double mixRows(float* rowK, const float* rowB, const int32_t* nodes, int32_t count, double wa, double wb,
               double shift) {
#if VANTREL_LINKAGE_X86
  if (hasAvx512()) return mixRowsAvx512(rowK, rowB, nodes, count, wa, wb, shift);
  if (hasAvx2()) return mixRowsAvx2(rowK, rowB, nodes, count, wa, wb, shift);
#endif
  double largest = 0;
  for (int32_t t = 0; t < count; ++t) {
    const double value = wa * rowK[t] + wb * rowB[t] - shift;
    if (nodes[t] != std::numeric_limits<int32_t>::max()) largest = std::max(largest, std::fabs(value));
    rowK[t] = static_cast<float>(value);
  }
  return largest;
}

// Moves the columns whose bits are set in `masks` (one mask of 16 per cache line) to the front
// of `row`, in order.
void packRow(float* row, const uint16_t* masks, int32_t lines) {
#if VANTREL_LINKAGE_X86
  if (hasAvx512()) return packRowAvx512(row, masks, lines);
  if (hasAvx2()) return packRowAvx2(row, masks, lines);
#endif
  int32_t written = 0;
  for (int32_t t = 0; t < lines * kLineFloats; ++t) {
    if (masks[t / kLineFloats] >> (t % kLineFloats) & 1) row[written++] = row[t];
  }
}

// Squared distances between active clusters are kept in single precision in a matrix with a row
// and a column per active cluster, both halves written, so that a merge reads the two merged
// clusters' rows and no column. A new cluster takes the row of the younger merged one and the
// next fresh column: its distances go into its own row at once, and into the other rows once a
// cache line of fresh columns is full, so that the column writes of sixteen merges share one
// line per row. Until then a pair with a new cluster is read from the new cluster's row. Live
// columns stay in node order; when the fresh columns run out the live ones are packed to the
// left. The stored distances only narrow the nearest-neighbour search: every node whose stored
// distance lies within the error bound of the best one is measured exactly, so the choice and
// the recorded distance are those of an exact scan. `error[column]` bounds how far its node's
// stored distances may stray: |stored(i, j) - exact(i, j)| <= error[i] + error[j] + slack.
void linkMatrix(const double* data, int32_t n, int32_t dim, double* out) {
  namespace detail = centroid_linkage_detail;
  constexpr int32_t kDead = std::numeric_limits<int32_t>::max();
  const int32_t nodeCount = 2 * n - 1;
  const auto width = static_cast<int32_t>(matrixWidth(static_cast<size_t>(n)));
  const auto stride = static_cast<size_t>(width);
  std::vector<int32_t> members(static_cast<size_t>(nodeCount), 1);
  // A centroid sits in the row of its node.
  const HugePageArray<double> centroids(static_cast<size_t>(n) * static_cast<size_t>(dim));
  std::vector<Merge> merges;
  merges.reserve(static_cast<size_t>(n - 1));
  std::vector<int32_t> neighbour(static_cast<size_t>(2 * n - 2));
  std::vector<double> bound(static_cast<size_t>(2 * n - 2));
  std::vector<int32_t> successor(static_cast<size_t>(2 * n));
  std::vector<int32_t> predecessor(static_cast<size_t>(2 * n));
  std::vector<int32_t> rowOf(static_cast<size_t>(nodeCount));
  std::vector<int32_t> columnOf(static_cast<size_t>(nodeCount));
  std::vector<int32_t> columnNode(stride, kDead);
  std::vector<double> error(stride);
  // The same bounds in single precision, rounded up, for the scans.
  std::vector<float> singleError(stride);
  // The live columns in order.
  std::vector<int32_t> live(static_cast<size_t>(n));
  std::vector<int32_t> candidates(stride);
  const HugePageArray<float> stored(static_cast<size_t>(n) * stride);
  int32_t start = 0;
  for (int32_t i = 0; i < nodeCount; ++i) {
    successor[i] = i + 1;
    predecessor[i + 1] = i;
  }

  using RowMatrix = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
  const Eigen::Map<const RowMatrix> points(data, n, dim);
  const Eigen::VectorXd norms = points.rowwise().squaredNorm();
  const double largestNorm = norms.maxCoeff();
  const double floatEps = std::numeric_limits<float>::epsilon();
  const double doubleEps = std::numeric_limits<double>::epsilon();
  // Every centroid lies within the points' hull, so no squared distance exceeds `reach`.
  const double reach = 4 * largestNorm;
  // Covers the exact measure's own rounding and the drift of centroids rounded level by level.
  const double slack = std::isfinite(reach) ? 8.0 * (dim + n + 8) * doubleEps * (reach + 1)
                                            : std::numeric_limits<double>::infinity();
  // Covers the single-precision sums and bounds of the scans.
  const double scanMargin = std::isfinite(reach) ? 4 * floatEps * (reach + 1) : std::numeric_limits<double>::infinity();
  auto setError = [&](int32_t column, double value) {
    error[column] = value;
    const auto single = static_cast<float>(value);
    singleError[column] = static_cast<double>(single) < value
                              ? std::nextafter(single, std::numeric_limits<float>::infinity())
                              : single;
  };
  for (int32_t i = 0; i < n; ++i) {
    rowOf[i] = i;
    columnOf[i] = i;
    columnNode[i] = i;
    live[i] = i;
    setError(i, std::isfinite(reach) ? 2.0 * (dim + 8) * floatEps * norms[i] : std::numeric_limits<double>::infinity());
  }
  // Columns from `next` on are fresh; those from `flushed` on belong to clusters whose distances
  // are in their own rows only.
  auto next = static_cast<int32_t>(roundUpToLine(static_cast<size_t>(n)));
  int32_t flushed = next;

  auto row = [&](int32_t node) {
    return node < n ? data + static_cast<size_t>(node) * dim : centroids.data() + static_cast<size_t>(rowOf[node]) * dim;
  };
  auto distancesOf = [&](int32_t node) { return stored.get() + static_cast<size_t>(rowOf[node]) * stride; };
  auto removeActive = [&](int32_t node) {
    if (node == start) {
      start = successor[node];
    } else {
      successor[predecessor[node]] = successor[node];
      predecessor[successor[node]] = predecessor[node];
    }
    successor[node] = 0;
  };
  auto inactive = [&](int32_t node) { return successor[node] == 0; };
  // The nearest of `found` candidate slots to `node` by exact measure, the lowest number winning
  // ties.
  auto chooseNearest = [&](int32_t node, const int32_t* slots, int32_t found) {
    const double* exact = row(node);
    int32_t best = -1;
    double m = 0;
    for (int32_t f = 0; f < found; ++f) {
      const int32_t j = columnNode[slots[f]];
      const double d = exactSquaredDistance(row(j), exact, dim);
      if (best < 0 || d < m || (d == m && j < best)) {
        m = d;
        best = j;
      }
    }
    neighbour[node] = best;
    bound[node] = m;
  };
  // Nearest live node below `node` among the first `columns` columns, the lowest number winning ties.
  auto nearestBelow = [&](int32_t node, int32_t columns) {
    const float* distances = distancesOf(node);
    const double spread = 2 * (error[columnOf[node]] + slack);
    int32_t found;
#if VANTREL_LINKAGE_X86
    if (hasAvx2()) {
      found = nearCandidatesAvx2(distances, singleError.data(), columnNode.data(), node, columns, spread, scanMargin,
                                 candidates.data());
    } else
#endif
    {
      const float reachable = detail::smallestReach(distances, singleError.data(), columnNode.data(), node, columns);
      found = detail::nearCandidates(distances, singleError.data(), columnNode.data(), node, columns,
                                     detail::scanLimit(reachable, spread, scanMargin), candidates.data());
    }
    chooseNearest(node, candidates.data(), found);
  };
  // Writes the distances of the clusters in columns `flushed` ... `next` into the older live
  // clusters' rows.
  auto flush = [&] {
    int32_t pending[kLineFloats];
    const float* pendingRows[kLineFloats];
    int32_t count = 0;
    for (int32_t c = flushed; c < next; ++c) {
      if (columnNode[c] == kDead) continue;
      pending[count] = c;
      pendingRows[count++] = distancesOf(columnNode[c]);
    }
    for (const int32_t t : live) {
      if (t >= flushed) break;
      float* target = distancesOf(columnNode[t]);
      for (int32_t p = 0; p < count; ++p) target[pending[p]] = pendingRows[p][t];
    }
    for (int32_t q = 1; q < count; ++q) {
      for (int32_t p = 0; p < q; ++p) distancesOf(columnNode[pending[p]])[pending[q]] = pendingRows[q][pending[p]];
    }
    flushed = next;
  };
  std::vector<uint16_t> liveMasks;
  auto packColumns = [&] {
    flush();
    const auto count = static_cast<int32_t>(live.size());
    liveMasks.assign(static_cast<size_t>(next / kLineFloats), 0);
    for (const int32_t t : live) liveMasks[t / kLineFloats] |= static_cast<uint16_t>(1u << (t % kLineFloats));
    for (const int32_t t : live) packRow(distancesOf(columnNode[t]), liveMasks.data(), next / kLineFloats);
    for (int32_t l = 0; l < count; ++l) {
      const int32_t t = live[l];
      const int32_t node = columnNode[t];
      columnNode[l] = node;
      columnOf[node] = l;
      error[l] = error[t];
      singleError[l] = singleError[t];
      live[l] = l;
    }
    std::fill(columnNode.begin() + count, columnNode.end(), kDead);
    next = static_cast<int32_t>(roundUpToLine(static_cast<size_t>(count)));
    flushed = next;
  };

  // The first search of each point takes its candidates from the tiles of the first matrix while
  // they are in the caches, instead of reading its row back from memory: the distances are shown
  // to it in column order, as its scan would read them. A point with more than kRoom candidates
  // along the way is searched afresh.
  constexpr int32_t kRoom = 32;
  bool seenFirst = false;
  std::vector<int32_t> firstSlots;
  std::vector<float> firstLowers;
  std::vector<int32_t> firstFound;
  std::vector<float> firstSmallest;
  std::vector<float> firstLimit;
  std::vector<double> firstSpread;
#if VANTREL_LINKAGE_X86
  if (hasAvx512()) {
    seenFirst = true;
    firstSlots.resize(static_cast<size_t>(n) * kRoom);
    firstLowers.resize(static_cast<size_t>(n) * kRoom);
    firstFound.assign(static_cast<size_t>(n), 0);
    firstSmallest.assign(static_cast<size_t>(n), std::numeric_limits<float>::infinity());
    firstLimit.resize(static_cast<size_t>(n));
    firstSpread.resize(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
      firstSpread[i] = 2 * (error[i] + slack);
      firstLimit[i] = detail::scanLimit(firstSmallest[i], firstSpread[i], scanMargin);
    }
  }
#endif
  auto seen = [&](const float* tile, int32_t i0, int32_t j0, int32_t rows) {
#if VANTREL_LINKAGE_X86
    seenTile8x32(tile, singleError.data(), i0, j0, rows, firstSpread.data(), scanMargin, firstSmallest.data(),
                 firstLimit.data(), firstFound.data(), firstSlots.data(), firstLowers.data(), kRoom);
#endif
  };
  auto unseen = [](const float*, int32_t, int32_t, int32_t) {};
#if VANTREL_LINKAGE_X86
  if (hasAvx512()) {
    fillDistances<8, 32>(data, norms, n, dim, stored.get(), stride, detail::distances8x32, gatherColumns8, seen);
  } else if (hasAvx2()) {
    fillDistances<4, 16>(data, norms, n, dim, stored.get(), stride, detail::distances4x16Fused, gatherColumns4,
                         unseen);
  } else
#endif
  {
    fillDistances<4, 16>(data, norms, n, dim, stored.get(), stride, detail::distances4x16, gatherColumns<4>,
                         unseen);
  }
  for (int32_t i = 1; i < n; ++i) {
    if (!seenFirst || firstFound[i] < 0) {
      nearestBelow(i, i);
      continue;
    }
    // Those beyond the final limit go, as the scan drops them.
    int32_t* slots = firstSlots.data() + static_cast<size_t>(i) * kRoom;
    const float* lowers = firstLowers.data() + static_cast<size_t>(i) * kRoom;
    int32_t kept = 0;
    for (int32_t f = 0; f < firstFound[i]; ++f) {
      if (!(lowers[f] > firstLimit[i])) slots[kept++] = slots[f];
    }
    chooseNearest(i, slots, kept);
  }
  NodeHeap heap(bound, n - 1, 2 * n - 2);

  for (int32_t k = n; k < nodeCount; ++k) {
    int32_t a = heap.top();
    while (inactive(neighbour[a])) {
      nearestBelow(a, columnOf[a]);
      heap.siftDownNode(a);
      a = heap.top();
    }
    const int32_t b = neighbour[a];
    removeActive(a);
    removeActive(b);
    merges.push_back({a, b, bound[a]});
    if (k == nodeCount - 1) break;
    if (next == width) packColumns();

    const double ma = members[a];
    const double mb = members[b];
    double* centroid = centroids.data() + static_cast<size_t>(rowOf[a]) * dim;
    centroid_linkage_detail::weightedMean(row(a), ma, row(b), mb, dim, centroid);
    members[k] = members[a] + members[b];

    const int32_t columnA = columnOf[a];
    const int32_t columnB = columnOf[b];
    live.erase(std::lower_bound(live.begin(), live.end(), columnA));
    live.erase(std::lower_bound(live.begin(), live.end(), columnB));
    columnNode[columnA] = kDead;
    columnNode[columnB] = kDead;
    // Squared distance to a weighted mean of two clusters, from their own distances, into a's
    // row, which k takes.
    const double wa = ma / (ma + mb);
    const double wb = mb / (ma + mb);
    const double shift = wa * wb * bound[a];
    float* rowK = distancesOf(a);
    const float* rowB = distancesOf(b);
    double largest = mixRows(rowK, rowB, columnNode.data(), flushed, wa, wb, shift);
    size_t l = static_cast<size_t>(std::lower_bound(live.begin(), live.end(), flushed) - live.begin());
    // A cluster not yet flushed and newer than a (or b) holds their pair in its own row.
    for (; l < live.size(); ++l) {
      const int32_t t = live[l];
      const int32_t x = columnNode[t];
      const float* rowX = distancesOf(x);
      const double fromA = x > a ? rowX[columnA] : rowK[t];
      const double fromB = x > b ? rowX[columnB] : rowB[t];
      const double value = wa * fromA + wb * fromB - shift;
      largest = std::max(largest, std::fabs(value));
      rowK[t] = static_cast<float>(value);
    }
    const int32_t columnK = next++;
    rowOf[k] = rowOf[a];
    columnOf[k] = columnK;
    columnNode[columnK] = k;
    live.push_back(columnK);
    setError(columnK, wa * error[columnA] + wb * error[columnB] + floatEps * largest + 2 * slack);

    nearestBelow(k, next);
    heap.remove(b > start ? b : start);
    heap.replace(a, k, bound[a]);
    if (next % kLineFloats == 0) flush();
  }

  writeMerges(merges, n, out);
}


// The same merges in O(n * dim) memory. Active clusters sit in a compact table (a new node
// takes the place of the larger merged node, the last entry fills the other's), each with a
// single-precision copy of its centroid, its coordinates in a small orthonormal basis and the
// length of the rest. Projection shortens distances, so a scan bounds every distance from below
// in the small space, measures in single precision only the clusters that may be nearest, and
// exactly only those whose error bound still reaches the best one: the choice and the recorded
// distance are those of an exact scan.
void linkVectors(const double* data, int32_t n, int32_t dim, double* out) {
  for (size_t i = 0; i < static_cast<size_t>(n) * static_cast<size_t>(dim); ++i) {
    if (!std::isfinite(data[i])) throw NanDistance();
  }
  const int32_t nodeCount = 2 * n - 1;
  const auto width = static_cast<size_t>(n);
  constexpr int32_t kBasis = 32;
  const int32_t basisSize = std::min<int32_t>({kBasis, dim, n});
  const int32_t padded = (dim + 15) / 16 * 16;
  const double floatEps = std::numeric_limits<float>::epsilon();
  const double errorScale = 2.0 * (dim + 8) * floatEps;

  std::vector<int32_t> members(static_cast<size_t>(nodeCount), 1);
  const HugePageArray<double> centroids(static_cast<size_t>(n - 1) * static_cast<size_t>(dim));
  std::vector<Merge> merges;
  merges.reserve(static_cast<size_t>(n - 1));
  std::vector<int32_t> neighbour(static_cast<size_t>(2 * n - 2));
  std::vector<double> bound(static_cast<size_t>(2 * n - 2));
  std::vector<int32_t> successor(static_cast<size_t>(2 * n));
  std::vector<int32_t> predecessor(static_cast<size_t>(2 * n));
  std::vector<int32_t> position(static_cast<size_t>(nodeCount), -1);
  std::vector<int32_t> nodeAt(width);
  const HugePageArray<float> single(width * static_cast<size_t>(padded));
  std::vector<double> squaredNorm(width);
  const HugePageArray<float> projected(width * kBasis);  // basis coordinates
  std::vector<float> rest(width, 0.0f);
  std::vector<float> lower(width);
  int32_t start = 0;
  int32_t activeCount = n;
  for (int32_t i = 0; i < nodeCount; ++i) {
    successor[i] = i + 1;
    predecessor[i + 1] = i;
  }

  auto row = [&](int32_t node) {
    return node < n ? data + static_cast<size_t>(node) * dim
                    : centroids.data() + static_cast<size_t>(node - n) * dim;
  };
  using VectorD = Eigen::Matrix<double, Eigen::Dynamic, 1>;
  using MatrixD = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic>;
  using RowsD = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
  const Eigen::Map<const RowsD> points(data, n, dim);

  // The basis: the leading directions of the points, by one power step from a fixed start.
  MatrixD basis;
  {
    MatrixD start(dim, basisSize);
    for (int32_t c = 0; c < basisSize; ++c) {
      for (int32_t d = 0; d < dim; ++d) start(d, c) = std::sin(1.0 + 0.7 * d + 1.3 * c * (d % 7 + 1));
    }
    const MatrixD spread = points.transpose() * (points * start);
    Eigen::HouseholderQR<MatrixD> qr(spread);
    basis = qr.householderQ() * MatrixD::Identity(dim, basisSize);
  }
  auto place = [&](int32_t node, int32_t at) {
    const double* exact = row(node);
    float* target = single.data() + static_cast<size_t>(at) * padded;
    double norm = 0;
    for (int32_t c = 0; c < dim; ++c) {
      target[c] = static_cast<float>(exact[c]);
      norm = std::fma(exact[c], exact[c], norm);
    }
    squaredNorm[at] = norm;
    const Eigen::Map<const VectorD> x(exact, dim);
    const VectorD coordinates = basis.transpose() * x;
    float* coordinateTarget = projected.data() + static_cast<size_t>(at) * kBasis;
    for (int32_t c = 0; c < basisSize; ++c) coordinateTarget[c] = static_cast<float>(coordinates[c]);
    rest[at] = static_cast<float>((x - basis * coordinates).norm());
    nodeAt[at] = node;
    position[node] = at;
  };
  double reach = 0;
  for (int32_t i = 0; i < n; ++i) {
    place(i, i);
    reach = std::max(reach, std::sqrt(squaredNorm[i]));
  }
  // Every centroid lies within the points' hull, inside the ball of radius `reach`. The margin
  // covers rounding coordinates and lengths to single precision and summing them there.
  const double margin = 16.0 * (basisSize + 2) * floatEps * reach;

  auto removeActive = [&](int32_t node) {
    if (node == start) {
      start = successor[node];
    } else {
      successor[predecessor[node]] = successor[node];
      predecessor[successor[node]] = predecessor[node];
    }
    successor[node] = 0;
  };
  auto inactive = [&](int32_t node) { return successor[node] == 0; };
  // Nearest active node below `node` among the first `scanned` positions, the lowest number
  // winning ties.
  auto nearestBelow = [&](int32_t node, int32_t scanned) {
    const int32_t at = position[node];
    const double* exact = row(node);
    const float* own = projected.data() + static_cast<size_t>(at) * kBasis;
    const float ownRest = rest[at];
    static_assert(kBasis == 32);
    centroid_linkage_detail::lowerBounds(own, ownRest, projected.data(), rest.data(), scanned, lower.data());
    int32_t seed = -1;
    float seedBound = std::numeric_limits<float>::infinity();
    for (int32_t s = 0; s < scanned; ++s) {
      if (lower[s] < seedBound && nodeAt[s] < node) {
        seedBound = lower[s];
        seed = s;
      }
    }
    if (seed < 0) {
      for (int32_t s = 0; s < scanned && seed < 0; ++s) {
        if (nodeAt[s] < node) seed = s;
      }
    }
    int32_t best = -1;
    double m = 0;
    if (seed >= 0) {
      best = nodeAt[seed];
      m = exactSquaredDistance(row(best), exact, dim);
      const float* query = single.data() + static_cast<size_t>(at) * padded;
      // lower[s] beyond (sqrt(m) + margin)^2 means the distance exceeds m.
      auto reachLimit = [&] {
        const double r = std::sqrt(m) + margin;
        return r * r;
      };
      double limit = reachLimit();
      for (int32_t s = 0; s < scanned; ++s) {
        if (static_cast<double>(lower[s]) > limit) continue;
        const int32_t j = nodeAt[s];
        if (j >= node || s == seed) continue;
        const float product = centroid_linkage_detail::dot(query, single.data() + static_cast<size_t>(s) * padded, padded);
        const double approx = squaredNorm[at] + squaredNorm[s] - 2.0 * static_cast<double>(product);
        if (approx - errorScale * (squaredNorm[at] + squaredNorm[s]) > m) continue;
        const double d = exactSquaredDistance(row(j), exact, dim);
        if (d < m || (d == m && j < best)) {
          m = d;
          best = j;
          limit = reachLimit();
        }
      }
    }
    neighbour[node] = best;
    bound[node] = m;
  };

  for (int32_t i = 1; i < n; ++i) nearestBelow(i, i);
  NodeHeap heap(bound, n - 1, 2 * n - 2);

  for (int32_t k = n; k < nodeCount; ++k) {
    int32_t a = heap.top();
    while (inactive(neighbour[a])) {
      nearestBelow(a, activeCount);
      heap.siftDownNode(a);
      a = heap.top();
    }
    const int32_t b = neighbour[a];
    removeActive(a);
    removeActive(b);
    merges.push_back({a, b, bound[a]});
    if (k == nodeCount - 1) break;

    const double ma = members[a];
    const double mb = members[b];
    double* centroid = centroids.data() + static_cast<size_t>(k - n) * dim;
    const double* ra = row(a);
    const double* rb = row(b);
    centroid_linkage_detail::weightedMean(ra, ma, rb, mb, dim, centroid);
    members[k] = members[a] + members[b];

    const int32_t atA = position[a];
    const int32_t atB = position[b];
    place(k, atA);
    position[a] = -1;
    position[b] = -1;
    const int32_t last = --activeCount;
    if (atB != last) {
      const int32_t moved = nodeAt[last];
      std::copy_n(single.begin() + static_cast<std::ptrdiff_t>(last) * padded, padded,
                  single.begin() + static_cast<std::ptrdiff_t>(atB) * padded);
      std::copy_n(projected.begin() + static_cast<std::ptrdiff_t>(last) * kBasis, kBasis,
                  projected.begin() + static_cast<std::ptrdiff_t>(atB) * kBasis);
      squaredNorm[atB] = squaredNorm[last];
      rest[atB] = rest[last];
      nodeAt[atB] = moved;
      position[moved] = atB;
    }

    nearestBelow(k, activeCount);
    heap.remove(b > start ? b : start);
    heap.replace(a, k, bound[a]);
  }
  writeMerges(merges, n, out);
}

}  // namespace

bool centroidLinkageUsesMatrix(size_t n, size_t matrixBudgetBytes) {
  return n <= matrixBudgetBytes / sizeof(float) / matrixWidth(std::max<size_t>(n, 1));
}

uint32_t centroidLinkageCluster(const double* data, size_t n, size_t dim, double* out, size_t outCount,
                                size_t matrixBudgetBytes, CentroidLinkageKernel* used) noexcept {
  if (data == nullptr || out == nullptr) return 1;
  if (n == 0) return 0;
  if (dim == 0) return 1;
  constexpr size_t kLimit = size_t{1} << 31;
  if (n >= kLimit || dim >= kLimit) return 2;
  if (outCount < 4 * (n - 1)) return 3;
  if (n == 1) return 0;
  try {
    const auto count = static_cast<int32_t>(n);
    const auto width = static_cast<int32_t>(dim);
    if (centroidLinkageUsesMatrix(n, matrixBudgetBytes)) {
      try {
        linkMatrix(data, count, width, out);
        if (used) *used = CentroidLinkageKernel::matrix;
        return 0;
      } catch (const std::bad_alloc&) {
        // The matrix did not fit after all; the vector kernel needs a fraction of it.
      }
    }
    linkVectors(data, count, width, out);
    if (used) *used = CentroidLinkageKernel::vectors;
    return 0;
  } catch (const std::bad_alloc&) {
    return 4;
  } catch (const std::exception&) {
    return 5;
  } catch (...) {
    return 255;
  }
}

}  // namespace vantrel
