/*
 * Checks how PocketTTS text is cut into chunks that fit a token limit and is then made ready for
 * synthesis. Some tests run the whole path through chunks(), which hands chunkText a tokenizer
 * that makes limits countable by hand; others call single steps, such as the sentence split, the
 * clause split or word packing. The last tests cover the frame budget, the lookup of embedding
 * rows by token id and the arrays that start a sequence.
 */
#include "vantrel/tts/pockettts/pocket_tts_text_chunking.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>

#include "platform/log/log_sinks.h"
#include "vantrel/tts/pockettts/testing/test_files.h"

namespace vantrel {
namespace {

namespace synth = PocketTtsSynthesizer;
using synth::TextChunk;

// One piece per ASCII character and the word marker: a text's token count is 1 + its length.
const SentencePieceTokenizer& characterTokenizer() {
  // Built on first use and then shared by the tests. No piece joins two characters, so a text has
  // one possible segmentation and its count can be read off its length: "ab" is the marker, a and
  // b, 3 tokens. The only non-ASCII letter with a piece is the accented e.
  static const SentencePieceTokenizer tokenizer = [] {
    std::vector<std::pair<std::string, float>> pieces{{"<unk>", 0}, {"\xE2\x96\x81", -1}};
    for (char c = 33; c < 127; ++c) pieces.emplace_back(std::string(1, c), -1);
    pieces.emplace_back("\xC3\xA9", -1);  // é
    return *SentencePieceTokenizer::make(testing::sentencePieceModel(pieces));
  }();
  return tokenizer;
}

std::vector<TextChunk> chunks(const std::string& text, std::int64_t limit,
                              PocketTtsLanguage language = PocketTtsLanguage::english) {
  return synth::chunkText(text, characterTokenizer(), limit, language);
}

TEST(PocketTtsChunking, TokenCountIsTheMarkedTextsIds) {
  // Empty text gets no leading marker, so it counts 0 and not 1. In "ab cd" the space turns into a
  // second marker: 2 markers and 4 letters give 6.
  EXPECT_EQ(synth::tokenCount("", characterTokenizer()), 0u);
  EXPECT_EQ(synth::tokenCount("ab cd", characterTokenizer()), 6u);
  EXPECT_EQ(synth::tokenIds("a b", characterTokenizer()).size(), 4u);
}

TEST(PocketTtsChunking, ExactlyTheLimitStaysOneChunk) {
  // The limit is inclusive and is applied after trimming: "ab. cd." has 7 characters, so 8 tokens,
  // which fit in 8 but not in 7. Blank text still yields one empty chunk, so a caller gets at
  // least one.
  EXPECT_EQ(chunks("  ab. cd.\n", 8), (std::vector<TextChunk>{{"ab. cd.", false}}));
  EXPECT_EQ(chunks("ab. cd.", 7), (std::vector<TextChunk>{{"ab.", false}, {"cd.", false}}));
  EXPECT_EQ(chunks("   ", 8), (std::vector<TextChunk>{{"", false}}));
}

TEST(PocketTtsChunking, SentencesEndAtEndersButNotAtAbbreviationsInitialsOrDecimals) {
  // The whole text costs 27 tokens and must be cut; the first sentence costs 19 of the 20 allowed.
  // A break after "Dr." would show up here as a different first chunk.
  EXPECT_EQ(chunks("Dr. Smith arrived. He sat.", 20),
            (std::vector<TextChunk>{{"Dr. Smith arrived.", false}, {"He sat.", false}}));
  using synth::splitSentences;
  EXPECT_EQ(splitSentences("J. Smith left. Pi is 3.14 now.", PocketTtsLanguage::english),
            (std::vector<std::string>{"J. Smith left.", "Pi is 3.14 now."}));
  EXPECT_EQ(splitSentences("Wait! Now?", PocketTtsLanguage::english), (std::vector<std::string>{"Wait!", "Now?"}));
  EXPECT_EQ(splitSentences("M. Dupont part. Il rit.", PocketTtsLanguage::french24L),
            (std::vector<std::string>{"M. Dupont part.", "Il rit."}));
  // Case matters: a capital "M." is held together with the name, while a lowercase "m." ends the
  // sentence.
  EXPECT_EQ(splitSentences("Ask m. Dupont.", PocketTtsLanguage::english),
            (std::vector<std::string>{"Ask m.", "Dupont."}));
  // Text without a closing ender still comes back as a sentence, with its inner tab untouched.
  EXPECT_EQ(splitSentences("See etc. and more\tend", PocketTtsLanguage::english),
            (std::vector<std::string>{"See etc. and more\tend"}));
}

TEST(PocketTtsChunking, ClausesKeepTheirSeparatorAndNumbersKeepTheirCommas) {
  // A comma between digits does not separate, so "1,000" survives. A separator at the very end
  // closes its clause without adding an empty one after it.
  EXPECT_EQ(synth::splitClauses("1,000 men, a, b; c: d"),
            (std::vector<std::string>{"1,000 men,", "a,", "b;", "c:", "d"}));
  EXPECT_EQ(synth::splitClauses("end,"), (std::vector<std::string>{"end,"}));
}

TEST(PocketTtsChunking, WordsPackGreedilyAndALoneLastWordTakesAPartner) {
  // Greedy packing would take "one two three" (13 characters, 14 tokens) and strand "four", so
  // "three" moves over to join it. With "five" added, the last piece already has two words and
  // nothing moves.
  EXPECT_EQ(synth::packWords("one two three four", characterTokenizer(), 14),
            (std::vector<std::string>{"one two", "three four"}));
  EXPECT_EQ(synth::packWords("one two three four five", characterTokenizer(), 14),
            (std::vector<std::string>{"one two three", "four five"}));
  // A word is not cut even when it exceeds the limit by itself. In the second case "ij" stays
  // alone, since its neighbour has just one word and would be left empty.
  EXPECT_EQ(synth::packWords("single", characterTokenizer(), 2), (std::vector<std::string>{"single"}));
  EXPECT_EQ(synth::packWords("abcdefgh ij", characterTokenizer(), 4), (std::vector<std::string>{"abcdefgh", "ij"}));
}

TEST(PocketTtsChunking, PiecesOfACutSentenceMergeOnlyWithTheirLike) {
  // The flag marks a chunk that begins inside a sentence. The first piece of a cut sentence
  // carries false, like a whole sentence, so in the next check "Hi." can join "aaaa bbbb," at
  // exactly 15 tokens.
  EXPECT_EQ(chunks("aaaa bbbb, cccc dddd, eeee ffff. Short one.", 12),
            (std::vector<TextChunk>{{"aaaa bbbb,", false},
                                    {"cccc dddd,", true},
                                    {"eeee ffff.", true},
                                    {"Short one.", false}}));
  EXPECT_EQ(chunks("Hi. aaaa bbbb, cccc dddd.", 15),
            (std::vector<TextChunk>{{"Hi. aaaa bbbb,", false}, {"cccc dddd.", true}}));
  // "bb," and "cc." both begin inside the sentence, so they merge at exactly 8 tokens.
  EXPECT_EQ(chunks("aaaa, bb, cc. Next.", 8),
            (std::vector<TextChunk>{{"aaaa,", false}, {"bb, cc.", true}, {"Next.", false}}));
}

TEST(PocketTtsChunking, FrenchReplacementsOnlyForFrench) {
  const std::string text = "\xC2\xAB" "Oui" "\xC2\xBB" "\xC2\xA0l\xE2\x80\x99" "\xC3\xA9t\xC3\xA9 \xE2\x80\x9C" "x" "\xE2\x80\x9D";
  EXPECT_EQ(synth::normalizeChunkText(text, PocketTtsLanguage::french24L), "\"Oui\" l'\xC3\xA9t\xC3\xA9 \"x\"");
  // Curly quotes and the curly apostrophe are replaced for English too; the guillemets and the
  // no-break space are changed only for French.
  EXPECT_EQ(synth::normalizeChunkText(text, PocketTtsLanguage::english),
            "\xC2\xAB" "Oui" "\xC2\xBB" "\xC2\xA0l'\xC3\xA9t\xC3\xA9 \"x\"");
}

TEST(PocketTtsChunking, PreparedTextAndFramesAfterEndOfSpeech) {
  struct Case {
    const char* text;
    bool mid;
    std::string prepared;
    std::int64_t after;
  };
  // The short texts get eight leading spaces and 3 frames after the end of speech; the two
  // five-word texts get no padding and 1 frame. A mid-sentence chunk keeps its small first letter
  // and its final comma, whereas elsewhere trailing commas, semicolons and colons give way to a
  // full stop. Empty text gets the padding but no full stop.
  const Case cases[] = {
      {"hello world,", false, "        Hello world.", 3},
      {"one two three four five", false, "One two three four five.", 1},
      {"and then, it went on,", true, "and then, it went on,", 1},
      {"  what  now\n\tfriend? ", false, "        What now friend?", 3},
      {"\xC3\xA9t\xC3\xA9 ok;:", false, "        \xC3\x89t\xC3\xA9 ok.", 3},
      {"3 apples", false, "        3 apples.", 3},
      {"", false, "        ", 3},
  };
  for (const auto& c : cases) {
    const auto [prepared, after] = synth::prepareChunkText(c.text, c.mid, PocketTtsLanguage::english);
    EXPECT_EQ(prepared, c.prepared) << c.text;
    EXPECT_EQ(after, c.after) << c.text;
  }
}

TEST(PocketTtsChunking, FrameBudgetCountsWords) {
  // The values fit 12.5 * (words + 2), rounded down: one word gives 37.5, so 37, and ten give 150.
  // The double space in "a  b" adds no word.
  EXPECT_EQ(synth::frameBudget(""), 25);
  EXPECT_EQ(synth::frameBudget("one"), 37);
  EXPECT_EQ(synth::frameBudget("a  b"), 50);
  EXPECT_EQ(synth::frameBudget("1 2 3 4 5 6 7 8 9 10"), 150);
}

TEST(PocketTtsChunking, OutOfRangeIdsAreClampedWithAWarning) {
  std::vector<float> table(3 * 1024);
  // Integer division fills row r with the value r, so a returned row tells which id was looked up:
  // -1 lands on row 0 and 3 on row 2.
  for (std::size_t i = 0; i < table.size(); ++i) table[i] = static_cast<float>(i / 1024);
  auto sink = std::make_shared<platform::log::CaptureSink>();
  platform::log::ScopedSink scoped{sink};
  const auto rows = synth::embedTokens({-1, 3, 1}, table);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], std::vector<float>(1024, 0.0f));
  EXPECT_EQ(rows[1], std::vector<float>(1024, 2.0f));
  EXPECT_EQ(rows[2], std::vector<float>(1024, 1.0f));
  EXPECT_TRUE(sink->contains("Token ID -1 out of range [0, 3), clamping"));
  EXPECT_TRUE(sink->contains("Token ID 3 out of range [0, 3), clamping"));
  EXPECT_TRUE(synth::embedTokens({}, table).empty());
}

TEST(PocketTtsChunking, FirstSequenceArrays) {
  std::vector<float> bos(32);
  for (int i = 0; i < 32; ++i) bos[i] = static_cast<float>(i);
  auto sequence = synth::makeBosSequence(bos);
  ASSERT_TRUE(sequence);
  EXPECT_EQ((*sequence)->shape(), (std::vector<std::int64_t>{1, 1, 32}));
  EXPECT_EQ((*sequence)->value(31), 31.0);
  auto emb = synth::makeBosEmbArray(bos);
  ASSERT_TRUE(emb);
  EXPECT_EQ((*emb)->shape(), (std::vector<std::int64_t>{32}));
  auto nan = synth::makeNaNSequence();
  ASSERT_TRUE(nan);
  const auto* values = static_cast<const float*>((*nan)->dataPointer());
  // Bits are compared because NaN is unequal to itself, so an ordinary equality check would fail
  // on correct data.
  for (int i = 0; i < 32; ++i) EXPECT_EQ(std::bit_cast<std::uint32_t>(values[i]), 0x7FC00000u);
}

}  // namespace
}  // namespace vantrel
