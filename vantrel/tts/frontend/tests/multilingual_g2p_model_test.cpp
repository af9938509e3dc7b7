#include "vantrel/tts/frontend/multilingual/multilingual_g2p_model.h"

#include <gtest/gtest.h>

#include "platform/log/log_sinks.h"
#include "platform/testing/support/temporary_directory.h"
#include "vantrel/tts/frontend/tests/g2p_stand_ins.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using platform::testing::ScopedEnv;
using platform::testing::TemporaryDirectory;
using Phonemes = std::vector<std::string>;
using L = MultilingualG2PLanguage;

TEST(MultilingualG2PLanguage, TextValuesAndVoicePrefixes) {
  EXPECT_EQ(rawValue(L::mandarinChinese), "cmn");
  EXPECT_EQ(rawValue(L::brazilianPortuguese), "por-bz");
  EXPECT_EQ(multilingualG2PLanguage("eng-uk"), L::britishEnglish);
  EXPECT_EQ(multilingualG2PLanguage("chn"), std::nullopt);
  EXPECT_EQ(multilingualG2PLanguage("ENG-US"), std::nullopt);
  // Round trip over the whole list, so a language whose text value is missing from the reverse
  // lookup, or shared with an earlier one, fails here.
  for (L language : kAllMultilingualG2PLanguages) EXPECT_EQ(multilingualG2PLanguage(rawValue(language)), language);
  EXPECT_EQ(kAllMultilingualG2PLanguages.front(), L::americanEnglish);
  EXPECT_EQ(kAllMultilingualG2PLanguages.back(), L::mandarinChinese);

  // The match is case-sensitive and needs more than the language letter: "jm" is enough without an
  // underscore, but "a" alone gives nullopt.
  const struct {
    const char* voice;
    std::optional<L> language;
  } voices[] = {{"af_heart", L::americanEnglish}, {"zf_001", L::mandarinChinese}, {"bm_lewis", L::britishEnglish},
                {"jm", L::japanese},              {"a", std::nullopt},          {"xx_voice", std::nullopt},
                {"AF_heart", std::nullopt},       {"", std::nullopt}};
  for (const auto& v : voices) EXPECT_EQ(multilingualG2PLanguageForVoice(v.voice), v.language) << v.voice;
}

// Members are built in declaration order and destroyed in reverse, so home_ has to come before the
// HOME override that points into it, and log_ before the sink scope that uses it. The null CI
// value keeps a build machine's own setting from turning load failures into empty results.
class MultilingualG2PModelTest : public ::testing::Test {
 protected:
  fs::path folder() const { return home_.path() / ".cache" / "vantrel" / "Models" / "kokoro"; }
  // Flattens two layers: a load error fails the test and yields nullopt, while a nullopt from the
  // model itself is passed on quietly for the caller to compare.
  std::optional<Phonemes> phonemize(MultilingualG2PModel& model, std::string_view word, L language) {
    auto result = model.phonemize(word, language);
    EXPECT_TRUE(result.hasValue()) << MultilingualG2PModel::description(result.error());
    return result ? *result : std::nullopt;
  }

  TemporaryDirectory home_;
  ScopedEnv homeEnv_{"HOME", home_.path().c_str()};
  ScopedEnv ciEnv_{"CI", nullptr};
  std::shared_ptr<platform::log::CaptureSink> log_ = std::make_shared<platform::log::CaptureSink>();
  platform::log::ScopedSink scopedLog_{log_};
};

TEST_F(MultilingualG2PModelTest, InputIsTheTaggedWordAsBytesOffsetByThree) {
  testing::byteEncoder(folder() / "MultilingualG2PEncoder.mlmodelc");
  testing::byteEchoDecoder(folder() / "MultilingualG2PDecoder.mlmodelc");
  MultilingualG2PModel model;
  // The echo decoder shows a space as "_".
  EXPECT_EQ(phonemize(model, "hola", L::spanish),
            (Phonemes{"<", "s", "p", "a", ">", ":", "_", "h", "o", "l", "a"}));
  EXPECT_EQ(phonemize(model, "", L::japanese), (Phonemes{"<", "j", "p", "n", ">", ":", "_"}));
  // é goes in as the two bytes C3 A9 and comes back as one phoneme, so output bytes are joined
  // into characters before they are split up.
  EXPECT_EQ(phonemize(model, "\xC3\xA9", L::french), (Phonemes{"<", "f", "r", "a", ">", ":", "_", "\xC3\xA9"}));
  EXPECT_TRUE(log_->contains("Loaded multilingual G2P CoreML models from " + folder().string()));
}

TEST_F(MultilingualG2PModelTest, GeneratedIdsBecomeBytesAndCharactersWithoutBlanks) {
  testing::byteEncoder(folder() / "MultilingualG2PEncoder.mlmodelc");
  // Ids are byte values plus 3, so 'a' (97) is id 100 and the highest byte id is 258. Id 1 ends
  // the output, while 0, 2 and ids from 259 up stand for no byte and are dropped.
  const float a = 'a' + 3;
  const float b = 'b' + 3;
  const float space = ' ' + 3;
  // An empty list and nullopt mean different things: blanks alone decode properly and leave no
  // phonemes, whereas no usable ids, or bytes such as C3 28 that are not UTF-8, give nullopt. The
  // one-id script never sends an end id, so the output stops at the limit of 128.
  const struct {
    const char* name;
    std::vector<float> script;
    std::optional<Phonemes> phonemes;
  } cases[] = {
      {"ends after 128 ids", {a}, Phonemes(128, "a")},
      {"special and out-of-range ids dropped", {a, 0, 2, space, 259, 2, b, 1}, Phonemes{"a", "b"}},
      {"blanks dropped, line breaks kept", {space, '\t' + 3, '\n' + 3, a, 1}, Phonemes{"\n", "a"}},
      {"only blanks", {space, space, 1}, Phonemes{}},
      {"invalid UTF-8", {0xC3 + 3, '(' + 3, 1}, std::nullopt},
      {"nothing generated", {1}, std::nullopt},
      {"only dropped ids", {0, 2, 280, 1}, std::nullopt},
  };
  for (const auto& c : cases) {
    // The previous case's decoder is removed first, and a new model object is made below so that
    // it loads the script just written. The encoder is the same for each case and stays.
    fs::remove_all(folder() / "MultilingualG2PDecoder.mlmodelc");
    testing::byteScriptedDecoder(folder() / "MultilingualG2PDecoder.mlmodelc", c.script);
    MultilingualG2PModel model;
    EXPECT_EQ(phonemize(model, "x", L::americanEnglish), c.phonemes) << c.name;
  }
}

// The steps build on one another: with no folders the encoder is reported first, writing the
// encoder moves the error on to the decoder, and only then is CI set. The same model object is
// used throughout, so a failed load must be tried again on the next call.
TEST_F(MultilingualG2PModelTest, MissingModelsFailOutsideCiAndLogTheirCauseUnderCi) {
  MultilingualG2PModel model;
  auto missing = model.phonemize("hola", L::spanish);
  ASSERT_FALSE(missing.hasValue());
  EXPECT_EQ(MultilingualG2PModel::description(missing.error()),
            "Failed to load multilingual G2P CoreML model: MultilingualG2PEncoder.mlmodelc not found at " +
                (folder() / "MultilingualG2PEncoder.mlmodelc").string());

  testing::byteEncoder(folder() / "MultilingualG2PEncoder.mlmodelc");
  auto noDecoder = model.loadModels();
  ASSERT_FALSE(noDecoder.hasValue());
  EXPECT_NE(MultilingualG2PModel::description(noDecoder.error()).find("MultilingualG2PDecoder.mlmodelc not found"),
            std::string::npos);

  // Shadows the fixture's null CI value until the end of this test. The same missing decoder now
  // counts as success holding nullopt, which is why both layers are checked.
  ScopedEnv ci("CI", "1");
  auto underCi = model.phonemize("hola", L::spanish);
  ASSERT_TRUE(underCi.hasValue());
  EXPECT_FALSE(underCi->has_value());
  EXPECT_TRUE(log_->contains("Multilingual G2P unavailable in CI, returning nil for word: hola"));
  bool causeLogged = false;
  // Looks at whole records because the level and category matter as well as the text: the cause
  // hidden from the caller has to appear as an error.
  for (const auto& record : log_->records()) {
    causeLogged |= record.level == platform::log::Level::error && record.category == "MultilingualG2PModel" &&
                   record.message.find("MultilingualG2PDecoder.mlmodelc not found at") != std::string::npos;
  }
  EXPECT_TRUE(causeLogged);
}

}  // namespace
}  // namespace vantrel
