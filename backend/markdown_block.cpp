/*
 * Turns Markdown text into a flat list of blocks in one pass over its lines. Three things carry
 * over from line to line: an open code block, the table rows collected so far and the indent stack
 * that gives list levels. Code lines and table rows are gathered until something ends them; other
 * lines give at most one block each. A line that matches no syntax becomes a paragraph, so there
 * is no error result.
 */
#include "backend/markdown_block.h"

#include <optional>
#include <utility>

#include "platform/text/character_properties.h"
#include "platform/text/utf8.h"

namespace ostrel {
namespace {

using platform::text::CharacterProperties;
using platform::text::Utf8;

std::u32string trim(std::u32string_view s) {
  std::size_t begin = 0, end = s.size();
  while (begin < end && CharacterProperties::isHorizontalWhitespace(s[begin])) ++begin;
  while (end > begin && CharacterProperties::isHorizontalWhitespace(s[end - 1])) --end;
  return std::u32string(s.substr(begin, end - begin));
}

std::string trimmedText(std::u32string_view s) { return Utf8::encode(trim(s)); }

// substr() stops at the end of s, so a text shorter than the prefix just compares unequal.
bool startsWith(std::u32string_view s, std::u32string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// A row such as |---|:-:| qualifies. The hyphen is required because a row of empty cells, | | |,
// would otherwise pass as well.
bool isSeparator(std::u32string_view t) {
  if (t.find(U'-') == std::u32string_view::npos) return false;
  for (char32_t c : t) {
    if (c != U'|' && c != U'-' && c != U':' && c != U' ') return false;
  }
  return true;
}

// Strips one bar at each end and keeps empty cells in between: |a||b| gives "a", "" and "b". A row
// that is a single bar gives one empty cell.
std::vector<std::string> splitCells(std::u32string row) {
  if (!row.empty() && row.front() == U'|') row.erase(0, 1);
  if (!row.empty() && row.back() == U'|') row.pop_back();
  std::vector<std::string> cells;
  std::size_t start = 0;
  for (;;) {
    std::size_t bar = row.find(U'|', start);
    cells.push_back(trimmedText(std::u32string_view(row).substr(start, bar == std::u32string::npos ? std::u32string::npos : bar - start)));
    if (bar == std::u32string::npos) break;
    start = bar + 1;
  }
  return cells;
}

// A tab counts as four columns wherever it stands, so a tab and two spaces give 6.
int indentWidth(std::u32string_view line) {
  int width = 0;
  for (char32_t c : line) {
    if (c == U' ') width += 1;
    else if (c == U'\t') width += 4;
    else break;
  }
  return width;
}

// The stack holds the indents of the open levels, strictly increasing from bottom to top. Wider
// ones are popped, then the width is matched or pushed, and its position is the level. Widths 0,
// 4, 2, 0 give levels 0, 1, 1, 0: the 2 removes the 4 and takes its place.
int levelFor(std::vector<int>& stack, int width) {
  while (!stack.empty() && stack.back() > width) stack.pop_back();
  if (!stack.empty() && stack.back() == width) return static_cast<int>(stack.size()) - 1;
  stack.push_back(width);
  return static_cast<int>(stack.size()) - 1;
}

}  // namespace

std::vector<MarkdownBlock> MarkdownBlock::parse(std::string_view text) {
  std::vector<MarkdownBlock> out;
  if (text.empty()) return out;
  std::vector<std::string> pendingRows;
  std::vector<std::vector<std::string>> pendingCells;
  bool header = false;
  std::optional<std::vector<std::string>> code;
  std::vector<int> indents;
  // Does nothing without collected rows, so it can be called before any block. The exchanges leave
  // rows, cells and header flag reset for the next table.
  auto flushTable = [&] {
    if (pendingRows.empty()) return;
    MarkdownBlock block;
    block.kind = Kind::table;
    block.rawRows = std::exchange(pendingRows, {});
    block.cells = std::exchange(pendingCells, {});
    block.hasHeader = std::exchange(header, false);
    out.push_back(std::move(block));
  };
  std::size_t lineStart = 0;
  // The equality lets a text that ends in a newline yield a last empty line; the break at the
  // bottom ends the loop.
  while (lineStart <= text.size()) {
    std::size_t lineEnd = text.find('\n', lineStart);
    if (lineEnd == std::string_view::npos) lineEnd = text.size();
    std::string_view rawLine = text.substr(lineStart, lineEnd - lineStart);
    std::u32string line = Utf8::decode(rawLine);
    std::u32string t = trim(line);
    if (code) {
      if (startsWith(t, U"```")) {
        MarkdownBlock block;
        block.kind = Kind::code;
        block.lines = std::move(*code);
        out.push_back(std::move(block));
        code.reset();
      } else {
        // The untrimmed line is kept, so indentation inside code survives.
        code->push_back(std::string(rawLine));
      }
    } else if (startsWith(t, U"```")) {
      flushTable();
      // Text after the opening backticks, such as a language name, is not stored.
      code.emplace();
      indents.clear();
    } else if (startsWith(t, U"|")) {
      if (isSeparator(t)) {
        // A separator adds no row. It marks a header only when a row came before it; as the first
        // line of a table it is skipped.
        if (!pendingRows.empty()) header = true;
      } else {
        pendingRows.push_back(Utf8::encode(t));
        pendingCells.push_back(splitCells(t));
      }
    } else {
      // The table goes out before this line's own block, which keeps the blocks in text order.
      flushTable();
      bool listItem = false;
      if (!t.empty()) {
        MarkdownBlock block;
        std::size_t hashes = 0;
        while (hashes < t.size() && t[hashes] == U'#') ++hashes;
        std::size_t digits = 0;
        while (digits < t.size() && CharacterProperties::isNumber(t[digits])) ++digits;
        std::u32string_view bulletMarker;
        for (std::u32string_view candidate : {U"- ", U"* ", U"・", U"• "}) {
          if (startsWith(t, candidate)) {
            bulletMarker = candidate;
            break;
          }
        }
        // Seven hashes, or hashes without a space after them, fall through and end as a paragraph.
        if (hashes >= 1 && hashes <= 6 && hashes < t.size() && t[hashes] == U' ') {
          block.kind = Kind::heading;
          block.level = static_cast<int>(hashes);
          block.text = trimmedText(std::u32string_view(t).substr(hashes));
        } else if (t == U"---" || t == U"***" || t == U"___") {
          block.kind = Kind::rule;
        } else if (!bulletMarker.empty()) {
          block.kind = Kind::bullet;
          block.level = levelFor(indents, indentWidth(line));
          block.text = trimmedText(std::u32string_view(t).substr(bulletMarker.size()));
          listItem = true;
        } else if (digits > 0 && digits + 1 < t.size() && (t[digits] == U'.' || t[digits] == U')') &&
                   t[digits + 1] == U' ') {
          block.kind = Kind::ordered;
          block.level = levelFor(indents, indentWidth(line));
          // The number stays as written, but the delimiter becomes a dot: "3) x" gets the marker
          // "3.".
          block.marker = Utf8::encode(std::u32string_view(t).substr(0, digits)) + ".";
          block.text = trimmedText(std::u32string_view(t).substr(digits + 2));
          listItem = true;
        } else if (t.front() == U'>') {
          block.kind = Kind::quote;
          block.text = trimmedText(std::u32string_view(t).substr(1));
        } else {
          block.kind = Kind::paragraph;
          block.text = Utf8::encode(t);
        }
        out.push_back(std::move(block));
      }
      // Any other line here, a blank one included, ends the list, so the next item starts at level
      // 0 whatever its indent.
      if (!listItem) indents.clear();
    }
    if (lineEnd == text.size()) break;
    lineStart = lineEnd + 1;
  }
  // A code block that was never closed is still put out with the lines collected so far.
  if (code) {
    MarkdownBlock block;
    block.kind = Kind::code;
    block.lines = std::move(*code);
    out.push_back(std::move(block));
  }
  // Opening a code block flushes the table, so at most one of these two final steps has something
  // to add.
  flushTable();
  return out;
}

}  // namespace ostrel
