#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vantrel {

// One word of a transcript with its times in seconds, as the rescorer's passes see it.
struct RescorerWordTiming {
  std::string word;
  double startTime = 0;
  double endTime = 0;
  bool operator==(const RescorerWordTiming&) const = default;
};

// One replacement the rescorer applied, as reported to its caller.
struct RescoringResult {
  std::string originalWord;
  float originalScore = 0;
  std::optional<std::string> replacementWord;
  std::optional<float> replacementScore;
  bool shouldReplace = false;
  std::string reason;
};

// The rewritten transcript; `wasModified` exactly when `replacements` is not empty.
struct RescoreOutput {
  std::string text;
  std::vector<RescoringResult> replacements;
  bool wasModified = false;
};

}  // namespace vantrel
