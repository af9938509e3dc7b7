/*
 * Turns characters into the fixed-length id, mask and type arrays of a BERT model. A vocabulary
 * file is read, checked as UTF-8 and split into a token-to-id map, from which the four special ids
 * are looked up. A tokenizer is handed out only if all four were found, so encoding can rely on
 * them and cannot fail on an unknown character.
 */
#include "vantrel/tts/frontend/mandarin/mandarin_bert_tokenizer.h"

#include <cassert>
#include <cerrno>

#include "platform/fs/atomic_file.h"
#include "platform/text/utf8.h"

namespace vantrel {

std::string MandarinBertTokenizer::LoadError::errorDescription() const {
  if (kind == Case::missingSpecialToken) return "BERT vocab is missing required special token '" + text + "'";
  return "BERT vocab at " + text + " is empty";
}

// Ids are line positions, so a blank line inside the text must still take up a number: "a\n\nb\n"
// gives "a" id 0, the empty token id 1 and "b" id 2. Skipping it would shift the ids of the lines
// after it.
MandarinBertTokenizer::Vocab MandarinBertTokenizer::parseVocab(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  // What a final line feed leaves behind is no token.
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  Vocab vocab;
  vocab.reserve(lines.size());
  for (std::size_t id = 0; id < lines.size(); ++id) {
    std::string_view line = lines[id];
    // Files with CRLF line ends would otherwise yield tokens ending in a carriage return, which no
    // lookup would match.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Assignment overwrites, so a token listed twice keeps the id of its last line.
    vocab[std::string(line)] = static_cast<int32_t>(id);
  }
  return vocab;
}

platform::Result<MandarinBertTokenizer, MandarinBertTokenizer::Failure> MandarinBertTokenizer::load(
    const std::filesystem::path& vocabFile) {
  auto text = platform::fs::AtomicFile::read(vocabFile);
  if (!text) return platform::fail(text.error());
  if (!platform::text::Utf8::isValid(*text)) {
    return platform::fail(platform::fs::FsError::fromErrno(EILSEQ, "read UTF-8 text", vocabFile.string()));
  }
  // Splitting gives at least one line, so an empty file reads as a vocabulary without
  // [CLS] rather than as an empty one.
  auto tokenizer = make(parseVocab(*text));
  if (!tokenizer) return platform::fail(tokenizer.error());
  return std::move(*tokenizer);
}

platform::Result<MandarinBertTokenizer, MandarinBertTokenizer::LoadError> MandarinBertTokenizer::make(Vocab vocab) {
  MandarinBertTokenizer tokenizer;
  const struct {
    const char* token;
    int32_t* id;
  } specials[] = {{"[CLS]", &tokenizer.clsId_},
                  {"[SEP]", &tokenizer.sepId_},
                  {"[PAD]", &tokenizer.padId_},
                  {"[UNK]", &tokenizer.unkId_}};
  for (const auto& special : specials) {
    const auto it = vocab.find(special.token);
    if (it == vocab.end()) return platform::fail(LoadError{LoadError::Case::missingSpecialToken, special.token});
    *special.id = it->second;
  }
  // Moved only after the loop, which still searches the parameter.
  tokenizer.vocab_ = std::move(vocab);
  return tokenizer;
}

MandarinBertTokenizer::Encoded MandarinBertTokenizer::encode(const std::vector<std::string>& characters,
                                                             int maxLength) const {
  assert(maxLength >= 2);
  const std::size_t length = static_cast<std::size_t>(maxLength);
  // Two places are reserved for [CLS] and [SEP]. The subtraction is unsigned and would wrap for a
  // length below 2. With maxLength 6, three characters are all kept, and ten are cut to four.
  const std::size_t kept = std::min(characters.size(), length - 2);
  Encoded encoded;
  encoded.inputIds.reserve(length);
  encoded.inputIds.push_back(clsId_);
  encoded.tokenPositionForChar.reserve(kept);
  for (std::size_t i = 0; i < kept; ++i) {
    // Taken before the token is appended, so it is that token's own index; the first character
    // gets 1, behind [CLS].
    encoded.tokenPositionForChar.push_back(static_cast<int>(encoded.inputIds.size()));
    const auto it = vocab_.find(characters[i]);
    encoded.inputIds.push_back(it == vocab_.end() ? unkId_ : it->second);
  }
  encoded.inputIds.push_back(sepId_);
  // The mask must be sized before the padding goes in, so that ones cover only real tokens: three
  // characters at length 6 give 1, 1, 1, 1, 1, 0.
  encoded.attentionMask.assign(encoded.inputIds.size(), 1);
  encoded.inputIds.resize(length, padId_);
  encoded.attentionMask.resize(length, 0);
  encoded.tokenTypeIds.assign(length, 0);
  return encoded;
}

}  // namespace vantrel
