#include "vantrel/asr/context-biasing/ctc_dp_algorithm.h"

#include <algorithm>

namespace vantrel {
namespace {

using Kind = CtcDPAlgorithm::ExpandedSymbol::Kind;

}  // namespace

std::vector<CtcDPAlgorithm::ExpandedSymbol> CtcDPAlgorithm::expand(const std::vector<int64_t>& tokenIds) {
  std::vector<ExpandedSymbol> symbols;
  symbols.reserve(2 * tokenIds.size() + 1);
  for (int64_t id : tokenIds) {
    symbols.push_back({Kind::blank, 0});
    symbols.push_back(id == -1 ? ExpandedSymbol{Kind::wildcard, 0} : ExpandedSymbol{Kind::token, id});
  }
  symbols.push_back({Kind::blank, 0});
  return symbols;
}

int64_t CtcDPAlgorithm::countScoredTokens(const std::vector<int64_t>& tokenIds) {
  return static_cast<int64_t>(std::count_if(tokenIds.begin(), tokenIds.end(), [](int64_t id) { return id != -1; }));
}

CtcDPAlgorithm::Tables CtcDPAlgorithm::align(const LogProbs& logProbs, const std::vector<int64_t>& tokenIds,
                                             int64_t blankId) {
  const size_t frames = logProbs.size();
  const size_t n = tokenIds.size();
  Tables tables;
  tables.score.assign(frames + 1, std::vector<float>(n + 1, kImpossible));
  tables.start.assign(frames + 1, std::vector<int64_t>(n + 1, 0));
  tables.end.assign(frames + 1, std::vector<int64_t>(n + 1, 0));
  for (auto& row : tables.score) row[0] = 0;
  if (n == 0) return tables;

  const auto symbols = expand(tokenIds);
  const size_t states = symbols.size();
  std::vector<std::vector<float>> d(frames + 1, std::vector<float>(states, kImpossible));
  std::vector<std::vector<int64_t>> b(frames + 1, std::vector<int64_t>(states, 0));
  std::vector<std::vector<int64_t>> e(frames + 1, std::vector<int64_t>(states, 0));
  for (size_t k = 0; k <= frames; ++k) {
    d[k][0] = 0;
    b[k][0] = static_cast<int64_t>(k);
  }
  for (size_t t = 0; t < frames; ++t) {
    const auto& row = logProbs[t];
    const auto width = static_cast<int64_t>(row.size());
    const size_t j = t + 1;
    for (size_t s = 1; s < states; ++s) {
      const auto& symbol = symbols[s];
      float emission = 0;
      if (symbol.kind == Kind::token) {
        emission = symbol.id >= 0 && symbol.id < width ? row[static_cast<size_t>(symbol.id)] : kImpossible;
      } else if (symbol.kind == Kind::blank) {
        emission = blankId >= 0 && blankId < width ? row[static_cast<size_t>(blankId)] : 0.0f;
      }
      const float stay = d[t][s];
      const float advance = d[t][s - 1];
      bool skipAllowed = false;
      if (s >= 2) {
        const auto& before = symbols[s - 2];
        if (symbol.kind == Kind::token) {
          skipAllowed = !(before.kind == Kind::token && before.id == symbol.id);
        } else if (symbol.kind == Kind::wildcard) {
          skipAllowed = before.kind != Kind::wildcard;
        }
      }
      const float skip = skipAllowed ? d[t][s - 2] : kImpossible;
      // Ties go to staying, then to advancing.
      enum class Move { stay, advance, skip } move;
      float chosen;
      if (stay < advance) {
        move = advance < skip ? Move::skip : Move::advance;
      } else {
        move = stay < skip ? Move::skip : Move::stay;
      }
      chosen = move == Move::stay ? stay : move == Move::advance ? advance : skip;
      if (chosen <= kImpossibleLimit) {
        d[j][s] = kImpossible;
        continue;
      }
      d[j][s] = emission + chosen;
      switch (move) {
        case Move::stay: b[j][s] = b[t][s]; break;
        case Move::advance: b[j][s] = s == 1 ? static_cast<int64_t>(t) : b[t][s - 1]; break;
        case Move::skip: b[j][s] = b[t][s - 2]; break;
      }
      if (symbol.kind != Kind::blank) {
        e[j][s] = static_cast<int64_t>(j);
      } else {
        e[j][s] = move == Move::advance ? e[t][s - 1] : e[t][s];
      }
    }
  }
  for (size_t k = 0; k <= frames; ++k) {
    for (size_t l = 1; l <= n; ++l) {
      const size_t tokenState = 2 * l - 1;
      const size_t blankState = 2 * l;
      const size_t from = d[k][tokenState] >= d[k][blankState] ? tokenState : blankState;
      tables.score[k][l] = d[k][from];
      tables.start[k][l] = b[k][from];
      tables.end[k][l] = e[k][from];
    }
  }
  return tables;
}

std::vector<CtcDPAlgorithm::Occurrence> CtcDPAlgorithm::findOccurrences(const LogProbs& logProbs,
                                                                        const std::vector<int64_t>& tokenIds,
                                                                        bool mergeOverlapping, int64_t blankId,
                                                                        float threshold) {
  if (tokenIds.empty() || logProbs.empty()) return {};
  const Tables tables = align(logProbs, tokenIds, blankId);
  const int64_t scored = countScoredTokens(tokenIds);
  const float normaliser = scored > 0 ? static_cast<float>(scored) : 1.0f;
  const size_t frames = logProbs.size();
  const size_t n = tokenIds.size();
  if (frames < n) return {};

  auto normalized = [&](size_t row) { return tables.score[row][n] / normaliser; };
  std::vector<Occurrence> kept;
  for (size_t i = n; i <= frames; ++i) {
    const float f = normalized(i);
    const float g = i > n ? normalized(i - 1) : kImpossible;
    const float h = i < frames ? normalized(i + 1) : kImpossible;
    if (g <= f && h < f && f >= threshold) kept.push_back({f, tables.start[i][n], tables.end[i][n]});
  }
  if (kept.empty()) {
    size_t best = n;
    for (size_t i = n + 1; i <= frames; ++i) {
      if (normalized(i) > normalized(best)) best = i;
    }
    if (normalized(best) >= threshold) kept.push_back({normalized(best), tables.start[best][n], tables.end[best][n]});
  }
  if (!mergeOverlapping) return kept;

  std::stable_sort(kept.begin(), kept.end(),
                   [](const Occurrence& a, const Occurrence& b) { return a.startFrame < b.startFrame; });
  std::vector<Occurrence> merged;
  for (const auto& current : kept) {
    if (!merged.empty() && merged.back().endFrame >= current.startFrame) {
      const Occurrence& last = merged.back();
      const bool currentWins = current.score > last.score;
      merged.back() = {std::max(last.score, current.score), currentWins ? current.startFrame : last.startFrame,
                       std::max(last.endFrame, current.endFrame)};
      continue;
    }
    merged.push_back(current);
  }
  return merged;
}

}  // namespace vantrel
