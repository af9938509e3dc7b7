/*
 * Builds the token table from JSON text and turns lists of ids into readable text. load reads the
 * whole file and passes it to fromJsonText, which keeps the entries under their original keys and
 * also indexes by number those whose key parseId accepts. decode joins token texts through that
 * index and leaves spacing and trimming to finishText.
 */
#include "vantrel/asr/streaming/tokenizer.h"

#include <charconv>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/json/json_reading.h"
#include "platform/text/character_properties.h"
#include "platform/text/utf8.h"

namespace vantrel {
namespace {

using platform::fail;

constexpr std::string_view kTokenizerWordMark = "\xE2\x96\x81";  // U+2581

platform::Error tokenizerError(long long code, std::string description) {
  return platform::Error{"Tokenizer", code, std::move(description), {}};
}

}  // namespace

std::optional<std::int64_t> Tokenizer::parseId(std::string_view key) {
  std::string_view digits = key;
  bool negative = false;
  // The sign is taken off by hand because std::from_chars does not accept a leading plus.
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  // Without this check "+-5" would reach std::from_chars as "-5" and be read as -5.
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // Parsed with its sign so that the most negative value fits.
  std::string text = negative ? "-" + std::string(digits) : std::string(digits);
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A value out of range, such as 9223372036854775808, ends here as no id.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

platform::Result<std::shared_ptr<const Tokenizer>, platform::Error> Tokenizer::load(const std::filesystem::path& path) {
  std::ifstream stream(path, std::ios::binary);
  if (!stream) return fail(tokenizerError(260, "The file \u201c" + path.filename().string() + "\u201d couldn\u2019t be opened because there is no such file."));
  std::ostringstream bytes;
  bytes << stream.rdbuf();
  if (stream.bad()) return fail(tokenizerError(256, "The file \u201c" + path.filename().string() + "\u201d couldn\u2019t be read."));
  return fromJsonText(bytes.str());
}

platform::Result<std::shared_ptr<const Tokenizer>, platform::Error> Tokenizer::fromJsonText(std::string_view text) {
  auto document = platform::json::parseDocument(text);
  if (!document) return fail(tokenizerError(3840, document.error().message));
  if (!document->is_object()) return fail(tokenizerError(1, "The vocabulary is not a JSON object."));
  auto tokenizer = std::make_shared<Tokenizer>();
  for (const auto& [key, value] : document->items()) {
    // One entry that is not a string fails the whole vocabulary, so no partly filled tokenizer is
    // handed out.
    if (!value.is_string()) return fail(tokenizerError(2, "The vocabulary entry \u201c" + key + "\u201d is not a string."));
    tokenizer->vocab_.emplace(key, value.get<std::string>());
  }
  // Different keys can mean the same id. The map runs in byte order and the last one wins, so "5"
  // replaces "+5" and "05". Keys that are not numbers stay in vocab_ only.
  for (const auto& [key, value] : tokenizer->vocab_) {
    if (auto id = parseId(key)) tokenizer->idToToken_.insert_or_assign(*id, value);
  }
  return std::shared_ptr<const Tokenizer>(std::move(tokenizer));
}

std::string Tokenizer::finishText(std::string text) {
  std::string spaced;
  spaced.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text.compare(i, kTokenizerWordMark.size(), kTokenizerWordMark) == 0) {
      spaced += ' ';
      i += kTokenizerWordMark.size();
    } else {
      spaced += text[i++];
    }
  }
  // Trimming tests whole code points, as a white space character may take several bytes in UTF-8.
  const std::u32string scalars = platform::text::Utf8::decode(spaced);
  std::size_t begin = 0, end = scalars.size();
  using platform::text::CharacterProperties;
  while (begin < end && CharacterProperties::isHorizontalWhitespace(scalars[begin])) ++begin;
  while (end > begin && CharacterProperties::isHorizontalWhitespace(scalars[end - 1])) --end;
  return platform::text::Utf8::encode(std::u32string_view(scalars).substr(begin, end - begin));
}

std::string Tokenizer::decode(const std::vector<std::int64_t>& ids) const {
  // Sized first: a live transcript is decoded whole after every chunk.
  std::size_t length = 0;
  for (auto id : ids) {
    if (auto found = idToToken_.find(id); found != idToToken_.end()) length += found->second.size();
  }
  std::string text;
  text.reserve(length);
  for (auto id : ids) {
    if (auto found = idToToken_.find(id); found != idToToken_.end()) text += found->second;
  }
  return finishText(std::move(text));
}

// Gives the stored text as it is, with the word mark still in it, unlike decode.
std::optional<std::string> Tokenizer::token(std::int64_t id) const {
  auto found = idToToken_.find(id);
  if (found == idToToken_.end()) return std::nullopt;
  return found->second;
}

}  // namespace vantrel
