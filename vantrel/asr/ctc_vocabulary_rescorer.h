#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "vantrel/asr/context-biasing/ctc_models.h"
#include "vantrel/asr/context-biasing/vocabulary_rescorer.h"
#include "vantrel/asr/sliding_window_vocabulary.h"

namespace vantrel {

// The sliding-window recogniser's boosting over the real CTC keyword spotter and vocabulary
// rescorer.
class CtcStreamingVocabularyRescorer : public StreamingVocabularyRescorer {
 public:
  explicit CtcStreamingVocabularyRescorer(VocabularyRescorer rescorer) : rescorer_(std::move(rescorer)) {}

  platform::Result<CtcLogProbabilities, platform::Error> spotKeywordsWithLogProbs(
      const std::vector<float>& samples, const CustomVocabularyContext& vocabulary) override;
  std::vector<RescorerWordTiming> buildWordTimings(const std::vector<TokenTiming>& tokens) const override;
  bool useBKTree() const override { return rescorer_.useBKTree; }
  RescoreOutput rescoreWordCentric(const std::string& text, const std::vector<RescorerWordTiming>& words,
                                   const CtcLogProbabilities& logProbs, float cbw, double marginSeconds,
                                   float minSimilarity) override;
  RescoreOutput rescoreTermCentric(const std::string& text, const std::vector<RescorerWordTiming>& words,
                                   const CtcLogProbabilities& logProbs, float cbw, double marginSeconds,
                                   float minSimilarity) override;

  const VocabularyRescorer& rescorer() const { return rescorer_; }

 private:
  VocabularyRescorer rescorer_;
};

// A spotter over the CTC models (blank id = the models' vocabulary size) and a rescorer with the
// given configuration (the default without one) and the CTC tokenizer of the models' cache
// folder, or of `tokenizerFolder` when one is given.
class CtcStreamingVocabularyRescorerFactory : public StreamingVocabularyRescorerFactory {
 public:
  explicit CtcStreamingVocabularyRescorerFactory(CtcModels models,
                                                 std::optional<VocabularyRescorer::Config> config = std::nullopt,
                                                 std::optional<std::filesystem::path> tokenizerFolder = std::nullopt)
      : models_(std::move(models)), config_(config), tokenizerFolder_(std::move(tokenizerFolder)) {}

  platform::Result<std::shared_ptr<StreamingVocabularyRescorer>, platform::Error> make(
      const CustomVocabularyContext& vocabulary) override;

 private:
  CtcModels models_;
  std::optional<VocabularyRescorer::Config> config_;
  std::optional<std::filesystem::path> tokenizerFolder_;
};

}  // namespace vantrel
