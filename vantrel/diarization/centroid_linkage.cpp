#include "vantrel/diarization/centroid_linkage.h"

#include <Eigen/Core>

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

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
  double d = 0;
  for (int32_t c = 0; c < dim; ++c) {
    const double diff = p[c] - q[c];
    d = std::fma(diff, diff, d);
  }
  if (std::isnan(d)) throw NanDistance();
  return d;
}

// Squared distances between active clusters are kept in single precision, row by row
// (one row per slot; a new node takes the slot of the larger merged node), and only
// narrow the nearest-neighbour search: every node whose stored distance lies within the
// error bound of the best one is measured exactly, so the choice and the recorded
// distance are those of an exact scan. `error[node]` bounds how far the node's stored
// distances may stray: |stored(i, j) - exact(i, j)| <= error[i] + error[j] + slack.
void linkMatrix(const double* data, int32_t n, int32_t dim, double* out) {
  const int32_t nodeCount = 2 * n - 1;
  const auto width = static_cast<size_t>(n);
  std::vector<int32_t> members(static_cast<size_t>(nodeCount), 1);
  std::vector<double> centroids(static_cast<size_t>(n - 1) * static_cast<size_t>(dim));
  std::vector<Merge> merges;
  merges.reserve(static_cast<size_t>(n - 1));
  std::vector<int32_t> neighbour(static_cast<size_t>(2 * n - 2));
  std::vector<double> bound(static_cast<size_t>(2 * n - 2));
  std::vector<int32_t> successor(static_cast<size_t>(2 * n));
  std::vector<int32_t> predecessor(static_cast<size_t>(2 * n));
  std::vector<int32_t> slot(static_cast<size_t>(nodeCount));
  std::vector<double> error(static_cast<size_t>(nodeCount));
  const std::unique_ptr<float[]> stored(new float[width * width]);
  int32_t start = 0;
  for (int32_t i = 0; i < nodeCount; ++i) {
    successor[i] = i + 1;
    predecessor[i + 1] = i;
  }

  using RowMatrix = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
  using FloatRows = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
  const Eigen::Map<const RowMatrix> points(data, n, dim);
  const Eigen::VectorXd norms = points.rowwise().squaredNorm();
  const double largestNorm = norms.maxCoeff();
  const double floatEps = std::numeric_limits<float>::epsilon();
  const double doubleEps = std::numeric_limits<double>::epsilon();
  const double reach = 4 * largestNorm;
  // Covers the exact measure's own rounding and the drift of centroids rounded level by level.
  const double slack = std::isfinite(reach) ? 8.0 * (dim + n + 8) * doubleEps * (reach + 1)
                                            : std::numeric_limits<double>::infinity();
  for (int32_t i = 0; i < n; ++i) {
    slot[i] = i;
    error[i] = std::isfinite(reach) ? 2.0 * (dim + 8) * floatEps * norms[i]
                                    : std::numeric_limits<double>::infinity();
  }
  {
    const FloatRows single = points.cast<float>();
    constexpr int32_t kBlock = 256;
    FloatRows products(kBlock, n);
    for (int32_t r0 = 0; r0 < n; r0 += kBlock) {
      const int32_t rows = std::min(kBlock, n - r0);
      const int32_t r1 = r0 + rows;
      products.topLeftCorner(rows, r1).noalias() = single.middleRows(r0, rows) * single.topRows(r1).transpose();
      for (int32_t i = r0; i < r1; ++i) {
        float* target = stored.get() + static_cast<size_t>(i) * width;
        for (int32_t j = 0; j < r1; ++j) {
          target[j] = static_cast<float>(norms[i] + norms[j] - 2.0 * products(i - r0, j));
        }
      }
      for (int32_t j = 0; j < r0; ++j) {
        float* target = stored.get() + static_cast<size_t>(j) * width;
        for (int32_t i = r0; i < r1; ++i) target[i] = stored[static_cast<size_t>(i) * width + j];
      }
    }
  }

  auto row = [&](int32_t node) {
    return node < n ? data + static_cast<size_t>(node) * dim
                    : centroids.data() + static_cast<size_t>(node - n) * dim;
  };
  auto squaredDistance = [&](int32_t i, int32_t j) { return exactSquaredDistance(row(i), row(j), dim); };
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
  // Nearest active node below `node` in list order, the lowest number winning ties.
  auto nearestBelow = [&](int32_t node) {
    const float* distances = stored.get() + static_cast<size_t>(slot[node]) * width;
    double reachable = std::numeric_limits<double>::infinity();
    for (int32_t j = start; j < node; j = successor[j]) {
      const double upper = distances[slot[j]] + error[j];
      if (upper < reachable) reachable = upper;
    }
    const double limit = reachable + 2 * (error[node] + slack);
    int32_t best = -1;
    double m = 0;
    for (int32_t j = start; j < node; j = successor[j]) {
      if (distances[slot[j]] - error[j] > limit) continue;
      const double d = squaredDistance(j, node);
      if (best < 0 || d < m) {
        m = d;
        best = j;
      }
    }
    neighbour[node] = best;
    bound[node] = m;
  };

  for (int32_t i = 1; i < n; ++i) nearestBelow(i);
  NodeHeap heap(bound, n - 1, 2 * n - 2);

  for (int32_t k = n; k < nodeCount; ++k) {
    int32_t a = heap.top();
    while (inactive(neighbour[a])) {
      nearestBelow(a);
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
    for (int32_t d = 0; d < dim; ++d) centroid[d] = std::fma(ra[d], ma, rb[d] * mb) / (ma + mb);
    members[k] = members[a] + members[b];

    // Squared distance to a weighted mean of two clusters, from their own distances.
    const double wa = ma / (ma + mb);
    const double wb = mb / (ma + mb);
    const double shift = wa * wb * bound[a];
    slot[k] = slot[a];
    float* rowK = stored.get() + static_cast<size_t>(slot[k]) * width;
    const float* rowB = stored.get() + static_cast<size_t>(slot[b]) * width;
    double largest = 0;
    for (int32_t x = start; x < k; x = successor[x]) {
      const int32_t s = slot[x];
      const double value = wa * rowK[s] + wb * rowB[s] - shift;
      largest = std::max(largest, std::fabs(value));
      rowK[s] = static_cast<float>(value);
      stored[static_cast<size_t>(s) * width + static_cast<size_t>(slot[k])] = rowK[s];
    }
    error[k] = wa * error[a] + wb * error[b] + floatEps * largest + 2 * slack;

    nearestBelow(k);
    heap.remove(b > start ? b : start);
    heap.replace(a, k, bound[a]);
  }

  writeMerges(merges, n, out);
}


// The same merges in O(n * dim) memory. Active clusters sit in a compact table (a new node
// takes the place of the larger merged node, the last entry fills the other's), each with a
// single-precision copy of its centroid and its distances to a few pivot points. A
// nearest-neighbour scan bounds every distance from below by the triangle inequality over
// the pivots, measures the few clusters that may be nearest in single precision, and only
// those whose error bound still reaches the best one exactly, so the choice and the recorded
// distance are again those of an exact scan.
void linkVectors(const double* data, int32_t n, int32_t dim, double* out) {
  for (size_t i = 0; i < static_cast<size_t>(n) * static_cast<size_t>(dim); ++i) {
    if (!std::isfinite(data[i])) throw NanDistance();
  }
  const int32_t nodeCount = 2 * n - 1;
  const auto width = static_cast<size_t>(n);
  const int32_t pivots = std::min<int32_t>(16, n);
  const int32_t padded = (dim + 15) / 16 * 16;
  const double floatEps = std::numeric_limits<float>::epsilon();
  const double errorScale = 2.0 * (dim + 8) * floatEps;

  std::vector<int32_t> members(static_cast<size_t>(nodeCount), 1);
  std::vector<double> centroids(static_cast<size_t>(n - 1) * static_cast<size_t>(dim));
  std::vector<Merge> merges;
  merges.reserve(static_cast<size_t>(n - 1));
  std::vector<int32_t> neighbour(static_cast<size_t>(2 * n - 2));
  std::vector<double> bound(static_cast<size_t>(2 * n - 2));
  std::vector<int32_t> successor(static_cast<size_t>(2 * n));
  std::vector<int32_t> predecessor(static_cast<size_t>(2 * n));
  std::vector<int32_t> position(static_cast<size_t>(nodeCount), -1);
  std::vector<int32_t> nodeAt(width);
  std::vector<float> single(width * static_cast<size_t>(padded), 0.0f);
  std::vector<double> squaredNorm(width);
  std::vector<float> pivotDistance(static_cast<size_t>(pivots) * width);  // [pivot][position]
  std::vector<double> pivotRows(static_cast<size_t>(pivots) * static_cast<size_t>(dim));
  std::vector<float> lower(width);
  std::vector<std::pair<float, int32_t>> candidates;
  candidates.reserve(width);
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
  using VectorF = Eigen::Matrix<float, Eigen::Dynamic, 1>;
  using VectorD = Eigen::Matrix<double, Eigen::Dynamic, 1>;
  auto place = [&](int32_t node, int32_t at) {
    const double* exact = row(node);
    float* target = single.data() + static_cast<size_t>(at) * padded;
    double norm = 0;
    for (int32_t c = 0; c < dim; ++c) {
      target[c] = static_cast<float>(exact[c]);
      norm = std::fma(exact[c], exact[c], norm);
    }
    squaredNorm[at] = norm;
    nodeAt[at] = node;
    position[node] = at;
  };
  auto measurePivots = [&](int32_t at) {
    const Eigen::Map<const VectorD> exact(row(nodeAt[at]), dim);
    for (int32_t p = 0; p < pivots; ++p) {
      const Eigen::Map<const VectorD> pivot(pivotRows.data() + static_cast<size_t>(p) * dim, dim);
      pivotDistance[static_cast<size_t>(p) * width + at] = static_cast<float>((exact - pivot).norm());
    }
  };

  // Pivots by farthest-point sampling; every point's distance to each is kept.
  for (int32_t i = 0; i < n; ++i) place(i, i);
  double reach = 0;
  {
    std::vector<double> nearest(width, std::numeric_limits<double>::infinity());
    int32_t chosen = 0;
    for (int32_t p = 0; p < pivots; ++p) {
      std::copy(row(chosen), row(chosen) + dim, pivotRows.begin() + static_cast<std::ptrdiff_t>(p) * dim);
      const Eigen::Map<const VectorD> pivot(row(chosen), dim);
      int32_t farthest = 0;
      for (int32_t i = 0; i < n; ++i) {
        const double d = (Eigen::Map<const VectorD>(row(i), dim) - pivot).norm();
        pivotDistance[static_cast<size_t>(p) * width + i] = static_cast<float>(d);
        reach = std::max(reach, d);
        nearest[i] = std::min(nearest[i], d);
        if (nearest[i] > nearest[farthest]) farthest = i;
      }
      chosen = farthest;
    }
  }
  // Centroids stay within the points' hull, so no pivot distance exceeds `reach`; the margin
  // covers rounding the distances and their differences to single precision.
  const float margin = static_cast<float>(8 * floatEps * reach);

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
  // Nearest active node below `node`, the lowest number winning ties; `scanned` positions.
  auto nearestBelow = [&](int32_t node, int32_t scanned) {
    const int32_t at = position[node];
    const double* exact = row(node);
    std::fill(lower.begin(), lower.begin() + scanned, 0.0f);
    for (int32_t p = 0; p < pivots; ++p) {
      const float own = pivotDistance[static_cast<size_t>(p) * width + at];
      const float* distances = pivotDistance.data() + static_cast<size_t>(p) * width;
      for (int32_t s = 0; s < scanned; ++s) lower[s] = std::max(lower[s], std::fabs(own - distances[s]));
    }
    int32_t seed = -1;
    for (int32_t s = 0; s < scanned; ++s) {
      if (nodeAt[s] >= node) continue;
      if (seed < 0 || lower[s] < lower[seed]) seed = s;
    }
    int32_t best = -1;
    double m = 0;
    if (seed >= 0) {
      best = nodeAt[seed];
      m = exactSquaredDistance(row(best), exact, dim);
      candidates.clear();
      for (int32_t s = 0; s < scanned; ++s) {
        if (nodeAt[s] >= node || s == seed) continue;
        const float reachable = std::max(0.0f, lower[s] - margin);
        if (static_cast<double>(reachable) * reachable <= m) candidates.emplace_back(reachable, s);
      }
      std::sort(candidates.begin(), candidates.end());
      const Eigen::Map<const VectorF> query(single.data() + static_cast<size_t>(at) * padded, padded);
      for (const auto& [reachable, s] : candidates) {
        if (static_cast<double>(reachable) * reachable > m) break;
        const Eigen::Map<const VectorF> other(single.data() + static_cast<size_t>(s) * padded, padded);
        const double approx = squaredNorm[at] + squaredNorm[s] - 2.0 * static_cast<double>(query.dot(other));
        if (approx - errorScale * (squaredNorm[at] + squaredNorm[s]) > m) continue;
        const int32_t j = nodeAt[s];
        const double d = exactSquaredDistance(row(j), exact, dim);
        if (d < m || (d == m && j < best)) {
          m = d;
          best = j;
        }
      }
    }
    neighbour[node] = best;
    bound[node] = m;
  };

  for (int32_t i = 0; i < n; ++i) measurePivots(i);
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
    for (int32_t d = 0; d < dim; ++d) centroid[d] = std::fma(ra[d], ma, rb[d] * mb) / (ma + mb);
    members[k] = members[a] + members[b];

    const int32_t atA = position[a];
    const int32_t atB = position[b];
    place(k, atA);
    measurePivots(atA);
    position[a] = -1;
    position[b] = -1;
    const int32_t last = --activeCount;
    if (atB != last) {
      const int32_t moved = nodeAt[last];
      std::copy_n(single.begin() + static_cast<std::ptrdiff_t>(last) * padded, padded,
                  single.begin() + static_cast<std::ptrdiff_t>(atB) * padded);
      squaredNorm[atB] = squaredNorm[last];
      for (int32_t p = 0; p < pivots; ++p) {
        pivotDistance[static_cast<size_t>(p) * width + atB] = pivotDistance[static_cast<size_t>(p) * width + last];
      }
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
