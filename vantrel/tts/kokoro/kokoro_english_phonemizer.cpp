/*
 * Turns English text into one phoneme string by cutting it into word and punctuation tokens,
 * finding phonemes for each word, and joining the results with single spaces. Control starts in
 * phonemize, which trims the input, runs tokenize, and calls wordPhonemes for whatever is not a
 * single punctuation character. Word lookup goes from the most specific source to the G2P model
 * and stops at the first usable answer. The phonemizer's own lexicon and punctuation tables are
 * only read here, while the G2P model is a shared instance.
 */
#include "vantrel/tts/kokoro/kokoro_english_phonemizer.h"

#include <unicode/uchar.h>

#include "platform/text/character_properties.h"
#include "platform/text/graphemes.h"
#include "platform/text/utf8.h"
#include "platform/text/whitespace.h"
#include "vantrel/shared/app_logger.h"
#include "vantrel/tts/frontend/english/english_text_normalizer.h"

namespace vantrel {
namespace {

using platform::text::CharacterProperties;

const AppLogger& logger() {
  static const AppLogger instance("KokoroAneEnglishPhonemizer");
  return instance;
}

const std::set<std::string, std::less<>>& leadingApostropheWords() {
  static const std::set<std::string, std::less<>> words = {"'cause", "'em", "'til", "'tis", "'twas", "'twere"};
  return words;
}

// Judges a whole grapheme cluster by its first code point. The empty check comes first because
// decoding at offset 0 needs at least one byte.
bool isWhitespace(std::string_view character) {
  std::size_t length = 0;
  return !character.empty() && CharacterProperties::isWhitespace(platform::text::Utf8::next(character, 0, length));
}

bool isLetterOrNumber(std::string_view character) {
  return CharacterProperties::isLetter(character) || CharacterProperties::isNumber(character);
}

std::string joined(const std::vector<std::string>& tokens) {
  std::string text;
  for (const auto& token : tokens) text += token;
  return text;
}

}  // namespace

// Builds the lookup key by lowercasing first and then keeping only letters, combining marks,
// decimal digits and the ASCII apostrophe. "Don't" gives "don't", "Co-op" gives "coop", and "--"
// gives an empty key, which wordPhonemes has to handle.
std::string KokoroEnglishPhonemizer::normalizedKey(std::string_view word) {
  const auto lower = platform::text::Utf8::decode(CharacterProperties::lowercased(word));
  std::u32string kept;
  for (char32_t scalar : lower) {
    const auto category = U_GET_GC_MASK(static_cast<UChar32>(scalar));
    if ((category & (U_GC_L_MASK | U_GC_M_MASK | U_GC_ND_MASK)) != 0 || scalar == U'\'') kept.push_back(scalar);
  }
  return platform::text::Utf8::encode(kept);
}

// Collects the letters that follow the apostrophe at position and checks them, lowercased, against
// the fixed word list. For "'Tis so" the run is "Tis", so "'tis" is looked up and found. The run
// ends at the first non-letter, and an empty run is never a match.
bool KokoroEnglishPhonemizer::startsLeadingApostropheWord(const std::vector<std::string_view>& characters,
                                                          std::size_t position) {
  std::string run;
  for (std::size_t i = position + 1; i < characters.size() && CharacterProperties::isLetter(characters[i]); ++i) {
    run.append(characters[i]);
  }
  if (run.empty()) return false;
  return leadingApostropheWords().count("'" + CharacterProperties::lowercased(run)) > 0;
}

// Splits by grapheme cluster, so a base letter and its combining marks stay together. Whitespace
// ends a word and is dropped, hyphens stay inside words, and other symbols become tokens of their
// own. "Well-known, yes" gives "Well-known", "," and "yes".
std::vector<std::string> KokoroEnglishPhonemizer::tokenize(std::string_view text) {
  const auto characters = platform::text::Graphemes::split(text);
  std::vector<std::string> tokens;
  std::string buffer;
  auto flush = [&] {
    if (!buffer.empty()) tokens.push_back(std::move(buffer));
    // A moved-from string has an unspecified value, so it must be cleared before the next word is
    // collected.
    buffer.clear();
  };
  for (std::size_t i = 0; i < characters.size(); ++i) {
    const auto character = characters[i];
    if (isWhitespace(character)) {
      flush();
    } else if (character == "'") {
      // An apostrophe has four outcomes. In "don't" it joins the word; in "dogs' " it ends the
      // word and becomes a token; in "'tis" it opens the word; in "'hello" it stands alone as a
      // token.
      const bool nextIsWordCharacter = i + 1 < characters.size() && isLetterOrNumber(characters[i + 1]);
      if (!buffer.empty() && nextIsWordCharacter) {
        buffer.append(character);
      } else if (!buffer.empty()) {
        flush();
        tokens.emplace_back(character);
      } else if (startsLeadingApostropheWord(characters, i)) {
        buffer.append(character);
      } else {
        tokens.emplace_back(character);
      }
    } else if (isLetterOrNumber(character) || character == "-") {
      buffer.append(character);
    } else {
      flush();
      tokens.emplace_back(character);
    }
  }
  flush();
  return tokens;
}

// Looks up each character exactly as written and joins the results with spaces, so "FBI" needs
// entries for "F", "B" and "I". It is all or nothing: one missing or empty entry gives nullopt, so
// a partly spelled word is never returned.
std::optional<std::string> KokoroEnglishPhonemizer::spellOut(std::string_view word, const Lexicon& lexicon) {
  const auto characters = platform::text::Graphemes::split(word);
  if (characters.empty()) return std::nullopt;
  std::string spelled;
  for (std::size_t i = 0; i < characters.size(); ++i) {
    auto it = lexicon.find(std::string(characters[i]));
    if (it == lexicon.end() || it->second.empty()) return std::nullopt;
    if (i > 0) spelled += ' ';
    spelled += joined(it->second);
  }
  return spelled;
}

// Returns one of three outcomes: phonemes, an empty optional that tells phonemize to skip the
// word, or an error that ends the whole text.
KokoroResult<std::optional<std::string>> KokoroEnglishPhonemizer::wordPhonemes(const std::string& word) const {
  const std::string key = normalizedKey(word);
  // The custom lexicon is asked first and so beats every other source. The exact spelling is tried
  // before the normalized key, which lets "US" and "us" have separate entries.
  if (!customLexicon.empty()) {
    if (auto it = customLexicon.find(word); it != customLexicon.end()) return std::optional<std::string>(it->second);
    if (auto it = customLexicon.find(key); it != customLexicon.end()) return std::optional<std::string>(it->second);
  }
  if (letterNameOverrideWords().count(word) > 0) {
    if (auto spelled = spellOut(word, caseSensitiveWordToPhonemes)) return std::optional<std::string>(*spelled);
    logger().warning("Letter-name override '" + word + "' unspellable (missing per-letter lexicon entries); " +
                     "falling back to the bundled pronunciation");
  }
  // The first table with a hit decides, even when its entry is empty. An empty entry then counts
  // as no pronunciation, and the word goes on to acronym spelling and G2P.
  const std::vector<std::string>* entry = nullptr;
  if (auto it = caseSensitiveWordToPhonemes.find(word); it != caseSensitiveWordToPhonemes.end()) {
    entry = &it->second;
  } else if (auto it2 = caseSensitiveWordToPhonemes.find(key); it2 != caseSensitiveWordToPhonemes.end()) {
    entry = &it2->second;
  } else if (auto it3 = wordToPhonemes.find(key); it3 != wordToPhonemes.end()) {
    entry = &it3->second;
  }
  if (entry && !entry->empty()) return std::optional<std::string>(joined(*entry));
  if (isAllCapsAcronym(word)) {
    if (auto spelled = spellOut(word, caseSensitiveWordToPhonemes)) return std::optional<std::string>(*spelled);
  }
  // Tokens such as "--" have nothing left to pronounce, so they are skipped before the model is
  // asked.
  if (key.empty()) return std::optional<std::string>();
  auto predicted = G2PModel::shared().phonemize(key);
  if (!predicted) {
    logger().warning("G2P failed on word '" + key + "': " + G2PModel::description(predicted.error()));
    return platform::fail(predicted.error());
  }
  if (!*predicted || (*predicted)->empty()) {
    logger().warning("G2P returned nil for word '" + key + "' \u2014 skipping");
    return std::optional<std::string>();
  }
  return std::optional<std::string>(joined(**predicted));
}

KokoroResult<std::string> KokoroEnglishPhonemizer::phonemize(std::string_view text) const {
  const std::string trimmed = platform::text::trimWhitespace(text);
  if (trimmed.empty()) return platform::fail(KokoroError::inputProcessingFailed("(empty input)"));
  std::vector<std::string> parts;
  for (const auto& token : tokenize(trimmed)) {
    if (token.empty()) continue;
    // Only single-cluster tokens count as punctuation here. Allowed punctuation attaches to the
    // part before it without a space, so "Hi, you" gives two parts, the first ending in ",". At
    // the start of the text it becomes a part of its own.
    if (platform::text::Graphemes::count(token) == 1 && !isLetterOrNumber(token)) {
      if (allowedPunctuation.count(token) == 0) continue;
      if (parts.empty()) {
        parts.push_back(token);
      } else {
        parts.back() += token;
      }
      continue;
    }
    auto phonemes = wordPhonemes(token);
    if (!phonemes) return platform::fail(phonemes.error());
    if (*phonemes) parts.push_back(std::move(**phonemes));
  }
  std::string result;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) result += ' ';
    result += parts[i];
  }
  // Reached when all tokens were skipped, for instance when the text holds only symbols outside
  // allowedPunctuation.
  if (result.empty()) {
    return platform::fail(KokoroError::inputProcessingFailed("produced no phonemes for input '" + trimmed + "'"));
  }
  return result;
}

}  // namespace vantrel
