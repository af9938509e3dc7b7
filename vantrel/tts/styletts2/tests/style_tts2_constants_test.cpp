/*
 * Pins the token length limits and the exact wording of the StyleTTS2 error messages, so that a
 * change to either shows up as a failing test.
 */
#include <gtest/gtest.h>

#include "vantrel/tts/styletts2/style_tts2_constants.h"

namespace vantrel {
namespace {

TEST(StyleTTS2Constants, BucketsAndTheChunkLength) {
  EXPECT_EQ(StyleTTS2Constants::tokenBuckets(), (std::vector<int>{64, 128, 256}));
  EXPECT_EQ(StyleTTS2Constants::maxTokens(), 255);
  // A chunk of 255 phonemes plus the leading padding id fits the largest bucket.
  EXPECT_EQ(StyleTTS2Constants::maxTokens() + 1, StyleTTS2Constants::tokenBuckets().back());
  // The default length lies below the smallest bucket, 64, and is not itself in the bucket list.
  EXPECT_EQ(StyleTTS2Constants::defaultTokenLength, 57);
}

TEST(StyleTTS2Error, DescriptionsOfEveryCase) {
  using E = StyleTTS2Error;
  // Numbers and names differ between cases so that swapped arguments show up. noBucketAvailable
  // gets only the token count, so the 256 in its text must come from the error code itself.
  const std::vector<std::pair<E, std::string>> cases = {
      {E::modelFileNotFound("bert.mlmodelc"), "StyleTTS2 model file not found: bert.mlmodelc"},
      {E::corruptedModel("a", "b"), "StyleTTS2 model appears corrupted: a (b)"},
      {E::downloadFailed("x"), "StyleTTS2 download failed: x"},
      {E::unsupportedReferenceAudio("y"), "StyleTTS2 reference audio could not be loaded: y"},
      {E::textTooLong(300, 256), "Text produced 300 tokens; StyleTTS2 max bucket holds 256."},
      {E::noBucketAvailable(300), "No StyleTTS2 token-axis bucket fits 300 tokens (max bucket = 256)."},
      {E::phonemizationFailed("z"), "StyleTTS2 phonemization failed: z"},
      {E::inferenceFailed("decoder", "bad"), "StyleTTS2 decoder inference failed: bad"},
      {E::invalidTensorShape("bert.d_en", "[1, 768, 64]", "[1, 2]"),
       "StyleTTS2 bert.d_en tensor shape mismatch: expected [1, 768, 64], got [1, 2]"},
      {E::notInitialized(), "StyleTTS2 manager has not been initialized. Call initialize() first."}};
  // Compares whole strings, so even a changed full stop fails.
  for (const auto& [error, text] : cases) EXPECT_EQ(error.errorDescription(), text);
}

}  // namespace
}  // namespace vantrel
