#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/error.h"
#include "platform/core/result.h"
#include "vantrel/asr/asr_result.h"
#include "vantrel/asr/context-biasing/custom_vocabulary.h"
#include "vantrel/asr/context-biasing/rescoring_types.h"

namespace vantrel {

// What the sliding-window recogniser uses of the vocabulary-boosting components: the CTC
// keyword spotter's log-probabilities of a window and the rescorer's passes. The recogniser
// only drives these calls; the spotting and rescoring themselves live with those components.

// Per-frame CTC log-probabilities of a window's audio and the length of one frame.
struct CtcLogProbabilities {
  std::vector<std::vector<float>> logProbs;
  double frameDuration = 0;
};

// A keyword spotter over a set of CTC models, with the rescorer built over it, the vocabulary
// and the CTC tokenizer.
class StreamingVocabularyRescorer {
 public:
  virtual ~StreamingVocabularyRescorer() = default;

  // Failures are the CTC models' errors.
  virtual platform::Result<CtcLogProbabilities, platform::Error> spotKeywordsWithLogProbs(
      const std::vector<float>& samples, const CustomVocabularyContext& vocabulary) = 0;
  virtual std::vector<RescorerWordTiming> buildWordTimings(const std::vector<TokenTiming>& tokens) const = 0;
  virtual bool useBKTree() const = 0;
  virtual RescoreOutput rescoreWordCentric(const std::string& text, const std::vector<RescorerWordTiming>& words,
                                           const CtcLogProbabilities& logProbs, float cbw, double marginSeconds,
                                           float minSimilarity) = 0;
  virtual RescoreOutput rescoreTermCentric(const std::string& text, const std::vector<RescorerWordTiming>& words,
                                           const CtcLogProbabilities& logProbs, float cbw, double marginSeconds,
                                           float minSimilarity) = 0;
};

// Builds the spotter and rescorer for a vocabulary: the spotter over the CTC models with the
// models' vocabulary size as blank id, the rescorer with its configuration and the CTC
// tokenizer of the models' cache folder. Fails with the tokenizer's error.
class StreamingVocabularyRescorerFactory {
 public:
  virtual ~StreamingVocabularyRescorerFactory() = default;
  virtual platform::Result<std::shared_ptr<StreamingVocabularyRescorer>, platform::Error> make(
      const CustomVocabularyContext& vocabulary) = 0;
};

}  // namespace vantrel
