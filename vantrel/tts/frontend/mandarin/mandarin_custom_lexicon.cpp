/*
 * Reads a user's word list and finds its words in running text. Files, text and ready-made maps
 * all pass through the same token check, which accepts a token only if the voice's symbol tables
 * can express it; the first bad token rejects the whole lexicon. Tokens end up as either a parsed
 * syllable or ready symbols, a difference the consumer needs because only syllables can still
 * change with their neighbours. Matching depends on the longest key's length, which the
 * constructor works out from the entries.
 */
#include "vantrel/tts/frontend/mandarin/mandarin_custom_lexicon.h"

#include <algorithm>
#include <set>

#include "platform/fs/atomic_file.h"
#include "platform/text/character_properties.h"
#include "platform/text/graphemes.h"
#include "platform/text/utf8.h"
#include "platform/text/whitespace.h"
#include "vantrel/tts/frontend/mandarin/mandarin_bopomofo_map.h"

namespace vantrel {
namespace {

KokoroError failure(const std::string& message) {
  return KokoroError::inputProcessingFailed("MandarinCustomLexicon: " + message);
}


}  // namespace

const MandarinCustomLexicon& MandarinCustomLexicon::empty() {
  static const MandarinCustomLexicon lexicon;
  return lexicon;
}

// Lengths are counted in graphemes, the same unit as the character list given to longestMatch. Too
// small a maximum would hide the longer words, so entries must come in through here.
MandarinCustomLexicon::MandarinCustomLexicon(Entries entries) : entries_(std::move(entries)) {
  for (const auto& [word, tokens] : entries_) {
    maxKeyCharCount_ = std::max(maxKeyCharCount_, static_cast<int>(platform::text::Graphemes::count(word)));
  }
}

// "@ㄏㄤ2" yields the symbols ㄏㄤ2 as they stand, once each character is found in the vocabulary.
// Without the "@" the token must parse as pinyin, as "zi4" does into base "zi" and tone 4.
platform::Result<MandarinCustomLexicon::Token, KokoroError> MandarinCustomLexicon::parseToken(
    const std::string& word, const std::string& token) {
  if (token.empty()) return platform::fail(failure("'" + word + "' has an empty token"));
  if (token.front() == '@') {
    const std::string symbols = token.substr(1);
    if (symbols.empty()) return platform::fail(failure("'" + word + "' has a bare '@' token"));
    for (std::string_view character : platform::text::Graphemes::split(symbols)) {
      if (!MandarinBopomofoMap::vocabulary().contains(character)) {
        return platform::fail(failure("'" + word + "' bopomofo token contains char '" + std::string(character) +
                                      "' that is not in the v1.1-zh vocab"));
      }
    }
    return Token(Bopomofo{symbols});
  }
  const auto syllable = MandarinPinyinNormalizer::parseNumbered(token);
  if (!syllable) {
    return platform::fail(failure("'" + word + "' has invalid pinyin token '" + token +
                                  "' (expected base+tone-digit, e.g. 'zi4')"));
  }
  // The encoding is only tried out and its result dropped. A syllable with no symbols is thus
  // reported with its word at load time instead of being lost when text is spoken.
  if (!MandarinBopomofoMap::encode(syllable->base, syllable->tone, false)) {
    return platform::fail(failure("'" + word + "' token '" + token + "' parsed but MandarinBopomofoMap can't encode it"));
  }
  return Token(*syllable);
}

platform::Result<MandarinCustomLexicon, KokoroError> MandarinCustomLexicon::fromRawEntries(
    const std::map<std::string, std::vector<std::string>>& rawEntries) {
  Entries entries;
  for (const auto& [word, tokenTexts] : rawEntries) {
    // A map cannot hold a word twice, so the duplicate check that parse makes has no counterpart
    // here.
    if (word.empty()) return platform::fail(failure("empty word"));
    if (tokenTexts.empty()) return platform::fail(failure("'" + word + "' has no tokens"));
    std::vector<Token> tokens;
    for (const std::string& text : tokenTexts) {
      auto token = parseToken(word, text);
      if (!token) return platform::fail(token.error());
      tokens.push_back(std::move(*token));
    }
    entries.emplace(word, std::move(tokens));
  }
  return MandarinCustomLexicon(std::move(entries));
}

platform::Result<MandarinCustomLexicon, KokoroError> MandarinCustomLexicon::parse(std::string_view text) {
  std::vector<std::pair<std::string, std::vector<std::string>>> lines;
  std::set<std::string> seen;
  std::size_t start = 0;
  // start may equal the size, which gives one last empty line after a final line feed, or for
  // empty text, and that is skipped. Blank and comment lines still advance number, so messages
  // name the line as an editor shows it.
  for (int number = 1; start <= text.size(); ++number) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = platform::text::trimHorizontalWhitespace(text.substr(start, end - start));
    start = end + 1;
    if (line.empty() || line.front() == '#') continue;
    auto fields = platform::text::splitAtWhitespace(line);
    if (fields.size() < 2) {
      return platform::fail(failure("line " + std::to_string(number) + " has no tokens: '" + std::string(line) + "'"));
    }
    if (!seen.insert(fields.front()).second) {
      return platform::fail(failure("duplicate word '" + fields.front() + "' on line " + std::to_string(number)));
    }
    std::string word = std::move(fields.front());
    fields.erase(fields.begin());
    lines.emplace_back(std::move(word), std::move(fields));
  }
  Entries entries;
  for (const auto& [word, tokenTexts] : lines) {
    std::vector<Token> tokens;
    for (const std::string& text : tokenTexts) {
      auto token = parseToken(word, text);
      if (!token) return platform::fail(token.error());
      tokens.push_back(std::move(*token));
    }
    entries.emplace(word, std::move(tokens));
  }
  return MandarinCustomLexicon(std::move(entries));
}

platform::Result<MandarinCustomLexicon, MandarinCustomLexicon::Failure> MandarinCustomLexicon::load(
    const std::filesystem::path& file) {
  auto text = platform::fs::AtomicFile::read(file);
  if (!text) return platform::fail(text.error());
  if (!platform::text::Utf8::isValid(*text)) {
    return platform::fail(failure("file is not valid UTF-8 at " + file.string()));
  }
  auto lexicon = parse(*text);
  if (!lexicon) return platform::fail(lexicon.error());
  return std::move(*lexicon);
}

// Building the result through the constructor recomputes the longest key, which may come from
// either side.
MandarinCustomLexicon MandarinCustomLexicon::merging(const MandarinCustomLexicon& other) const {
  Entries merged = entries_;
  for (const auto& [word, tokens] : other.entries_) merged[word] = tokens;
  return MandarinCustomLexicon(std::move(merged));
}

// The returned pointer leads into entries_, so it holds only while this lexicon lives and is not
// assigned to.
std::optional<std::pair<int, const std::vector<MandarinCustomLexicon::Token>*>> MandarinCustomLexicon::longestMatch(
    const std::vector<std::string>& characters, std::size_t at) const {
  if (entries_.empty() || at >= characters.size()) return std::nullopt;
  // Bounded by both the text left and the longest key: with 5 characters, at 3 and a longest key
  // of 4, the search starts at length 2.
  const std::size_t longest = std::min(characters.size() - at, static_cast<std::size_t>(maxKeyCharCount_));
  for (std::size_t length = longest; length >= 1; --length) {
    std::string word;
    for (std::size_t i = at; i < at + length; ++i) word += characters[i];
    if (const auto it = entries_.find(word); it != entries_.end()) {
      return std::pair{static_cast<int>(length), &it->second};
    }
  }
  return std::nullopt;
}

}  // namespace vantrel
