/*
 * Adapts one VocabularyRescorer to the streaming interface. A window's samples go through the
 * rescorer's own spotter, and the log probabilities it returns come back from the caller, together
 * with the word timings, in one of the two rescoring calls. The factory builds the spotter,
 * settles the tokenizer folder and moves the finished rescorer into the adapter. Failures from the
 * lower layers become platform::Error values that name the failing component.
 */
#include "vantrel/asr/ctc_vocabulary_rescorer.h"

namespace vantrel {

platform::Result<CtcLogProbabilities, platform::Error> CtcStreamingVocabularyRescorer::spotKeywordsWithLogProbs(
    const std::vector<float>& samples, const CustomVocabularyContext& vocabulary) {
  auto spotted = rescorer_.spotter.spotKeywords(samples, vocabulary);
  // Only the description of the spotter's error is carried over, because its type differs from the
  // one this interface returns.
  if (!spotted) return platform::fail(platform::Error{"CtcKeywordSpotter", 0, spotted.error().localizedDescription(), {}});
  return CtcLogProbabilities{std::move(spotted->logProbs), spotted->frameDuration};
}

std::vector<RescorerWordTiming> CtcStreamingVocabularyRescorer::buildWordTimings(
    const std::vector<TokenTiming>& tokens) const {
  // The class qualifier is needed: an unqualified call would find this method again and recurse
  // without end.
  return VocabularyRescorer::buildWordTimings(tokens);
}

RescoreOutput CtcStreamingVocabularyRescorer::rescoreWordCentric(const std::string& text,
                                                                 const std::vector<RescorerWordTiming>& words,
                                                                 const CtcLogProbabilities& logProbs, float cbw,
                                                                 double marginSeconds, float minSimilarity) {
  return rescorer_.rescoreWordCentric(text, words, logProbs.logProbs, logProbs.frameDuration, cbw, marginSeconds,
                                      minSimilarity);
}

RescoreOutput CtcStreamingVocabularyRescorer::rescoreTermCentric(const std::string& text,
                                                                 const std::vector<RescorerWordTiming>& words,
                                                                 const CtcLogProbabilities& logProbs, float cbw,
                                                                 double marginSeconds, float minSimilarity) {
  return rescorer_.rescoreTermCentric(text, words, logProbs.logProbs, logProbs.frameDuration, cbw, marginSeconds,
                                      minSimilarity);
}

platform::Result<std::shared_ptr<StreamingVocabularyRescorer>, platform::Error>
CtcStreamingVocabularyRescorerFactory::make(const CustomVocabularyContext& vocabulary) {
  // models_ is not moved, since its variant is read below and make may be called again.
  CtcKeywordSpotter spotter(models_, static_cast<std::int64_t>(models_.vocabulary.size()));
  std::filesystem::path folder;
  // A given folder skips the cache lookup, so a failing lookup can only matter when no folder was
  // set.
  if (tokenizerFolder_) {
    folder = *tokenizerFolder_;
  } else {
    auto cache = CtcModels::defaultCacheDirectory(models_.variant);
    if (!cache) return platform::fail(platform::Error{"CtcModels", 0, cache.error().localizedDescription(), {}});
    folder = *cache;
  }
  auto rescorer = VocabularyRescorer::create(std::move(spotter), vocabulary,
                                             config_.value_or(VocabularyRescorer::Config::defaultConfig()), folder);
  if (!rescorer) return platform::fail(platform::Error{"CtcTokenizer", 0, rescorer.error().errorDescription(), {}});
  return std::shared_ptr<StreamingVocabularyRescorer>(
      std::make_shared<CtcStreamingVocabularyRescorer>(std::move(*rescorer)));
}

}  // namespace vantrel
