/*
 * Decodes two binary tables, one keyed by Unicode scalar and one by phrase text, into hash maps,
 * and keeps the length of the longest phrase beside them. Both parsers walk their bytes with a
 * cursor and pass it to a shared reader for the readings that end each record, so a record must be
 * consumed exactly for the next one to start in the right place. Loading parses the singles before
 * it opens the phrases file, and the first failure ends it without a partial dictionary.
 */
#include "vantrel/tts/frontend/mandarin/mandarin_pinyin_dict.h"

#include <algorithm>

#include "platform/fs/atomic_file.h"
#include "platform/text/graphemes.h"
#include "platform/text/utf8.h"

namespace vantrel {
namespace {

using MandarinPinyinDictLoadError = MandarinPinyinDict::LoadError;
using Bytes = std::span<const uint8_t>;

// Does no bounds check, so callers compare length with the bytes left first. The view is valid
// only while the underlying buffer lives.
std::string_view textAt(Bytes bytes, std::size_t at, std::size_t length) {
  return {reinterpret_cast<const char*>(bytes.data()) + at, length};
}

// n readings, each a length byte and that many bytes of UTF-8; `part` names the file.
platform::Result<std::vector<std::string>, MandarinPinyinDictLoadError> readReadings(Bytes bytes, std::size_t& at, std::size_t count,
                                                                   const std::string& part) {
  std::vector<std::string> readings;
  readings.reserve(count);
  for (std::size_t r = 0; r < count; ++r) {
    if (at >= bytes.size()) return platform::fail(MandarinPinyinDictLoadError{part + " pinyin"});
    const std::size_t length = bytes[at++];
    // Compares against the bytes left; at is at most the size here, so the subtraction cannot
    // wrap.
    if (bytes.size() - at < length) return platform::fail(MandarinPinyinDictLoadError{part + " pinyin payload"});
    const std::string_view text = textAt(bytes, at, length);
    if (!platform::text::Utf8::isValid(text)) return platform::fail(MandarinPinyinDictLoadError{part + " pinyin utf8"});
    readings.emplace_back(text);
    at += length;
  }
  return readings;
}

Bytes asBytesMandarinPinyinDict(const std::string& data) { return {reinterpret_cast<const uint8_t*>(data.data()), data.size()}; }

}  // namespace

MandarinPinyinDict::MandarinPinyinDict(Phrases phrasesIn, Singles singlesIn)
    : phrases(std::move(phrasesIn)), singles(std::move(singlesIn)) {
  // Counts user-perceived characters, not bytes: 中国 takes six bytes but counts as 2. The loop
  // reads the member, as the parameter has been moved from, and nothing here updates the maximum
  // if phrases is changed later.
  for (const auto& [phrase, readings] : phrases) {
    maxPhraseCharCount = std::max(maxPhraseCharCount, static_cast<int>(platform::text::Graphemes::count(phrase)));
  }
}

platform::Result<MandarinPinyinDict::Singles, MandarinPinyinDictLoadError> MandarinPinyinDict::parseSingles(Bytes bytes) {
  Singles singles;
  std::size_t at = 0;
  while (at < bytes.size()) {
    // The fixed part of a record is four scalar bytes and one count byte.
    if (bytes.size() - at < 5) return platform::fail(MandarinPinyinDictLoadError{"singles"});
    // Little-endian: 2D 4E 00 00 gives 0x4E2D, which is 中.
    const uint32_t scalar = uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
                            uint32_t(bytes[at + 3]) << 24;
    const std::size_t count = bytes[at + 4];
    at += 5;
    auto readings = readReadings(bytes, at, count, "singles");
    if (!readings) return platform::fail(readings.error());
    // A scalar that occurs twice keeps the readings of its last record.
    singles[scalar] = std::move(*readings);
  }
  return singles;
}

platform::Result<MandarinPinyinDict::Phrases, MandarinPinyinDictLoadError> MandarinPinyinDict::parsePhrases(Bytes bytes) {
  Phrases phrases;
  std::size_t at = 0;
  while (at < bytes.size()) {
    // The shortest record is two length bytes and a count byte, for an empty phrase without
    // readings.
    if (bytes.size() - at < 3) return platform::fail(MandarinPinyinDictLoadError{"phrases"});
    const std::size_t length = std::size_t(bytes[at]) | std::size_t(bytes[at + 1]) << 8;
    at += 2;
    // The phrase and the count byte after it.
    if (bytes.size() - at < length + 1) return platform::fail(MandarinPinyinDictLoadError{"phrases payload"});
    const std::string_view phrase = textAt(bytes, at, length);
    if (!platform::text::Utf8::isValid(phrase)) return platform::fail(MandarinPinyinDictLoadError{"phrases utf8"});
    at += length;
    const std::size_t count = bytes[at++];
    auto readings = readReadings(bytes, at, count, "phrases");
    if (!readings) return platform::fail(readings.error());
    phrases[std::string(phrase)] = std::move(*readings);
  }
  return phrases;
}

platform::Result<MandarinPinyinDict, MandarinPinyinDict::Failure> MandarinPinyinDict::load(
    const std::filesystem::path& singlesFile, const std::filesystem::path& phrasesFile) {
  auto singleBytes = platform::fs::AtomicFile::read(singlesFile);
  if (!singleBytes) return platform::fail(singleBytes.error());
  auto singles = parseSingles(asBytesMandarinPinyinDict(*singleBytes));
  if (!singles) return platform::fail(singles.error());
  auto phraseBytes = platform::fs::AtomicFile::read(phrasesFile);
  if (!phraseBytes) return platform::fail(phraseBytes.error());
  auto phrases = parsePhrases(asBytesMandarinPinyinDict(*phraseBytes));
  if (!phrases) return platform::fail(phrases.error());
  return MandarinPinyinDict(std::move(*phrases), std::move(*singles));
}

}  // namespace vantrel
