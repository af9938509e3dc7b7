#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace vantrel::term_text {

// The characters (grapheme clusters, canonically composed) of a text, one code each, so that
// edit distances run over plain integer arrays. A cluster of one scalar is that scalar; longer
// clusters get codes above the Unicode range, the same code for the same cluster.
std::u32string characterCodes(std::string_view utf8);

// The number of characters (grapheme clusters).
std::int64_t characterCount(std::string_view utf8);

// Lower-cased by the full Unicode mappings; plain ASCII takes a fast path with the same result.
std::string lowercased(std::string_view utf8);

// Edit distance with unit insertions, deletions and substitutions.
std::int64_t editDistance(std::u32string_view a, std::u32string_view b);
// The same, but any distance above `limit` may come back as `limit + 1`.
std::int64_t editDistanceUpTo(std::u32string_view a, std::u32string_view b, std::int64_t limit);

// 1 - d / n over characters already lower-cased, 1 for two empty texts, in single precision.
float similarity(std::u32string_view a, std::u32string_view b);
// The similarity when it reaches `floor`; some value below `floor` when it does not.
float similarityFrom(std::u32string_view a, std::u32string_view b, float floor);

// A text's characters with a count of its characters in 32 buckets, which bounds the edit
// distance to another text from below without running the distance itself.
struct ProfiledText {
  std::u32string characters;
  std::array<std::uint8_t, 32> buckets{};

  ProfiledText() = default;
  explicit ProfiledText(std::u32string text);
  // The two texts run together.
  ProfiledText operator+(const ProfiledText& other) const;
};

// `similarityFrom` that first rules out, from the buckets, pairs that cannot reach `floor`.
float similarityFrom(const ProfiledText& a, const ProfiledText& b, float floor);

}  // namespace vantrel::term_text
