/*
 * Loads the id-to-token map and turns decoded ids back into text, and words the errors of both the
 * recogniser and the reader. Loading validates the entire document before it stores an entry, so a
 * caller gets a full map or an error. Detokenising works in two passes: the first joins token
 * texts while collecting byte tokens in a buffer that is decoded as a unit, the second turns word
 * boundary marks into spaces and trims the ends.
 */
#include "vantrel/asr/cohere/cohere_vocabulary.h"

#include <charconv>
#include <nlohmann/json.hpp>

#include "platform/fs/atomic_file.h"
#include "platform/text/graphemes.h"
#include "platform/text/utf8.h"
#include "platform/text/whitespace.h"
#include "vantrel/shared/app_logger.h"

namespace vantrel {
namespace {

// U+2581 as its three UTF-8 bytes, which is why detokenize advances by the size of this string and
// not by one.
const std::string kWordBoundary = "\xE2\x96\x81";

// An optional sign, then ASCII digits only, within 64 bits.
std::optional<std::int64_t> decimalKey(std::string_view key) {
  std::string_view digits = key;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // from_chars accepts a minus but no plus, so the sign is rebuilt: "+7" is parsed as "7" and "-7"
  // stays as it is.
  const std::string text = (negative ? "-" : "") + std::string(digits);
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A number beyond 64 bits ends here with an out-of-range error, so its key is skipped like any
  // other non-number.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes the collected bytes together because one character can span several byte tokens: <0xC3>
// and <0xA9> are invalid alone but make "é" as a pair. Clearing the buffer keeps the run from
// being appended again.
void flush(std::string& bytes, std::string& text) {
  if (bytes.empty()) return;
  text += platform::text::Utf8::encode(platform::text::Utf8::decode(bytes));
  bytes.clear();
}

}  // namespace

std::string CohereAsrError::errorDescription() const {
  switch (kind) {
    case Case::modelNotFound: return "Model not found: " + message;
    case Case::encodingFailed: return "Encoding failed: " + message;
    case Case::decodingFailed: return "Decoding failed: " + message;
    case Case::invalidInput: return "Invalid input: " + message;
    case Case::generationFailed: return "Generation failed: " + message;
  }
  return message;
}

std::string CohereVocabularyError::localizedDescription() const {
  if (const auto* fs = std::get_if<platform::fs::FsError>(&error)) return fs->message;
  if (const auto* json = std::get_if<platform::json::DecodingError>(&error)) return json->message;
  return std::get<CohereAsrError>(error).errorDescription();
}

platform::Result<CohereVocabulary, CohereVocabularyError> CohereVocabularyReader::loadVocabulary(
    const std::filesystem::path& directory) {
  auto text = platform::fs::AtomicFile::read(directory / "vocab.json");
  if (!text) return platform::fail(CohereVocabularyError{std::move(text).error()});
  auto document = platform::json::parseDocument(*text);
  if (!document) return platform::fail(CohereVocabularyError{std::move(document).error()});
  const auto invalid = CohereVocabularyError{CohereAsrError{CohereAsrError::Case::modelNotFound, "Invalid vocab.json format"}};
  if (!document->is_object()) return platform::fail(invalid);
  for (const auto& [key, value] : document->items()) {
    // Checked for the whole object first, so a non-string value rejects the file even under a key
    // that would be skipped.
    if (!value.is_string()) return platform::fail(invalid);
  }
  CohereVocabulary vocabulary;
  for (const auto& [key, value] : document->items()) {
    // Different spellings of one number, such as "7" and "07", share an entry, and the one visited
    // last wins.
    if (auto id = decimalKey(key)) vocabulary[*id] = value.get<std::string>();
  }
  static const AppLogger logger("CoherePipeline");
  logger.info("Loaded vocabulary with " + std::to_string(vocabulary.size()) + " tokens");
  return vocabulary;
}

std::optional<std::uint8_t> CohereVocabularyReader::byteTokenValue(std::string_view token) {
  if (platform::text::Graphemes::count(token) != 6 || !token.starts_with("<0x") || !token.ends_with(">")) {
    return std::nullopt;
  }
  const std::string_view middle = token.substr(3, token.size() - 4);
  // The count above is in graphemes, so two accented letters could pass it with four bytes; the
  // digits must be exactly two bytes.
  if (middle.size() != 2) return std::nullopt;
  // The standard unsigned parse takes a leading sign: "+F" reads as 0x0F.
  if (middle[0] == '+') {
    const int low = hexDigit(middle[1]);
    return low < 0 ? std::nullopt : std::optional<std::uint8_t>(static_cast<std::uint8_t>(low));
  }
  const int high = hexDigit(middle[0]);
  const int low = hexDigit(middle[1]);
  if (high < 0 || low < 0) return std::nullopt;
  // For "<0xE2>" this is 14 * 16 + 2 = 226.
  return static_cast<std::uint8_t>(high * 16 + low);
}

std::string CohereVocabularyReader::detokenize(const std::vector<std::int64_t>& tokenIds,
                                               const CohereVocabulary& vocabulary) {
  std::string text;
  std::string bytes;
  for (const auto id : tokenIds) {
    if (id < 5) continue;
    const auto found = vocabulary.find(id);
    // Dropped ids leave the byte buffer alone, so a character whose bytes lie on both sides of one
    // is still decoded whole.
    if (found == vocabulary.end() || found->second.empty()) continue;
    const std::string& token = found->second;
    if (token.starts_with("<|")) continue;
    if (const auto byte = byteTokenValue(token)) {
      bytes.push_back(static_cast<char>(*byte));
      continue;
    }
    // Pending bytes come before this token in the sequence, so they have to reach the text first.
    flush(bytes, text);
    text += token;
  }
  // A sequence ending in byte tokens has no later token to trigger the flush.
  flush(bytes, text);
  std::string spaced;
  for (std::size_t at = 0; at < text.size();) {
    // compare shortens the range at the end of the text, so a tail of fewer than three bytes
    // simply does not match.
    if (text.compare(at, kWordBoundary.size(), kWordBoundary) == 0) {
      spaced += ' ';
      at += kWordBoundary.size();
    } else {
      spaced += text[at++];
    }
  }
  // The first word usually brings its own boundary mark: "▁w35▁w36" becomes " w35 w36" and then
  // "w35 w36".
  return std::string(platform::text::trimHorizontalWhitespace(spaced));
}

}  // namespace vantrel
