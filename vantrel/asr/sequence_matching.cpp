/*
 * Finds runs that two integer sequences share, and aligns two sequences through a predicate. The
 * two run searches go from the longest permitted length down to 2, so their first hit is a longest
 * one. The alignment fills a table of subsequence lengths and walks it back from the far corner.
 * Indices in the results count from the start of the full inputs, and no state is shared.
 */
#include "vantrel/asr/sequence_matching.h"

#include <algorithm>

namespace vantrel {

// With left {5,7,8,9}, right {8,9,4} and a limit of 12, length 3 compares {7,8,9} with {8,9,4} and
// fails, then length 2 matches and gives {2, 0, 2}.
std::optional<SequenceMatch> findSuffixPrefixOverlap(const std::vector<std::int64_t>& left,
                                                     const std::vector<std::int64_t>& right, std::int64_t maxOverlap) {
  const auto leftCount = static_cast<std::int64_t>(left.size());
  const auto rightCount = static_cast<std::int64_t>(right.size());
  const std::int64_t a = std::min(leftCount, maxOverlap);
  const std::int64_t b = std::min(rightCount, maxOverlap);
  if (a < 2 || b < 2) return std::nullopt;
  for (std::int64_t length = std::min(a, b); length >= 2; --length) {
    if (std::equal(left.end() - length, left.end(), right.begin())) {
      return SequenceMatch{leftCount - length, 0, length};
    }
  }
  return std::nullopt;
}

std::optional<SequenceMatch> findDuplicateSequence(const std::vector<std::int64_t>& left,
                                                   const std::vector<std::int64_t>& right, std::int64_t maxOverlap,
                                                   std::int64_t rightStartLimit) {
  const auto leftCount = static_cast<std::int64_t>(left.size());
  const auto rightCount = static_cast<std::int64_t>(right.size());
  if (leftCount < 2 || rightCount < 2 || maxOverlap < 2 || rightStartLimit < 0) return std::nullopt;
  const std::int64_t searchStart = std::max<std::int64_t>(0, leftCount - maxOverlap);
  for (std::int64_t length = std::min(rightCount, maxOverlap); length >= 2; --length) {
    for (std::int64_t j = searchStart; j <= leftCount - length; ++j) {
      // The first term keeps the run inside `right`; the second bounds where it may start, so a
      // limit of 0 finds nothing.
      const std::int64_t rightEnd = std::min(rightCount - length + 1, rightStartLimit);
      for (std::int64_t k = 0; k < rightEnd; ++k) {
        if (std::equal(left.begin() + j, left.begin() + j + length, right.begin() + k)) {
          return SequenceMatch{j, k, length};
        }
      }
    }
  }
  return std::nullopt;
}

std::vector<SequenceMatch> longestCommonSubsequenceMatches(
    std::size_t n, std::size_t m, const std::function<bool(std::size_t, std::size_t)>& matches) {
  std::vector<SequenceMatch> found;
  if (n == 0 || m == 0) return found;
  const std::size_t width = m + 1;
  // Row 0 and column 0 stand for empty prefixes and stay 0, so i and j run one above the element
  // indices.
  std::vector<std::int32_t> table((n + 1) * width, 0);
  auto at = [&](std::size_t i, std::size_t j) -> std::int32_t& { return table[i * width + j]; };
  for (std::size_t i = 1; i <= n; ++i) {
    for (std::size_t j = 1; j <= m; ++j) {
      at(i, j) = matches(i - 1, j - 1) ? at(i - 1, j - 1) + 1 : std::max(at(i - 1, j), at(i, j - 1));
    }
  }
  std::size_t i = n;
  std::size_t j = m;
  // The predicate is asked again here and must answer as it did during the fill. For {1,2} against
  // {2,1}, cells (1,2) and (2,1) tie at 1, j steps down, and the single match is {1, 0, 1}.
  while (i > 0 && j > 0) {
    if (matches(i - 1, j - 1)) {
      found.push_back({static_cast<std::int64_t>(i - 1), static_cast<std::int64_t>(j - 1), 1});
      if (i < 2 || j < 2) break;
      --i;
      --j;
    } else if (at(i - 1, j) > at(i, j - 1)) {
      --i;
    } else {
      --j;
    }
  }
  std::reverse(found.begin(), found.end());
  return found;
}

}  // namespace vantrel
