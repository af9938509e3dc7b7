/*
 * Turns English text into phoneme strings, and those strings into integer ids. phonemize trims,
 * normalizes and tokenizes the text, then gives each token to the first source that answers:
 * punctuation as it stands, letter names for override words, the lexicons, letter names for
 * acronyms, and last the G2P model. tokenIds passes the result to encode, which looks characters
 * up in a table whose ids are positions in a fixed symbol list. The lookup tables are
 * function-local statics, built on first use and only read afterwards.
 */
#include "vantrel/tts/styletts2/style_tts2_phonemizer.h"

#include <set>

#include "platform/text/character_properties.h"
#include "platform/text/graphemes.h"
#include "platform/text/utf8.h"
#include "vantrel/tts/frontend/english/english_text_normalizer.h"
#include "vantrel/tts/frontend/english/g2p_model.h"
#include "vantrel/tts/kokoro/kokoro_english_phonemizer.h"

namespace vantrel {

using platform::fail;
using platform::text::CharacterProperties;
using platform::text::Graphemes;

namespace {

// Serves both as the set of tokens phonemize lets through and as the first block of the symbol
// table. Its order therefore fixes ids: with the pad at 0, the semicolon is 1 and the closing
// space is 16, and an insertion here would shift the id of every later symbol.
const std::string& punctuationCharacters() {
  static const std::string characters =
      ";:,.!?\u00A1\u00BF\u2014\u2026\"\u00AB\u00BB\u201C\u201D ";
  return characters;
}

const std::set<std::string, std::less<>>& passThrough() {
  static const std::set<std::string, std::less<>> set = [] {
    std::set<std::string, std::less<>> characters;
    for (auto character : Graphemes::split(punctuationCharacters())) characters.emplace(character);
    return characters;
  }();
  return set;
}

// The lexicon and G2P phonemes may hold these capitals as one-letter diphthongs; the symbol table
// knows the capitals too, so an unexpanded one would be encoded as a plain letter instead of being
// dropped.
const std::map<char, std::string>& diphthongExpansions() {
  static const std::map<char, std::string> expansions = {
      {'A', "e\u026A"}, {'I', "a\u026A"}, {'O', "o\u028A"}, {'W', "a\u028A"}, {'Y', "\u0254\u026A"}};
  return expansions;
}

char32_t firstScalar(std::string_view character) {
  std::size_t length = 0;
  return platform::text::Utf8::next(character, 0, length);
}

// A grapheme is judged by its first scalar, so CR LF, which is a single grapheme, counts as one
// whitespace character. The empty test must come first because firstScalar reads at offset 0.
bool isWhitespace(std::string_view character) {
  return !character.empty() && CharacterProperties::isWhitespace(firstScalar(character));
}

// Text made only of whitespace moves first up to last, and the second loop then stops at once, so
// the result is empty and phonemize returns early.
std::string trimmed(std::string_view text) {
  const auto characters = Graphemes::split(text);
  std::size_t first = 0, last = characters.size();
  while (first < last && isWhitespace(characters[first])) ++first;
  while (last > first && isWhitespace(characters[last - 1])) --last;
  std::string out;
  for (std::size_t i = first; i < last; ++i) out.append(characters[i]);
  return out;
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out.append(separator);
    out.append(parts[i]);
  }
  return out;
}

// Cuts by grapheme, so the excerpt in an error message never ends inside a UTF-8 sequence.
std::string firstCharacters(std::string_view text, std::size_t count) {
  std::string out;
  std::size_t taken = 0;
  for (auto character : Graphemes::split(text)) {
    if (taken++ == count) break;
    out.append(character);
  }
  return out;
}

}  // namespace

StyleTTS2Phonemizer::StyleTTS2Phonemizer(Lexicon wordToPhonemes, Lexicon caseSensitiveWordToPhonemes)
    : wordToPhonemes_(std::move(wordToPhonemes)), caseSensitiveWordToPhonemes_(std::move(caseSensitiveWordToPhonemes)) {}

// Letters, numbers, apostrophes and hyphens build up a word, whitespace ends it and is dropped,
// and any other grapheme becomes a token of its own: "Don't stop, well-known." gives Don't, stop,
// a comma, well-known and a full stop.
std::vector<std::string> StyleTTS2Phonemizer::tokenize(std::string_view text) {
  std::vector<std::string> tokens;
  std::string word;
  auto flush = [&] {
    if (!word.empty()) tokens.push_back(std::move(word));
    // A moved-from string has an unspecified value, so it is cleared before the next word is
    // appended.
    word.clear();
  };
  for (auto character : Graphemes::split(text)) {
    if (isWhitespace(character)) {
      flush();
    } else if (CharacterProperties::isLetter(character) || CharacterProperties::isNumber(character) ||
               character == "'" || character == "-") {
      word.append(character);
    } else {
      flush();
      tokens.emplace_back(character);
    }
  }
  // Text that ends in a word has no separator after it to push that word out.
  flush();
  return tokens;
}

// Tries the exact spelling first, so an entry that depends on capitals wins, then the normalized
// key in the case-sensitive lexicon, and last the same key in the general one. A word whose key is
// empty has no entry.
std::optional<std::vector<std::string>> StyleTTS2Phonemizer::lookup(const std::string& word) const {
  if (auto found = caseSensitiveWordToPhonemes_.find(word); found != caseSensitiveWordToPhonemes_.end()) {
    return found->second;
  }
  const std::string key = KokoroEnglishPhonemizer::normalizedKey(word);
  if (key.empty()) return std::nullopt;
  if (auto found = caseSensitiveWordToPhonemes_.find(key); found != caseSensitiveWordToPhonemes_.end()) {
    return found->second;
  }
  if (auto found = wordToPhonemes_.find(key); found != wordToPhonemes_.end()) return found->second;
  return std::nullopt;
}

// All or nothing: a single character without a case-sensitive entry gives no result, so the caller
// moves on to its next source instead of emitting half a word. Characters are looked up as
// written, and the spaces between them make each letter name read as a separate word.
std::optional<std::string> StyleTTS2Phonemizer::spellOut(std::string_view word) const {
  if (word.empty()) return std::nullopt;
  std::vector<std::string> letters;
  for (auto character : Graphemes::split(word)) {
    auto found = caseSensitiveWordToPhonemes_.find(std::string(character));
    if (found == caseSensitiveWordToPhonemes_.end() || found->second.empty()) return std::nullopt;
    letters.push_back(expandDiphthongs(joined(found->second, "")));
  }
  return joined(letters, " ");
}

std::string StyleTTS2Phonemizer::expandDiphthongs(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Going byte by byte is sound in UTF-8: the bytes of a multi-byte character are all 0x80 or
  // above and can't equal one of the ASCII keys.
  for (char character : text) {
    if (auto found = diphthongExpansions().find(character); found != diphthongExpansions().end()) {
      out.append(found->second);
    } else {
      out.push_back(character);
    }
  }
  return out;
}

StyleTTS2Result<std::string> StyleTTS2Phonemizer::phonemize(std::string_view text) const {
  const std::string stripped = trimmed(text);
  if (stripped.empty()) return std::string();
  const std::string normalized = EnglishTextNormalizer::normalize(stripped);
  const auto tokens = tokenize(normalized);
  std::vector<std::string> outputs;
  int lexiconHits = 0, g2pResults = 0;
  // Stays false while tokens are only passed on as graphemes. Punctuation sets it, so "?!" alone
  // succeeds as "? !".
  bool resolved = false;
  for (const auto& token : tokens) {
    bool punctuation = true;
    for (auto character : Graphemes::split(token)) punctuation = punctuation && passThrough().count(character) > 0;
    if (punctuation) {
      outputs.push_back(token);
      resolved = true;
      continue;
    }
    // Checked before the lexicon, whose ordinary entry for the same word would otherwise win. An
    // override that can't be spelled goes on to the lookup below.
    if (letterNameOverrideWords().count(token)) {
      if (auto spelled = spellOut(token)) {
        outputs.push_back(*spelled);
        ++lexiconHits;
        resolved = true;
        continue;
      }
      logger_.notice("Letter-name override '" + token + "' unspellable (missing per-letter lexicon " +
                     "entries); falling back to the bundled pronunciation");
    }
    if (auto entry = lookup(token); entry && !entry->empty()) {
      outputs.push_back(expandDiphthongs(joined(*entry, "")));
      ++lexiconHits;
      resolved = true;
      continue;
    }
    // Comes after the lookup, so an acronym with a lexicon entry keeps that pronunciation and only
    // the others are spelled out.
    if (isAllCapsAcronym(token)) {
      if (auto spelled = spellOut(token)) {
        outputs.push_back(*spelled);
        ++lexiconHits;
        resolved = true;
        continue;
      }
    }
    // The last source. An error or an empty answer doesn't end the call: the token goes out as
    // written and resolved is left alone.
    auto predicted = G2PModel::shared().phonemize(token);
    if (!predicted) {
      logger_.warning("G2P failed for '" + token + "': " + G2PModel::description(predicted.error()) +
                      "; passing graphemes");
      outputs.push_back(token);
    } else if (*predicted && !(*predicted)->empty()) {
      outputs.push_back(expandDiphthongs(joined(**predicted, "")));
      ++g2pResults;
      resolved = true;
    } else {
      logger_.notice("G2P returned nil for '" + token + "'; passing graphemes");
      outputs.push_back(token);
    }
  }
  if (!wordToPhonemes_.empty()) {
    logger_.debug("Phonemized " + std::to_string(tokens.size()) + " tokens \u2014 lexicon hits: " +
                  std::to_string(lexiconHits) + ", G2P fallback: " + std::to_string(g2pResults));
  }
  // Also reached when normalization leaves no tokens at all, since nothing has then set the flag.
  if (!resolved) {
    return fail(StyleTTS2Error::phonemizationFailed("no words resolved by lexicon or G2P (input='" +
                                                    firstCharacters(text, 40) + "')"));
  }
  return joined(outputs, " ");
}

// Blank text is not an error here: phonemize gives an empty string and the result is the padding
// id alone.
StyleTTS2Result<std::vector<int32_t>> StyleTTS2Phonemizer::tokenIds(std::string_view text) const {
  auto phonemes = phonemize(text);
  if (!phonemes) return fail(phonemes.error());
  return StyleTTS2TextCleaner::encode(*phonemes, true);
}

namespace StyleTTS2TextCleaner {

const std::string& punctuation() { return punctuationCharacters(); }

const std::string& letters() {
  static const std::string value = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  return value;
}

// The list is split by grapheme, so the apostrophe followed by U+0329 is one symbol, id 174, and
// the next apostrophe is another, id 175. Splitting by scalar would add an entry and move the ids
// after it.
const std::string& ipaLetters() {
  static const std::string value =
      "\u0251\u0250\u0252\u00E6\u0253\u0299\u03B2\u0254\u0255\u00E7\u0257\u0256\u00F0\u02A4\u0259\u0258\u025A"
      "\u025B\u025C\u025D\u025E\u025F\u0284\u0261\u0260\u0262\u029B\u0266\u0267\u0127\u0265\u029C\u0268\u026A"
      "\u029D\u026D\u026C\u026B\u026E\u029F\u0271\u026F\u0270\u014B\u0273\u0272\u0274\u00F8\u0275\u0278\u03B8"
      "\u0153\u0276\u0298\u0279\u027A\u027E\u027B\u0280\u0281\u027D\u0282\u0283\u0288\u02A7\u0289\u028A\u028B"
      "\u2C71\u028C\u0263\u0264\u028D\u03C7\u028E\u028F\u0291\u0290\u0292\u0294\u02A1\u0295\u02A2\u01C0\u01C1"
      "\u01C2\u01C3\u02C8\u02CC\u02D0\u02D1\u02BC\u02B4\u02B0\u02B1\u02B2\u02B7\u02E0\u02E4\u02DE\u2193\u2191"
      "\u2192\u2197\u2198'\u0329'\u1D7B";
  return value;
}

// A symbol's position is its id: pad 0, punctuation 1 to 16, letters 17 to 68, IPA from 69 to 176.
// The order of the three parts must not change.
const std::vector<std::string>& symbols() {
  static const std::vector<std::string> list = [] {
    std::vector<std::string> all = {pad};
    for (const std::string* part : {&punctuation(), &letters(), &ipaLetters()}) {
      for (auto character : Graphemes::split(*part)) all.emplace_back(character);
    }
    return all;
  }();
  return list;
}

const std::map<std::string, int32_t, std::less<>>& symbolToId() {
  static const std::map<std::string, int32_t, std::less<>> table = [] {
    std::map<std::string, int32_t, std::less<>> ids;
    const auto& list = symbols();
    for (std::size_t i = 0; i < list.size(); ++i) ids[list[i]] = static_cast<int32_t>(i);
    return ids;
  }();
  return table;
}

int symbolCount() { return static_cast<int>(symbols().size()); }

// For example "Hi" with padding gives 0, 24, 51. The literal 0 relies on the pad being first in
// symbols(). A letter that carries a combining mark is looked up as one unit, not as letter and
// mark.
std::vector<int32_t> encode(std::string_view phonemes, bool addPad) {
  std::vector<int32_t> ids;
  if (addPad) ids.push_back(0);
  const auto& table = symbolToId();
  for (auto character : Graphemes::split(phonemes)) {
    if (auto found = table.find(character); found != table.end()) ids.push_back(found->second);
  }
  return ids;
}

}  // namespace StyleTTS2TextCleaner

}  // namespace vantrel
