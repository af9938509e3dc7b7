/*
 * Finds grapheme cluster boundaries with ICU's character break iterator, reading the UTF-8 in
 * place so that offsets are byte offsets. `split` and `count` both build on `boundaries`, whose
 * result starts with 0 and, for text that is not empty, ends with the text's length.
 */
#include "platform/text/graphemes.h"

#include <unicode/brkiter.h>
#include <unicode/utext.h>

#include <memory>

namespace platform::text {
namespace {

// Building a break iterator loads rules; each thread keeps its own clone.
icu::BreakIterator* characterIterator() {
  thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> made(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) made.reset();
    return made;
  }();
  return iterator.get();
}

}  // namespace

std::vector<std::size_t> Graphemes::boundaries(std::string_view utf8) {
  std::vector<std::size_t> result{0};
  if (utf8.empty()) return result;
  icu::BreakIterator* iterator = characterIterator();
  UErrorCode status = U_ZERO_ERROR;
  UText* text = utext_openUTF8(nullptr, utf8.data(), static_cast<int64_t>(utf8.size()), &status);
  // Without an iterator or readable text, the whole input counts as one cluster.
  if (iterator == nullptr || U_FAILURE(status)) {
    utext_close(text);
    result.push_back(utf8.size());
    return result;
  }
  iterator->setText(text, status);
  if (U_SUCCESS(status)) {
    iterator->first();
    // "e", U+0301 and "x" take 1, 2 and 1 bytes and give the boundaries 0, 3 and 4: two clusters.
    for (int32_t b = iterator->next(); b != icu::BreakIterator::DONE; b = iterator->next()) {
      result.push_back(static_cast<std::size_t>(b));
    }
  }
  // The iterator must not keep a pointer into text that goes away with this call.
  UText* empty = utext_openUTF8(nullptr, "", 0, &status);
  iterator->setText(empty, status);
  utext_close(text);
  utext_close(empty);
  // Closes the list if iteration failed or stopped early, so the clusters still cover every byte.
  if (result.back() != utf8.size()) result.push_back(utf8.size());
  return result;
}

// The views point into the caller's text and are valid only as long as it is.
std::vector<std::string_view> Graphemes::split(std::string_view utf8) {
  std::vector<std::size_t> bounds = boundaries(utf8);
  std::vector<std::string_view> clusters;
  clusters.reserve(bounds.size() - 1);
  for (std::size_t i = 1; i < bounds.size(); ++i) {
    clusters.push_back(utf8.substr(bounds[i - 1], bounds[i] - bounds[i - 1]));
  }
  return clusters;
}

// Empty text has the single boundary 0, hence a count of 0.
std::size_t Graphemes::count(std::string_view utf8) { return boundaries(utf8).size() - 1; }

}  // namespace platform::text
