#include "vantrel/tts/frontend/mandarin/mandarin_g2pw_model.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/testing/support/temporary_directory.h"
#include "vantrel/tts/frontend/tests/g2pw_stand_in.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using Chars = std::vector<std::string>;

MandarinBertTokenizer tokenizerFrom(const std::string& vocabText) {
  auto tokenizer = MandarinBertTokenizer::make(MandarinBertTokenizer::parseVocab(vocabText));
  EXPECT_TRUE(tokenizer.hasValue());
  return std::move(tokenizer).value();
}

TEST(MandarinBertTokenizer, VocabularyLinesBecomeIds) {
  const auto base = MandarinBertTokenizer::parseVocab("[PAD]\n[UNK]\n[CLS]\n[SEP]\n");
  EXPECT_EQ(base, (MandarinBertTokenizer::Vocab{{"[PAD]", 0}, {"[UNK]", 1}, {"[CLS]", 2}, {"[SEP]", 3}}));
  // A final newline adds no empty token, and a \r before a newline is not part of the token.
  EXPECT_EQ(MandarinBertTokenizer::parseVocab("[PAD]\n[UNK]\n[CLS]\n[SEP]"), base);
  EXPECT_EQ(MandarinBertTokenizer::parseVocab("[PAD]\r\n[UNK]\r\n[CLS]\r\n[SEP]\r\n"), base);
  // The blank second line takes id 1 under the empty key, which moves [CLS] to 3; skipping it
  // would shift the ids of the lines after it.
  const auto withEmpty = MandarinBertTokenizer::parseVocab("[PAD]\n\n[UNK]\n[CLS]\n[SEP]\n[UNK]\n");
  EXPECT_EQ(withEmpty.at(""), 1);
  EXPECT_EQ(withEmpty.at("[CLS]"), 3);
  EXPECT_EQ(withEmpty.at("[UNK]"), 5);  // the last line of a repeated token wins
}

TEST(MandarinBertTokenizer, MissingSpecialTokensFailInCheckingOrder) {
  platform::testing::TemporaryDirectory dir;
  // The first text lacks both [SEP] and [UNK] and names [SEP]; the empty one names [CLS]. So [CLS]
  // is looked up before [SEP], and [SEP] before [UNK].
  const struct {
    const char* text;
    const char* description;
  } cases[] = {
      {"[PAD]\n[CLS]\n", "BERT vocab is missing required special token '[SEP]'"},
      {"", "BERT vocab is missing required special token '[CLS]'"},
  };
  for (const auto& c : cases) {
    std::ofstream(dir.path() / "vocab.txt") << c.text;
    auto tokenizer = MandarinBertTokenizer::load(dir.path() / "vocab.txt");
    ASSERT_FALSE(tokenizer.hasValue());
    EXPECT_EQ(std::get<MandarinBertTokenizer::LoadError>(tokenizer.error()).errorDescription(), c.description);
  }
  auto missing = MandarinBertTokenizer::load(dir.path() / "none.txt");
  ASSERT_FALSE(missing.hasValue());
  EXPECT_TRUE(std::holds_alternative<platform::fs::FsError>(missing.error()));
}

TEST(MandarinBertTokenizer, EncodeFramesPadsAndCuts) {
  const auto tokenizer = tokenizerFrom("[PAD]\n[UNK]\n[CLS]\n[SEP]\n你\n好\n");
  const auto encoded = tokenizer.encode({"你", "好", "吗"}, 8);
  // [CLS] 2, 你 4, 好 5, the unknown 吗 as [UNK] 1, [SEP] 3, then [PAD] 0 up to length 8. The mask
  // covers the first five, and character 0 sits at token 1 because of [CLS].
  EXPECT_EQ(encoded.inputIds, (std::vector<int32_t>{2, 4, 5, 1, 3, 0, 0, 0}));
  EXPECT_EQ(encoded.attentionMask, (std::vector<int32_t>{1, 1, 1, 1, 1, 0, 0, 0}));
  EXPECT_EQ(encoded.tokenTypeIds, std::vector<int32_t>(8, 0));
  EXPECT_EQ(encoded.tokenPositionForChar, (std::vector<int>{1, 2, 3}));

  const auto long_ = tokenizer.encode(Chars(600, "你"), 512);
  // Two of the 512 slots go to [CLS] and [SEP], so 510 characters fit; the characters are cut, and
  // [SEP] stays last.
  EXPECT_EQ(long_.tokenPositionForChar.size(), 510u);
  EXPECT_EQ(long_.inputIds.back(), 3);
  EXPECT_EQ(long_.inputIds.size(), 512u);

  const auto none = tokenizer.encode({}, 4);
  EXPECT_EQ(none.inputIds, (std::vector<int32_t>{2, 3, 0, 0}));
  EXPECT_TRUE(none.tokenPositionForChar.empty());
}

class MandarinG2pwModelTest : public ::testing::Test {
 protected:
  // Vocabulary: [PAD] 0, [UNK] 1, [CLS] 2, [SEP] 3, 长 4, 大 5, 度 6, 为 7.
  static constexpr int64_t kVocab = 8;
  MandarinPolyphoneCatalog catalog() {
    // Labels sorted: ㄓㄤˇ 0, ㄔㄤˊ 1, ㄨㄟˊ 2.
    return MandarinPolyphoneCatalog::parse("长 ㄔㄤˊ\n长 ㄓㄤˇ\n为 ㄨㄟˊ\n").value();
  }
  std::shared_ptr<MandarinG2pwModel> model(std::vector<float> table, int maxLength = 16,
                                           const std::string& outputName = "logits") {
    // count_ gives each model its own directory, so a second model in one case does not overwrite
    // the first.
    auto loaded = platform::ml::MLModel::load(
        testing::g2pwStandIn(dir_.path() / ("g2pw" + std::to_string(count_++) + ".mlmodelc"), kVocab, 3, table,
                             outputName));
    EXPECT_TRUE(loaded.hasValue());
    return std::make_shared<MandarinG2pwModel>(*loaded, tokenizerFrom("[PAD]\n[UNK]\n[CLS]\n[SEP]\n长\n大\n度\n为\n"),
                                               catalog(), maxLength);
  }
  // Row per following token id: after 大 (5) the model prefers ㄓㄤˇ, after 度 (6) ㄔㄤˊ.
  static std::vector<float> contextTable() {
    std::vector<float> table(kVocab * 3, 0.0f);
    table[5 * 3 + 0] = 2.0f;
    table[6 * 3 + 1] = 2.0f;
    table[3 * 3 + 2] = 5.0f;  // before [SEP]: a label that is no candidate of 长
    return table;
  }

  platform::testing::TemporaryDirectory dir_;
  int count_ = 0;
};

TEST_F(MandarinG2pwModelTest, ThePickFollowsTheContextAmongTheCharactersCandidates) {
  auto g2pw = model(contextTable());
  // Position 4 is last, so the next token is [SEP] and label 2 leads with 5.0. Only the candidates
  // of 长, 1 and 0, are compared; both score 0 and the first stays.
  auto picked = g2pw->predict({"长", "大", "长", "度", "长"}, {0, 2, 4});
  ASSERT_TRUE(picked.hasValue()) << MandarinG2pwModel::description(picked.error());
  // At the end the best score belongs to a label of 为, so 长's first candidate (ㄔㄤˊ) stays.
  EXPECT_EQ(*picked, (std::map<int, std::string>{{0, "ㄓㄤˇ"}, {2, "ㄔㄤˊ"}, {4, "ㄔㄤˊ"}}));
}

TEST_F(MandarinG2pwModelTest, PositionsThatCannotBeClassifiedAreLeftOut) {
  // Four slots minus [CLS] and [SEP] leave 长 and 大, so position 2 is cut off though it lies inside
  // the input. Such positions are missing from the map and do not fail the call.
  auto g2pw = model(contextTable(), 4);
  // maxLength 4 keeps two characters; 大 has no candidates; -1 and 5 lie outside.
  auto picked = g2pw->predict({"长", "大", "长", "度", "长"}, {-1, 1, 2, 5, 0});
  ASSERT_TRUE(picked.hasValue());
  EXPECT_EQ(*picked, (std::map<int, std::string>{{0, "ㄓㄤˇ"}}));
  auto none = g2pw->predict({"长"}, {});
  ASSERT_TRUE(none.hasValue());
  EXPECT_TRUE(none->empty());
}

TEST_F(MandarinG2pwModelTest, EqualScoresKeepTheEarlierCandidate) {
  // A later candidate has to score strictly higher to replace an earlier one; a comparison that
  // let ties through would give ㄓㄤˇ.
  std::vector<float> table(kVocab * 3, 1.0f);
  auto g2pw = model(table);
  auto picked = g2pw->predict({"长", "大"}, {0});
  ASSERT_TRUE(picked.hasValue());
  // 长's candidates in catalogue order: ㄔㄤˊ (1) first, then ㄓㄤˇ (0).
  EXPECT_EQ(picked->at(0), "ㄔㄤˊ");
}

TEST_F(MandarinG2pwModelTest, AModelWithoutLogitsFailsTheWholeCall) {
  auto g2pw = model(contextTable(), 16, "scores");
  auto picked = g2pw->predict({"长", "大"}, {0});
  ASSERT_FALSE(picked.hasValue());
  EXPECT_EQ(MandarinG2pwModel::description(picked.error()), "g2pW model output 'logits' is missing");
  // The values have to fill the shape: 1 * 512 asks for 512 elements and three are given.
  auto array = MandarinG2pwModel::makeInt32Array({1, 2, 3}, {1, 512});
  ASSERT_FALSE(array.hasValue());
  EXPECT_EQ(MandarinG2pwModel::description(array.error()),
            "g2pW shape mismatch: expected 512 elements for shape [1, 512], got 3");
}

}  // namespace
}  // namespace vantrel
