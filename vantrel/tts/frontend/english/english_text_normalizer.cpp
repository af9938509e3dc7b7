/*
 * Replaces numbers in English text with words in five passes, one regular expression each.
 * normalize runs the passes through replaceRegexMatches, which hands the groups of each match to a
 * reader function and splices in what it returns. The readers get their wording from
 * SayAsInterpreter and return nothing when a number could not be read, which leaves the match in
 * the text. Two small helpers on acronyms and letter-name words stand apart from this path.
 */
#include "vantrel/tts/frontend/english/english_text_normalizer.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

#include "platform/text/character_properties.h"
#include "platform/text/graphemes.h"
#include "platform/text/regex.h"
#include "vantrel/tts/frontend/ssml/say_as_interpreter.h"

namespace vantrel {
namespace {

using platform::text::CharacterProperties;
using platform::text::Graphemes;
using platform::text::Regex;

// patterns() fills these fields by position, so their order must match the order of the
// expressions there.
struct Patterns {
  Regex clockTime;
  Regex decimal;
  Regex ordinal;
  Regex leadingZero;
  Regex integer;
};

const Patterns& patterns() {
  // The lookbehind stops a match from starting inside a word or a longer number. The closing
  // lookaheads reject a separator only when a digit follows it: "5." at the end of a sentence
  // matches, while neither part of "1,234" does. They also keep backtracking from accepting "123"
  // out of "1234". Being static, the expressions are compiled once, on first use.
  static const Patterns compiled{
      *Regex::compile("(?<![A-Za-z0-9.,:])(1[0-2]|[1-9]):([0-5][0-9])\\s*([AaPp])(?:\\.[Mm]\\.?|[Mm])(?![A-Za-z])"),
      *Regex::compile("(?<![A-Za-z0-9.,:])([0-9]+)\\.([0-9]+)(?![A-Za-z0-9])(?![.,:][0-9])"),
      *Regex::compile("(?<![A-Za-z0-9.,:])([0-9]+)(st|nd|rd|th)(?![A-Za-z])"),
      *Regex::compile("(?<![A-Za-z0-9.,:])(0[0-9]+)(?![A-Za-z0-9])(?![.,:][0-9])"),
      *Regex::compile("(?<![A-Za-z0-9.,:])([0-9]+)(?![A-Za-z0-9])(?![.,:][0-9])"),
  };
  return compiled;
}

// A reading that still holds a number failed and gave its digits back.
bool holdsNumber(std::string_view text) {
  for (std::string_view character : Graphemes::split(text)) {
    if (CharacterProperties::isNumber(character)) return true;
  }
  return false;
}

// Spoken compounds such as "twenty-one" come out as separate words.
std::string withoutHyphens(std::string text) {
  std::replace(text.begin(), text.end(), '-', ' ');
  return text;
}

std::optional<std::string> accepted(std::string reading) {
  if (holdsNumber(reading)) return std::nullopt;
  return reading;
}

std::string read(std::string_view text, std::string_view interpretAs) {
  return SayAsInterpreter::interpret(text, interpretAs, std::nullopt);
}

// Groups are hour, minutes and the letter a or p. The match also takes in the "m" and its dots, so
// "3:05 p.m." is replaced whole, with " p m" appended to the reading.
std::optional<std::string> clockTime(const std::vector<std::string_view>& g) {
  std::string clock = std::string(g[1]) + ":" + std::string(g[2]);
  std::string reading = withoutHyphens(read(clock, "time"));
  const bool pm = g[3] == "p" || g[3] == "P";
  return accepted(reading + (pm ? " p m" : " a m"));
}

std::optional<std::string> decimal(const std::vector<std::string_view>& g) {
  const std::string whole = withoutHyphens(read(g[1], "cardinal"));
  const std::string fraction = read(g[2], "digits");
  if (holdsNumber(whole) || holdsNumber(fraction)) return std::nullopt;
  return whole + " point " + fraction;
}

std::optional<std::string> ordinal(const std::vector<std::string_view>& g) {
  int64_t n = 0;
  auto [end, error] = std::from_chars(g[1].data(), g[1].data() + g[1].size(), n);
  // Digits too large for 64 bits are left as they are.
  if (error != std::errc() || end != g[1].data() + g[1].size()) return std::nullopt;
  std::string_view fitting = "th";
  // 11, 12 and 13 take "th" in every hundred, the rest go by the last digit: 21 needs "st", 112
  // needs "th". A wrong suffix such as "11st" is not read at all.
  if (n % 100 < 11 || n % 100 > 13) {
    if (n % 10 == 1) fitting = "st";
    if (n % 10 == 2) fitting = "nd";
    if (n % 10 == 3) fitting = "rd";
  }
  if (g[2] != fitting) return std::nullopt;
  return accepted(withoutHyphens(read(g[1], "ordinal")));
}

std::optional<std::string> leadingZero(const std::vector<std::string_view>& g) {
  return accepted(read(g[1], "digits"));
}

std::optional<std::string> integer(const std::vector<std::string_view>& g) {
  return accepted(withoutHyphens(read(g[1], "cardinal")));
}

}  // namespace

std::string EnglishTextNormalizer::replaceRegexMatches(const Regex& pattern, std::string_view text,
                                                       const Replacement& replace) {
  const auto matches = pattern.matches(text);
  if (matches.empty()) return std::string(text);
  // Matches never overlap, so rebuilding front to back gives what replacing from the last
  // match to the first would, without moving the tail once per match.
  std::string out;
  out.reserve(text.size() + text.size() / 4);
  std::size_t copied = 0;
  std::vector<std::string_view> groups;
  for (const auto& match : matches) {
    groups.clear();
    for (std::size_t g = 0; g < match.groups.size(); ++g) groups.push_back(match.text(text, g));
    auto replacement = replace(groups);
    // Skipping leaves copied where it was, so the rejected match is carried over with the next
    // stretch of plain text.
    if (!replacement) continue;
    out.append(text.substr(copied, match.whole().begin - copied));
    out += *replacement;
    copied = match.whole().end;
  }
  out.append(text.substr(copied));
  return out;
}

std::string EnglishTextNormalizer::normalize(std::string_view text) {
  const Patterns& p = patterns();
  std::string out = replaceRegexMatches(p.clockTime, text, clockTime);
  out = replaceRegexMatches(p.decimal, out, decimal);
  out = replaceRegexMatches(p.ordinal, out, ordinal);
  // Must run before the integer pass, whose pattern also matches "007" and would have it read as a
  // cardinal instead of digit by digit. A lone "0" has no second digit and goes to the integer
  // pass.
  out = replaceRegexMatches(p.leadingZero, out, leadingZero);
  return replaceRegexMatches(p.integer, out, integer);
}

bool isAllCapsAcronym(std::string_view word) {
  const auto characters = Graphemes::split(word);
  if (characters.size() < 2 || characters.size() > 5) return false;
  return std::all_of(characters.begin(), characters.end(), [](std::string_view c) {
    // The size test rejects a capital with a combining accent, which is one grapheme of several
    // bytes though its first byte is a plain letter.
    return c.size() == 1 && c[0] >= 'A' && c[0] <= 'Z';
  });
}

const std::set<std::string, std::less<>>& letterNameOverrideWords() {
  // std::less<> lets callers look up a string_view without building a string.
  static const std::set<std::string, std::less<>> words = {"AI", "US"};
  return words;
}

}  // namespace vantrel
