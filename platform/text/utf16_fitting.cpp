/*
 * Returns text that fits as it is; otherwise starts from the most characters that could fit and
 * drops one at a time until the UTF-16 length is within the limit.
 */
#include "platform/text/utf16_fitting.h"

#include <vector>

#include "platform/text/graphemes.h"
#include "platform/text/utf16.h"

namespace platform::text {
namespace {

bool fits(std::ptrdiff_t limit, std::string_view text) {
  // Compared as signed, so a negative limit is below every length instead of wrapping to a huge
  // one.
  return static_cast<std::ptrdiff_t>(Utf16::length(text)) <= limit;
}

}  // namespace

std::string prefixFittingUTF16(std::ptrdiff_t limit, std::string_view text) {
  if (fits(limit, text)) return std::string(text);
  if (limit <= 0) return {};
  std::vector<std::size_t> bounds = Graphemes::boundaries(text);
  // A character takes at least one unit, so no more than limit of them can fit. For an emoji and
  // "a" with limit 2, two characters take 3 units, so one is kept.
  std::size_t characters = std::min(static_cast<std::size_t>(limit), bounds.size() - 1);
  while (characters > 0 && !fits(limit, text.substr(0, bounds[characters]))) --characters;
  return std::string(text.substr(0, bounds[characters]));
}

std::string suffixFittingUTF16(std::ptrdiff_t limit, std::string_view text) {
  if (fits(limit, text)) return std::string(text);
  if (limit <= 0) return {};
  std::vector<std::size_t> bounds = Graphemes::boundaries(text);
  const std::size_t total = bounds.size() - 1;
  // The same bound counted from the end; when nothing fits, first reaches total and the result is
  // empty.
  std::size_t first = total - std::min(static_cast<std::size_t>(limit), total);
  while (first < total && !fits(limit, text.substr(bounds[first]))) ++first;
  return std::string(text.substr(bounds[first]));
}

}  // namespace platform::text
