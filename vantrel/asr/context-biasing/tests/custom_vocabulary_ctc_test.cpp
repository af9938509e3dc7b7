/*
 * Checks loading a custom vocabulary together with the CTC models, so that terms come back with
 * token ids from the tokenizer. The fixture redirects the data folder to a temporary one and keeps
 * the hub offline, so absent models fail at once instead of being fetched. One test follows two
 * terms through to their ids; the other breaks the models, the term file and the tokenizer in turn
 * and expects each stage's own error type.
 */
#include <gtest/gtest.h>

#include "ctc_test_models.h"
#include "platform/testing/support/temporary_directory.h"
#include "vantrel/asr/context-biasing/custom_vocabulary.h"
#include "vantrel/shared/model_hub_offline.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using CustomVocabularyCtcIds = std::vector<std::int64_t>;

class CustomVocabularyCtcTest : public ::testing::Test {
 protected:
  void SetUp() override { ModelHub::setOfflineMode(true); }
  void TearDown() override { ModelHub::setOfflineMode(false); }

  // Must match the default cache folder under XDG_DATA_HOME, because loadWithCtcTokens is given a
  // variant and no folder.
  fs::path standard() const { return dir.path() / "Vantrel" / "Models" / "parakeet-ctc-110m-coreml"; }

  platform::testing::TemporaryDirectory dir;
  // Uses the path of `dir`, so it must be declared after it.
  platform::testing::ScopedEnv data{"XDG_DATA_HOME", dir.path().c_str()};
};

TEST_F(CustomVocabularyCtcTest, TermsGetTheirCtcTokensInPlaceOfTheirOwn) {
  testing::installCtcModels(standard(), {1, 2, 3, 4});
  const fs::path file = dir.path() / "terms.json";
  testing::writeModelFile(file, R"({"minCtcScore": -9, "terms": [
      {"text": "Kubernetes", "weight": 2, "tokenIds": [9, 9], "aliases": ["k8s"], "minSimilarity": 0.8},
      {"text": "parasol"}]})");
  auto loaded = CustomVocabularyContext::loadWithCtcTokens(file.string(), CtcModelVariant::ctc110m);
  ASSERT_TRUE(loaded) << loaded.error().localizedDescription();
  const auto& terms = loaded->vocabulary.terms;
  ASSERT_EQ(terms.size(), 2u);
  EXPECT_EQ(terms[0].text, "Kubernetes");
  // The term is folded to lower case and split into ▁ku ber net es, which are ids 1 to 4.
  EXPECT_EQ(terms[0].ctcTokenIds, (CustomVocabularyCtcIds{1, 2, 3, 4}));
  // The [9, 9] from the file is not carried over.
  EXPECT_FALSE(terms[0].tokenIds);
  EXPECT_EQ(terms[0].weight, 2.0f);
  EXPECT_EQ(terms[0].aliases, (std::vector<std::string>{"k8s"}));
  EXPECT_EQ(terms[0].minSimilarity, 0.8f);
  EXPECT_EQ(terms[0].textLowercased, "kubernetes");
  EXPECT_EQ(terms[1].ctcTokenIds, (CustomVocabularyCtcIds{5, 6, 7}));
  EXPECT_EQ(loaded->vocabulary.minCtcScore, -9.0f);
  EXPECT_TRUE(loaded->models.melSpectrogram && loaded->models.encoder);
  // The installed vocab.json has nine entries, but the key "x" is not a number, leaving eight.
  EXPECT_EQ(loaded->models.vocabulary.size(), 8u);
}

TEST_F(CustomVocabularyCtcTest, ErrorsOfTheModelsTheFileAndTheTokenizerPassThrough) {
  const fs::path file = dir.path() / "terms.txt";
  testing::writeModelFile(file, "kubernetes\n");
  // The term file is fine here, so the failure comes from the models.
  auto noModels = CustomVocabularyContext::loadWithCtcTokens(file.string(), CtcModelVariant::ctc110m);
  ASSERT_FALSE(noModels);
  EXPECT_TRUE(std::holds_alternative<ASRFailure>(noModels.error().error));

  testing::installCtcModels(standard(), {1});
  auto noFile = CustomVocabularyContext::loadWithCtcTokens((dir.path() / "absent.txt").string(), CtcModelVariant::ctc110m);
  ASSERT_FALSE(noFile);
  EXPECT_TRUE(std::holds_alternative<CustomVocabularyLoadError>(noFile.error().error));

  testing::writeModelFile(standard() / "tokenizer.json", "[1]");
  auto badTokenizer = CustomVocabularyContext::loadWithCtcTokens(file.string(), CtcModelVariant::ctc110m);
  ASSERT_FALSE(badTokenizer);
  ASSERT_TRUE(std::holds_alternative<CtcTokenizerError>(badTokenizer.error().error));
  EXPECT_EQ(badTokenizer.error().localizedDescription(),
            "Failed to initialize HuggingFace tokenizer: Invalid JSON: Root is not a dictionary");
}

}  // namespace
}  // namespace vantrel
