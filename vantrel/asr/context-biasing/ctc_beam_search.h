#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/ml/ml_multi_array.h"
#include "vantrel/asr/context-biasing/arpa_language_model.h"

namespace vantrel {

// Token id to word piece; a piece that starts a word begins with U+2581.
using CtcVocabulary = std::map<std::int64_t, std::string>;
// T frames of natural-log probabilities, one per token id.
using CtcFrames = std::vector<std::vector<float>>;

// One hypothesis of the prefix beam search.
struct CtcBeam {
  std::vector<std::int64_t> prefix;
  float pBlank = 0;
  float pNonBlank = 0;
  float lmScore = 0;
  std::vector<std::string> wordPieces;
  std::optional<std::string> prevWord;

  float totalProbability() const;
  float totalScore() const { return totalProbability() + lmScore; }
  std::optional<std::int64_t> lastToken() const {
    return prefix.empty() ? std::nullopt : std::optional<std::int64_t>(prefix.back());
  }
};

// ln(e^a + e^b) in single precision, exact when either side is minus infinity.
float logAddExp(float a, float b);

// The pieces of the ids joined, the marks turned into spaces, spaces and tabs trimmed.
std::string ctcTokensToText(const std::vector<std::int64_t>& ids, const CtcVocabulary& vocabulary);

std::string ctcGreedyDecode(const CtcFrames& logProbs, const CtcVocabulary& vocabulary, std::int64_t blankId);
// The output array [1, T, V] of float32, read as contiguous row-major memory.
std::string ctcGreedyDecodeFromMultiArray(const platform::ml::MLMultiArray& logProbs, const CtcVocabulary& vocabulary,
                                          std::int64_t blankId);

// Prefix beam search; with a model, each completed word adds bonus + weight x its bigram score.
std::string ctcBeamSearch(const CtcFrames& logProbs, const CtcVocabulary& vocabulary,
                          const ARPALanguageModel* languageModel, std::int64_t beamWidth, std::int64_t blankId,
                          std::int64_t candidatesPerFrame, float languageModelWeight, float wordBonus);
std::string ctcBeamSearchFromMultiArray(const platform::ml::MLMultiArray& logProbs, const CtcVocabulary& vocabulary,
                                        const ARPALanguageModel* languageModel, std::int64_t beamWidth,
                                        std::int64_t blankId, std::int64_t candidatesPerFrame,
                                        float languageModelWeight, float wordBonus);

// The last step of the search: the unfinished word of every beam is scored.
std::vector<CtcBeam> finalizeBeams(std::vector<CtcBeam> beams, const ARPALanguageModel* languageModel,
                                   float languageModelWeight, float wordBonus);

}  // namespace vantrel
