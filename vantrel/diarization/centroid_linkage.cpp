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

// Squared distances of four rows `a` (`stride` apart) to the 16 rows packed column by column
// in `panel` (coordinate c of row r at panel[16 * c + r]), from their squared lengths and dot
// products: each coordinate of the four rows meets the panel's 16 at once, the products
// accumulating in registers. `out` gets 4 rows of 16.
VANTREL_LINKAGE_CLONES
void distances4x16(const float* a, size_t stride, const float* panel, int32_t count, const float* rowNorms,
                   const float* panelNorms, float* out) {
  Lanes x00 = {}, x01 = {}, x10 = {}, x11 = {}, x20 = {}, x21 = {}, x30 = {}, x31 = {};
  const float* a1 = a + stride;
  const float* a2 = a1 + stride;
  const float* a3 = a2 + stride;
  for (int32_t c = 0; c < count; ++c) {
    const Lanes p0 = load(panel + 16 * static_cast<size_t>(c));
    const Lanes p1 = load(panel + 16 * static_cast<size_t>(c) + 8);
    const float v0 = a[c], v1 = a1[c], v2 = a2[c], v3 = a3[c];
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

// Squared distances between active clusters are kept in single precision, each pair once: in
// the row of the younger node (the larger number), at the older one's column. Rows and columns
// are slots; a new node takes the slot of the younger merged node, whose row it overwrites, and
// the older one's slot dies. The stored distances only narrow the nearest-neighbour search:
// every node whose stored distance lies within the error bound of the best one is measured
// exactly, so the choice and the recorded distance are those of an exact scan. `error[slot]`
// bounds how far its node's stored distances may stray: |stored(i, j) - exact(i, j)| <=
// error[i] + error[j] + slack.
void linkMatrix(const double* data, int32_t n, int32_t dim, double* out) {
  namespace detail = centroid_linkage_detail;
  constexpr int32_t kDead = std::numeric_limits<int32_t>::max();
  const int32_t nodeCount = 2 * n - 1;
  const auto width = static_cast<size_t>(n);
  std::vector<int32_t> members(static_cast<size_t>(nodeCount), 1);
  // A centroid sits in the slot of its node.
  const HugePageArray<double> centroids(width * static_cast<size_t>(dim));
  std::vector<Merge> merges;
  merges.reserve(static_cast<size_t>(n - 1));
  std::vector<int32_t> neighbour(static_cast<size_t>(2 * n - 2));
  std::vector<double> bound(static_cast<size_t>(2 * n - 2));
  std::vector<int32_t> successor(static_cast<size_t>(2 * n));
  std::vector<int32_t> predecessor(static_cast<size_t>(2 * n));
  std::vector<int32_t> slot(static_cast<size_t>(nodeCount));
  std::vector<int32_t> slotNode(width);
  std::vector<double> error(width);
  // The same bounds in single precision, rounded up, for the scans.
  std::vector<float> singleError(width);
  // The live slots in order.
  std::vector<int32_t> live(width);
  std::vector<int32_t> candidates(width);
  const HugePageArray<float> stored(width * width);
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
  auto setError = [&](int32_t at, double value) {
    error[at] = value;
    const auto single = static_cast<float>(value);
    singleError[at] = static_cast<double>(single) < value ? std::nextafter(single, std::numeric_limits<float>::infinity())
                                                          : single;
  };
  for (int32_t i = 0; i < n; ++i) {
    slot[i] = i;
    slotNode[i] = i;
    live[i] = i;
    setError(i, std::isfinite(reach) ? 2.0 * (dim + 8) * floatEps * norms[i] : std::numeric_limits<double>::infinity());
  }
  {
    // The lower triangle from single-precision products, blocks of rows against panels of 16
    // rows packed column by column, so that both stay in the caches while they meet.
    constexpr int32_t kPanel = 16;
    constexpr int32_t kBlock = 128;
    const int32_t rows = (n + 3) / 4 * 4;
    const int32_t panels = (n + kPanel - 1) / kPanel;
    const auto depth = static_cast<size_t>(dim);
    std::vector<float> single(static_cast<size_t>(rows) * depth, 0.0f);
    std::vector<float> packed(static_cast<size_t>(panels) * kPanel * depth, 0.0f);
    std::vector<float> singleNorms(static_cast<size_t>(panels) * kPanel, 0.0f);
    for (int32_t i = 0; i < n; ++i) {
      singleNorms[i] = static_cast<float>(norms[i]);
      for (int32_t c = 0; c < dim; ++c) {
        const auto value = static_cast<float>(data[static_cast<size_t>(i) * depth + c]);
        single[static_cast<size_t>(i) * depth + c] = value;
        packed[(static_cast<size_t>(i / kPanel) * depth + c) * kPanel + i % kPanel] = value;
      }
    }
    float distances[4 * kPanel];
    for (int32_t b0 = 0; b0 < rows; b0 += kBlock) {
      const int32_t b1 = std::min(rows, b0 + kBlock);
      for (int32_t p = 0; p * kPanel < b1; ++p) {
        const int32_t j0 = p * kPanel;
        const float* panel = packed.data() + static_cast<size_t>(p) * kPanel * depth;
        for (int32_t i0 = std::max(b0, j0); i0 < b1; i0 += 4) {
          detail::distances4x16(single.data() + static_cast<size_t>(i0) * depth, depth, panel, dim,
                                singleNorms.data() + i0, singleNorms.data() + j0, distances);
          // A row's columns from its own on are never read: only the part inside the row is kept.
          for (int32_t r = 0; r < 4 && i0 + r < n; ++r) {
            const int32_t kept = std::min(kPanel, n - j0);
            std::memcpy(stored.get() + static_cast<size_t>(i0 + r) * width + j0, distances + r * kPanel,
                        static_cast<size_t>(kept) * sizeof(float));
          }
        }
      }
    }
  }

  auto row = [&](int32_t node) {
    return node < n ? data + static_cast<size_t>(node) * dim : centroids.data() + static_cast<size_t>(slot[node]) * dim;
  };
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
  // Nearest live node below `node` among the first `slots` slots, the lowest number winning ties.
  auto nearestBelow = [&](int32_t node, int32_t slots) {
    const int32_t own = slot[node];
    const float* distances = stored.get() + static_cast<size_t>(own) * width;
    const float reachable =
        detail::smallestReach(distances, singleError.data(), slotNode.data(), node, slots);
    const double limit = static_cast<double>(reachable) + 2 * (error[own] + slack) + scanMargin;
    const auto singleLimit = static_cast<float>(limit);
    const float roundedLimit = static_cast<double>(singleLimit) < limit
                                   ? std::nextafter(singleLimit, std::numeric_limits<float>::infinity())
                                   : singleLimit;
    const int32_t found = detail::nearCandidates(distances, singleError.data(), slotNode.data(), node, slots,
                                                 roundedLimit, candidates.data());
    const double* exact = row(node);
    int32_t best = -1;
    double m = 0;
    for (int32_t f = 0; f < found; ++f) {
      const int32_t j = slotNode[candidates[f]];
      const double d = exactSquaredDistance(row(j), exact, dim);
      if (best < 0 || d < m || (d == m && j < best)) {
        m = d;
        best = j;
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
      nearestBelow(a, n);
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
    const int32_t slotA = slot[a];
    const int32_t slotB = slot[b];
    // The slot of b dies; k takes a's.
    slotNode[slotB] = kDead;
    live.erase(std::lower_bound(live.begin(), live.end(), slotB));
    double* centroid = centroids.data() + static_cast<size_t>(slotA) * dim;
    const double* ra = row(a);
    const double* rb = row(b);
    centroid_linkage_detail::weightedMean(ra, ma, rb, mb, dim, centroid);
    members[k] = members[a] + members[b];

    // Squared distance to a weighted mean of two clusters, from their own distances: the new
    // row is younger than every live node.
    const double wa = ma / (ma + mb);
    const double wb = mb / (ma + mb);
    const double shift = wa * wb * bound[a];
    // A pair with a node younger than a (or b) is in that node's row, at a's (or b's) column;
    // the live slots in order make those reads one stride apart.
    float* rowK = stored.get() + static_cast<size_t>(slotA) * width;
    const float* rowB = stored.get() + static_cast<size_t>(slotB) * width;
    double largest = 0;
    for (size_t l = 0; l < live.size(); ++l) {
      const int32_t t = live[l];
      if (l + 8 < live.size()) {
        const float* ahead = stored.get() + static_cast<size_t>(live[l + 8]) * width;
        __builtin_prefetch(ahead + slotA);
        __builtin_prefetch(ahead + slotB);
      }
      if (t == slotA) continue;
      const int32_t x = slotNode[t];
      const float* rowX = stored.get() + static_cast<size_t>(t) * width;
      const double fromA = x > a ? rowX[slotA] : rowK[t];
      const double fromB = x > b ? rowX[slotB] : rowB[t];
      const double value = wa * fromA + wb * fromB - shift;
      largest = std::max(largest, std::fabs(value));
      rowK[t] = static_cast<float>(value);
    }
    slotNode[slotA] = k;
    slot[k] = slotA;
    setError(slotA, wa * error[slotA] + wb * error[slotB] + floatEps * largest + 2 * slack);

    nearestBelow(k, n);
    heap.remove(b > start ? b : start);
    heap.replace(a, k, bound[a]);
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
  return n <= matrixBudgetBytes / sizeof(float) / std::max<size_t>(n, 1);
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
