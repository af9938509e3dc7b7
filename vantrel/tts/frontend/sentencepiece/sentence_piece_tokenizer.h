#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/core/result.h"
#include "vantrel/tts/frontend/sentencepiece/sentence_piece_proto.h"

namespace vantrel {

// Unigram SentencePiece segmentation: the split of the text into known pieces with the
// highest summed score. Piece texts match under canonical equivalence.
class SentencePieceTokenizer {
 public:
  static platform::Result<SentencePieceTokenizer, SentencePieceProto::ParseError> make(
      std::span<const uint8_t> modelData);
  static platform::Result<SentencePieceTokenizer, SentencePieceProto::ParseError> make(std::string_view modelData);

  // Spaces become U+2581 and one U+2581 leads; the text is otherwise left as it is. Scalars
  // that no segmentation can cover drop out.
  std::vector<int> encode(std::string_view text) const;

  const std::vector<SentencePieceProto::Piece>& pieces() const { return pieces_; }
  // The id of a piece text (the last of equal texts), or -1.
  int pieceToId(std::string_view text) const;
  int maxPieceLength() const { return maxPieceLength_; }

 private:
  explicit SentencePieceTokenizer(std::vector<SentencePieceProto::Piece> pieces);

  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };

  // Every scalar-boundary prefix of every piece text, keyed by NFC form so that
  // canonically equal texts share one entry; `id` is -1 for a prefix that is no piece.
  struct Entry {
    int id = -1;
  };
  using Table = std::unordered_map<std::string, Entry, TextHash, std::equal_to<>>;

  // Looks up text known to be in NFC; null when it begins no piece.
  const Entry* entryOfNormalized(std::string_view nfcText) const;

  std::vector<SentencePieceProto::Piece> pieces_;
  Table pieceToId_;
  int maxPieceLength_ = 0;
};

}  // namespace vantrel
