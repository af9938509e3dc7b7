/*
 * Loads the phoneme-to-id table from JSON and uses it to turn a phoneme string into model input
 * ids. Loading fails on a missing, unreadable or non-object document but skips single members it
 * cannot use, so one odd entry does not cost the whole table. Encoding splits text by the same
 * notion of a character that loading used to accept names, which is what lets the lookups match.
 */
#include "vantrel/tts/kokoro/kokoro_vocab.h"

#include <limits>
#include <nlohmann/json.hpp>
#include <system_error>

#include "platform/fs/atomic_file.h"
#include "platform/text/graphemes.h"
#include "vantrel/tts/kokoro/kokoro_constants.h"

namespace vantrel {

KokoroResult<KokoroVocab> KokoroVocab::load(const std::filesystem::path& url) {
  std::error_code ec;
  // With an error_code the check does not throw; a path that cannot be examined is reported as
  // missing too.
  if (!std::filesystem::exists(url, ec)) return platform::fail(KokoroErrors::vocabMissing(url));
  auto bytes = platform::fs::AtomicFile::read(url);
  if (!bytes) return platform::fail(bytes.error());
  auto json = platform::json::parseDocument(*bytes);
  if (!json) return platform::fail(json.error());
  if (!json->is_object()) return platform::fail(KokoroErrors::vocabParseFailed(url, "expected top-level JSON object"));
  KokoroVocab vocab;
  for (const auto& [name, value] : json->items()) {
    // A member such as "ab": 13 (two characters) or "z": "26" (a string) is passed over without an
    // error.
    if (name.empty() || platform::text::Graphemes::count(name) != 1 || !value.is_number_integer()) continue;
    // Ids outside the 32-bit range cannot reach the models; they are left out like other bad members.
    const auto id = value.get<int64_t>();
    if (id < std::numeric_limits<int32_t>::min() || id > std::numeric_limits<int32_t>::max()) continue;
    vocab.map[name] = static_cast<int32_t>(id);
  }
  return vocab;
}

platform::Result<std::vector<int32_t>, KokoroError> KokoroVocab::encode(std::string_view phonemes) const {
  const auto characters = platform::text::Graphemes::split(phonemes);
  // The limit counts user-perceived characters, not bytes, and is tested before lookup, so
  // characters without an id use it up too.
  if (characters.size() > static_cast<std::size_t>(KokoroConstants::maxPhonemeLength)) {
    return platform::fail(KokoroErrors::phonemeSequenceTooLong(static_cast<int64_t>(characters.size())));
  }
  std::vector<int32_t> ids;
  ids.reserve(characters.size() + 2);
  ids.push_back(KokoroConstants::bosTokenId);
  for (auto character : characters) {
    // A character without an id is dropped silently: with a=1 and b=2, "a?b" encodes as 0, 1, 2,
    // 0.
    if (auto it = map.find(std::string(character)); it != map.end()) ids.push_back(it->second);
  }
  ids.push_back(KokoroConstants::eosTokenId);
  return ids;
}

}  // namespace vantrel
