#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/core/result.h"
#include "vantrel/asr/whisper/whisper_error.h"

namespace vantrel {

// The set's byte-level BPE vocabulary, for turning token ids back into text: vocab.json maps each
// piece (bytes spelled with GPT-2's printable stand-ins) to its id, added_tokens.json the special
// tokens (<|startoftranscript|>, languages, tasks, timestamps) above it.
class WhisperTokenizer {
 public:
  static platform::Result<WhisperTokenizer, WhisperError> read(const std::filesystem::path& folder, int vocabularySize);

  // The bytes a text token stands for; empty for an id the vocabulary lacks or a special token.
  const std::string& bytes(int id) const;
  // Whether the id is one of the added (special) tokens: never part of the text.
  bool isSpecial(int id) const;
  // The special token's own spelling ("<|ja|>"); empty for a text token.
  const std::string& specialText(int id) const;

  // The text of the tokens, special ones left out; bytes that do not form UTF-8 become U+FFFD, as
  // the reference's decode does.
  std::string decode(const std::vector<int>& ids) const;

  int size() const { return int(pieces_.size()); }

 private:
  std::vector<std::string> pieces_;
  std::vector<std::string> special_;
  std::vector<bool> isSpecial_;
};

// Splits a byte string into complete UTF-8 characters: whatever of `bytes` ends in a whole
// character is appended to `text`, the rest stays in `bytes` for the next piece. A byte that
// cannot begin or continue a character becomes U+FFFD.
void appendWholeCharacters(std::string& bytes, std::string& text);
// Invalid and unfinished sequences of a whole text replaced by U+FFFD.
std::string replaceInvalidUtf8(const std::string& bytes);

}  // namespace vantrel
