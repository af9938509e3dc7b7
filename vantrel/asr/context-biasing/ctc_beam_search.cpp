/*
 * Decodes per-frame token log-probabilities into text, either greedily or by a prefix beam search
 * that can also weigh whole words with a language model. The multi-array variants first copy their
 * data into frames, and the decoders turn their chosen ids into text through ctcTokensToText. For
 * each frame the beam search fills a fresh BeamSet from the current beams, adding up paths that
 * reach the same prefix, then sorts and cuts it to become the next current set. A word is scored
 * only when the next one starts, so finalizeBeams has to run after the last frame.
 */
#include "vantrel/asr/context-biasing/ctc_beam_search.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <unordered_map>

#include "platform/text/graphemes.h"
#include "platform/text/whitespace.h"

namespace vantrel {
namespace {

constexpr float kCtcBeamSearchMinusInfinity = -std::numeric_limits<float>::infinity();
const std::string kCtcBeamSearchWordStartMark = "\xE2\x96\x81";

struct PrefixHash {
  std::size_t operator()(const std::vector<std::int64_t>& prefix) const {
    std::size_t h = 1469598103934665603ull;
    for (auto id : prefix) h = (h ^ static_cast<std::size_t>(id)) * 1099511628211ull;
    return h;
  }
};

// A beam set keyed by prefix that lists its beams in the order they were made.
class BeamSet {
 public:
  // The pointer leads into a vector and holds only until the next add, which may move the beams.
  CtcBeam* find(const std::vector<std::int64_t>& prefix) {
    auto it = index_.find(prefix);
    return it == index_.end() ? nullptr : &beams_[it->second];
  }
  // Call this only after find returned null for the prefix: emplace keeps an existing index, so a
  // second beam with the same prefix could not be found again.
  CtcBeam& add(CtcBeam beam) {
    index_.emplace(beam.prefix, beams_.size());
    beams_.push_back(std::move(beam));
    return beams_.back();
  }
  // Moves the beams out but leaves the index behind, so the set must not be used afterwards.
  std::vector<CtcBeam> take() { return std::move(beams_); }

 private:
  std::vector<CtcBeam> beams_;
  std::unordered_map<std::vector<std::int64_t>, std::size_t, PrefixHash> index_;
};

std::string concatenated(const std::vector<std::string>& pieces) {
  std::string word;
  for (const auto& piece : pieces) word += piece;
  return word;
}

// Takes dimension 1 as frames and dimension 2 as values per frame, and reads the first entry of
// dimension 0. Fewer than three dimensions give no frames, hence empty text.
CtcFrames framesOf(const platform::ml::MLMultiArray& array) {
  CtcFrames frames;
  const auto& shape = array.shape();
  if (shape.size() < 3) return frames;
  const std::int64_t t = shape[1];
  const std::int64_t v = shape[2];
  const bool plainFloats = array.dataType() == platform::ml::MLMultiArrayDataType::float32;
  const auto* data = static_cast<const float*>(array.dataPointer());
  frames.assign(static_cast<std::size_t>(std::max<std::int64_t>(t, 0)), {});
  for (std::int64_t i = 0; i < t; ++i) {
    auto& row = frames[static_cast<std::size_t>(i)];
    row.resize(static_cast<std::size_t>(v));
    for (std::int64_t k = 0; k < v; ++k) {
      // Rows are taken to lie packed one after another: with v = 5, value 3 of row 2 is at offset
      // 13. The float pointer is read only for float32 data.
      const std::int64_t at = i * v + k;
      row[static_cast<std::size_t>(k)] = plainFloats ? data[at] : static_cast<float>(array.valueAtOffset(at));
    }
  }
  return frames;
}

}  // namespace

// Computes log(e^a + e^b) with the larger value taken out first, so that very negative inputs do
// not both underflow to zero: two values of -1000 give about -999.31. Minus infinity stands for
// probability zero and is handled up front, since subtracting it from itself would give NaN.
float logAddExp(float a, float b) {
  if (a == kCtcBeamSearchMinusInfinity) return b;
  if (b == kCtcBeamSearchMinusInfinity) return a;
  const float m = std::max(a, b);
  return m + std::log(std::exp(a - m) + std::exp(b - m));
}

float CtcBeam::totalProbability() const { return logAddExp(pBlank, pNonBlank); }

std::string ctcTokensToText(const std::vector<std::int64_t>& ids, const CtcVocabulary& vocabulary) {
  std::string joined;
  for (auto id : ids) {
    // Ids without a vocabulary entry add nothing to the text.
    if (auto it = vocabulary.find(id); it != vocabulary.end()) joined += it->second;
  }
  std::string text;
  for (std::size_t at = 0; at < joined.size();) {
    if (joined.compare(at, kCtcBeamSearchWordStartMark.size(), kCtcBeamSearchWordStartMark) == 0) {
      text += ' ';
      at += kCtcBeamSearchWordStartMark.size();
    } else {
      text += joined[at++];
    }
  }
  return std::string(platform::text::trimHorizontalWhitespace(text));
}

std::string ctcGreedyDecode(const CtcFrames& logProbs, const CtcVocabulary& vocabulary, std::int64_t blankId) {
  std::vector<std::int64_t> ids;
  std::optional<std::int64_t> previous;
  for (const auto& frame : logProbs) {
    if (frame.empty()) continue;
    const auto best = static_cast<std::int64_t>(std::max_element(frame.begin(), frame.end()) - frame.begin());
    if (best != blankId && best != previous) ids.push_back(best);
    // Remembering blanks too is what separates real repeats: a, a decodes to one a, but a, blank,
    // a decodes to two.
    previous = best;
  }
  return ctcTokensToText(ids, vocabulary);
}

std::string ctcGreedyDecodeFromMultiArray(const platform::ml::MLMultiArray& logProbs, const CtcVocabulary& vocabulary,
                                          std::int64_t blankId) {
  std::vector<std::int64_t> ids;
  std::optional<std::int64_t> previous;
  for (const auto& frame : framesOf(logProbs)) {
    std::int64_t best = 0;
    float bestValue = kCtcBeamSearchMinusInfinity;
    for (std::size_t k = 0; k < frame.size(); ++k) {
      // The strict comparison keeps the lowest id on a tie and passes over NaN. A frame with
      // nothing above minus infinity yields id 0.
      if (frame[k] > bestValue) {
        bestValue = frame[k];
        best = static_cast<std::int64_t>(k);
      }
    }
    if (best != blankId && best != previous) ids.push_back(best);
    previous = best;
  }
  return ctcTokensToText(ids, vocabulary);
}

std::vector<CtcBeam> finalizeBeams(std::vector<CtcBeam> beams, const ARPALanguageModel* languageModel,
                                   float languageModelWeight, float wordBonus) {
  if (!languageModel) return beams;
  for (auto& beam : beams) {
    const std::string word = concatenated(beam.wordPieces);
    // No later word start closes a beam's last word, so it is scored here; a beam without pending
    // pieces keeps its score.
    if (!word.empty()) beam.lmScore += wordBonus + languageModelWeight * languageModel->score(word, beam.prevWord);
  }
  return beams;
}

std::string ctcBeamSearch(const CtcFrames& logProbs, const CtcVocabulary& vocabulary,
                          const ARPALanguageModel* languageModel, std::int64_t beamWidth, std::int64_t blankId,
                          std::int64_t candidatesPerFrame, float languageModelWeight, float wordBonus) {
  if (logProbs.empty() || logProbs.front().empty()) return {};
  const auto v = static_cast<std::int64_t>(logProbs.front().size());
  // A frame shorter than the first has no value for some ids: nothing sound can be decoded.
  for (const auto& frame : logProbs) {
    if (static_cast<std::int64_t>(frame.size()) < v) return {};
  }
  // The search starts from the empty prefix with log-probability 0, that is certainty, counted as
  // ending in a blank.
  std::vector<CtcBeam> current{CtcBeam{{}, 0.0f, kCtcBeamSearchMinusInfinity, 0.0f, {}, std::nullopt}};
  std::vector<std::int64_t> order;
  for (std::int64_t id = 0; id < v; ++id) {
    if (id != blankId) order.push_back(id);
  }
  const auto k = static_cast<std::size_t>(
      std::clamp<std::int64_t>(candidatesPerFrame, 0, static_cast<std::int64_t>(order.size())));

  for (const auto& frame : logProbs) {
    // A blank id outside the frame counts as impossible, so a prefix then survives a frame only by
    // repeating its last token.
    const float blankLP = blankId >= 0 && blankId < static_cast<std::int64_t>(frame.size())
                              ? frame[static_cast<std::size_t>(blankId)]
                              : kCtcBeamSearchMinusInfinity;
    std::vector<std::int64_t> candidates = order;
    // Only the best k ids need sorting, and ties go to the lower id so that the choice is
    // reproducible. With k = 0 no prefix can grow.
    std::partial_sort(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(k), candidates.end(),
                      [&](std::int64_t a, std::int64_t b) {
                        const float x = frame[static_cast<std::size_t>(a)];
                        const float y = frame[static_cast<std::size_t>(b)];
                        return x != y ? x > y : a < b;
                      });
    candidates.resize(k);

    BeamSet next;
    // Finds or creates the entry in which a beam keeps its prefix through this frame. A new one
    // starts at probability zero, because the blank and the repeated token add their shares
    // separately.
    const auto sameEntry = [&](const CtcBeam& beam) -> CtcBeam& {
      if (CtcBeam* found = next.find(beam.prefix)) return *found;
      return next.add({beam.prefix, kCtcBeamSearchMinusInfinity, kCtcBeamSearchMinusInfinity, beam.lmScore, beam.wordPieces, beam.prevWord});
    };
    for (const auto& beam : current) {
      const float p = beam.totalProbability();
      {
        CtcBeam& same = sameEntry(beam);
        same.pBlank = logAddExp(same.pBlank, blankLP + p);
      }
      for (const auto c : candidates) {
        const float x = frame[static_cast<std::size_t>(c)];
        float contribution = 0.0f;
        std::vector<std::string> pieces = beam.wordPieces;
        std::optional<std::string> previous = beam.prevWord;
        if (languageModel) {
          const auto found = vocabulary.find(c);
          const std::string piece = found == vocabulary.end() ? std::string() : found->second;
          // A word-start piece closes the word before it. With "hello" pending and a marked "you"
          // arriving, "hello" is scored against its predecessor and becomes the previous word, and
          // "you" starts the new pieces. At the first word nothing is pending, so nothing is
          // scored.
          if (piece.starts_with(kCtcBeamSearchWordStartMark)) {
            const std::string word = concatenated(beam.wordPieces);
            if (!word.empty()) {
              contribution = wordBonus + languageModelWeight * languageModel->score(word, beam.prevWord);
              previous = word;
            }
            const auto bounds = platform::text::Graphemes::boundaries(piece);
            const std::string rest = piece.substr(bounds.size() > 1 ? bounds[1] : piece.size());
            pieces = rest.empty() ? std::vector<std::string>{} : std::vector<std::string>{rest};
          } else {
            pieces.push_back(piece);
          }
        }
        std::vector<std::int64_t> extended = beam.prefix;
        extended.push_back(c);
        float received;
        // Repeating the last token means two things. Straight after itself it is the same symbol
        // held longer, so the non-blank share stays with the old prefix; after a blank it is a new
        // symbol, so only the blank share extends the prefix. A different token extends it from
        // both.
        if (beam.lastToken() == c) {
          // The entry is looked up again because beams added since the blank step may have moved
          // it.
          CtcBeam& same = sameEntry(beam);
          same.pNonBlank = logAddExp(same.pNonBlank, beam.pNonBlank + x);
          received = beam.pBlank + x;
        } else {
          received = p + x;
        }
        // Another path may already have produced this prefix, and then only the probabilities are
        // added. The word state follows from the prefix's tokens alone, so the existing entry's
        // copy is right for both.
        if (CtcBeam* existing = next.find(extended)) {
          existing->pNonBlank = logAddExp(existing->pNonBlank, received);
        } else {
          next.add({std::move(extended), kCtcBeamSearchMinusInfinity, received, beam.lmScore + contribution, std::move(pieces),
                    std::move(previous)});
        }
      }
    }
    current = next.take();
    std::stable_sort(current.begin(), current.end(),
                     [](const CtcBeam& a, const CtcBeam& b) { return a.totalScore() > b.totalScore(); });
    // A beam width of 0 or less leaves no beams, and the result is then empty text.
    current.resize(static_cast<std::size_t>(std::clamp<std::int64_t>(beamWidth, 0, static_cast<std::int64_t>(current.size()))));
  }

  const auto finished = finalizeBeams(std::move(current), languageModel, languageModelWeight, wordBonus);
  if (finished.empty()) return {};
  // Scoring the last words can change the ranking, so the best beam is searched for again; on a
  // tie the earlier one stays.
  std::size_t chosen = 0;
  for (std::size_t i = 1; i < finished.size(); ++i) {
    if (finished[i].totalScore() > finished[chosen].totalScore()) chosen = i;
  }
  return ctcTokensToText(finished[chosen].prefix, vocabulary);
}

std::string ctcBeamSearchFromMultiArray(const platform::ml::MLMultiArray& logProbs, const CtcVocabulary& vocabulary,
                                        const ARPALanguageModel* languageModel, std::int64_t beamWidth,
                                        std::int64_t blankId, std::int64_t candidatesPerFrame,
                                        float languageModelWeight, float wordBonus) {
  return ctcBeamSearch(framesOf(logProbs), vocabulary, languageModel, beamWidth, blankId, candidatesPerFrame,
                       languageModelWeight, wordBonus);
}

}  // namespace vantrel
