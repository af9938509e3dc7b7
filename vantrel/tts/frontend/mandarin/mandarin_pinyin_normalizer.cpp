/*
 * Turns one written syllable into toneless letters and a tone number, read either from a trailing
 * digit or from marked letters. The digit path is strict and gives nothing for other input, while
 * the mark path has no failure result and copies what it does not know. Both walk grapheme
 * clusters and compare in NFC, so a ü typed as u plus a combining diaeresis also becomes v.
 */
#include "vantrel/tts/frontend/mandarin/mandarin_pinyin_normalizer.h"

#include <unordered_map>

#include "platform/text/character_properties.h"
#include "platform/text/graphemes.h"
#include "platform/text/normalization.h"

namespace vantrel {
namespace {

using platform::text::Graphemes;
using platform::text::Normalization;

// Tone 0 is for an entry that changes only the letter, such as ü to v.
struct Mark {
  char base;
  int tone;
};

// Keyed by the composed letter; characters are compared in NFC so that a plain letter
// followed by its combining mark finds the same entry.
const std::unordered_map<std::string, Mark>& toneMarks() {
  static const std::unordered_map<std::string, Mark> table = {
      {"\u0101", {'a', 1}}, {"\u00E1", {'a', 2}}, {"\u01CE", {'a', 3}}, {"\u00E0", {'a', 4}},
      {"\u0113", {'e', 1}}, {"\u00E9", {'e', 2}}, {"\u011B", {'e', 3}}, {"\u00E8", {'e', 4}},
      {"\u012B", {'i', 1}}, {"\u00ED", {'i', 2}}, {"\u01D0", {'i', 3}}, {"\u00EC", {'i', 4}},
      {"\u014D", {'o', 1}}, {"\u00F3", {'o', 2}}, {"\u01D2", {'o', 3}}, {"\u00F2", {'o', 4}},
      {"\u016B", {'u', 1}}, {"\u00FA", {'u', 2}}, {"\u01D4", {'u', 3}}, {"\u00F9", {'u', 4}},
      {"\u01D6", {'v', 1}}, {"\u01D8", {'v', 2}}, {"\u01DA", {'v', 3}}, {"\u01DC", {'v', 4}},
      {"\u00FC", {'v', 0}}, {"\u0144", {'n', 2}}, {"\u0148", {'n', 3}}, {"\u01F9", {'n', 4}},
      {"\u1E3F", {'m', 2}},
  };
  return table;
}

// A single byte is ASCII and has no entry in the table, so plain letters skip normalization.
bool isComposedCandidate(std::string_view character) { return character.size() > 1; }

}  // namespace

std::optional<MandarinPinyinNormalizer::Syllable> MandarinPinyinNormalizer::parseNumbered(std::string_view text) {
  if (text.empty()) return std::nullopt;
  const char last = text.back();
  if (last < '1' || last > '5') return std::nullopt;
  // The digit is one byte, so cutting one byte cannot split a character. "LV4" gives lv with tone
  // 4, and "zhong12" fails because the 1 left over is not a letter.
  const std::string base = platform::text::CharacterProperties::lowercased(text.substr(0, text.size() - 1));
  if (base.empty()) return std::nullopt;
  std::string letters;
  for (std::string_view character : Graphemes::split(base)) {
    if (character.size() == 1 && character[0] >= 'a' && character[0] <= 'z') {
      letters += character;
    } else if (Normalization::nfc(character) == "\u00FC") {
      letters += 'v';
    } else {
      return std::nullopt;
    }
  }
  return Syllable{std::move(letters), last - '0', false};
}

MandarinPinyinNormalizer::Syllable MandarinPinyinNormalizer::fromToneMarks(std::string_view text) {
  Syllable syllable;
  const auto& table = toneMarks();
  for (std::string_view character : Graphemes::split(text)) {
    const auto found = isComposedCandidate(character) ? table.find(Normalization::nfc(character)) : table.end();
    if (found == table.end()) {
      syllable.base += character;
      continue;
    }
    syllable.base += found->second.base;
    // A plain ü must not overwrite a tone found earlier. In "nǚ" the ǚ gives v and 3, so the
    // result is nv with tone 3.
    if (found->second.tone != 0) syllable.tone = found->second.tone;
  }
  return syllable;
}

}  // namespace vantrel
