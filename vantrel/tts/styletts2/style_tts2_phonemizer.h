#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vantrel/shared/app_logger.h"
#include "vantrel/tts/styletts2/style_tts2_failure.h"

namespace vantrel {

// English text to the StyleTTS2 phoneme string: numbers written out, then each word from the
// pronunciation lexicon, letter by letter for letter-name words and acronyms, or from the
// shared G2P model; tokens joined by single spaces.
class StyleTTS2Phonemizer {
 public:
  using Lexicon = std::unordered_map<std::string, std::vector<std::string>>;

  StyleTTS2Phonemizer(Lexicon wordToPhonemes, Lexicon caseSensitiveWordToPhonemes);

  // The empty string for text that is empty once trimmed.
  StyleTTS2Result<std::string> phonemize(std::string_view text) const;
  // The phonemes encoded, the padding id in front.
  StyleTTS2Result<std::vector<int32_t>> tokenIds(std::string_view text) const;

  static std::vector<std::string> tokenize(std::string_view text);
  std::optional<std::vector<std::string>> lookup(const std::string& word) const;
  std::optional<std::string> spellOut(std::string_view word) const;
  static std::string expandDiphthongs(std::string_view text);

 private:
  AppLogger logger_{"StyleTTS2Phonemizer"};
  Lexicon wordToPhonemes_;
  Lexicon caseSensitiveWordToPhonemes_;
};

// Phoneme strings to the text encoder's ids through a fixed table of 177 symbols.
namespace StyleTTS2TextCleaner {
inline constexpr const char* pad = "$";
const std::string& punctuation();
const std::string& letters();
const std::string& ipaLetters();
const std::vector<std::string>& symbols();
const std::map<std::string, int32_t, std::less<>>& symbolToId();
int symbolCount();
// Ids of the characters in the table, in order, the padding id 0 first when asked;
// characters outside the table are dropped.
std::vector<int32_t> encode(std::string_view phonemes, bool addPad);
}  // namespace StyleTTS2TextCleaner

}  // namespace vantrel
