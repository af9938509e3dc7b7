/*
 * Builds small vocabulary files in protobuf wire format in memory, parses them, and encodes text
 * with the resulting tokenizer. The helpers write keys, lengths and scores by hand so that tests
 * can also cut or corrupt exact bytes. Parser tests compare pieces or the kind of error, while
 * tokenizer tests compare ids, which are positions in the vocabulary list. Scores are picked so
 * that competing splits have totals that can be added up by hand.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "vantrel/tts/frontend/sentencepiece/sentence_piece_proto.h"
#include "vantrel/tts/frontend/sentencepiece/sentence_piece_tokenizer.h"

namespace vantrel {
namespace {

using ParseError = SentencePieceProto::ParseError;
using Bytes = std::vector<uint8_t>;

const std::string kMark = "\xE2\x96\x81";  // U+2581

// Model files written in the wire format, byte by byte.
void appendVarint(Bytes& out, uint64_t value) {
  // Seven bits go out per byte, lowest first, with the top bit set while more follow: 300 becomes
  // AC 02.
  while (value >= 0x80) {
    out.push_back(static_cast<uint8_t>(value | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<uint8_t>(value));
}

// The key byte is the field number shifted left by three plus wire type 2, so 0x0A is field 1,
// 0x12 field 2 and 0x1A field 3. Field numbers above 15 would need a longer key than this one
// byte.
void appendLengthDelimited(Bytes& out, uint8_t key, const Bytes& body) {
  out.push_back(key);
  appendVarint(out, body.size());
  out.insert(out.end(), body.begin(), body.end());
}

// A nullopt leaves the field out altogether, which differs from writing an empty text or a zero
// score and lets tests check the parser's defaults.
Bytes pieceMessage(std::optional<std::string> text, std::optional<float> score, bool withType = true) {
  Bytes body;
  if (text) appendLengthDelimited(body, 0x0A, Bytes(text->begin(), text->end()));
  if (score) {
    body.push_back(0x15);
    const auto raw = std::bit_cast<uint32_t>(*score);
    // Fixed 32-bit values are little-endian: -1.0f is BF800000 and goes out as 00 00 80 BF.
    for (int shift = 0; shift < 32; shift += 8) body.push_back(static_cast<uint8_t>(raw >> shift));
  }
  if (withType) body.insert(body.end(), {0x18, 0x01});  // field 3, the piece type
  return body;
}

struct PieceSpec {
  std::string text;
  float score;
};

// The order of the specs decides the ids: the first one is id 0, and the settings fields around
// the pieces take none.
Bytes model(const std::vector<PieceSpec>& pieces) {
  Bytes out;
  // Trainer settings (field 2) before the vocabulary, as real files have them.
  appendLengthDelimited(out, 0x12, {0x08, 0x01});
  for (const auto& p : pieces) appendLengthDelimited(out, 0x0A, pieceMessage(p.text, p.score));
  appendLengthDelimited(out, 0x1A, {0x0A, 0x03, 'n', 'm', 't'});  // normaliser settings
  return out;
}

SentencePieceTokenizer tokenizer(const std::vector<PieceSpec>& pieces) {
  auto made = SentencePieceTokenizer::make(model(pieces));
  EXPECT_TRUE(made.hasValue());
  return std::move(made).value();
}

// nullopt means the bytes parsed, so a malformed case that is wrongly accepted compares unequal to
// its expected error.
std::optional<ParseError> parseError(const Bytes& bytes) {
  auto parsed = SentencePieceProto::parse(bytes);
  return parsed ? std::nullopt : std::optional(parsed.error());
}

TEST(SentencePieceProto, ReadsTextAndScoreAndSkipsThePieceType) {
  const Bytes tenBytes = {0x0A, 0x08, 0x0A, 0x01, 0x61, 0x15, 0x00, 0x00, 0x80, 0xBF};
  Bytes withType = tenBytes;
  // The outer length grows from 8 to 10 to take in the two type bytes added next. Left at 8, they
  // would be read as a separate top-level field and the piece type would go untested.
  withType[1] = 0x0A;
  withType.insert(withType.end(), {0x18, 0x03});
  for (const Bytes& bytes : {tenBytes, withType}) {
    auto pieces = SentencePieceProto::parse(bytes);
    ASSERT_TRUE(pieces.hasValue());
    ASSERT_EQ(pieces->size(), 1u);
    EXPECT_EQ((*pieces)[0], (SentencePieceProto::Piece{"a", -1.0f}));
  }
}

TEST(SentencePieceProto, AbsentFieldsRepeatedFieldsAndOtherWireTypes) {
  Bytes bytes;
  appendLengthDelimited(bytes, 0x0A, pieceMessage("x", std::nullopt));
  appendLengthDelimited(bytes, 0x0A, pieceMessage(std::nullopt, 2.5f));
  // A repeated field keeps its last value.
  Bytes repeated = pieceMessage("first", 1.0f, false);
  const Bytes second = pieceMessage("second", 3.0f, false);
  repeated.insert(repeated.end(), second.begin(), second.end());
  appendLengthDelimited(bytes, 0x0A, repeated);
  // Field 1 as a varint, fixed 64 and fixed 32 values at the top level are skipped.
  bytes.insert(bytes.end(), {0x08, 0x96, 0x01});
  // 0x09 is field 1 with wire type 1, so eight bytes must be skipped; 0x25 below is field 4 with
  // wire type 5 and has four. A wrong width would throw off the reading of the piece that follows.
  bytes.insert(bytes.end(), {0x09, 1, 2, 3, 4, 5, 6, 7, 8});
  bytes.insert(bytes.end(), {0x25, 1, 2, 3, 4});
  // Inside a piece, a score sent as a varint is skipped too.
  appendLengthDelimited(bytes, 0x0A, {0x0A, 0x01, 'y', 0x10, 0x05});

  auto pieces = SentencePieceProto::parse(bytes);
  ASSERT_TRUE(pieces.hasValue());
  // A missing score reads as 0 and a missing text as empty, and the piece without text still takes
  // its place, since dropping it would shift the later ids.
  const std::vector<SentencePieceProto::Piece> expected = {{"x", 0.0f}, {"", 2.5f}, {"second", 3.0f}, {"y", 0.0f}};
  EXPECT_EQ(*pieces, expected);
}

TEST(SentencePieceProto, MalformedFilesFailWithTheirError) {
  const Bytes valid = model({{kMark, -1.0f}, {"a", -2.0f}});
  // Nine bytes hold the four of the settings field, the piece's key and length, and three of the
  // twelve body bytes that the length promises.
  Bytes cutInPiece(valid.begin(), valid.begin() + 9);
  Bytes groupInPiece;
  // 0x1B is field 3 with wire type 3, a start group. It sits inside a complete piece, so the error
  // must come from the piece reader and not from the top level.
  appendLengthDelimited(groupInPiece, 0x0A, {0x0A, 0x01, 'a', 0x1B});
  Bytes badUtf8;
  appendLengthDelimited(badUtf8, 0x0A, pieceMessage(std::string("\xC3\x28"), 0.0f));
  const Bytes elevenByteVarint = {0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01};
  // A piece body that claims more bytes than its enclosing message holds.
  Bytes pieceOverrunsItsMessage = {0x0A, 0x03, 0x0A, 0x05, 'a'};

  // invalidData is for bytes that cannot be valid however many follow, unexpectedEnd for input
  // that stops short or a length greater than what is left. The length beyond any position decodes
  // to UINT64_MAX, so adding it to the current position would wrap round and could pass a simple
  // end check.
  const struct {
    const char* name;
    Bytes bytes;
    ParseError error;
  } cases[] = {
      {"start group at the top", {0x0B}, ParseError::invalidData},
      {"end group at the top", {0x0C}, ParseError::invalidData},
      {"wire type 6", {0x0E}, ParseError::invalidData},
      {"wire type 7", {0x0F}, ParseError::invalidData},
      {"start group in a piece", groupInPiece, ParseError::invalidData},
      {"eleven-byte varint", elevenByteVarint, ParseError::invalidData},
      {"cut in the middle of a piece", cutInPiece, ParseError::unexpectedEnd},
      {"cut inside a key", {0x80}, ParseError::unexpectedEnd},
      {"cut inside a fixed 64", {0x09, 1, 2, 3}, ParseError::unexpectedEnd},
      {"cut inside a fixed 32", {0x25, 1}, ParseError::unexpectedEnd},
      {"length past the end", {0x12, 0x05, 0x00}, ParseError::unexpectedEnd},
      {"length beyond any position",
       {0x12, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01},
       ParseError::unexpectedEnd},
      {"body past its message", pieceOverrunsItsMessage, ParseError::unexpectedEnd},
      {"piece text C3 28", badUtf8, ParseError::invalidUtf8},
  };
  for (const auto& c : cases) EXPECT_EQ(parseError(c.bytes), c.error) << c.name;
}

TEST(SentencePieceProto, TheTenthVarintByteGivesOnlyBit63) {
  // Nine bytes carry 63 bits, so just the lowest bit of the tenth fits. The other bits of 0x7F are
  // dropped without an error, and the position ends after the tenth byte.
  const Bytes high = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F};
  std::size_t position = 0;
  auto value = SentencePieceProto::readVarint(high, position, high.size());
  ASSERT_TRUE(value.hasValue());
  EXPECT_EQ(*value, UINT64_MAX);
  EXPECT_EQ(position, 10u);

  const Bytes empty;
  position = 0;
  auto atEnd = SentencePieceProto::readVarint(empty, position, 0);
  ASSERT_FALSE(atEnd.hasValue());
  EXPECT_EQ(atEnd.error(), ParseError::unexpectedEnd);
}

// A cut may succeed, as with length 0, which is a file with no pieces, but a cut that fails must
// report unexpectedEnd and not invalidData.
TEST(SentencePieceProto, EveryTruncationAndRandomBytesFailCleanly) {
  const Bytes valid = model({{kMark, -1.0f}, {"ab", -2.0f}, {"\xC3\xA9", -3.0f}});
  for (std::size_t length = 0; length < valid.size(); ++length) {
    const Bytes cut(valid.begin(), valid.begin() + static_cast<std::ptrdiff_t>(length));
    auto parsed = SentencePieceProto::parse(cut);
    // Cuts between top-level fields are whole files with fewer pieces.
    if (parsed) continue;
    EXPECT_EQ(parsed.error(), ParseError::unexpectedEnd) << "cut at " << length;
  }
  // The fixed seed gives the same byte sequences on each run, so a failing round can be repeated.
  std::mt19937 random(47);
  for (int round = 0; round < 2000; ++round) {
    Bytes noise(random() % 64);
    for (auto& byte : noise) byte = static_cast<uint8_t>(random());
    auto tokenizer = SentencePieceTokenizer::make(noise);
    if (tokenizer) {
      // A piece costs at least a key and a length byte, so the input size is a generous upper
      // bound on the number of pieces.
      EXPECT_LE(tokenizer->pieces().size(), noise.size());
    }
  }
}

std::vector<int> encode(const SentencePieceTokenizer& t, const std::string& text) { return t.encode(text); }

TEST(SentencePieceTokenizer, SpacesBecomeMarkersAndOneLeads) {
  const auto t = tokenizer({{kMark, -1.0f}, {"a", -1.0f}, {"b", -1.0f}, {"\t", -1.0f}});
  EXPECT_EQ(t.maxPieceLength(), 1);
  // The leading marker is added even before a space, so " " gives two. Repeated spaces are not
  // merged, a tab is left as it is, and empty text gets no marker at all.
  const struct {
    std::string text;
    std::vector<int> ids;
  } cases[] = {
      {"a b", {0, 1, 0, 2}},
      {" ", {0, 0}},
      {"a  b", {0, 1, 0, 0, 2}},
      {"a\tb", {0, 1, 3, 2}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(encode(t, c.text), c.ids) << c.text;
}

TEST(SentencePieceTokenizer, HighestTotalScoreWins) {
  // "▁ab" as one piece beats "▁a" + "b"; "▁abc" splits as "▁ab" + "c" over "▁a" + "bc"
  // only because the summed score is higher.
  const auto t = tokenizer({{kMark, -5.0f},
                            {"a", -5.0f},
                            {"b", -5.0f},
                            {"c", -5.0f},
                            {kMark + "a", -2.0f},
                            {kMark + "ab", -1.5f},
                            {"bc", -0.1f}});
  EXPECT_EQ(encode(t, "ab"), (std::vector<int>{5}));
  // "▁a" + "bc" totals -2.1, against -6.5 for "▁ab" + "c", so the longer first piece loses
  // although it has the better score on its own.
  EXPECT_EQ(encode(t, "abc"), (std::vector<int>{4, 6}));
}

// "▁" + "a" + "b" and "▁" + "ab" both total -3, so only the tie rule decides. Scores of -1 and -2
// add up exactly in floating point, which keeps the tie real.
TEST(SentencePieceTokenizer, EqualTotalsKeepTheLongestLastPiece) {
  const auto t = tokenizer({{kMark, -1.0f}, {"a", -1.0f}, {"b", -1.0f}, {"ab", -2.0f}});
  EXPECT_EQ(encode(t, "ab"), (std::vector<int>{0, 3}));
}

TEST(SentencePieceTokenizer, AnUncoveredScalarSendsTheWholeTextToSingleScalars) {
  const auto t = tokenizer({{kMark, -1.0f}, {"a", -3.0f}, {"b", -3.0f}, {kMark + "ab", -0.5f}});
  EXPECT_EQ(encode(t, "ab"), (std::vector<int>{3}));
  // "z" has no piece: "▁ab" is no longer used, every known scalar is emitted on its own.
  EXPECT_EQ(encode(t, "abz"), (std::vector<int>{0, 1, 2}));
}

TEST(SentencePieceTokenizer, EmptyModelsAndEmptyPiecesNeverMatch) {
  auto empty = SentencePieceTokenizer::make(Bytes{});
  ASSERT_TRUE(empty.hasValue());
  EXPECT_TRUE(empty->pieces().empty());
  EXPECT_EQ(empty->maxPieceLength(), 0);
  EXPECT_TRUE(empty->encode("hello").empty());

  // The empty piece has by far the best score and would win if it could match. It still occupies
  // id 0, which is why the marker is 1 and "a" is 2.
  const auto t = tokenizer({{"", 10.0f}, {kMark, -1.0f}, {"a", -1.0f}});
  EXPECT_EQ(t.pieces().size(), 3u);
  EXPECT_EQ(encode(t, "a"), (std::vector<int>{1, 2}));
}

TEST(SentencePieceTokenizer, DuplicateTextsUseTheLastIdAndItsScore) {
  // With the first score (-10) "▁" + "a" would win; the later score makes "▁a" lose.
  const auto t = tokenizer({{kMark + "a", -10.0f}, {kMark, -1.0f}, {"a", -1.0f}, {kMark + "a", -3.0f}});
  EXPECT_EQ(encode(t, "a"), (std::vector<int>{1, 2}));
  // Now the later score of -1 beats the -2 of "▁" + "a", and the id must be 3, the later entry,
  // not 0.
  const auto u = tokenizer({{kMark + "a", -10.0f}, {kMark, -1.0f}, {"a", -1.0f}, {kMark + "a", -1.0f}});
  EXPECT_EQ(encode(u, "a"), (std::vector<int>{3}));
}

TEST(SentencePieceTokenizer, PiecesMatchUnderCanonicalEquivalence) {
  const std::string composed = "\xC3\xA9";     // é
  const std::string decomposed = "e\xCC\x81";  // e + U+0301
  // A piece of two scalars opens the window wide enough for "e" + mark.
  const auto t = tokenizer({{kMark, -1.0f}, {composed, -1.0f}, {"xy", -1.0f}, {"e", -1.0f}});
  EXPECT_EQ(encode(t, decomposed), (std::vector<int>{0, 1}));
  EXPECT_EQ(encode(t, composed), (std::vector<int>{0, 1}));

  // Canonically equal piece texts are one text: the later id wins.
  const auto u = tokenizer({{kMark, -1.0f}, {composed, -1.0f}, {decomposed, -1.0f}});
  EXPECT_EQ(u.pieceToId(composed), 2);
  EXPECT_EQ(encode(u, composed), (std::vector<int>{0, 2}));
  // The length is counted on the text as written: the decomposed form has two scalars, although it
  // equals the one-scalar é.
  EXPECT_EQ(u.maxPieceLength(), 2);
}

// Comparisons with NaN are false, so the order of the operands in the score check matters: "▁a"
// must neither replace the -2 total nor block it.
TEST(SentencePieceTokenizer, NanScoresNeverWin) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const auto t = tokenizer({{kMark, -1.0f}, {"a", -1.0f}, {kMark + "a", nan}});
  EXPECT_EQ(encode(t, "a"), (std::vector<int>{0, 1}));
}

}  // namespace
}  // namespace vantrel
