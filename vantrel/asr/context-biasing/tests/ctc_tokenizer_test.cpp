/*
 * Checks how CtcTokenizer turns text into token ids, using tokenizer.json files that the tests
 * write themselves. Text is folded, spaces become word-start marks, and the merge rules then join
 * symbols into larger pieces that are looked up in the vocabulary. One hand-made vocabulary is
 * small enough to trace on paper; the other files are tiny or malformed and pin down the fallback
 * ids and the exact error messages.
 */
#include "vantrel/asr/context-biasing/ctc_tokenizer.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/testing/support/temporary_directory.h"

namespace vantrel {
namespace {

using Ids = std::vector<int64_t>;

// U+2581, the word-start mark.
const std::string kMark = "\xE2\x96\x81";

class CtcTokenizerTest : public ::testing::Test {
 protected:
  std::filesystem::path folder(const std::string& name, const std::string& json) {
    const auto path = dir_.path() / name;
    std::filesystem::create_directories(path);
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before a loader opens it.
    std::ofstream(path / "tokenizer.json") << json;
    return path;
  }

  // Letters and the mark, merges that build "▁new", "▁york" and "aa".
  std::shared_ptr<const CtcTokenizer> tokenizer() {
    // The unknown normalizer type and the added tokens without an id or a content do not stop the
    // load. "b" is added twice, and its last id, 41, beats both 40 and the 19 from the vocabulary.
    const std::string json = R"({"version": "1.0", "normalizer": {"type": "Whatever"}, "model": {"type": "BPE",
      "vocab": {"<unk>": 1, ")" + kMark + R"(": 2, "n": 3, "e": 4, "w": 5, "y": 6, "o": 7, "r": 8, "k": 9, "a": 10,
                ")" + kMark + R"(n": 11, ")" + kMark + R"(ne": 12, ")" + kMark + R"(new": 13, ")" + kMark + R"(y": 14,
                ")" + kMark + R"(yo": 15, ")" + kMark + R"(yor": 16, ")" + kMark + R"(york": 17, "aa": 18, "b": 19},
      "merges": [")" + kMark + R"( n", ")" + kMark + R"(n e", ")" + kMark + R"(ne w", ")" + kMark + R"( y",
                 ")" + kMark + R"(y o", ")" + kMark + R"(yo r", ")" + kMark + R"(yor k", "a a", "nospace", "   b  c", "x "]},
      "added_tokens": [{"content": "b", "id": 40}, {"content": "q"}, {"id": 3}, {"content": "b", "id": 41}]})";
    auto loaded = CtcTokenizer::load(folder("Ctc", json));
    // Throws because gtest's ASSERT macros need a function that returns void; the exception fails
    // the calling test.
    if (!loaded) throw std::runtime_error(loaded.error().errorDescription());
    return *loaded;
  }

  platform::testing::TemporaryDirectory dir_;
};

TEST_F(CtcTokenizerTest, EncodingsOfTheParts) {
  const auto ctc = tokenizer();
  struct Case {
    std::string text;
    bool prefix;
    Ids ids;
  };
  // In the first case the text becomes ▁new▁york. The first three rules build ▁n, ▁ne and ▁new
  // (13), the next four build ▁york (17). Without the leading mark no rule joins n and e, so "NEW
  // york" keeps 3, 4, 5. The literal before "ew" is split because a following e would be read as
  // part of the hex escape.
  const std::vector<Case> cases = {
      {"New York", true, {13, 17}},          // ▁new▁york
      {"NEW york", false, {3, 4, 5, 17}},    // no leading mark: n e w ▁york
      {" new", true, {2, 13}},               // two marks in front
      {"aaa", false, {18, 10}},              // the first two of three equal symbols merge
      {"b", false, {41}},                    // the added token wins over the vocabulary, the later entry too
      {"z", false, {1}},                     // unknown: the id of <unk>
      {"", false, {}},
      {"", true, {2}},
      {"\xEF\xBD\x8E" "ew", true, {13}},     // fullwidth n folds to n under NFKC
  };
  for (const auto& c : cases) EXPECT_EQ(ctc->bpeTokenizer().encode(c.text, c.prefix), c.ids) << c.text;

  EXPECT_EQ(ctc->encode("new"), (Ids{13}));
  EXPECT_EQ(ctc->encodeWithoutPrefix("new"), (Ids{3, 4, 5}));
  // The form with the mark comes first, then the one without it.
  EXPECT_EQ(ctc->encodeVariants("new"), (std::vector<Ids>{{13}, {3, 4, 5}}));
  // Empty text still has two variants, since the lone mark and the empty list differ.
  EXPECT_EQ(ctc->encodeVariants("").size(), 2u);

  const auto& merges = ctc->bpeTokenizer().merges();
  ASSERT_EQ(merges.size(), 9u) << "rules without a space or a right piece are skipped";
  // Leading spaces are dropped and the split falls on the first space after the left piece, so "
  // b  c" leaves the second space with the right piece.
  EXPECT_EQ(merges[8], (std::pair<std::string, std::string>{"b", " c"}));
}

TEST_F(CtcTokenizerTest, UnknownSymbolsWithoutAnUnknownEntryGetZeroAndTheVariantsCollapse) {
  auto loaded = CtcTokenizer::load(folder("Tiny", R"({"model": {"type": "BPE", "vocab": {"a": 5}, "merges": []}})"));
  ASSERT_TRUE(loaded) << loaded.error().errorDescription();
  // This vocabulary has no <unk>, so the leading mark and "b" both become 0 around the 5 for "a".
  EXPECT_EQ((*loaded)->encode("ab"), (Ids{0, 5, 0}));
  EXPECT_EQ((*loaded)->encodeVariants("a"), (std::vector<Ids>{{0, 5}, {5}}));
  auto spaced = CtcTokenizer::load(folder("Spaced", R"({"model": {"type": "BPE", "vocab": {"a": 5, ")" + kMark +
                                                          R"(": 6}, "merges": []}})"));
  ASSERT_TRUE(spaced);
  // The typed space turns into a mark of its own, and the prefix adds another: two 6s with it, one
  // without.
  EXPECT_EQ((*spaced)->encodeVariants(" a"), (std::vector<Ids>{{6, 6, 5}, {6, 5}}));
}

TEST_F(CtcTokenizerTest, LoadErrors) {
  struct Case {
    std::string json;
    std::string message;
  };
  const std::string prefix = "Failed to initialize HuggingFace tokenizer: ";
  // A field of the wrong kind is reported as missing, such as the string "1" for an id. With both
  // type and merges absent, type is named first. The type is case-sensitive, so "bpe" is refused.
  const std::vector<Case> cases = {
      {"[1, 2]", prefix + "Invalid JSON: Root is not a dictionary"},
      {R"({"version": 1})", prefix + "Missing required field: model"},
      {R"({"model": {"vocab": {}}})", prefix + "Missing required field: model.type"},
      {R"({"model": {"type": "bpe", "vocab": {}, "merges": []}})",
       prefix + "Unsupported tokenizer type: bpe. Only 'BPE' is supported."},
      {R"({"model": {"type": "BPE", "vocab": {"a": "1"}, "merges": []}})", prefix + "Missing required field: model.vocab"},
      {R"({"model": {"type": "BPE", "vocab": {"a": 1}, "merges": [["a", "b"]]}})",
       prefix + "Missing required field: model.merges"},
      {R"({"model": {"type": "BPE", "vocab": {"a": 1}}})", prefix + "Missing required field: model.merges"},
  };
  int index = 0;
  for (const auto& c : cases) {
    auto failed = CtcTokenizer::load(folder("Bad" + std::to_string(index++), c.json));
    ASSERT_FALSE(failed) << c.json;
    EXPECT_EQ(failed.error().kind, CtcTokenizerError::Case::initializationFailed);
    EXPECT_EQ(failed.error().errorDescription(), c.message);
  }
  auto parse = CtcTokenizer::load(folder("Parse", "{\"model\": "));
  ASSERT_FALSE(parse);
  // A syntax error keeps the parser's own error here. It must be present before the next line
  // dereferences it.
  ASSERT_TRUE(parse.error().underlying);
  EXPECT_TRUE(std::holds_alternative<platform::json::DecodingError>(parse.error().underlying->error));

  const auto empty = dir_.path() / "Empty";
  std::filesystem::create_directories(empty);
  auto missing = CtcTokenizer::load(empty);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().errorDescription(), "tokenizer.json not found at " + empty.string());
  // For the same empty folder this loader names the file in its message, while CtcTokenizer names
  // the folder.
  auto direct = BpeTokenizer::load(empty);
  ASSERT_FALSE(direct);
  EXPECT_EQ(direct.error().localizedDescription(), "tokenizer.json not found at " + (empty / "tokenizer.json").string());

  auto folder = CtcTokenizer::defaultModelDirectory();
  ASSERT_TRUE(folder);
  // The front of the path depends on the environment, so only the last two parts are compared.
  EXPECT_EQ(folder->filename(), "parakeet-ctc-110m-coreml");
  EXPECT_EQ(folder->parent_path().filename(), "Models");
}

}  // namespace
}  // namespace vantrel
