/*
 * Turns vocabulary terms into token sequences, aligns them against a log-probability matrix and
 * reports the spans that reach each term's threshold. termLoop does this for matrices handed in by
 * a caller and for those computed from audio, leaving the alignment to CtcDPAlgorithm.
 * scoreTokenSequence instead rates one sequence inside a given frame range. The static row helpers
 * normalise scores and blend two rows, and use no object state.
 */
#include "vantrel/asr/context-biasing/ctc_keyword_spotter.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "platform/text/graphemes.h"

namespace vantrel {

namespace {

constexpr float kMinusInfinity = -std::numeric_limits<float>::infinity();

}  // namespace

CtcKeywordSpotter::SpotKeywordsResult CtcKeywordSpotter::spotKeywordsInLogProbs(
    LogProbs logProbs, double frameDuration, const CustomVocabularyContext& vocabulary,
    std::optional<float> minScore) const {
  if (logProbs.empty()) return {};
  SpotKeywordsResult result = termLoop(logProbs, frameDuration, vocabulary, minScore);
  // The matrix may be moved only now, after termLoop has finished reading it.
  result.logProbs = std::move(logProbs);
  return result;
}

CtcKeywordSpotter::SpotKeywordsResult CtcKeywordSpotter::termLoop(const LogProbs& logProbs, double frameDuration,
                                                                  const CustomVocabularyContext& vocabulary,
                                                                  std::optional<float> minScore) const {
  SpotKeywordsResult result;
  result.frameDuration = frameDuration;
  result.totalFrames = static_cast<std::int64_t>(logProbs.size());
  // The terms to spot and their thresholds; then one pass over the frames aligns them all.
  std::vector<const CustomVocabularyTerm*> spotted;
  // spotted, sequences and thresholds grow together, one entry per accepted term, so index i means
  // the same term in all three and in columns.
  std::vector<std::vector<std::int64_t>> sequences;
  std::vector<float> thresholds;
  for (const auto& term : vocabulary.terms) {
    const auto characters = static_cast<std::int64_t>(platform::text::Graphemes::count(term.text));
    if (characters < vocabulary.minTermLength) {
      if (debugMode) {
        logger.debug("  Skipping '" + term.text + "': too short (" + std::to_string(characters) + " < " +
                     std::to_string(vocabulary.minTermLength) + " chars)");
      }
      continue;
    }
    // The CTC ids win whenever they are set; a list that is set but empty drops the term rather
    // than falling back to tokenIds.
    const auto& ids = term.ctcTokenIds ? term.ctcTokenIds : term.tokenIds;
    if (!ids || ids->empty()) continue;
    const auto n = static_cast<float>(ids->size());
    spotted.push_back(&term);
    sequences.push_back(*ids);
    // Longer terms get a looser limit: with a minimum of -10, three tokens keep -10 and five
    // tokens get -10 - 2 = -12.
    thresholds.push_back(minScore ? *minScore - std::max(0.0f, n - 3.0f) : -15.0f);
  }
  const auto columns = CtcDPAlgorithm::alignLastColumns(logProbs, sequences, blankId);
  for (std::size_t i = 0; i < spotted.size(); ++i) {
    // Detections come out grouped by term in vocabulary order, not sorted by time. Overlaps are
    // merged within one term, not between different terms.
    for (const auto& occurrence : CtcDPAlgorithm::occurrencesIn(columns[i], sequences[i], true, thresholds[i])) {
      result.detections.push_back({*spotted[i], occurrence.score, result.totalFrames, occurrence.startFrame,
                                   occurrence.endFrame, static_cast<double>(occurrence.startFrame) * frameDuration,
                                   static_cast<double>(occurrence.endFrame) * frameDuration});
    }
  }
  return result;
}

float CtcKeywordSpotter::scoreTokenSequence(const LogProbs& logProbs, const std::vector<std::int64_t>& tokenIds,
                                            std::int64_t startFrame, std::int64_t endFrame) const {
  const std::int64_t start = std::max<std::int64_t>(startFrame, 0);
  const std::int64_t end = std::min<std::int64_t>(endFrame, static_cast<std::int64_t>(logProbs.size()));
  if (tokenIds.empty() || start >= end) return kMinusInfinity;
  const std::int64_t length = end - start;
  const auto n = static_cast<std::int64_t>(tokenIds.size());
  if (length < n) return kMinusInfinity;
  const LogProbs window(logProbs.begin() + start, logProbs.begin() + end);
  const auto column = CtcDPAlgorithm::alignLastColumn(window, tokenIds, blankId);
  // Rows count frames of the window, so rows 0 to n - 1 are too short for n tokens and are passed
  // over. The best remaining row may end before the window does, and its path may start after the
  // window's first frame.
  const auto first = column.score.begin() + n;
  const float best = *std::max_element(first, column.score.end());
  const std::int64_t scored = CtcDPAlgorithm::countScoredTokens(tokenIds);
  return scored >= 1 ? best / static_cast<float>(scored) : best;
}

void CtcKeywordSpotter::logSoftmaxRow(std::vector<float>& row, std::int64_t blankId, float temperature,
                                      float blankBias) {
  if (row.empty()) return;
  if (temperature != 1.0f) {
    for (auto& x : row) x /= temperature;
  }
  // Subtracting the maximum first makes the largest term exp(0) = 1, so large inputs do not
  // overflow: {1000, 1000} gives sum 2, shift 1000.693 and two values near -0.693.
  const float m = *std::max_element(row.begin(), row.end());
  float sum = 0;
  for (float x : row) sum += std::exp(x - m);
  const float shift = m + std::log(sum);
  for (auto& x : row) x -= shift;
  // The bias comes after normalisation, so a biased row no longer sums to 1 as probabilities. A
  // blank id outside the row is ignored.
  if (blankBias != 0.0f && blankId >= 0 && blankId < static_cast<std::int64_t>(row.size())) {
    row[static_cast<std::size_t>(blankId)] -= blankBias;
  }
}

CtcKeywordSpotter::LogProbs CtcKeywordSpotter::applyLogSoftmax(const LogProbs& raw, std::int64_t blankId,
                                                               float temperature, float blankBias) {
  LogProbs rows = raw;
  for (auto& row : rows) logSoftmaxRow(row, blankId, temperature, blankBias);
  return rows;
}

void CtcKeywordSpotter::averageInProbabilitySpace(std::vector<float>& into, const std::vector<float>& other) {
  constexpr float kLn2 = 0.6931472f;
  const std::size_t n = std::min(into.size(), other.size());
  for (std::size_t i = 0; i < n; ++i) {
    const float a = into[i];
    const float b = other[i];
    const float m = std::max(a, b);
    // Factoring out the larger value keeps exp in range; probabilities 0.2 and 0.4 give ln 0.3.
    // When both are minus infinity, a - m would be NaN, hence the separate case.
    into[i] = m == kMinusInfinity ? kMinusInfinity : m + std::log(std::exp(a - m) + std::exp(b - m)) - kLn2;
  }
}

}  // namespace vantrel
