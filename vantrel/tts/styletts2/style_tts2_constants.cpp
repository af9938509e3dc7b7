/*
 * Supplies the token limits by which the model store and the manager size their input, and turns
 * an error's kind and payload into its message.
 */
#include "vantrel/tts/styletts2/style_tts2_constants.h"

namespace vantrel {

const std::vector<int>& StyleTTS2Constants::tokenBuckets() {
  // Must stay ascending: StyleTTS2ModelStore::bucket takes the first size that fits, and
  // maxTokens() and the noBucketAvailable message read the last entry as the largest.
  static const std::vector<int> buckets = {64, 128, 256};
  return buckets;
}

int StyleTTS2Constants::maxTokens() {
  // 256 - 1 = 255, which the manager also passes as the chunk limit when it splits phonemes.
  static const int value = tokenBuckets().back() - 1;
  return value;
}

std::string StyleTTS2Error::errorDescription() const {
  switch (kind) {
    case Case::modelFileNotFound: return "StyleTTS2 model file not found: " + a;
    case Case::corruptedModel: return "StyleTTS2 model appears corrupted: " + a + " (" + b + ")";
    case Case::downloadFailed: return "StyleTTS2 download failed: " + a;
    case Case::unsupportedReferenceAudio: return "StyleTTS2 reference audio could not be loaded: " + a;
    case Case::textTooLong:
      return "Text produced " + std::to_string(n) + " tokens; StyleTTS2 max bucket holds " + std::to_string(m) + ".";
    case Case::noBucketAvailable:
      return "No StyleTTS2 token-axis bucket fits " + std::to_string(n) + " tokens (max bucket = " +
             std::to_string(StyleTTS2Constants::tokenBuckets().back()) + ").";
    case Case::phonemizationFailed: return "StyleTTS2 phonemization failed: " + a;
    case Case::inferenceFailed: return "StyleTTS2 " + a + " inference failed: " + b;
    case Case::invalidTensorShape:
      return "StyleTTS2 " + a + " tensor shape mismatch: expected " + b + ", got " + c;
    case Case::notInitialized: return "StyleTTS2 manager has not been initialized. Call initialize() first.";
  }
  // Reached only for a kind outside the enumerators, as every case above returns.
  return {};
}

}  // namespace vantrel
