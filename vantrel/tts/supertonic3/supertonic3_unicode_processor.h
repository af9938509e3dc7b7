#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/tts/supertonic3/supertonic3_types.h"

namespace vantrel {

// Raw text to what the Supertonic-3 models read: chunks for the manager, and per chunk the
// normalised text in language tags encoded one Unicode scalar per id through the table of
// unicode_indexer.json, in rows of 128 with a matching mask.
struct Supertonic3UnicodeProcessor {
  std::vector<std::int64_t> indexer;

  struct Encoded {
    std::vector<std::vector<std::int64_t>> textIds;          // B × 128
    std::vector<std::vector<std::vector<float>>> textMask;  // B × 1 × 128
  };

  // Paragraphs, then sentences (not after the known abbreviations), commas and words, packed
  // up to `maxLength` characters; a longer single word stays whole.
  static std::vector<std::string> chunkText(std::string_view text, std::size_t maxLength);
  Supertonic3Result<Encoded> process(const std::vector<std::string>& texts,
                                     const std::vector<std::string>& languages) const;
  static std::string preprocessText(std::string_view text, std::string_view language);
  static std::string removeEmojis(std::string_view text);
  static std::vector<std::vector<std::vector<float>>> lengthToMask(const std::vector<std::int64_t>& lengths,
                                                                   std::int64_t maxLength);
};

}  // namespace vantrel
