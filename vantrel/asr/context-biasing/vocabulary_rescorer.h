#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/core/result.h"
#include "vantrel/asr/asr_result.h"
#include "vantrel/asr/context-biasing/bk_tree.h"
#include "vantrel/asr/context-biasing/ctc_keyword_spotter.h"
#include "vantrel/asr/context-biasing/ctc_tokenizer.h"
#include "vantrel/asr/context-biasing/custom_vocabulary.h"
#include "vantrel/asr/context-biasing/rescoring_types.h"
#include "vantrel/shared/app_logger.h"

namespace vantrel {

// Rewrites a finished transcript so that words that sound like a custom vocabulary term are
// replaced by it: the words must be spelled like the term (or an alias), and the CTC scores of
// the same audio, boosted by a bonus, must favour the term over the recognised words. A plain
// value: every pass works on its own copies, so passes may run at once from any thread.
struct VocabularyRescorer {
  using WordTiming = RescorerWordTiming;
  using LogProbs = CtcKeywordSpotter::LogProbs;

  struct Config {
    bool useAdaptiveThresholds = true;
    std::int64_t referenceTokenCount = 3;
    std::int64_t shortTermCbwTaperPivot = 1;  // below 2: no taper
    float shortTermCbwTaperExponent = 2.0f;
    float spotterRescueMinSimilarity = 0.0f;
    float spotterRescueMultiWordMinSimilarity = 0.0f;
    bool spotterRescueEnabled = true;

    // The built-in values with the environment's overrides, read once per process.
    static const Config& defaultConfig();
    // The same, read from the environment now.
    static Config fromEnvironment();
  };

  struct NormalizedForm {
    std::string normalized;
    std::int64_t wordCount = 0;
    bool operator==(const NormalizedForm&) const = default;
  };

  struct CTCMatchCandidate {
    std::string originalPhrase;
    std::string vocabTerm;
    std::vector<std::int64_t> vocabTokens;
    float similarity = 0;
    std::int64_t spanLength = 0;
    std::vector<std::int64_t> spanIndices;
    double spanStartTime = 0;
    double spanEndTime = 0;
  };

  struct CTCMatchResult {
    bool shouldReplace = false;
    float originalScore = 0;
    float boostedVocabScore = 0;
    std::string replacement;
    std::string reason;
  };

  struct PendingReplacement {
    CTCMatchCandidate candidate;
    CTCMatchResult result;
    float similarity = 0;
  };

  struct CandidateMatch {
    CustomVocabularyTerm term;
    float similarity = 0;
    std::int64_t spanLength = 1;
  };

  AppLogger logger{"VocabularyRescorer"};
  CtcKeywordSpotter spotter;
  CustomVocabularyContext vocabulary;
  std::shared_ptr<const CtcTokenizer> ctcTokenizer;
  bool debugMode = false;
  bool useBKTree = false;
  std::optional<BKTree> bkTree;
  std::int64_t bkTreeMaxDistance = 3;
  Config config;

  VocabularyRescorer(CtcKeywordSpotter spotter, CustomVocabularyContext vocabulary,
                     std::shared_ptr<const CtcTokenizer> ctcTokenizer, Config config = Config::defaultConfig());

  // Loads the CTC tokenizer from `ctcModelFolder`, or from the model cache when none is given.
  static platform::Result<VocabularyRescorer, CtcTokenizerError> create(
      CtcKeywordSpotter spotter, CustomVocabularyContext vocabulary, Config config = Config::defaultConfig(),
      const std::optional<std::filesystem::path>& ctcModelFolder = std::nullopt);

  // The word-centric pass when `useBKTree` is set, the term-centric pass otherwise.
  RescoreOutput rescore(const std::string& text, const std::vector<TokenTiming>& tokenTimings, const LogProbs& logProbs,
                        double frameDuration, float cbw, double marginSeconds, float minSimilarity) const;
  RescoreOutput rescoreWordCentric(const std::string& text, const std::vector<WordTiming>& words,
                                   const LogProbs& logProbs, double frameDuration, float cbw, double marginSeconds,
                                   float minSimilarity) const;
  RescoreOutput rescoreTermCentric(const std::string& text, const std::vector<WordTiming>& words,
                                   const LogProbs& logProbs, double frameDuration, float cbw, double marginSeconds,
                                   float minSimilarity) const;
  // Offers the words where the spotter finds a term as further candidates (appended to `pending`).
  void spotterRescue(const std::vector<WordTiming>& words, const LogProbs& logProbs,
                     const std::unordered_set<std::string>& allForms, std::vector<PendingReplacement>& pending,
                     double frameDuration, float cbw, double marginSeconds) const;

  // Terms spelled like `word` alone, glued to the next words, or as a phrase with them; best first.
  std::vector<CandidateMatch> findCandidateMatches(const std::string& word, const std::vector<std::string>& following,
                                                   std::optional<float> lowestThreshold, float minSimilarity) const;

  static std::vector<WordTiming> buildWordTimings(const std::vector<TokenTiming>& tokenTimings);
  static bool isWordStartToken(std::string_view token);
  static std::string stripWordStartMark(std::string_view token);
  static std::string normalize(std::string_view text);
  static float stringSimilarity(std::string_view a, std::string_view b);
  std::vector<NormalizedForm> normalizedForms(const CustomVocabularyTerm& term) const;
  std::unordered_set<std::string> allNormalizedForms() const;
  static std::string matchCapitalization(std::string_view recognized, std::string_view term);
  static std::vector<std::int64_t> wordIndicesInTimeRange(const std::vector<WordTiming>& words, double start,
                                                          double end);
  static std::vector<std::string> wordsAtIndices(const std::vector<std::int64_t>& indices,
                                                 const std::vector<WordTiming>& words);
  float adaptiveCbw(std::int64_t tokenCount, float baseCbw) const;
  float adjustThresholdForShortSpan(std::string_view spanText, std::string_view termText, float similarity,
                                    float threshold) const;
  static std::string stopwordSpanMessage(const std::vector<std::string>& spanWords, float threshold);
  CTCMatchResult compareCtcScores(const CTCMatchCandidate& candidate, const LogProbs& logProbs, double frameDuration,
                                  float cbw, double marginSeconds) const;
  RescoreOutput applyReplacements(std::vector<PendingReplacement> pending, std::vector<WordTiming>& words,
                                  std::set<std::int64_t>& used, std::vector<RescoringResult>& results) const;

  static const std::unordered_set<std::string>& spanStopwords();
  static const std::unordered_set<std::string>& stopwords();

  // The passes' per-call view of the vocabulary (defined inside the component).
  struct Prepared;

 private:
  void debug(const std::string& line) const;
  std::vector<CandidateMatch> findCandidateMatches(const Prepared& prepared, const std::string& word,
                                                   const std::vector<std::string>& following,
                                                   std::optional<float> lowestThreshold, float minSimilarity) const;
};

}  // namespace vantrel
