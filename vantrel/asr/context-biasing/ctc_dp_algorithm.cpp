/*
 * Scores how well a token sequence fits a matrix of per-frame log-probabilities and turns the
 * resulting score curve into frame spans. A sequence is first expanded into alternating blank and
 * token states; step then moves all states forward by one frame, and both align and
 * alignLastColumns are loops around it. align keeps every frame and every token prefix, while
 * alignLastColumns keeps two rows of states per sequence and records the full-sequence result
 * after each frame. occurrencesIn reads such a column, picks its peaks and can merge overlapping
 * ones. Calls share no state.
 */
#include "vantrel/asr/context-biasing/ctc_dp_algorithm.h"

#include <algorithm>

namespace vantrel {
namespace {

using Kind = CtcDPAlgorithm::ExpandedSymbol::Kind;

}  // namespace

// n ids become 2n + 1 states: token l, counted from 1, sits at state 2l - 1 and the blank after it
// at 2l, a layout that align and alignLastColumns index directly. {5, -1} gives blank, token 5,
// blank, wildcard, blank; an empty list gives a single blank.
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

// Wildcards emit 0, so they are left out of the divisor for per-token scores: {5, -1, 9} counts 2.
// The result can be 0, which callers have to handle before dividing.
int64_t CtcDPAlgorithm::countScoredTokens(const std::vector<int64_t>& tokenIds) {
  return static_cast<int64_t>(std::count_if(tokenIds.begin(), tokenIds.end(), [](int64_t id) { return id != -1; }));
}

namespace {

// One frame of the recurrence: from the previous row of states (d, b, e) to the next.
void step(const std::vector<CtcDPAlgorithm::ExpandedSymbol>& symbols, const std::vector<float>& row, int64_t blankId,
          size_t t, const float* dPrev, const int64_t* bPrev, const int64_t* ePrev, float* d, int64_t* b, int64_t* e) {
  constexpr float kImpossible = CtcDPAlgorithm::kImpossible;
  const auto width = static_cast<int64_t>(row.size());
  const size_t j = t + 1;
  const size_t states = symbols.size();
  // A blank id outside the row makes blanks free, whereas a token id outside it makes that token
  // unreachable.
  const float blankEmission = blankId >= 0 && blankId < width ? row[static_cast<size_t>(blankId)] : 0.0f;
  // State 0 costs nothing after any frame, which lets a keyword begin anywhere without paying for
  // the audio before it. Its start is j, the frame in which a first token entered from here would
  // lie.
  d[0] = 0;
  b[0] = static_cast<int64_t>(j);
  e[0] = 0;
  for (size_t s = 1; s < states; ++s) {
    const auto& symbol = symbols[s];
    float emission = 0;
    if (symbol.kind == Kind::token) {
      emission = symbol.id >= 0 && symbol.id < width ? row[static_cast<size_t>(symbol.id)] : kImpossible;
    } else if (symbol.kind == Kind::blank) {
      emission = blankEmission;
    }
    const float stay = dPrev[s];
    const float advance = dPrev[s - 1];
    // A token may follow the previous one directly, jumping over the blank between them, unless
    // both have the same id: CTC collapses equal neighbours, so {7, 7} needs a blank in between
    // and thus at least three frames. Two wildcards in a row cannot skip either, and blank states
    // never do.
    bool skipAllowed = false;
    if (s >= 2) {
      const auto& before = symbols[s - 2];
      if (symbol.kind == Kind::token) {
        skipAllowed = !(before.kind == Kind::token && before.id == symbol.id);
      } else if (symbol.kind == Kind::wildcard) {
        skipAllowed = before.kind != Kind::wildcard;
      }
    }
    const float skip = skipAllowed ? dPrev[s - 2] : kImpossible;
    // Ties go to staying, then to advancing.
    enum class Move { stay, advance, skip } move;
    if (stay < advance) {
      move = advance < skip ? Move::skip : Move::advance;
    } else {
      move = stay < skip ? Move::skip : Move::stay;
    }
    const float chosen = move == Move::stay ? stay : move == Move::advance ? advance : skip;
    // An unreachable cell is reset to the exact sentinel instead of having the emission added,
    // because the emission can be the sentinel too and the sum of both would overflow to minus
    // infinity.
    if (chosen <= CtcDPAlgorithm::kImpossibleLimit) {
      d[s] = kImpossible;
      b[s] = 0;
      e[s] = 0;
      continue;
    }
    d[s] = emission + chosen;
    switch (move) {
      case Move::stay: b[s] = bPrev[s]; break;
      // Entering the first token from state 0 fixes the start at the current frame t; the other
      // moves carry the start along from the state they came from.
      case Move::advance: b[s] = s == 1 ? static_cast<int64_t>(t) : bPrev[s - 1]; break;
      case Move::skip: b[s] = bPrev[s - 2]; break;
    }
    if (symbol.kind != Kind::blank) {
      e[s] = static_cast<int64_t>(j);
    } else {
      // Trailing blanks keep the end of the last token: if it was spoken in frame 9, the end stays
      // 10 however many blank frames follow. Blanks are reached by staying or advancing only, so
      // these two sources suffice.
      e[s] = move == Move::advance ? ePrev[s - 1] : ePrev[s];
    }
  }
}

}  // namespace

CtcDPAlgorithm::Tables CtcDPAlgorithm::align(const LogProbs& logProbs, const std::vector<int64_t>& tokenIds,
                                             int64_t blankId) {
  const size_t frames = logProbs.size();
  const size_t n = tokenIds.size();
  Tables tables;
  tables.score.assign(frames + 1, std::vector<float>(n + 1, kImpossible));
  tables.start.assign(frames + 1, std::vector<int64_t>(n + 1, 0));
  tables.end.assign(frames + 1, std::vector<int64_t>(n + 1, 0));
  // The empty prefix scores 0 after any number of frames. The other columns stay impossible in row
  // 0, since no token fits into zero frames.
  for (auto& row : tables.score) row[0] = 0;
  if (n == 0) return tables;

  const auto symbols = expand(tokenIds);
  const size_t states = symbols.size();
  std::vector<float> d((frames + 1) * states, kImpossible);
  std::vector<int64_t> b((frames + 1) * states, 0);
  std::vector<int64_t> e((frames + 1) * states, 0);
  d[0] = 0;
  for (size_t t = 0; t < frames; ++t) {
    step(symbols, logProbs[t], blankId, t, &d[t * states], &b[t * states], &e[t * states], &d[(t + 1) * states],
         &b[(t + 1) * states], &e[(t + 1) * states]);
  }
  for (size_t k = 0; k <= frames; ++k) {
    const size_t base = k * states;
    for (size_t l = 1; l <= n; ++l) {
      const size_t tokenState = base + 2 * l - 1;
      const size_t blankState = base + 2 * l;
      // Prefix l may end in its last token or in the blank after it; the better state supplies
      // score, start and end together, so the three describe the same path. A tie goes to the
      // token state.
      const size_t from = d[tokenState] >= d[blankState] ? tokenState : blankState;
      tables.score[k][l] = d[from];
      tables.start[k][l] = b[from];
      tables.end[k][l] = e[from];
    }
  }
  return tables;
}

CtcDPAlgorithm::LastColumn CtcDPAlgorithm::alignLastColumn(const LogProbs& logProbs,
                                                           const std::vector<int64_t>& tokenIds, int64_t blankId) {
  // One sequence in gives one column out, so front() exists even when tokenIds is empty.
  return std::move(alignLastColumns(logProbs, {tokenIds}, blankId).front());
}

std::vector<CtcDPAlgorithm::LastColumn> CtcDPAlgorithm::alignLastColumns(
    const LogProbs& logProbs, const std::vector<std::vector<int64_t>>& sequences, int64_t blankId) {
  const size_t frames = logProbs.size();
  struct Pass {
    std::vector<ExpandedSymbol> symbols;
    std::vector<float> d;
    std::vector<int64_t> b;
    std::vector<int64_t> e;
  };
  std::vector<LastColumn> columns(sequences.size());
  std::vector<Pass> passes(sequences.size());
  for (size_t i = 0; i < sequences.size(); ++i) {
    const size_t n = sequences[i].size();
    // An empty sequence scores 0 in every row, like column 0 of align, and is left out of the
    // frame loop.
    columns[i].score.assign(frames + 1, n == 0 ? 0.0f : kImpossible);
    columns[i].start.assign(frames + 1, 0);
    columns[i].end.assign(frames + 1, 0);
    if (n == 0) continue;
    passes[i].symbols = expand(sequences[i]);
    const size_t states = passes[i].symbols.size();
    passes[i].d.assign(2 * states, kImpossible);
    passes[i].b.assign(2 * states, 0);
    passes[i].e.assign(2 * states, 0);
    passes[i].d[0] = 0;
  }
  // Frame by frame over all sequences, so that each row is brought into the cache once.
  for (size_t t = 0; t < frames; ++t) {
    for (size_t i = 0; i < sequences.size(); ++i) {
      const size_t n = sequences[i].size();
      if (n == 0) continue;
      auto& pass = passes[i];
      const size_t states = pass.symbols.size();
      // The two halves of each buffer swap roles with the parity of t: frame 0 reads from offset 0
      // and writes at offset states, frame 1 the reverse. step writes every state of the target
      // half, so old values there need no clearing.
      const size_t from = (t & 1) * states;
      const size_t to = states - from;
      step(pass.symbols, logProbs[t], blankId, t, &pass.d[from], &pass.b[from], &pass.e[from], &pass.d[to],
           &pass.b[to], &pass.e[to]);
      const size_t tokenState = to + 2 * n - 1;
      const size_t blankState = to + 2 * n;
      const size_t best = pass.d[tokenState] >= pass.d[blankState] ? tokenState : blankState;
      columns[i].score[t + 1] = pass.d[best];
      columns[i].start[t + 1] = pass.b[best];
      columns[i].end[t + 1] = pass.e[best];
    }
  }
  return columns;
}

std::vector<CtcDPAlgorithm::Occurrence> CtcDPAlgorithm::findOccurrences(const LogProbs& logProbs,
                                                                        const std::vector<int64_t>& tokenIds,
                                                                        bool mergeOverlapping, int64_t blankId,
                                                                        float threshold) {
  if (tokenIds.empty() || logProbs.empty()) return {};
  return occurrencesIn(alignLastColumn(logProbs, tokenIds, blankId), tokenIds, mergeOverlapping, threshold);
}

std::vector<CtcDPAlgorithm::Occurrence> CtcDPAlgorithm::occurrencesIn(const LastColumn& column,
                                                                      const std::vector<int64_t>& tokenIds,
                                                                      bool mergeOverlapping, float threshold) {
  if (tokenIds.empty() || column.score.size() < 2) return {};
  const int64_t scored = countScoredTokens(tokenIds);
  // A sequence made of wildcards alone has no scored token; its score is divided by 1.
  const float normaliser = scored > 0 ? static_cast<float>(scored) : 1.0f;
  const size_t frames = column.score.size() - 1;
  const size_t n = tokenIds.size();
  if (frames < n) return {};

  auto normalized = [&](size_t row) { return column.score[row] / normaliser; };
  std::vector<Occurrence> kept;
  // Starts at row n because each token needs a frame of its own. A row is kept when it is not
  // below the row before and strictly above the row after, so a plateau gives one hit, at its last
  // row: of -2, -1, -1, -3 the second -1 is kept. Neighbours beyond either end count as
  // impossible.
  for (size_t i = n; i <= frames; ++i) {
    const float f = normalized(i);
    const float g = i > n ? normalized(i - 1) : kImpossible;
    const float h = i < frames ? normalized(i + 1) : kImpossible;
    if (g <= f && h < f && f >= threshold) kept.push_back({f, column.start[i], column.end[i]});
  }
  if (kept.empty()) {
    size_t best = n;
    for (size_t i = n + 1; i <= frames; ++i) {
      if (normalized(i) > normalized(best)) best = i;
    }
    if (normalized(best) >= threshold) kept.push_back({normalized(best), column.start[best], column.end[best]});
  }
  if (!mergeOverlapping) return kept;

  std::stable_sort(kept.begin(), kept.end(),
                   [](const Occurrence& a, const Occurrence& b) { return a.startFrame < b.startFrame; });
  std::vector<Occurrence> merged;
  for (const auto& current : kept) {
    // Ends are exclusive, so spans that merely touch are merged too: [3, 8) and [8, 12) become
    // one. Comparing with the last merged span is enough because the input is sorted by start.
    if (!merged.empty() && merged.back().endFrame >= current.startFrame) {
      const Occurrence& last = merged.back();
      const bool currentWins = current.score > last.score;
      // The start comes from the better-scoring span, the end is the later of the two: [10, 18) at
      // -2 with [12, 15) at -1 becomes [12, 18) at -1. On equal scores the earlier start stays.
      // The new value is built in full before the assignment overwrites what last refers to.
      merged.back() = {std::max(last.score, current.score), currentWins ? current.startFrame : last.startFrame,
                       std::max(last.endFrame, current.endFrame)};
      continue;
    }
    merged.push_back(current);
  }
  return merged;
}

}  // namespace vantrel
