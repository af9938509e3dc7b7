/*
 * Runs G2PModel from word to phonemes with tiny models and a vocabulary written below a temporary
 * HOME. The echo decoder returns each input id plus 20, so the phonemes show which ids the model
 * was fed; the scripted decoder returns chosen ids to test where decoding stops and what it skips.
 * Captured log messages show what was loaded and why a load failed. The last test calls the argmax
 * helper alone.
 */
#include "vantrel/tts/frontend/english/g2p_model.h"

#include <gtest/gtest.h>

#include <fstream>
#include <limits>

#include "platform/log/log_sinks.h"
#include "platform/testing/support/temporary_directory.h"
#include "vantrel/tts/frontend/g2p_decoding.h"
#include "vantrel/tts/frontend/tests/g2p_stand_ins.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using platform::testing::ScopedEnv;
using platform::testing::TemporaryDirectory;
using Phonemes = std::vector<std::string>;

// Ids 21 to 23 and 30 to 32 name the echoed ids 1 to 3 and 10 to 12. Ids 0 to 3 have names as
// well, so a special id that was not skipped would show up as a letter. "BAD" shows when the echo
// decoder finds its inputs wrong.
const std::string kVocabulary = R"({
  "grapheme_to_id": {"h": 10, "i": 11, "\u00e9": 12, "ab": 50},
  "id_to_phoneme": {"0": "Z", "1": "B", "2": "E", "3": "U", "10": "h", "21": "<bos>", "22": "<eos>",
                    "23": "<unk>", "25": "<5>", "30": "h", "31": "i", "32": "\u00e9", "99": "BAD", "x": "ignored"}
})";

class G2PModelTest : public ::testing::Test {
 protected:
  fs::path folder() const { return home_.path() / ".cache" / "vantrel" / "Models" / "kokoro"; }

  void writeVocabulary(const std::string& json) {
    fs::create_directories(folder());
    std::ofstream(folder() / "g2p_vocab.json") << json;
  }
  void writeModels() {
    testing::englishEncoder(folder() / "G2PEncoder.mlmodelc");
    testing::englishEchoDecoder(folder() / "G2PDecoder.mlmodelc");
  }
  // A failed call is recorded as a test failure and then gives nullopt, just like a word without
  // phonemes. The message is evaluated only when the expectation fails, so error() is not read on
  // success.
  std::optional<Phonemes> phonemize(G2PModel& model, std::string_view word) {
    auto result = model.phonemize(word);
    EXPECT_TRUE(result.hasValue()) << G2PModel::description(result.error());
    return result ? *result : std::nullopt;
  }

  // The order of these members matters: homeEnv_ reads the path of home_, and scopedLog_ uses
  // log_. Destruction runs in reverse, so the directory outlives the variable that points to it.
  TemporaryDirectory home_;
  ScopedEnv homeEnv_{"HOME", home_.path().c_str()};
  // The failure tests need CI out of the way, because under CI a failed load gives an empty result
  // in place of an error.
  ScopedEnv ciEnv_{"CI", nullptr};
  std::shared_ptr<platform::log::CaptureSink> log_ = std::make_shared<platform::log::CaptureSink>();
  platform::log::ScopedSink scopedLog_{log_};
};

// For "hi" the ids are 1, 10, 11, 2, which the decoder echoes as 21, 30, 31, 22; past the input it
// predicts 2, which ends decoding. Each unknown character gives its own unknown id, and the lookup
// is case-sensitive, so "H" is unknown.
TEST_F(G2PModelTest, InputIdsFrameTheWordWithBeginUnknownAndEndIds) {
  writeVocabulary(kVocabulary);
  writeModels();
  G2PModel model;
  const struct {
    const char* word;
    Phonemes phonemes;
  } cases[] = {
      {"", {"<bos>", "<eos>"}},
      {"hi", {"<bos>", "h", "i", "<eos>"}},
      {"h?!", {"<bos>", "h", "<unk>", "<unk>", "<eos>"}},
      {"H", {"<bos>", "<unk>", "<eos>"}},
      {"he\xCC\x81", {"<bos>", "h", "\xC3\xA9", "<eos>"}},  // a decomposed é is the vocabulary's é
      {"ab", {"<bos>", "<unk>", "<unk>", "<eos>"}},         // a two-character name is no grapheme
  };
  for (const auto& c : cases) EXPECT_EQ(phonemize(model, c.word), c.phonemes) << c.word;
  // Four graphemes are listed, but "ab" is dropped for having two characters. Of the fourteen
  // phoneme entries, "x" is dropped because its key is not a number.
  EXPECT_TRUE(log_->contains("Loaded G2P vocab (3 graphemes, 13 phonemes)"));
  EXPECT_TRUE(log_->contains("Loaded G2P CoreML models"));
}

// The begin id 5 is echoed as 25, "<5>". The end id given as a string is ignored and the default 2
// is used, echoed as 22, "<eos>".
TEST_F(G2PModelTest, SpecialIdsComeFromTheVocabularyWhenGiven) {
  writeVocabulary(R"({"grapheme_to_id": {"h": 10}, "id_to_phoneme": {"25": "<5>", "30": "h", "22": "<eos>"},
                      "bos_token_id": 5, "eos_token_id": "not a number"})");
  writeModels();
  G2PModel model;
  EXPECT_EQ(phonemize(model, "h"), (Phonemes{"<5>", "h", "<eos>"}));
}

TEST_F(G2PModelTest, DecodingStopsAfter64IdsAndSkipsSpecialAndUnmappedIds) {
  writeVocabulary(kVocabulary);
  testing::englishEncoder(folder() / "G2PEncoder.mlmodelc");
  // The first script repeats 10 and never ends, so the limit of 64 applies. In the second, 0, 1
  // and 3 are skipped although they have names, 40 has no entry, and 2 ends decoding. When nothing
  // is left the result is nullopt, not an empty list.
  const struct {
    std::vector<float> script;
    std::optional<Phonemes> phonemes;
  } cases[] = {
      {{10}, Phonemes(64, "h")},
      {{0, 1, 3, 10, 40, 2}, Phonemes{"h"}},
      {{3, 0, 2}, std::nullopt},
      {{2}, std::nullopt},
  };
  for (const auto& c : cases) {
    // The cases share one decoder path, so the previous model is removed first, and a new G2PModel
    // loads the new one.
    fs::remove_all(folder() / "G2PDecoder.mlmodelc");
    testing::englishScriptedDecoder(folder() / "G2PDecoder.mlmodelc", c.script);
    G2PModel model;
    EXPECT_EQ(phonemize(model, "hi"), c.phonemes) << c.script.size();
  }
}

// One model object goes through every stage, which shows that a failed load does not block a later
// one once the files are there.
TEST_F(G2PModelTest, MissingFilesFailAndTheNextCallReadsTheVocabularyAgain) {
  G2PModel model;
  auto noVocabulary = model.phonemize("hi");
  ASSERT_FALSE(noVocabulary.hasValue());
  EXPECT_EQ(G2PModel::description(noVocabulary.error()),
            "Failed to load G2P g2p_vocab.json: g2p_vocab.json not found at " + (folder() / "g2p_vocab.json").string());

  writeVocabulary(kVocabulary);
  testing::englishEncoder(folder() / "G2PEncoder.mlmodelc");
  for (int call = 0; call < 2; ++call) {
    auto noDecoder = model.ensureModelsLoaded();
    ASSERT_FALSE(noDecoder.hasValue());
    EXPECT_EQ(G2PModel::description(noDecoder.error()),
              "Failed to load G2P CoreML model: G2PDecoder.mlmodelc not found at " +
                  (folder() / "G2PDecoder.mlmodelc").string());
  }
  // Both failed calls found the vocabulary and stopped at the decoder. Two log messages mean that
  // the vocabulary of a failed load is not kept.
  int vocabularyLoads = 0;
  for (const auto& message : log_->messages()) vocabularyLoads += message.starts_with("Loaded G2P vocab") ? 1 : 0;
  EXPECT_EQ(vocabularyLoads, 2);

  testing::englishEchoDecoder(folder() / "G2PDecoder.mlmodelc");
  EXPECT_EQ(phonemize(model, "i"), (Phonemes{"<bos>", "i", "<eos>"}));
}

TEST_F(G2PModelTest, MalformedVocabulariesFail) {
  // Each of these is valid JSON of the wrong shape: no object at the top, a value of the wrong
  // type, a missing map, or an id of 4294967296, one more than 32 bits can hold.
  const struct {
    const char* json;
    std::string description;
  } cases[] = {
      {R"([1, 2])", "Failed to load G2P g2p_vocab.json: invalid JSON structure"},
      {R"({"grapheme_to_id": {"a": "one"}, "id_to_phoneme": {}})",
       "Failed to load G2P g2p_vocab.json: invalid JSON structure"},
      {R"({"grapheme_to_id": {"a": 1}, "id_to_phoneme": {"1": 2}})",
       "Failed to load G2P g2p_vocab.json: invalid JSON structure"},
      {R"({"grapheme_to_id": {"a": 1}})", "Failed to load G2P g2p_vocab.json: invalid JSON structure"},
      {R"({"grapheme_to_id": {"a": 4294967296}, "id_to_phoneme": {}})",
       "Failed to load G2P g2p_vocab.json: invalid JSON structure"},
  };
  for (const auto& c : cases) {
    writeVocabulary(c.json);
    G2PModel model;
    auto loaded = model.ensureModelsLoaded();
    ASSERT_FALSE(loaded.hasValue()) << c.json;
    EXPECT_EQ(G2PModel::description(loaded.error()), c.description) << c.json;
  }
  // Text that is not JSON at all fails with the parser's own error type rather than the structure
  // error above.
  writeVocabulary("{ not json");
  G2PModel model;
  auto loaded = model.ensureModelsLoaded();
  ASSERT_FALSE(loaded.hasValue());
  EXPECT_TRUE(std::holds_alternative<platform::json::DecodingError>(loaded.error()));
}

// The first step has one decoder id and finds its row 0, which predicts 10. The second step has
// two ids and needs row 1, which this model does not return.
TEST_F(G2PModelTest, LogitsWithoutTheRowOfTheLastIdFailTheDecoder) {
  writeVocabulary(kVocabulary);
  testing::englishEncoder(folder() / "G2PEncoder.mlmodelc");
  testing::englishOneRowDecoder(folder() / "G2PDecoder.mlmodelc");
  G2PModel model;
  auto result = model.phonemize("hi");
  ASSERT_FALSE(result.hasValue());
  EXPECT_EQ(G2PModel::description(result.error()), "G2P decoder prediction failed.");
}

// No files are written, so the load fails at the vocabulary. The call still succeeds, with an
// empty optional inside the result.
TEST_F(G2PModelTest, UnderCiAFailedLoadGivesNoPhonemesButLogsItsCause) {
  ScopedEnv ci("CI", "true");
  G2PModel model;
  auto result = model.phonemize("hello");
  ASSERT_TRUE(result.hasValue());
  EXPECT_FALSE(result->has_value());
  EXPECT_TRUE(log_->contains("G2P unavailable in CI, returning nil for word: hello"));
  // The message for the word does not name the cause, so a separate error record must carry it.
  bool causeLogged = false;
  for (const auto& record : log_->records()) {
    causeLogged |= record.level == platform::log::Level::error && record.category == "G2PModel" &&
                   record.message.find("g2p_vocab.json not found at") != std::string::npos;
  }
  EXPECT_TRUE(causeLogged);
}

// Row 1 ties at indexes 1 and 2 and has a NaN at 3, so the answer is 1. Row 0 is all negative
// infinity and still gives 0, row 2 lies outside the shape and gives nullopt, and a row of width
// zero gives 0.
TEST(G2PDecoding, ArgmaxTakesTheLowestIndexOfATieAndNeverNan) {
  auto logits = platform::ml::MLMultiArray::make({1, 2, 4}, platform::ml::MLMultiArrayDataType::float32);
  ASSERT_TRUE(logits.hasValue());
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float row1[] = {0.5f, 0.7f, 0.7f, nan};
  for (int k = 0; k < 4; ++k) (*logits)->setValue({0, 1, k}, row1[k]);
  for (int k = 0; k < 4; ++k) (*logits)->setValue({0, 0, k}, -std::numeric_limits<float>::infinity());
  EXPECT_EQ(g2p::argmaxAtRow(**logits, 1), 1);
  EXPECT_EQ(g2p::argmaxAtRow(**logits, 0), 0);
  EXPECT_EQ(g2p::argmaxAtRow(**logits, 2), std::nullopt);
  auto empty = platform::ml::MLMultiArray::make({1, 1, 0}, platform::ml::MLMultiArrayDataType::float32);
  ASSERT_TRUE(empty.hasValue());
  EXPECT_EQ(g2p::argmaxAtRow(**empty, 0), 0);
}

}  // namespace
}  // namespace vantrel
