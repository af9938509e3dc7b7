#pragma once

#include <cstdint>
#include <vector>

namespace vantrel {

// Viterbi alignment of one keyword (CTC token ids, -1 a free wildcard) against per-frame CTC
// log-probabilities, free to begin and end at any frame.
struct CtcDPAlgorithm {
  CtcDPAlgorithm() = delete;

  using LogProbs = std::vector<std::vector<float>>;

  // A cell that no path reaches; a candidate at or below half of it counts as one.
  static constexpr float kImpossible = -3.4028235e38f;
  static constexpr float kImpossibleLimit = -1.7014117e38f;

  struct ExpandedSymbol {
    enum class Kind { token, blank, wildcard };
    Kind kind = Kind::blank;
    int64_t id = 0;  // token only
    bool operator==(const ExpandedSymbol&) const = default;
  };

  // (T + 1) x (n + 1): row k after k frames, column l after l tokens.
  struct Tables {
    std::vector<std::vector<float>> score;
    std::vector<std::vector<int64_t>> start;  // first frame of the path's first token
    std::vector<std::vector<int64_t>> end;    // one past the frame of the path's last token
  };

  struct Occurrence {
    float score = 0;
    int64_t startFrame = 0;
    int64_t endFrame = 0;
    bool operator==(const Occurrence&) const = default;
  };

  static std::vector<ExpandedSymbol> expand(const std::vector<int64_t>& tokenIds);
  static int64_t countScoredTokens(const std::vector<int64_t>& tokenIds);
  static Tables align(const LogProbs& logProbs, const std::vector<int64_t>& tokenIds, int64_t blankId);
  // Column n of `align`'s tables alone, in memory of two frames of states.
  struct LastColumn {
    std::vector<float> score;
    std::vector<int64_t> start;
    std::vector<int64_t> end;
  };
  static LastColumn alignLastColumn(const LogProbs& logProbs, const std::vector<int64_t>& tokenIds, int64_t blankId);
  // The same for several sequences in one pass over the frames.
  static std::vector<LastColumn> alignLastColumns(const LogProbs& logProbs,
                                                  const std::vector<std::vector<int64_t>>& sequences, int64_t blankId);
  // `findOccurrences` on a column already aligned.
  static std::vector<Occurrence> occurrencesIn(const LastColumn& column, const std::vector<int64_t>& tokenIds,
                                               bool mergeOverlapping, float threshold);
  static std::vector<Occurrence> findOccurrences(const LogProbs& logProbs, const std::vector<int64_t>& tokenIds,
                                                 bool mergeOverlapping, int64_t blankId, float threshold);
};

}  // namespace vantrel
