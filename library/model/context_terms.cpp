/*
 * Builds a cleaned copy of a term list in one pass, leaving the input unchanged.
 */
#include "library/model/context_terms.h"

#include <algorithm>

#include "platform/text/whitespace.h"

namespace ostrel {

std::vector<std::string> normalizeContextTerms(const std::vector<std::string>& terms) {
  std::vector<std::string> kept;
  kept.reserve(terms.size());
  for (const auto& term : terms) {
    std::string trimmed = platform::text::trimWhitespace(term);
    // Compares trimmed texts, case included: " a", "a" and "A" leave "a" and "A".
    if (trimmed.empty() || std::find(kept.begin(), kept.end(), trimmed) != kept.end()) continue;
    kept.push_back(std::move(trimmed));
  }
  return kept;
}

}  // namespace ostrel
