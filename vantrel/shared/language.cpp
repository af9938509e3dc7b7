/*
 * Maps languages to codes and scripts, and picks decoder tokens that fit a script. The script
 * tests decode UTF-8 one scalar at a time and stop at the first one outside the allowed ranges.
 * Token choice applies those tests to vocabulary pieces, then weighs the winner against all
 * candidates. The code table and the script lookup both depend on the declaration order of
 * Language.
 */
#include "vantrel/shared/language.h"

#include <cmath>
#include <initializer_list>
#include <limits>

namespace vantrel {
namespace {

// Indexed by the enum value, so the order must match Language. A list that is too short still
// compiles and leaves empty codes at the end.
constexpr std::array<std::string_view, kLanguageCount> kCodes = {
    "en", "es", "fr", "de", "it", "pt", "ro", "nl", "da", "sv", "fi", "hu", "et", "lv",
    "lt", "mt", "pl", "cs", "sk", "sl", "hr", "bs", "ru", "uk", "be", "bg", "sr", "el"};

constexpr std::string_view kWordStart = "\xE2\x96\x81";  // U+2581

// Both ends are inclusive.
struct Range {
  char32_t first, last;
};

// Decodes UTF-8; an ill-formed sequence yields U+FFFD, which no script allows.
template <typename Visit>
void forEachScalar(std::string_view text, Visit visit) {
  size_t i = 0;
  while (i < text.size()) {
    unsigned char lead = static_cast<unsigned char>(text[i]);
    // The lead byte's high bits give the sequence length; 0 marks a byte that cannot start one,
    // such as a stray continuation byte.
    int length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    char32_t scalar = 0xFFFD;
    if (length == 1) {
      scalar = lead;
    } else if (length > 1 && i + static_cast<size_t>(length) <= text.size()) {
      // The mask keeps the payload bits of the lead byte. For C3 A9, 0xC3 & 0x1F is 3, and (3 <<
      // 6) | 0x29 gives U+00E9.
      scalar = lead & (0x7F >> length);
      bool ok = true;
      for (int k = 1; k < length; ++k) {
        unsigned char next = static_cast<unsigned char>(text[i + static_cast<size_t>(k)]);
        if ((next & 0xC0) != 0x80) ok = false;
        scalar = (scalar << 6) | (next & 0x3F);
      }
      if (!ok) {
        scalar = 0xFFFD;
        // Advancing by a single byte lets decoding resume at the next possible lead byte instead
        // of swallowing valid text.
        length = 1;
      }
    } else {
      length = 1;
    }
    if (!visit(scalar)) return;
    i += static_cast<size_t>(length);
  }
}

// The visitor returns true to go on and false to stop, so the scan ends at the first disallowed
// scalar. Empty text has none and gives false.
bool containsOutside(std::string_view text, std::initializer_list<Range> allowed) {
  bool outside = false;
  forEachScalar(text, [&](char32_t scalar) {
    for (const Range& range : allowed) {
      if (scalar >= range.first && scalar <= range.last) return true;
    }
    outside = true;
    return false;
  });
  return outside;
}

bool containsNonScriptScalar(Script script, std::string_view text) {
  switch (script) {
    case Script::latin: return containsNonLatinScalar(text);
    case Script::cyrillic: return containsNonCyrillicScalar(text);
    case Script::greek: return containsNonGreekScalar(text);
  }
  return false;
}

std::string withoutWordStarts(std::string piece) {
  // Searching again from the same position finds a mark that moved up after the erase, as when two
  // stand side by side.
  for (size_t at = piece.find(kWordStart); at != std::string::npos; at = piece.find(kWordStart, at)) {
    piece.erase(at, kWordStart.size());
  }
  return piece;
}

}  // namespace

const std::array<Language, kLanguageCount>& allLanguages() {
  static const std::array<Language, kLanguageCount> all = [] {
    std::array<Language, kLanguageCount> out{};
    for (size_t i = 0; i < kLanguageCount; ++i) out[i] = static_cast<Language>(i);
    return out;
  }();
  return all;
}

std::string_view rawValue(Language language) { return kCodes[static_cast<size_t>(language)]; }

std::optional<Language> languageFromRawValue(std::string_view code) {
  for (size_t i = 0; i < kLanguageCount; ++i) {
    if (kCodes[i] == code) return static_cast<Language>(i);
  }
  return std::nullopt;
}

Script script(Language language) {
  // Greek is declared after the Cyrillic languages, so it must be tested before the range check. A
  // language added after russian counts as Cyrillic unless handled here.
  if (language == Language::greek) return Script::greek;
  if (static_cast<size_t>(language) >= static_cast<size_t>(Language::russian)) return Script::cyrillic;
  return Script::latin;
}

bool containsNonLatinScalar(std::string_view utf8) {
  // Control characters, including tab and newline, lie outside these ranges and count as
  // non-Latin.
  return containsOutside(utf8, {{0x20, 0x7F}, {0xA0, 0x24F}, {0x300, 0x36F}, {0x1E00, 0x1EFF}});
}

bool containsNonCyrillicScalar(std::string_view utf8) {
  // The gaps at 0x41-0x5A and 0x61-0x7A shut out the ASCII letters while keeping digits and
  // punctuation.
  return containsOutside(utf8, {{0x20, 0x40}, {0x5B, 0x60}, {0x7B, 0x7F}, {0x400, 0x4FF}});
}

bool containsNonGreekScalar(std::string_view utf8) {
  // 0x300-0x3FF covers combining marks together with the main Greek block; 0x1F00-0x1FFF adds the
  // accented forms.
  return containsOutside(utf8, {{0x20, 0x40}, {0x5B, 0x60}, {0x7B, 0x7F}, {0x300, 0x3FF}, {0x1F00, 0x1FFF}});
}

std::optional<TokenChoice> bestMatchingToken(Script script, const std::vector<int>& tokenIds,
                                             const std::vector<float>& logits,
                                             const std::unordered_map<int, std::string>& vocabulary) {
  const size_t k = std::min(tokenIds.size(), logits.size());
  if (k == 0) return std::nullopt;
  std::optional<size_t> winner;
  for (size_t j = 0; j < k; ++j) {
    if (auto found = vocabulary.find(tokenIds[j]); found != vocabulary.end()) {
      std::string piece = withoutWordStarts(found->second);
      if (!piece.empty() && containsNonScriptScalar(script, piece)) continue;
    }
    // The strict comparison keeps the earlier candidate on a tie.
    if (!winner || logits[j] > logits[*winner]) winner = j;
  }
  if (!winner) return std::nullopt;
  float maximum = -std::numeric_limits<float>::infinity();
  // The maximum covers rejected candidates too. Subtracting it keeps each exponent at or below
  // zero, so exp cannot overflow.
  for (size_t j = 0; j < k; ++j) maximum = std::max(maximum, logits[j]);
  float sum = 0;
  for (size_t j = 0; j < k; ++j) sum += std::exp(logits[j] - maximum);
  float probability = 0;
  // An infinite maximum or a NaN sum fails this test and leaves the probability at 0, though the
  // token is still returned.
  if (std::isfinite(maximum) && sum > 0) {
    // Rejected candidates still weigh in: with logits 2 and 1 and the first one rejected, the
    // winner gets 0.368 / 1.368, about 0.27.
    probability = std::min(1.0f, std::exp(logits[*winner] - maximum) / sum);
    if (std::isnan(probability)) probability = 0;
  }
  return TokenChoice{tokenIds[*winner], probability};
}

}  // namespace vantrel
