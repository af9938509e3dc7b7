#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "platform/core/result.h"
#include "platform/fs/fs_error.h"

namespace vantrel {

// Pinyin readings of single characters and of phrases, read from "pinyin_single.bin" and
// "pinyin_phrases.bin".
struct MandarinPinyinDict {
  struct LoadError {
    // The part of the file that was cut short ("singles", "phrases payload", ...).
    std::string truncated;
    std::string errorDescription() const { return "Mandarin G2P dict " + truncated + " is truncated"; }
    bool operator==(const LoadError&) const = default;
  };
  using Failure = std::variant<LoadError, platform::fs::FsError>;

  using Phrases = std::unordered_map<std::string, std::vector<std::string>>;
  using Singles = std::unordered_map<uint32_t, std::vector<std::string>>;

  MandarinPinyinDict() : MandarinPinyinDict(Phrases{}, Singles{}) {}
  MandarinPinyinDict(Phrases phrases, Singles singles);
  static platform::Result<MandarinPinyinDict, Failure> load(const std::filesystem::path& singlesFile,
                                                            const std::filesystem::path& phrasesFile);

  static platform::Result<Singles, LoadError> parseSingles(std::span<const uint8_t> bytes);
  static platform::Result<Phrases, LoadError> parsePhrases(std::span<const uint8_t> bytes);

  Phrases phrases;
  Singles singles;
  // Characters of the longest phrase, at least 1.
  int maxPhraseCharCount = 1;
};

}  // namespace vantrel
