#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/core/error.h"
#include "platform/core/result.h"

namespace vantrel {

// Token ids of a streaming recogniser back to text, from the model folder's vocab.json or
// tokenizer.json (an object of decimal ids to token texts). Never changes once built.
class Tokenizer {
 public:
  static platform::Result<std::shared_ptr<const Tokenizer>, platform::Error> load(const std::filesystem::path& vocabPath);
  // From a parsed document's text; fails unless it is an object of strings.
  static platform::Result<std::shared_ptr<const Tokenizer>, platform::Error> fromJsonText(std::string_view text);

  // The tokens' texts joined, word-start marks as spaces, horizontal white space trimmed at
  // both ends (line breaks kept); ids without an entry are skipped.
  std::string decode(const std::vector<std::int64_t>& ids) const;
  std::optional<std::string> token(std::int64_t id) const;

  const std::map<std::string, std::string>& vocab() const { return vocab_; }
  const std::unordered_map<std::int64_t, std::string>& idToToken() const { return idToToken_; }

  // An optional single sign and ASCII digits only, within the signed 64-bit range.
  static std::optional<std::int64_t> parseId(std::string_view key);
  // The decoding steps after concatenation, for callers that read idToToken themselves.
  static std::string finishText(std::string text);

 private:
  std::map<std::string, std::string> vocab_;
  std::unordered_map<std::int64_t, std::string> idToToken_;
};

}  // namespace vantrel
