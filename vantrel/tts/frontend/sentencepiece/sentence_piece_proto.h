#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/result.h"

namespace vantrel {

// A minimal reader of the protocol-buffers wire format of SentencePiece model files that
// keeps only the vocabulary: each piece's text and score, in file order.
class SentencePieceProto {
 public:
  SentencePieceProto() = delete;

  struct Piece {
    std::string piece;
    float score = 0.0f;
    bool operator==(const Piece&) const = default;
  };

  enum class ParseError { invalidData, unexpectedEnd, invalidUtf8 };

  static platform::Result<std::vector<Piece>, ParseError> parse(std::span<const uint8_t> bytes);
  static platform::Result<std::vector<Piece>, ParseError> parse(std::string_view bytes);

  // Little-endian base 128, at most ten bytes, read from `position` up to `end`; advances
  // `position` past the varint.
  static platform::Result<uint64_t, ParseError> readVarint(std::span<const uint8_t> bytes, std::size_t& position,
                                                           std::size_t end);
};

std::string_view description(SentencePieceProto::ParseError error);

}  // namespace vantrel
