/*
 * Replaces phoneme, sub and say-as elements in a text and collects the pronunciations that phoneme
 * elements ask for. The tag parser supplies the elements with byte ranges into the input, last one
 * first, and process splices each replacement into a single working copy in that order. Say-as
 * content goes through SayAsInterpreter, sub gives its alias, and phoneme keeps its content and
 * adds an override. Overrides are gathered back to front, so they are sorted before the result is
 * returned.
 */
#include "vantrel/tts/frontend/ssml/ssml_processor.h"

#include <algorithm>

#include "platform/text/character_properties.h"
#include "platform/text/graphemes.h"
#include "platform/text/utf8.h"
#include "vantrel/tts/frontend/ssml/say_as_interpreter.h"
#include "vantrel/tts/frontend/ssml/ssml_tag_parser.h"

namespace vantrel {
namespace {

using platform::text::CharacterProperties;
using platform::text::Graphemes;
using platform::text::Utf8;

// Apostrophes and similar marks belong to the word, so "don't" counts as one word and not two.
bool isWordJoining(std::string_view character) {
  return character == "'" || character == "\u02BC" || character == "\u201B" || character == "\u2035" ||
         character == "\u2032";
}

bool isWordCharacter(std::string_view character) {
  return CharacterProperties::isLetter(character) || CharacterProperties::isNumber(character) ||
         isWordJoining(character) || CharacterProperties::hasEmoji(character);
}

// Text of nothing but spaces and tabs gives an empty view. Line breaks are kept, and the result
// points into the argument's storage.
std::string_view trimSpacesAndTabs(std::string_view text) {
  const auto begin = text.find_first_not_of(" \t");
  if (begin == std::string_view::npos) return {};
  const auto end = text.find_last_not_of(" \t");
  return text.substr(begin, end - begin + 1);
}

// Splits at spaces only, so a tab inside the value stays in its token. An empty value gives one
// empty token, not an empty list.
std::vector<std::string> phonemeTokens(std::string_view ph) {
  const std::string_view trimmed = trimSpacesAndTabs(ph);
  if (trimmed.find(' ') == std::string_view::npos) return {std::string(trimmed)};
  std::vector<std::string> tokens;
  std::size_t start = 0;
  while (start <= trimmed.size()) {
    std::size_t space = trimmed.find(' ', start);
    if (space == std::string_view::npos) space = trimmed.size();
    // Two spaces in a row leave an empty piece, which is skipped: "a  b" gives "a" and "b".
    if (space > start) tokens.emplace_back(trimmed.substr(start, space - start));
    start = space + 1;
  }
  return tokens;
}

// The value is not trimmed here, so spaces become tokens too: "k a" gives "k", " " and "a".
std::vector<std::string> scalarTokens(std::string_view ph) {
  std::vector<std::string> tokens;
  for (char32_t scalar : Utf8::decode(ph)) tokens.push_back(Utf8::encode(std::u32string_view(&scalar, 1)));
  return tokens;
}

}  // namespace

// A word is counted when it is left, so one still open at the position is not. In "one two",
// position 2 gives 0, and positions 4 and 7 both give 1. A position past the end is taken as the
// end.
int SSMLProcessor::wordIndex(std::string_view text, std::size_t position) {
  int counter = 0;
  bool insideWord = false;
  for (std::string_view character : Graphemes::split(text.substr(0, std::min(position, text.size())))) {
    if (isWordCharacter(character)) {
      insideWord = true;
    } else if (insideWord) {
      ++counter;
      insideWord = false;
    }
  }
  return counter;
}

SSMLProcessingResult SSMLProcessor::process(std::string_view text) {
  SSMLProcessingResult result{std::string(text), {}};
  if (text.find('<') == std::string_view::npos) return result;
  // From the last element to the first, so that every range still to come refers to
  // text that has not changed yet.
  std::string& working = result.text;
  for (const SSMLParsedTag& tag : SSMLTagParser::parse(text)) {
    const std::size_t begin = tag.range.begin;
    const std::size_t length = tag.range.end - tag.range.begin;
    if (const auto* sub = std::get_if<SSMLParsedTag::Sub>(&tag.type)) {
      working.replace(begin, length, sub->alias);
    } else if (const auto* sayAs = std::get_if<SSMLParsedTag::SayAs>(&tag.type)) {
      // The view borrows the string held in tag, which outlives the interpret call.
      const std::optional<std::string_view> format =
          sayAs->format ? std::optional<std::string_view>(*sayAs->format) : std::nullopt;
      working.replace(begin, length, SayAsInterpreter::interpret(sayAs->content, sayAs->interpretAs, format));
    } else if (const auto* phoneme = std::get_if<SSMLParsedTag::Phoneme>(&tag.type)) {
      const int index = wordIndex(working, begin);
      working.replace(begin, length, phoneme->content);
      result.phoneticOverrides.push_back({index, phonemeTokens(phoneme->ph), scalarTokens(phoneme->ph), phoneme->ph,
                                          std::string(trimSpacesAndTabs(phoneme->content))});
    }
  }
  // Among equal indexes the stable sort keeps the order of collection, which puts the later
  // element of the text first.
  std::stable_sort(result.phoneticOverrides.begin(), result.phoneticOverrides.end(),
                   [](const TtsPhoneticOverride& a, const TtsPhoneticOverride& b) { return a.wordIndex < b.wordIndex; });
  return result;
}

}  // namespace vantrel
