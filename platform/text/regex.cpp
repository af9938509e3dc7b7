/*
 * Wraps ICU regular expressions: compile turns a UTF-8 pattern into a shared immutable one, and
 * matches and firstMatch both run find, which makes its own matcher for each call. Results hold
 * byte offsets and no text, so Match::text must be given the same source that was searched.
 */
#include "platform/text/regex.h"

#include <unicode/regex.h>
#include <unicode/utext.h>

namespace platform::text {

struct Regex::Compiled {
  std::unique_ptr<icu::RegexPattern> pattern;
};

std::string_view Regex::Match::text(std::string_view source, std::size_t group) const {
  // Covers a group number the pattern does not have as well as a group left out of the match,
  // whose npos begin would make substr throw.
  if (group >= groups.size() || !groups[group].matched()) return {};
  return source.substr(groups[group].begin, groups[group].end - groups[group].begin);
}

std::optional<Regex> Regex::compile(std::string_view pattern, Options options) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError parseError;
  const icu::UnicodeString source =
      icu::UnicodeString::fromUTF8(icu::StringPiece(pattern.data(), static_cast<int32_t>(pattern.size())));
  auto compiled = std::make_shared<Compiled>();
  compiled->pattern.reset(
      icu::RegexPattern::compile(source, options.caseInsensitive ? UREGEX_CASE_INSENSITIVE : 0, parseError, status));
  if (U_FAILURE(status) || !compiled->pattern) return std::nullopt;
  return Regex(std::move(compiled));
}

std::optional<Regex> Regex::compile(std::string_view pattern) { return compile(pattern, Options{}); }

std::vector<Regex::Match> Regex::find(std::string_view text, bool firstOnly) const {
  std::vector<Match> found;
  UErrorCode status = U_ZERO_ERROR;
  // Over UTF-8 text the matcher's native indices are byte offsets.
  UText* input = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
  if (U_FAILURE(status)) return found;
  std::unique_ptr<icu::RegexMatcher> matcher(compiled_->pattern->matcher(status));
  // The UText is a raw pointer with no owner, so each return after it is opened has to close it.
  if (U_FAILURE(status) || !matcher) {
    utext_close(input);
    return found;
  }
  matcher->reset(input);
  const int32_t groupCount = matcher->groupCount();
  while (matcher->find(status) && U_SUCCESS(status)) {
    Match match;
    // groupCount leaves out group 0, hence the extra slot. New entries start at npos, so a group
    // skipped below reads as unmatched.
    match.groups.resize(static_cast<std::size_t>(groupCount) + 1);
    for (int32_t g = 0; g <= groupCount; ++g) {
      const int64_t begin = matcher->start64(g, status);
      const int64_t end = matcher->end64(g, status);
      // ICU gives -1 for a group that took no part. An empty match has begin equal to end and
      // still counts.
      if (begin >= 0 && end >= begin) {
        match.groups[static_cast<std::size_t>(g)] = {static_cast<std::size_t>(begin), static_cast<std::size_t>(end)};
      }
    }
    found.push_back(std::move(match));
    if (firstOnly) break;
  }
  // The matcher goes first, so that it does not outlive the text it was reset to.
  matcher.reset();
  utext_close(input);
  return found;
}

std::vector<Regex::Match> Regex::matches(std::string_view text) const { return find(text, false); }

std::optional<Regex::Match> Regex::firstMatch(std::string_view text) const {
  auto found = find(text, true);
  if (found.empty()) return std::nullopt;
  return std::move(found.front());
}

}  // namespace platform::text
