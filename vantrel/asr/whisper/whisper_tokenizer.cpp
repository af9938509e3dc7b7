#include "vantrel/asr/whisper/whisper_tokenizer.h"

#include <array>
#include <fstream>
#include <map>
#include <sstream>

#include <nlohmann/json.hpp>

#include "platform/json/json_reading.h"
#include "vantrel/asr/whisper/whisper_json.h"

namespace vantrel {

namespace {

const std::string kEmpty;
const std::string kReplacement = "\xEF\xBF\xBD";

// GPT-2's table: each byte is spelled with a printable code point, the printable ASCII and
// Latin-1 bytes as themselves, the others as U+0100 onward in byte order.
std::map<char32_t, unsigned char> byteOfCodePoint() {
  std::map<char32_t, unsigned char> table;
  std::array<bool, 256> printable{};
  for (int b = '!'; b <= '~'; ++b) printable[b] = true;
  for (int b = 0xA1; b <= 0xAC; ++b) printable[b] = true;
  for (int b = 0xAE; b <= 0xFF; ++b) printable[b] = true;
  char32_t next = 256;
  for (int b = 0; b < 256; ++b) table[printable[b] ? char32_t(b) : next++] = static_cast<unsigned char>(b);
  return table;
}

// Decodes the UTF-8 spelling of a vocabulary piece into code points; false when it is not UTF-8.
bool codePoints(const std::string& text, std::vector<char32_t>& out) {
  out.clear();
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    int length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
    if (length == 0 || i + length > text.size()) return false;
    char32_t value = length == 1 ? lead : lead & (0x7F >> length);
    for (int k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      value = (value << 6) | (next & 0x3F);
    }
    out.push_back(value);
    i += length;
  }
  return true;
}


// The length of the UTF-8 sequence that `lead` begins; 0 when it cannot begin one.
int sequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// How many bytes from `at` form a valid beginning of a sequence of `length` bytes (no overlong
// forms, surrogates or values above U+10FFFF): `length` for a whole one, fewer where it breaks
// off or where the bytes end.
std::size_t validPrefix(const std::string& bytes, std::size_t at, int length) {
  const auto lead = static_cast<unsigned char>(bytes[at]);
  std::size_t k = 1;
  for (; k < std::size_t(length) && at + k < bytes.size(); ++k) {
    const auto next = static_cast<unsigned char>(bytes[at + k]);
    bool fits = (next & 0xC0) == 0x80;
    if (k == 1) {
      if (lead == 0xE0) fits = fits && next >= 0xA0;
      if (lead == 0xED) fits = fits && next <= 0x9F;
      if (lead == 0xF0) fits = fits && next >= 0x90;
      if (lead == 0xF4) fits = fits && next <= 0x8F;
    }
    if (!fits) break;
  }
  return k;
}

// A piece or token for a message: its first few bytes, whole characters only.
std::string shortened(const std::string& text) {
  constexpr std::size_t kShown = 40;
  if (text.size() <= kShown) return replaceInvalidUtf8(text);
  std::string rest = text.substr(0, kShown);
  std::string shown;
  appendWholeCharacters(rest, shown);
  return shown + "…";
}

}  // namespace

void appendWholeCharacters(std::string& bytes, std::string& text) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    const int length = sequenceLength(static_cast<unsigned char>(bytes[at]));
    if (length == 0) {
      text += kReplacement;
      ++at;
      continue;
    }
    const std::size_t valid = validPrefix(bytes, at, length);
    if (valid == std::size_t(length)) {
      text.append(bytes, at, valid);
      at += valid;
    } else if (at + valid == bytes.size()) {
      break;  // the rest may come with the next piece
    } else {
      // One replacement for the broken sequence's valid beginning, as Python's decoder gives.
      text += kReplacement;
      at += valid;
    }
  }
  bytes.erase(0, at);
}

std::string replaceInvalidUtf8(const std::string& bytes) {
  std::string rest = bytes;
  std::string text;
  appendWholeCharacters(rest, text);
  // An unfinished sequence at the end is one replacement character, as Python's decoder gives.
  if (!rest.empty()) text += kReplacement;
  return text;
}

platform::Result<WhisperTokenizer, WhisperError> WhisperTokenizer::read(const std::filesystem::path& folder,
                                                                       int vocabularySize) {
  using Kind = WhisperError::Kind;
  WhisperTokenizer tokenizer;
  tokenizer.pieces_.assign(std::size_t(vocabularySize), {});
  tokenizer.special_.assign(std::size_t(vocabularySize), {});
  tokenizer.isSpecial_.assign(std::size_t(vocabularySize), false);
  static const auto table = byteOfCodePoint();
  auto outside = [&](const char* file, const std::string& text, const platform::json::Json& id) {
    return platform::fail(WhisperError::of(Kind::tokenOutsideVocabulary, file, {},
                                           (folder / file).string() + ": " + shortened(text) +
                                               " has an id outside the model's vocabulary",
                                           id.dump()));
  };
  auto inVocabulary = [vocabularySize](const platform::json::Json& id) {
    return id.is_number_integer() && id.get<long long>() >= 0 && id.get<long long>() < vocabularySize;
  };

  auto vocabulary = readWhisperJson(folder / "vocab.json");
  if (!vocabulary) return platform::fail(vocabulary.error());
  std::vector<char32_t> points;
  for (const auto& [piece, id] : vocabulary->items()) {
    if (!inVocabulary(id)) return outside("vocab.json", "the piece " + piece, id);
    if (!codePoints(piece, points)) {
      return platform::fail(WhisperError::of(Kind::badPiece, "vocab.json", {},
                                             (folder / "vocab.json").string() + " holds a piece that is not UTF-8"));
    }
    std::string bytes;
    for (char32_t point : points) {
      const auto found = table.find(point);
      if (found == table.end()) {
        return platform::fail(WhisperError::of(Kind::badPiece, "vocab.json", {},
                                               (folder / "vocab.json").string() + ": the piece " + shortened(piece) +
                                                   " is not spelled in byte-level characters"));
      }
      bytes.push_back(static_cast<char>(found->second));
    }
    tokenizer.pieces_[std::size_t(id.get<int>())] = std::move(bytes);
  }
  auto added = readWhisperJson(folder / "added_tokens.json");
  if (!added) return platform::fail(added.error());
  for (const auto& [text, id] : added->items()) {
    if (!inVocabulary(id)) return outside("added_tokens.json", "the token " + text, id);
    const auto index = std::size_t(id.get<int>());
    tokenizer.special_[index] = text;
    tokenizer.isSpecial_[index] = true;
    tokenizer.pieces_[index].clear();
  }
  // <|endoftext|> sits in vocab.json but is as special as the added tokens.
  for (std::size_t id = 0; id < tokenizer.pieces_.size(); ++id) {
    if (tokenizer.pieces_[id] == "<|endoftext|>") {
      tokenizer.special_[id] = "<|endoftext|>";
      tokenizer.isSpecial_[id] = true;
      tokenizer.pieces_[id].clear();
    }
  }
  return tokenizer;
}

const std::string& WhisperTokenizer::bytes(int id) const {
  if (id < 0 || id >= size()) return kEmpty;
  return pieces_[std::size_t(id)];
}

bool WhisperTokenizer::isSpecial(int id) const { return id < 0 || id >= size() || isSpecial_[std::size_t(id)]; }

const std::string& WhisperTokenizer::specialText(int id) const {
  if (id < 0 || id >= size()) return kEmpty;
  return special_[std::size_t(id)];
}

std::string WhisperTokenizer::decode(const std::vector<int>& ids) const {
  std::string bytes;
  for (int id : ids) {
    if (!isSpecial(id)) bytes += this->bytes(id);
  }
  return replaceInvalidUtf8(bytes);
}

}  // namespace vantrel
