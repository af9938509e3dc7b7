#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/core/result.h"
#include "platform/fs/fs_error.h"
#include "platform/json/json_reading.h"
#include "vantrel/asr/cohere/cohere_asr_error.h"

namespace vantrel {

// Id to token text of the Cohere decoder's "vocab.json".
using CohereVocabulary = std::map<std::int64_t, std::string>;

// Reading the file, parsing it, or a document that is not an object of strings.
struct CohereVocabularyError {
  std::variant<platform::fs::FsError, platform::json::DecodingError, CohereAsrError> error;
  std::string localizedDescription() const;
};

struct CohereVocabularyReader {
  CohereVocabularyReader() = delete;

  // "vocab.json" in `directory`; keys that are not decimal integers are skipped.
  static platform::Result<CohereVocabulary, CohereVocabularyError> loadVocabulary(const std::filesystem::path& directory);
  // Token ids to text: ids below 5, control tokens "<|…" and unknown ids dropped, runs of byte
  // tokens "<0xNN>" decoded as UTF-8 together, U+2581 as a space, spaces and tabs trimmed.
  static std::string detokenize(const std::vector<std::int64_t>& tokenIds, const CohereVocabulary& vocabulary);
  static std::optional<std::uint8_t> byteTokenValue(std::string_view token);
};

}  // namespace vantrel
