/*
 * Converts a line of Markdown along two separate paths. For HTML, render wraps the parser's runs
 * in tags and hands plain runs to fallbackHTML, which also takes the whole line when parsing
 * fails. For chat text, convertLine first takes off a bold pair around the whole line, then
 * convertInline splits the rest into tokens and strips markers only from plain text and link
 * labels. The compiled patterns are function-local statics shared by all calls, and users of a
 * pattern check that it compiled.
 */
#include "backend/inline_markdown.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <vector>

#include "platform/core/trim.h"
#include "platform/markdown/inline_runs.h"
#include "platform/text/regex.h"

namespace ostrel::InlineMarkdown {
namespace {

using platform::text::Regex;

const std::optional<Regex>& boldPattern() {
  static const std::optional<Regex> kPattern = Regex::compile(R"(\*\*(.+?)\*\*)");
  return kPattern;
}

// Group 1 is a code span, group 2 a link, group 3 a bare URL; tokenize picks the kind by group
// number, so the groups must keep this order. A link's destination ends at the first closing
// parenthesis.
const std::optional<Regex>& tokenPattern() {
  static const std::optional<Regex> kPattern = Regex::compile(R"((`[^`]*`)|(\[[^\]]+\]\([^)]+\))|(https?://[^\s)]+))");
  return kPattern;
}

const std::optional<Regex>& linkPattern() {
  static const std::optional<Regex> kPattern = Regex::compile(R"(^\[([^\]]+)\]\(([^)]+)\)$)");
  return kPattern;
}

// Destinations the pasted HTML may link to; anything else (javascript:, data:, file:,
// relative text) could act when the user pastes it into another program.
bool isSafeLink(const std::string& destination) {
  // The scheme is what stands before the first colon, compared in lower case: "HTTPS:" passes,
  // while text without a colon or with a space before the scheme does not.
  std::size_t colon = destination.find(':');
  if (colon == std::string::npos) return false;
  std::string scheme = destination.substr(0, colon);
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
  return scheme == "http" || scheme == "https" || scheme == "mailto";
}

struct Token {
  enum class Kind { code, link, url, plain };
  Kind kind;
  std::string text;
  std::string url;
};

// Cuts the line into tokens that cover it without gaps: "see `a` now" gives plain "see ", code
// "`a`" and plain " now". Without a compiled pattern the whole line is one plain token.
std::vector<Token> tokenize(std::string_view line) {
  std::vector<Token> tokens;
  if (line.empty()) return tokens;
  if (!tokenPattern()) return {{Token::Kind::plain, std::string(line), {}}};
  std::size_t previous = 0;
  for (const Regex::Match& match : tokenPattern()->matches(line)) {
    const auto& whole = match.whole();
    if (whole.begin > previous) tokens.push_back({Token::Kind::plain, std::string(line.substr(previous, whole.begin - previous)), {}});
    std::string text(match.text(line, 0));
    if (match.groups[1].matched()) {
      tokens.push_back({Token::Kind::code, text, {}});
    } else if (match.groups[2].matched()) {
      // This second match runs on the token's own text, so its offsets count from there and must
      // be read against `text`, not `line`.
      std::optional<Regex::Match> link = linkPattern() ? linkPattern()->firstMatch(text) : std::nullopt;
      if (link) tokens.push_back({Token::Kind::link, std::string(link->text(text, 1)), std::string(link->text(text, 2))});
      else tokens.push_back({Token::Kind::plain, text, {}});
    } else {
      tokens.push_back({Token::Kind::url, text, {}});
    }
    previous = whole.end;
  }
  if (previous < line.size()) tokens.push_back({Token::Kind::plain, std::string(line.substr(previous)), {}});
  return tokens;
}

// One compiled pattern per marker, made once: formatting a summary strips every line.
const std::optional<Regex>& markerPattern(const std::string& marker) {
  static const std::vector<std::pair<std::string, std::optional<Regex>>> kPatterns = [] {
    std::vector<std::pair<std::string, std::optional<Regex>>> patterns;
    for (const char* m : {"~~", "**", "__", "*", "_"}) {
      std::string escaped;
      for (const char* c = m; *c; ++c) {
        // Each marker character is escaped, since a bare * would be a quantifier: "**" becomes
        // \*\*(.+?)\*\*.
        escaped += '\\';
        escaped += *c;
      }
      patterns.emplace_back(m, Regex::compile(escaped + "(.+?)" + escaped));
    }
    return patterns;
  }();
  for (const auto& [name, pattern] : kPatterns) {
    if (name == marker) return pattern;
  }
  static const std::optional<Regex> kNone;
  return kNone;
}

std::string stripMarker(const std::string& marker, const std::string& text) {
  const std::optional<Regex>& pattern = markerPattern(marker);
  if (!pattern) return text;
  std::string result = text;
  std::vector<Regex::Match> matches = pattern->matches(text);
  // Replacing from the last match to the first keeps the earlier offsets valid. In "**a** **b**"
  // the matches start at 0 and 6; shortening the first one first would move the second to 2.
  for (auto it = matches.rbegin(); it != matches.rend(); ++it) {
    const auto& whole = it->whole();
    result.replace(whole.begin, whole.end - whole.begin, std::string(it->text(text, 1)));
  }
  return result;
}

// Double markers must go before single ones. Were "*" stripped first, "**a**" would become "*a*",
// which the "**" pass no longer matches, and the stars would stay.
std::string stripAllMarkers(std::string text) {
  for (const char* marker : {"~~", "**", "__", "*", "_"}) text = stripMarker(marker, text);
  return text;
}

bool qualifies(std::string_view trimmed, std::string_view marker) {
  // Rejects markers with nothing between them, such as "****", and keeps the subtraction below
  // from wrapping around.
  if (trimmed.size() <= 2 * marker.size()) return false;
  if (trimmed.substr(0, marker.size()) != marker || trimmed.substr(trimmed.size() - marker.size()) != marker)
    return false;
  std::string_view inner = trimmed.substr(marker.size(), trimmed.size() - 2 * marker.size());
  // A second marker inside means separate bold parts: "**a** and **b**" starts and ends with the
  // marker but is not one bold line.
  return inner.find(marker) == std::string_view::npos;
}

}  // namespace

// A single pass over the input, so the ampersand of an entity just written is not escaped again.
// Single quotes pass through, so attributes built from the result need double quotes.
std::string htmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// Matches on the raw text and escapes each piece on its own, which keeps the added tags intact:
// "a<**b**" gives "a&lt;<strong>b</strong>".
std::string fallbackHTML(std::string_view text) {
  if (!boldPattern()) return htmlEscape(text);
  std::vector<Regex::Match> matches = boldPattern()->matches(text);
  if (matches.empty()) return htmlEscape(text);
  std::string out;
  std::size_t previous = 0;
  for (const Regex::Match& match : matches) {
    out += htmlEscape(text.substr(previous, match.whole().begin - previous));
    out += "<strong>" + htmlEscape(match.text(text, 1)) + "</strong>";
    previous = match.whole().end;
  }
  out += htmlEscape(text.substr(previous));
  return out;
}

std::string render(std::string_view line) {
  auto runs = platform::markdown::parseInlineRuns(line);
  if (!runs) return fallbackHTML(line);
  std::string out;
  for (const auto& run : *runs) {
    // Plain runs get another look for bold pairs the parser left as text; code and link labels
    // keep their asterisks.
    std::string html = run.code || run.link ? htmlEscape(run.text) : fallbackHTML(run.text);
    if (run.code) html = "<code>" + html + "</code>";
    // Wrapping goes from the inside out, code innermost and the anchor outermost, so the tags nest
    // properly when a run has several styles.
    if (run.strikethrough) html = "<del>" + html + "</del>";
    if (run.emphasized) html = "<em>" + html + "</em>";
    if (run.strong) html = "<strong>" + html + "</strong>";
    if (run.link && isSafeLink(*run.link)) html = "<a href=\"" + htmlEscape(*run.link) + "\">" + html + "</a>";
    out += html;
  }
  return out;
}

// Code and URLs are copied as they stand, backticks and underscores included. A link
// "[label](dest)" becomes "label (dest)".
std::string convertInline(std::string_view line) {
  std::string out;
  for (const Token& token : tokenize(line)) {
    switch (token.kind) {
      case Token::Kind::code:
      case Token::Kind::url: out += token.text; break;
      case Token::Kind::plain: out += stripAllMarkers(token.text); break;
      case Token::Kind::link: out += stripAllMarkers(token.text) + " (" + token.url + ")"; break;
    }
  }
  return out;
}

bool isWholeLineEmphasis(std::string_view line) {
  std::string_view trimmed = platform::trimmed(line, platform::kSpacesAndTabs);
  return qualifies(trimmed, "**") || qualifies(trimmed, "__");
}

std::string convertLine(std::string_view line) {
  if (!isWholeLineEmphasis(line)) return convertInline(line);
  std::string_view trimmed = platform::trimmed(line, platform::kSpacesAndTabs);
  // Both accepted markers are two characters long, hence 2 off the front and 4 in all. The pair
  // goes before tokenizing, which would otherwise split it: "**see `x`**" becomes "*see `x`*".
  std::string_view inner = trimmed.substr(2, trimmed.size() - 4);
  return "*" + convertInline(inner) + "*";
}

}  // namespace ostrel::InlineMarkdown
