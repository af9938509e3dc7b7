#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace vantrel {

// Where two consecutive pieces of recognised output overlap.
struct SequenceMatch {
  std::int64_t leftStartIndex = 0;
  std::int64_t rightStartIndex = 0;
  std::int64_t length = 0;
  bool operator==(const SequenceMatch&) const = default;
};

// The longest L >= 2 (at most `maxOverlap`) for which the end of `left` equals the start of `right`.
std::optional<SequenceMatch> findSuffixPrefixOverlap(const std::vector<std::int64_t>& left,
                                                     const std::vector<std::int64_t>& right, std::int64_t maxOverlap);

// The longest run (>= 2) lying in the last `maxOverlap` elements of `left` that recurs in
// `right` starting before `rightStartLimit`; then the earliest left start, then the earliest
// right start.
std::optional<SequenceMatch> findDuplicateSequence(const std::vector<std::int64_t>& left,
                                                   const std::vector<std::int64_t>& right, std::int64_t maxOverlap,
                                                   std::int64_t rightStartLimit);

// A longest common subsequence of two sequences of `leftCount` and `rightCount` elements
// under `matches(i, j)`, as matches of length 1 in ascending order. On equal cells the walk
// back steps along the second sequence.
std::vector<SequenceMatch> longestCommonSubsequenceMatches(
    std::size_t leftCount, std::size_t rightCount, const std::function<bool(std::size_t, std::size_t)>& matches);

template <typename L, typename R, typename Predicate>
std::vector<SequenceMatch> longestCommonSubsequenceMatches(const std::vector<L>& left, const std::vector<R>& right,
                                                           Predicate predicate) {
  return longestCommonSubsequenceMatches(left.size(), right.size(),
                                         [&](std::size_t i, std::size_t j) { return predicate(left[i], right[j]); });
}

}  // namespace vantrel
