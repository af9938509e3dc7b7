#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vantrel/tts/kokoro/kokoro_failure.h"

namespace vantrel {

// Phoneme symbol (one user-perceived character) to the id the acoustic models take.
struct KokoroVocab {
  std::unordered_map<std::string, int32_t> map;

  // Members of "vocab.json" with a one-character name and an integer value.
  static KokoroResult<KokoroVocab> load(const std::filesystem::path& url);
  // 0, the ids of the characters that have one, 0; at most 510 characters.
  platform::Result<std::vector<int32_t>, KokoroError> encode(std::string_view phonemes) const;
};

}  // namespace vantrel
