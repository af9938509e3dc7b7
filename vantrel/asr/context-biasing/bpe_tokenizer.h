#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/core/result.h"
#include "platform/fs/fs_error.h"
#include "platform/json/json_reading.h"

namespace vantrel {

struct BpeTokenizerError {
  enum class Case { fileNotFound, invalidJSON, missingField, unsupportedTokenizerType };
  Case kind = Case::fileNotFound;
  // The file's path, the JSON complaint, the field's path or the type found.
  std::string payload;

  std::string errorDescription() const;
};

// What loading a tokenizer.json ends with: the tokenizer's own error, or the file system's or
// the JSON parser's, unchanged.
struct BpeTokenizerLoadError {
  std::variant<BpeTokenizerError, platform::fs::FsError, platform::json::DecodingError> error;
  std::string localizedDescription() const;
};

// Byte-pair encoding over the "BPE" subset of a HuggingFace tokenizer.json: lower-cased NFKC
// text, spaces as U+2581, merges by rule priority, ids from the added tokens, then the vocabulary.
class BpeTokenizer {
 public:
  static platform::Result<std::shared_ptr<const BpeTokenizer>, BpeTokenizerLoadError> load(
      const std::filesystem::path& folder);
  // From the parsed document, for callers that hold it already.
  static platform::Result<std::shared_ptr<const BpeTokenizer>, BpeTokenizerLoadError> fromJson(
      const platform::json::Json& document);

  std::vector<int64_t> encode(std::string_view text, bool addPrefixSpace) const;

  const std::map<std::string, int64_t>& vocab() const { return vocab_; }
  const std::vector<std::pair<std::string, std::string>>& merges() const { return merges_; }
  const std::map<std::string, int64_t>& addedTokens() const { return addedTokens_; }

  static constexpr const char* kFileName = "tokenizer.json";

 private:
  int64_t idOf(const std::string& symbol) const;

  std::map<std::string, int64_t> vocab_;
  std::vector<std::pair<std::string, std::string>> merges_;
  std::map<std::pair<std::string, std::string>, size_t> ranks_;
  std::map<std::string, int64_t> addedTokens_;
};

}  // namespace vantrel
