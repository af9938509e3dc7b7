/*
 * Turns Markdown into styled runs by giving md4c one line at a time, stripped of outer white space
 * and with a leading block marker escaped. md4c calls back with a Collector as user data: the span
 * callbacks track which styles are open, and the text callback stores each piece with the styles
 * open at that moment. parseInlineRuns joins those runs with the white space and line breaks it
 * held back. Since each line is parsed alone, a span cannot reach across a line break.
 */
#include <md4c.h>

#include <cctype>

#include "platform/markdown/inline_runs.h"

namespace platform::markdown {
namespace {

// Styles are depths, not flags, because spans of one kind can nest: the end of an inner emphasis
// must not end the outer one. Links form a stack whose top is the innermost.
struct Collector {
  std::vector<InlineRun> runs;
  int code = 0, strikethrough = 0, emphasized = 0, strong = 0;
  std::vector<std::optional<std::string>> links;

  void append(std::string_view text) {
    InlineRun run;
    run.text = std::string(text);
    run.code = code > 0;
    run.strikethrough = strikethrough > 0;
    run.emphasized = emphasized > 0;
    run.strong = strong > 0;
    if (!links.empty()) run.link = links.back();
    // md4c may deliver one stretch of text in several pieces, for instance around a backslash
    // escape; merging makes them one run again.
    if (!runs.empty() && runs.back().sameStyle(run)) runs.back().text += run.text;
    else runs.push_back(std::move(run));
  }
};

// The attribute's text is not null-terminated, so its size has to be passed.
std::string attributeText(const MD_ATTRIBUTE& attribute) { return std::string(attribute.text, attribute.size); }

int enterSpan(MD_SPANTYPE type, void* detail, void* userdata) {
  auto& c = *static_cast<Collector*>(userdata);
  switch (type) {
    case MD_SPAN_EM: ++c.emphasized; break;
    case MD_SPAN_STRONG: ++c.strong; break;
    case MD_SPAN_CODE: ++c.code; break;
    case MD_SPAN_DEL: ++c.strikethrough; break;
    case MD_SPAN_A: c.links.push_back(attributeText(static_cast<MD_SPAN_A_DETAIL*>(detail)->href)); break;
    default: break;
  }
  return 0;
}

int leaveSpan(MD_SPANTYPE type, void*, void* userdata) {
  auto& c = *static_cast<Collector*>(userdata);
  switch (type) {
    case MD_SPAN_EM: --c.emphasized; break;
    case MD_SPAN_STRONG: --c.strong; break;
    case MD_SPAN_CODE: --c.code; break;
    case MD_SPAN_DEL: --c.strikethrough; break;
    case MD_SPAN_A: c.links.pop_back(); break;
    default: break;
  }
  return 0;
}

// Entities take the default branch and stay as written, so "&amp;" is not decoded. A null
// character becomes U+FFFD in UTF-8.
int onText(MD_TEXTTYPE type, const MD_CHAR* text, MD_SIZE size, void* userdata) {
  auto& c = *static_cast<Collector*>(userdata);
  switch (type) {
    case MD_TEXT_NULLCHAR: c.append("\xEF\xBF\xBD"); break;
    case MD_TEXT_BR:
    case MD_TEXT_SOFTBR: c.append("\n"); break;
    default: c.append(std::string_view(text, size)); break;
  }
  return 0;
}

// md4c calls its block callbacks without testing for null, so they must be set although blocks add
// nothing to the runs.
int onBlock(MD_BLOCKTYPE, void*, void*) { return 0; }

bool isSpaceOrTab(char c) { return c == ' ' || c == '\t'; }

// A backslash before what would open a block, so that only inline syntax is read.
std::string escapeBlockMarker(std::string_view line) {
  std::string out(line);
  if (line.empty()) return out;
  char first = line[0];
  // The end of the line counts as a space, since a lone "#" or "-" opens a block too.
  auto followedBySpace = [&](std::size_t at) { return at >= line.size() || isSpaceOrTab(line[at]); };
  std::size_t repeat = 0;
  while (repeat < line.size() && line[repeat] == first) ++repeat;
  // Also true for "--", too short for a rule; the extra backslash does no harm there, as escaped
  // punctuation reads as itself.
  bool ruleOnly = line.find_first_not_of(std::string(1, first) + " \t") == std::string_view::npos;
  bool heading = first == '#' && repeat <= 6 && followedBySpace(repeat);
  bool quote = first == '>';
  bool bullet = (first == '-' || first == '+' || first == '*') && followedBySpace(1);
  bool rule = (first == '-' || first == '*' || first == '_') && ruleOnly;
  bool fence = (first == '`' || first == '~') && repeat >= 3;
  if (heading || quote || bullet || rule || fence) return "\\" + out;
  std::size_t digits = 0;
  while (digits < line.size() && std::isdigit(static_cast<unsigned char>(line[digits]))) ++digits;
  // "12. x" becomes "12\. x": the backslash goes before the delimiter because a digit cannot be
  // escaped. CommonMark list numbers have at most nine digits, so longer ones need nothing.
  if (digits > 0 && digits <= 9 && digits < line.size() && (line[digits] == '.' || line[digits] == ')') &&
      followedBySpace(digits + 1))
    return out.substr(0, digits) + "\\" + out.substr(digits);
  return out;
}

}  // namespace

// Empty text gives an empty list; nullopt comes only from a failed parse, which also drops the
// runs of earlier lines. As an example, "  **a** \nb" gives "  ", a strong "a", and " \nb" as one
// plain run.
std::optional<std::vector<InlineRun>> parseInlineRuns(std::string_view text) {
  std::vector<InlineRun> runs;
  // The parser drops white space around a paragraph: keep it as text of its own, line by line.
  std::size_t lineStart = 0;
  while (lineStart <= text.size()) {
    std::size_t lineEnd = text.find('\n', lineStart);
    if (lineEnd == std::string_view::npos) lineEnd = text.size();
    std::string_view line = text.substr(lineStart, lineEnd - lineStart);
    std::size_t begin = 0;
    while (begin < line.size() && isSpaceOrTab(line[begin])) ++begin;
    // The carriage return of a CRLF ending is cut off here too and put back with the trailing
    // white space.
    std::size_t end = line.size();
    while (end > begin && (isSpaceOrTab(line[end - 1]) || line[end - 1] == '\r')) --end;
    auto plain = [&runs](std::string_view piece) {
      if (piece.empty()) return;
      InlineRun run;
      run.text = std::string(piece);
      if (!runs.empty() && runs.back().sameStyle(run)) runs.back().text += run.text;
      else runs.push_back(std::move(run));
    };
    plain(line.substr(0, begin));
    if (end > begin) {
      std::string body = escapeBlockMarker(line.substr(begin, end - begin));
      Collector collector;
      MD_PARSER parser{};
      parser.abi_version = 0;
      // NOHTML makes a tag such as <b> arrive as ordinary text.
      parser.flags = MD_FLAG_STRIKETHROUGH | MD_FLAG_NOHTML | MD_FLAG_NOINDENTEDCODEBLOCKS;
      parser.enter_block = onBlock;
      parser.leave_block = onBlock;
      parser.enter_span = enterSpan;
      parser.leave_span = leaveSpan;
      parser.text = onText;
      if (md_parse(body.data(), static_cast<MD_SIZE>(body.size()), &parser, &collector) != 0) return std::nullopt;
      for (InlineRun& run : collector.runs) {
        if (!runs.empty() && runs.back().sameStyle(run)) runs.back().text += run.text;
        else runs.push_back(std::move(run));
      }
    }
    plain(line.substr(end));
    // Leaves before the break is added, so the last line gains none that the text lacks.
    if (lineEnd == text.size()) break;
    plain("\n");
    lineStart = lineEnd + 1;
  }
  return runs;
}

}  // namespace platform::markdown
