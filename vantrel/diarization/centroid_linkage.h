#pragma once

#include <cstddef>
#include <cstdint>

namespace vantrel {

enum class CentroidLinkageKernel { matrix, vectors };

// Distances of the matrix kernel at most (320 MB: 8,192 embeddings).
inline constexpr size_t kCentroidLinkageMatrixBudget = size_t{320} << 20;

// Centroid-linkage agglomerative clustering of `n` row-major points of `dim` values.
// On success writes n - 1 rows of [smaller node, larger node, distance, size] to `out`,
// merge j creating node n + j. Returns 0 on success or nothing to do, 1 for null
// pointers or dim 0, 2 for sizes of 2^31 or more, 3 for a short output buffer, 4 when
// memory ran out, 5 for a NaN distance or another standard error, 255 otherwise.
// Memory: a matrix of floats with n rows and about 1.25 n columns while it fits
// `matrixBudgetBytes` and can be allocated; otherwise a kernel of O(n * dim) memory that gives the same merges.
// `used` (optional) receives the kernel that ran.
uint32_t centroidLinkageCluster(const double* data, size_t n, size_t dim, double* out, size_t outCount,
                                size_t matrixBudgetBytes = kCentroidLinkageMatrixBudget,
                                CentroidLinkageKernel* used = nullptr) noexcept;

// Whether `n` points fit the matrix kernel within the budget.
bool centroidLinkageUsesMatrix(size_t n, size_t matrixBudgetBytes = kCentroidLinkageMatrixBudget);

}  // namespace vantrel
