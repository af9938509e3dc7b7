#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace platform::text {
class Regex;
}

namespace vantrel {

// Writes the numbers of English text out in words before phonemizing: clock times with
// a.m./p.m., decimals, ordinals with a suffix, digit strings with leading zeros, integers.
// Numbers that are part of words, versions, grouped thousands or bare times stay as they are.
class EnglishTextNormalizer {
 public:
  EnglishTextNormalizer() = delete;

  static std::string normalize(std::string_view text);

  // The match's groups, the whole match first (an unused group is empty), in; a
  // replacement, or nothing to leave the match as it is, out.
  using Replacement = std::function<std::optional<std::string>(const std::vector<std::string_view>& groups)>;
  static std::string replaceRegexMatches(const platform::text::Regex& pattern, std::string_view text,
                                         const Replacement& replace);
};

// Two to five characters, every one an ASCII capital: NASA, not NaN, U2 or ÉU.
bool isAllCapsAcronym(std::string_view word);

// Words the phonemizers read by the names of their letters: "AI" and "US".
const std::set<std::string, std::less<>>& letterNameOverrideWords();

}  // namespace vantrel
