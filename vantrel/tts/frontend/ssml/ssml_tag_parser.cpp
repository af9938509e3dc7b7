/*
 * Finds elements with one case-insensitive pattern per element kind, then reads their values from
 * the start tag with one pattern per attribute. For each kind, parse runs collect over the whole
 * text; a callback builds the typed tag or returns nothing, which drops the match. The three
 * passes append to one list, so only the final sort puts the elements in order of position. The
 * patterns are compiled on first use and shared by later calls.
 */
#include "vantrel/tts/frontend/ssml/ssml_tag_parser.h"

#include <algorithm>

#include "platform/text/regex.h"

namespace vantrel {
namespace {

using platform::text::Regex;

// The compile result is dereferenced unchecked, so a pattern passed in must be valid.
Regex caseInsensitive(const std::string& pattern) { return *Regex::compile(pattern, {.caseInsensitive = true}); }

// A value in single or double quotes, either kind at each end, holding no quote.
Regex attributePattern(std::string_view name) {
  // The word boundary keeps a short name from matching the end of a longer word, as "ph" would in
  // "xph". Group 1 is the value and may be empty.
  return caseInsensitive("\\b" + std::string(name) + "\\s*=\\s*[\"']([^\"']*)[\"']");
}

// In the element patterns group 1 is the attribute text and group 2 the content; collect relies on
// that numbering. A start tag without attributes, such as "<sub>", does not match.
struct SsmlTagParserPatterns {
  Regex phoneme = caseInsensitive("<phoneme\\s+([^>]+)>([^<]*)</phoneme>");
  Regex sub = caseInsensitive("<sub\\s+([^>]+)>([^<]*)</sub>");
  Regex sayAs = caseInsensitive("<say-as\\s+([^>]+)>([^<]*)</say-as>");
  Regex ph = attributePattern("ph");
  Regex alphabet = attributePattern("alphabet");
  Regex alias = attributePattern("alias");
  Regex interpretAs = attributePattern("interpret-as");
  Regex format = attributePattern("format");
};

const SsmlTagParserPatterns& patternsSsmlTagParser() {
  static const SsmlTagParserPatterns compiled;
  return compiled;
}

// An absent attribute gives nullopt, while ph="" gives an empty string and so still passes the
// callbacks' checks for a required attribute.
std::optional<std::string> attribute(const Regex& pattern, std::string_view attributes) {
  const auto match = pattern.firstMatch(attributes);
  if (!match) return std::nullopt;
  return std::string(match->text(attributes, 1));
}

template <typename Build>
void collect(const Regex& element, std::string_view text, std::vector<SSMLParsedTag>& tags, Build build) {
  for (const auto& match : element.matches(text)) {
    const std::string_view attributes = match.text(text, 1);
    const std::string content(match.text(text, 2));
    // A callback that returns nullopt leaves the element out of the list, so its markup stays in
    // the text.
    if (auto type = build(attributes, content)) {
      tags.push_back({std::move(*type), {match.whole().begin, match.whole().end}});
    }
  }
}

}  // namespace

std::vector<SSMLParsedTag> SSMLTagParser::parse(std::string_view text) {
  const SsmlTagParserPatterns& p = patternsSsmlTagParser();
  std::vector<SSMLParsedTag> tags;
  collect(p.phoneme, text, tags, [&](std::string_view attributes, const std::string& content) {
    std::optional<SSMLParsedTag::TagType> type;
    auto ph = attribute(p.ph, attributes);
    if (!ph) return type;
    // Only ph is required; a missing alphabet is taken as "ipa".
    type = SSMLParsedTag::Phoneme{attribute(p.alphabet, attributes).value_or("ipa"), std::move(*ph), content};
    return type;
  });
  collect(p.sub, text, tags, [&](std::string_view attributes, const std::string& content) {
    std::optional<SSMLParsedTag::TagType> type;
    auto alias = attribute(p.alias, attributes);
    if (!alias) return type;
    type = SSMLParsedTag::Sub{std::move(*alias), content};
    return type;
  });
  collect(p.sayAs, text, tags, [&](std::string_view attributes, const std::string& content) {
    std::optional<SSMLParsedTag::TagType> type;
    auto interpretAs = attribute(p.interpretAs, attributes);
    if (!interpretAs) return type;
    type = SSMLParsedTag::SayAs{std::move(*interpretAs), attribute(p.format, attributes), content};
    return type;
  });
  // No two elements share a start, since a "<" is followed by just one of the three names, so an
  // unstable sort gives a definite order.
  std::sort(tags.begin(), tags.end(),
            [](const SSMLParsedTag& a, const SSMLParsedTag& b) { return a.range.begin > b.range.begin; });
  return tags;
}

}  // namespace vantrel
