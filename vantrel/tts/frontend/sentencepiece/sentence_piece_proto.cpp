/*
 * Walks the protocol-buffers wire format by hand and collects the vocabulary entries. The outer
 * loop in parse reads a key, passes the body of a length-delimited field 1 to parsePiece, and
 * sends other fields to skipField. The readers share one convention: `position` is an absolute
 * offset into the same span, `end` is the exclusive limit, and a nested message is the same span
 * with a nearer `end`. The first error ends the whole parse, so a caller gets the full list or
 * none of it.
 */
#include "vantrel/tts/frontend/sentencepiece/sentence_piece_proto.h"

#include <bit>
#include <cstring>
#include <optional>

#include "platform/text/utf8.h"

namespace vantrel {
namespace {

using ParseError = SentencePieceProto::ParseError;
using Piece = SentencePieceProto::Piece;
using Bytes = std::span<const uint8_t>;

constexpr uint32_t kLengthDelimited = 2;
constexpr uint32_t kFixed32 = 5;

// A field key split into its parts: the low three bits are the wire type, the rest is the field
// number.
struct Key {
  uint64_t field = 0;
  uint32_t wireType = 0;
};

// Moves `position` on by `count` bytes, which must all lie before `end`.
std::optional<ParseError> advance(std::size_t& position, uint64_t count, std::size_t end) {
  // Comparing with the remaining size avoids `position + count`, which could wrap for a huge
  // length read from the file. It relies on `position` never being past `end`.
  if (count > end - position) return ParseError::unexpectedEnd;
  position += static_cast<std::size_t>(count);
  return std::nullopt;
}

platform::Result<Key, ParseError> readKey(Bytes bytes, std::size_t& position, std::size_t end) {
  auto key = SentencePieceProto::readVarint(bytes, position, end);
  if (!key) return platform::fail(key.error());
  // For example, 0x0A is 10, giving field 1 with wire type 2, and 0x15 is 21, giving field 2 with
  // wire type 5.
  return Key{*key >> 3, static_cast<uint32_t>(*key & 7)};
}

// The body of a length-delimited field as [begin, end) of the data.
platform::Result<std::pair<std::size_t, std::size_t>, ParseError> readLengthDelimited(Bytes bytes,
                                                                                      std::size_t& position,
                                                                                      std::size_t end) {
  auto length = SentencePieceProto::readVarint(bytes, position, end);
  if (!length) return platform::fail(length.error());
  // Taken after the length varint has been read, so the range covers the body without its length
  // prefix.
  const std::size_t begin = position;
  if (auto error = advance(position, *length, end)) return platform::fail(*error);
  return std::pair{begin, position};
}

std::optional<ParseError> skipField(Bytes bytes, std::size_t& position, std::size_t end, uint32_t wireType) {
  switch (wireType) {
    case 0: {
      auto value = SentencePieceProto::readVarint(bytes, position, end);
      return value ? std::nullopt : std::optional(value.error());
    }
    case 1:
      return advance(position, 8, end);
    case kLengthDelimited: {
      auto body = readLengthDelimited(bytes, position, end);
      return body ? std::nullopt : std::optional(body.error());
    }
    case kFixed32:
      return advance(position, 4, end);
    default:
      // Groups (3, 4) and the undefined types 6 and 7.
      return ParseError::invalidData;
  }
}

// `position` is a copy here, because the caller has already moved its own past this body. Absent
// fields keep their defaults and a repeated field overwrites the earlier value.
platform::Result<Piece, ParseError> parsePiece(Bytes bytes, std::size_t position, std::size_t end) {
  Piece piece;
  while (position < end) {
    auto key = readKey(bytes, position, end);
    if (!key) return platform::fail(key.error());
    // The wire type is tested along with the number, so a field 1 of another type is skipped
    // rather than misread.
    if (key->field == 1 && key->wireType == kLengthDelimited) {
      auto body = readLengthDelimited(bytes, position, end);
      if (!body) return platform::fail(body.error());
      std::string_view text(reinterpret_cast<const char*>(bytes.data()) + body->first, body->second - body->first);
      if (!platform::text::Utf8::isValid(text)) return platform::fail(ParseError::invalidUtf8);
      piece.piece.assign(text);
    } else if (key->field == 2 && key->wireType == kFixed32) {
      // Remembers where the value starts, since advance moves `position` and must succeed before
      // the four bytes are read.
      const std::size_t at = position;
      if (auto error = advance(position, 4, end)) return platform::fail(*error);
      const uint32_t raw = uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
                           uint32_t(bytes[at + 3]) << 24;
      // The bytes were joined low byte first whatever the host's order: 00 00 80 BF becomes
      // 0xBF800000, which is -1.0f.
      piece.score = std::bit_cast<float>(raw);
    } else if (auto error = skipField(bytes, position, end, key->wireType)) {
      return platform::fail(*error);
    }
  }
  return piece;
}

}  // namespace

platform::Result<uint64_t, ParseError> SentencePieceProto::readVarint(Bytes bytes, std::size_t& position,
                                                                      std::size_t end) {
  uint64_t value = 0;
  for (int index = 0; index < 10; ++index) {
    if (position >= end) return platform::fail(ParseError::unexpectedEnd);
    const uint8_t byte = bytes[position++];
    if (index == 9) {
      // The tenth byte holds only bit 63; more would not fit in 64 bits.
      if (byte & 0x80) return platform::fail(ParseError::invalidData);
      return value | (uint64_t(byte & 1) << 63);
    }
    // Seven bits per byte, lowest group first: AC 02 gives 44, then 2 << 7 = 256, in total 300.
    value |= uint64_t(byte & 0x7F) << (7 * index);
    if (!(byte & 0x80)) return value;
  }
  return platform::fail(ParseError::invalidData);
}

platform::Result<std::vector<Piece>, ParseError> SentencePieceProto::parse(Bytes bytes) {
  std::vector<Piece> pieces;
  std::size_t position = 0;
  const std::size_t end = bytes.size();
  while (position < end) {
    auto key = readKey(bytes, position, end);
    if (!key) return platform::fail(key.error());
    if (key->field == 1 && key->wireType == kLengthDelimited) {
      auto body = readLengthDelimited(bytes, position, end);
      if (!body) return platform::fail(body.error());
      auto piece = parsePiece(bytes, body->first, body->second);
      if (!piece) return platform::fail(piece.error());
      // Appended even when its text is empty, because the tokenizer uses the index in this list as
      // the piece's id.
      pieces.push_back(std::move(*piece));
    } else if (auto error = skipField(bytes, position, end, key->wireType)) {
      return platform::fail(*error);
    }
  }
  return pieces;
}

platform::Result<std::vector<Piece>, ParseError> SentencePieceProto::parse(std::string_view bytes) {
  return parse(Bytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

std::string_view description(SentencePieceProto::ParseError error) {
  switch (error) {
    case ParseError::invalidData:
      return "The SentencePiece model file is not valid protocol-buffers data.";
    case ParseError::unexpectedEnd:
      return "The SentencePiece model file ends unexpectedly.";
    case ParseError::invalidUtf8:
      return "A piece of the SentencePiece model file is not valid UTF-8.";
  }
  return {};
}

}  // namespace vantrel
