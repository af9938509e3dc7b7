#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/result.h"
#include "vantrel/asr/context-biasing/bpe_tokenizer.h"

namespace vantrel {

struct CtcTokenizerError {
  enum class Case { tokenizerNotFound, missingFile, initializationFailed, applicationSupportNotFound };
  Case kind = Case::tokenizerNotFound;
  std::filesystem::path folder;
  std::string fileName;  // missingFile only
  std::shared_ptr<const BpeTokenizerLoadError> underlying;  // initializationFailed only

  std::string errorDescription() const;
};

// Turns vocabulary terms into the CTC model's token ids.
class CtcTokenizer {
 public:
  static platform::Result<std::shared_ptr<const CtcTokenizer>, CtcTokenizerError> load(
      const std::filesystem::path& folder);
  // "Vantrel/Models/parakeet-ctc-110m-coreml" in the user's application-support folder.
  static platform::Result<std::filesystem::path, CtcTokenizerError> defaultModelDirectory();
  static platform::Result<std::shared_ptr<const CtcTokenizer>, CtcTokenizerError> loadFromModelCache();

  explicit CtcTokenizer(std::shared_ptr<const BpeTokenizer> tokenizer) : bpeTokenizer_(std::move(tokenizer)) {}

  // With the leading word-start mark.
  std::vector<int64_t> encode(std::string_view text) const { return bpeTokenizer_->encode(text, true); }
  std::vector<int64_t> encodeWithoutPrefix(std::string_view text) const { return bpeTokenizer_->encode(text, false); }
  // The encoding with the mark, then the one without when it differs.
  std::vector<std::vector<int64_t>> encodeVariants(std::string_view text) const;

  const BpeTokenizer& bpeTokenizer() const { return *bpeTokenizer_; }

 private:
  std::shared_ptr<const BpeTokenizer> bpeTokenizer_;
};

}  // namespace vantrel
