#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>

#include "platform/core/result.h"

namespace vantrel {

struct ARPAError {
  enum class Case { cannotOpen };
  Case kind = Case::cannotOpen;
  std::string path;

  std::string localizedDescription() const { return "Cannot open ARPA file: " + path; }
};

// A word bigram model read from an ARPA back-off file; every value is a natural logarithm.
// Scoring never changes it, so a loaded model may be read from any number of threads.
struct ARPALanguageModel {
  struct Entry {
    float logProb = 0;
    float backoff = 0;
    bool operator==(const Entry&) const = default;
  };

  static constexpr float kLn10 = 2.3025851f;
  static constexpr float kOutOfVocabularyScore = -23.026f;

  std::unordered_map<std::string, Entry> unigrams;
  std::unordered_map<std::string, std::unordered_map<std::string, Entry>> bigrams;

  // The 1-gram and 2-gram sections; malformed lines are skipped, never fatal.
  static platform::Result<ARPALanguageModel, ARPAError> load(const std::filesystem::path& file);

  // ln P(word | previous): the bigram when present, else the unigram (or the out-of-vocabulary
  // score) plus the previous word's back-off.
  float score(const std::string& word, const std::optional<std::string>& previous = std::nullopt) const;
};

}  // namespace vantrel
