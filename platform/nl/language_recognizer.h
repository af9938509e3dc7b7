#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace platform::nl {

enum class Language { japanese, english };

// Which of the constrained languages a text is in, with probabilities that sum to 1 over
// them; no hypotheses when none of them is seen.
class LanguageRecognizer {
 public:
  explicit LanguageRecognizer(std::vector<Language> constraints = {Language::japanese, Language::english});

  void processString(std::string_view text);
  void reset();
  std::map<Language, double> languageHypotheses() const { return hypotheses_; }

 private:
  std::vector<Language> constraints_;
  std::map<Language, double> hypotheses_;
};

}  // namespace platform::nl
