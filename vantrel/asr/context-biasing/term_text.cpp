/*
 * Measures how alike two texts are, counted in characters rather than bytes. A text becomes an
 * array of integer codes, an edit distance runs over two such arrays, and similarity relates that
 * distance to the longer length. The variants with a floor turn it into a distance limit so that
 * hopeless pairs stop early, and profiled texts add a cheaper test before that. Nothing in the
 * comparison folds case, so texts have to be lower-cased before they are encoded.
 */
#include "vantrel/asr/context-biasing/term_text.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/text/character_properties.h"
#include "platform/text/graphemes.h"
#include "platform/text/normalization.h"
#include "platform/text/utf8.h"

namespace vantrel::term_text {
namespace {

// ASCII without carriage returns: every byte is one character (CR LF would be one cluster).
bool plainAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80 && c != '\r'; });
}

// Codes are handed out in order of first sight from 0x110000, one past the last Unicode scalar:
// the first cluster gets 0x110000, the next 0x110001. They therefore mean something only within
// the running process and must not be stored. The map is shared by all threads, hence the lock,
// and entries are never removed, which keeps each code unique.
char32_t clusterCode(const std::string& composed) {
  static std::mutex mutex;
  static std::unordered_map<std::string, char32_t> codes;
  std::lock_guard lock(mutex);
  auto [it, inserted] = codes.try_emplace(composed, static_cast<char32_t>(0x110000 + codes.size()));
  return it->second;
}

}  // namespace

std::u32string characterCodes(std::string_view utf8) {
  if (plainAscii(utf8)) return std::u32string(utf8.begin(), utf8.end());
  std::u32string out;
  for (std::string_view cluster : platform::text::Graphemes::split(utf8)) {
    // Composing first makes "e" plus a combining acute equal to the single scalar U+00E9, so both
    // spellings get the same code.
    const std::string composed = platform::text::Normalization::nfc(cluster);
    const std::u32string scalars = platform::text::Utf8::decode(composed);
    out.push_back(scalars.size() == 1 ? scalars.front() : clusterCode(composed));
  }
  return out;
}

std::int64_t characterCount(std::string_view utf8) {
  if (plainAscii(utf8)) return static_cast<std::int64_t>(utf8.size());
  return static_cast<std::int64_t>(platform::text::Graphemes::count(utf8));
}

std::string lowercased(std::string_view utf8) {
  if (std::all_of(utf8.begin(), utf8.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::string out(utf8);
    for (auto& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  return platform::text::CharacterProperties::lowercased(utf8);
}

std::int64_t editDistance(std::u32string_view a, std::u32string_view b) {
  // No distance exceeds the longer length, so this limit never cuts in and the result is exact.
  return editDistanceUpTo(a, b, static_cast<std::int64_t>(std::max(a.size(), b.size())));
}

// Keeps a single row of the usual table: after step i, row[j] is the distance between the first i
// characters of `a` and the first j of `b`. A result above `limit` says only that the limit was
// passed, so callers must test for greater than `limit`, not for equality with `limit + 1`.
std::int64_t editDistanceUpTo(std::u32string_view a, std::u32string_view b, std::int64_t limit) {
  if (a.size() < b.size()) std::swap(a, b);
  const auto m = static_cast<std::int64_t>(a.size());
  const auto n = static_cast<std::int64_t>(b.size());
  if (n == 0) return m;
  // Each surplus character costs at least one edit: lengths 6 and 3 with limit 2 return 3 without
  // filling the table.
  if (m - n > limit) return limit + 1;
  // The buffer is reused between calls on a thread. Resizing does not clear old values, so the
  // loop below must set every cell in use.
  thread_local std::vector<std::int64_t> row;
  row.resize(static_cast<std::size_t>(n + 1));
  for (std::int64_t j = 0; j <= n; ++j) row[static_cast<std::size_t>(j)] = j;
  for (std::int64_t i = 1; i <= m; ++i) {
    // Holds the upper-left cell, which the write to the row would otherwise have destroyed.
    std::int64_t diagonal = row[0];
    row[0] = i;
    std::int64_t rowMinimum = i;
    const char32_t ca = a[static_cast<std::size_t>(i - 1)];
    for (std::int64_t j = 1; j <= n; ++j) {
      const std::int64_t above = row[static_cast<std::size_t>(j)];
      const std::int64_t value = std::min({above + 1, row[static_cast<std::size_t>(j - 1)] + 1,
                                           diagonal + (ca == b[static_cast<std::size_t>(j - 1)] ? 0 : 1)});
      diagonal = above;
      row[static_cast<std::size_t>(j)] = value;
      rowMinimum = std::min(rowMinimum, value);
    }
    // Every later row only grows from this one.
    if (rowMinimum > limit) return limit + 1;
  }
  return row[static_cast<std::size_t>(n)];
}

float similarity(std::u32string_view a, std::u32string_view b) {
  const auto n = std::max(a.size(), b.size());
  if (n == 0) return 1.0f;
  return 1.0f - static_cast<float>(editDistance(a, b)) / static_cast<float>(n);
}

float similarityFrom(std::u32string_view a, std::u32string_view b, float floor) {
  const auto n = std::max(a.size(), b.size());
  if (n == 0) return 1.0f;
  // Written as a negation so that a NaN floor also takes the exact path.
  if (!(floor > 0.0f)) return similarity(a, b);
  // d <= (1 - floor) n for any similarity at the floor; one more keeps rounding on the safe side.
  const double allowed = std::floor((1.0 - static_cast<double>(floor)) * static_cast<double>(n)) + 1.0;
  // With n = 10 and floor 0.8f the product is just under 2 and rounds down to 1; the added one
  // restores 2, the distance that scores exactly 0.8f. A floor above 1 could make the value
  // negative, hence the clamp.
  const auto limit = static_cast<std::int64_t>(std::max(0.0, allowed));
  const std::int64_t d = editDistanceUpTo(a, b, limit);
  if (d > limit) return -1.0f;
  // May still lie below the floor because of the spare edit, so callers have to compare it
  // themselves.
  return 1.0f - static_cast<float>(d) / static_cast<float>(n);
}

ProfiledText::ProfiledText(std::u32string text) : characters(std::move(text)) {
  for (char32_t c : characters) {
    // The low five bits choose the bucket, so "a" (97) and "A" (65) share bucket 1. Counts stop at
    // 255 instead of wrapping to 0.
    auto& count = buckets[static_cast<std::size_t>(c) & 31u];
    if (count < 255) ++count;
  }
}

ProfiledText ProfiledText::operator+(const ProfiledText& other) const {
  ProfiledText joined;
  joined.characters = characters + other.characters;
  // Adding with the same cap gives the counts that profiling the joined text would give, without a
  // second pass.
  for (std::size_t i = 0; i < buckets.size(); ++i) {
    joined.buckets[i] = static_cast<std::uint8_t>(std::min(255, buckets[i] + other.buckets[i]));
  }
  return joined;
}

float similarityFrom(const ProfiledText& a, const ProfiledText& b, float floor) {
  const auto n = std::max(a.characters.size(), b.characters.size());
  // Buckets of up to 255 count exactly; every character without a partner in its bucket needs
  // at least one edit.
  if (floor > 0.0f && n > 0 && n < 255) {
    // Sharing a bucket can only raise `common`, so no pair within the limit is rejected. "abcd"
    // and "abxy" have 2 in common out of 4; at floor 0.8 one edit is allowed, and the 2 unmatched
    // characters rule the pair out.
    int common = 0;
    for (std::size_t i = 0; i < a.buckets.size(); ++i) common += std::min(a.buckets[i], b.buckets[i]);
    const double allowed = std::floor((1.0 - static_cast<double>(floor)) * static_cast<double>(n)) + 1.0;
    if (static_cast<double>(static_cast<int>(n) - common) > allowed) return -1.0f;
  }
  // Buckets ignore order: "abc" and "cba" match fully there yet are 2 edits apart, so the distance
  // still decides.
  return similarityFrom(a.characters, b.characters, floor);
}

}  // namespace vantrel::term_text
