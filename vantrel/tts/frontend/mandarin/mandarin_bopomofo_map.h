#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

namespace vantrel {

// Spells a pinyin syllable in the phoneme symbols of the Mandarin voice's vocabulary:
// bopomofo initials and finals, a few finals as single Han characters, and the tone digit.
class MandarinBopomofoMap {
 public:
  MandarinBopomofoMap() = delete;

  static const std::unordered_map<std::string, std::string>& initials();
  static const std::unordered_map<std::string, std::string>& finals();
  // Characters the pipeline passes through as they are.
  static const std::set<std::string, std::less<>>& punctuation();
  // Every character of the symbols, the digits 1 to 5 and the punctuation.
  static const std::set<std::string, std::less<>>& vocabulary();

  static std::optional<std::string> encode(std::string_view base, int tone, bool erhua);
};

}  // namespace vantrel
