/*
 * Pins the text forms of the PocketTTS enums and error messages. Each raw value must convert to
 * its enumerator and back, and near misses must yield no value instead of a default. The same
 * strings form repository paths, so changing one would also change where a language pack is looked
 * up.
 */
#include <gtest/gtest.h>

#include "vantrel/tts/pockettts/pocket_tts_error.h"
#include "vantrel/tts/pockettts/pocket_tts_language.h"

namespace vantrel {
namespace {

TEST(PocketTtsLanguage, RawValuesConvertBothWaysAndNothingElseConverts) {
  struct Case {
    PocketTtsLanguage language;
    const char* raw;
    int layers;
  };
  const Case cases[] = {
      {PocketTtsLanguage::english, "english", 6},         {PocketTtsLanguage::french24L, "french_24l", 24},
      {PocketTtsLanguage::german, "german", 6},           {PocketTtsLanguage::german24L, "german_24l", 24},
      {PocketTtsLanguage::italian, "italian", 6},         {PocketTtsLanguage::italian24L, "italian_24l", 24},
      {PocketTtsLanguage::portuguese, "portuguese", 6},   {PocketTtsLanguage::portuguese24L, "portuguese_24l", 24},
      {PocketTtsLanguage::spanish, "spanish", 6},         {PocketTtsLanguage::spanish24L, "spanish_24l", 24},
  };
  // An ASSERT, because the loop below indexes kAllPocketTtsLanguages by the row number of this
  // table. A language added without a row stops the test here.
  ASSERT_EQ(std::size(cases), kAllPocketTtsLanguages.size());
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    EXPECT_EQ(kAllPocketTtsLanguages[i], c.language) << "declaration order";
    EXPECT_STREQ(rawValue(c.language), c.raw);
    EXPECT_EQ(pocketTtsLanguageFromRawValue(c.raw), c.language);
    EXPECT_EQ(transformerLayerCount(c.language), c.layers) << c.raw;
    EXPECT_EQ(repositorySubpath(c.language), std::string("v2.1/") + c.raw);
  }
  // Matching is exact in case and spacing, so "english " and "german_24L" fail. Plain "french"
  // fails too, as French exists only as french_24l.
  for (const char* raw : {"French_24l", "french", "english ", "", "ENGLISH", "german_24L"}) {
    EXPECT_FALSE(pocketTtsLanguageFromRawValue(raw).has_value()) << raw;
  }
}

TEST(PocketTtsModelPlacement, OnlyTheThreeRawValuesConstruct) {
  EXPECT_EQ(pocketTtsModelPlacementFromRawValue("gpu"), PocketTtsModelPlacement::gpu);
  EXPECT_EQ(pocketTtsModelPlacementFromRawValue("ane"), PocketTtsModelPlacement::ane);
  EXPECT_EQ(pocketTtsModelPlacementFromRawValue("ane-state"), PocketTtsModelPlacement::aneState);
  for (auto placement : {PocketTtsModelPlacement::gpu, PocketTtsModelPlacement::ane, PocketTtsModelPlacement::aneState}) {
    EXPECT_EQ(pocketTtsModelPlacementFromRawValue(rawValue(placement)), placement);
  }
  // "aneState" is the name of the enumerator, whereas its raw value is spelled "ane-state".
  for (const char* raw : {"aneState", "ane_state", "GPU", "ane-state "}) {
    EXPECT_FALSE(pocketTtsModelPlacementFromRawValue(raw).has_value()) << raw;
  }
  EXPECT_STREQ(caseName(PocketTtsPrecision::fp16), "fp16");
  EXPECT_STREQ(caseName(PocketTtsPrecision::int8), "int8");
}

TEST(PocketTTSError, DescriptionsWrapTheSentence) {
  // Messages are inserted unchanged, even when empty: the first text keeps its trailing space, and
  // the corrupted one has two spaces in a row.
  EXPECT_EQ(PocketTTSError::downloadFailed("").errorDescription(), "Download failed: ");
  EXPECT_EQ(PocketTTSError::corruptedModel("").errorDescription(), "Model  is corrupted");
  // The message is wrapped as it stands, so a full sentence yields the doubled "not initialized
  // not found".
  EXPECT_EQ(PocketTTSError::modelNotFound("PocketTTS model not initialized").errorDescription(),
            "Model PocketTTS model not initialized not found");
  EXPECT_EQ(PocketTTSError::processingFailed("x").errorDescription(), "Processing failed: x");
}

}  // namespace
}  // namespace vantrel
