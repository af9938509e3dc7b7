/*
 * Walks UTF-8 one code point at a time with ICU's macros, so that a space of several bytes, such
 * as U+3000, is seen whole. An ill-formed sequence comes out as a negative value, which is neither
 * space nor break, so its bytes are kept as they are.
 */
#include "platform/text/whitespace.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace platform::text {

namespace {

bool isWhiteSpace(UChar32 c) { return u_isUWhiteSpace(c); }

}  // namespace

std::string trimWhitespace(std::string_view text) {
  std::int32_t begin = 0;
  const auto length = std::int32_t(text.size());
  while (begin < length) {
    // A trial position: begin moves only once the character proves to be whitespace, so it ends on
    // the first byte to keep.
    std::int32_t next = begin;
    UChar32 c = 0;
    U8_NEXT(text.data(), next, length, c);
    if (!isWhiteSpace(c)) break;
    begin = next;
  }
  std::int32_t end = length;
  // Stopping at begin makes text of nothing but whitespace come out empty, with both ends equal.
  while (end > begin) {
    std::int32_t previous = end;
    UChar32 c = 0;
    U8_PREV(text.data(), 0, previous, c);
    if (!isWhiteSpace(c)) break;
    end = previous;
  }
  return std::string(text.substr(std::size_t(begin), std::size_t(end - begin)));
}

// Takes off tabs and space separators only, so a line break at either end stops the trimming. The
// result is a view into the caller's text and must not outlive it.
std::string_view trimHorizontalWhitespace(std::string_view text) {
  const auto isBlank = [](UChar32 c) { return c == U'\t' || u_charType(c) == U_SPACE_SEPARATOR; };
  std::int32_t begin = 0;
  const auto length = std::int32_t(text.size());
  while (begin < length) {
    std::int32_t next = begin;
    UChar32 c = 0;
    U8_NEXT(text.data(), next, length, c);
    if (!isBlank(c)) break;
    begin = next;
  }
  std::int32_t end = length;
  while (end > begin) {
    std::int32_t previous = end;
    UChar32 c = 0;
    U8_PREV(text.data(), 0, previous, c);
    if (!isBlank(c)) break;
    end = previous;
  }
  return text.substr(std::size_t(begin), std::size_t(end - begin));
}

std::string onOneLine(std::string_view text) {
  const auto isBreak = [](UChar32 c) {
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
  };
  std::string line;
  // A break of one or more bytes becomes one space, so the line is never longer than the text.
  line.reserve(text.size());
  const auto length = std::int32_t(text.size());
  for (std::int32_t i = 0; i < length;) {
    const std::int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(text.data(), i, length, c);
    if (!isBreak(c)) {
      line.append(text.substr(std::size_t(start), std::size_t(i - start)));
      continue;
    }
    // Takes the LF of a CR LF pair along, so "a\r\nb" gets one space while "a\n\nb" gets two.
    if (c == '\r' && i < length && text[std::size_t(i)] == '\n') ++i;
    line += ' ';
  }
  return line;
}

std::vector<std::string> splitAtWhitespace(std::string_view text) {
  std::vector<std::string> pieces;
  std::string current;
  const auto length = std::int32_t(text.size());
  for (std::int32_t i = 0; i < length;) {
    const std::int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(text.data(), i, length, c);
    if (isWhiteSpace(c)) {
      // Within a run of whitespace current is already empty, so no empty piece is added.
      if (!current.empty()) pieces.push_back(std::move(current));
      // A moved-from string has unspecified contents, so it is cleared before reuse.
      current.clear();
      continue;
    }
    current.append(text.substr(std::size_t(start), std::size_t(i - start)));
  }
  // The last piece may have no whitespace after it to push it.
  if (!current.empty()) pieces.push_back(std::move(current));
  return pieces;
}

}  // namespace platform::text
