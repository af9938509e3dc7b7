/*
 * Splits text into user-perceived characters and cuts it greedily from the front. Each round looks
 * at a window of maxLength characters, cuts after the last usable break in it, and continues
 * behind the white space that follows. Pieces are trimmed before they are stored, and those that
 * become empty are dropped.
 */
#include "vantrel/tts/shared/tts_text_chunker.h"

#include <cassert>

#include "platform/text/character_properties.h"
#include "platform/text/graphemes.h"
#include "platform/text/utf8.h"
#include "platform/text/whitespace.h"

namespace vantrel::TtsTextChunker {
namespace {

// The first code point decides for the whole character, so a combined carriage return and line
// feed counts as white space.
bool isWhitespaceCharacter(std::string_view character) {
  if (character.empty()) return false;
  std::size_t length = 0;
  return platform::text::CharacterProperties::isWhitespace(platform::text::Utf8::next(character, 0, length));
}

std::string joined(const std::vector<std::string_view>& characters, std::size_t from, std::size_t to) {
  std::string text;
  for (std::size_t i = from; i < to; ++i) text.append(characters[i]);
  return text;
}

void appendTrimmed(std::vector<std::string>& chunks, const std::string& piece) {
  auto trimmed = platform::text::trimWhitespace(piece);
  if (!trimmed.empty()) chunks.push_back(std::move(trimmed));
}

}  // namespace

// Built on first use and kept for the program's life, so the reference stays valid. The
// transparent comparator lets string views be looked up without a copy.
const std::set<std::string, std::less<>>& sentenceBreakCharacters() {
  static const std::set<std::string, std::less<>> characters = {",", ".", ";", ":", "!", "?", "\u2026", "\u2014"};
  return characters;
}

std::vector<std::string> chunk(std::string_view text, std::size_t maxLength,
                               const std::set<std::string, std::less<>>& breakCharacters) {
  // A limit of 0 would leave no window to cut from; the check acts only where assert is enabled.
  assert(maxLength >= 1);
  std::vector<std::string> chunks;
  if (text.empty()) return chunks;
  const auto characters = platform::text::Graphemes::split(text);
  const std::size_t count = characters.size();
  if (count <= maxLength) {
    appendTrimmed(chunks, std::string(text));
    return chunks;
  }
  std::size_t start = 0;
  while (start < count && isWhitespaceCharacter(characters[start])) ++start;
  while (count - start > maxLength) {
    const std::size_t window = start + maxLength;
    std::size_t end = window;
    // The scan stops before start, so a break there is ignored. Without a break, end stays at the
    // window's edge; either way at least one character is consumed and the loop ends.
    for (std::size_t i = window - 1; i > start; --i) {
      if (isWhitespaceCharacter(characters[i]) || breakCharacters.count(characters[i]) > 0) {
        end = i + 1;
        break;
      }
    }
    appendTrimmed(chunks, joined(characters, start, end));
    // Skipping white space here keeps it from using up room in the next window.
    start = end;
    while (start < count && isWhitespaceCharacter(characters[start])) ++start;
  }
  if (start < count) appendTrimmed(chunks, joined(characters, start, count));
  return chunks;
}

}  // namespace vantrel::TtsTextChunker
