#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vantrel {

// A pronunciation the markup prescribes for one word of the processed text.
struct TtsPhoneticOverride {
  // The word's index, counting words of the text before the element.
  int wordIndex = 0;
  // The ph value split at spaces, or as one token when it holds none.
  std::vector<std::string> tokens;
  // One text per Unicode scalar of the ph value as written.
  std::vector<std::string> scalarTokens;
  std::string raw;
  // The element's content without the spaces and tabs around it.
  std::string word;
  bool operator==(const TtsPhoneticOverride&) const = default;
};

struct SSMLProcessingResult {
  std::string text;
  // In ascending order of word index.
  std::vector<TtsPhoneticOverride> phoneticOverrides;
};

// Applies phoneme, sub and say-as markup and leaves every other markup as written.
class SSMLProcessor {
 public:
  SSMLProcessor() = delete;

  static SSMLProcessingResult process(std::string_view text);
  // The index of the word that begins at, or runs into, a byte position of the text.
  static int wordIndex(std::string_view text, std::size_t position);
};

}  // namespace vantrel
