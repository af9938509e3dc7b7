#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "platform/core/result.h"
#include "platform/fs/fs_error.h"
#include "vantrel/tts/frontend/mandarin/mandarin_pinyin_normalizer.h"
#include "vantrel/tts/shared/kokoro_error.h"

namespace vantrel {

// User pronunciations of words, one syllable token each, that win over the dictionary and
// the polyphone model. A file line is "<word> <token> ...", a token pinyin with a tone
// digit ("zi4") or "@" and symbols of the voice's vocabulary ("@ㄏㄤ2").
class MandarinCustomLexicon {
 public:
  struct Bopomofo {
    std::string text;
    bool operator==(const Bopomofo&) const = default;
  };
  using Token = std::variant<MandarinPinyinNormalizer::Syllable, Bopomofo>;
  using Entries = std::unordered_map<std::string, std::vector<Token>>;
  using Failure = std::variant<KokoroError, platform::fs::FsError>;

  static const MandarinCustomLexicon& empty();
  MandarinCustomLexicon() = default;
  explicit MandarinCustomLexicon(Entries entries);
  static platform::Result<MandarinCustomLexicon, KokoroError> fromRawEntries(
      const std::map<std::string, std::vector<std::string>>& rawEntries);
  static platform::Result<MandarinCustomLexicon, Failure> load(const std::filesystem::path& file);
  static platform::Result<MandarinCustomLexicon, KokoroError> parse(std::string_view text);
  static platform::Result<Token, KokoroError> parseToken(const std::string& word, const std::string& token);

  // Both lexicons' entries; where both hold a word, the argument's tokens win.
  MandarinCustomLexicon merging(const MandarinCustomLexicon& other) const;
  bool isEmpty() const { return entries_.empty(); }
  // The longest word starting at `at`: its length in characters and its tokens.
  std::optional<std::pair<int, const std::vector<Token>*>> longestMatch(const std::vector<std::string>& characters,
                                                                        std::size_t at) const;

  const Entries& entries() const { return entries_; }
  int maxKeyCharCount() const { return maxKeyCharCount_; }
  bool operator==(const MandarinCustomLexicon&) const = default;

 private:
  Entries entries_;
  int maxKeyCharCount_ = 0;
};

}  // namespace vantrel
