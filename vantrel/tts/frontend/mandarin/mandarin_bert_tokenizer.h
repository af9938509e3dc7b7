#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "platform/core/result.h"
#include "platform/fs/fs_error.h"

namespace vantrel {

// The BERT vocabulary of the polyphone model: one token per character, framed by [CLS]
// and [SEP] and padded to the model's fixed length.
class MandarinBertTokenizer {
 public:
  struct LoadError {
    enum class Case { missingSpecialToken, emptyVocab };
    Case kind = Case::missingSpecialToken;
    // The token, or the file's path.
    std::string text;
    std::string errorDescription() const;
    bool operator==(const LoadError&) const = default;
  };
  using Failure = std::variant<LoadError, platform::fs::FsError>;

  struct Encoded {
    std::vector<int32_t> inputIds;
    std::vector<int32_t> attentionMask;
    std::vector<int32_t> tokenTypeIds;
    // The index in inputIds of each kept character's token.
    std::vector<int> tokenPositionForChar;
    bool operator==(const Encoded&) const = default;
  };

  using Vocab = std::unordered_map<std::string, int32_t>;

  // "vocab.txt": line k is the token of id k.
  static platform::Result<MandarinBertTokenizer, Failure> load(const std::filesystem::path& vocabFile);
  static platform::Result<MandarinBertTokenizer, LoadError> make(Vocab vocab);
  static Vocab parseVocab(std::string_view text);

  // At most maxLength - 2 characters are kept; maxLength must be at least 2.
  Encoded encode(const std::vector<std::string>& characters, int maxLength) const;

  const Vocab& vocab() const { return vocab_; }
  int32_t clsId() const { return clsId_; }
  int32_t sepId() const { return sepId_; }
  int32_t padId() const { return padId_; }
  int32_t unkId() const { return unkId_; }

 private:
  MandarinBertTokenizer() = default;

  Vocab vocab_;
  int32_t clsId_ = 0;
  int32_t sepId_ = 0;
  int32_t padId_ = 0;
  int32_t unkId_ = 0;
};

}  // namespace vantrel
