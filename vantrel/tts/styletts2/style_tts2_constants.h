/*
 * Holds the numbers the engine's parts must agree on, from audio framing to style widths, and the
 * error type they fail with. The manager builds its mel extractor from the framing values, and the
 * model store checks loaded models against the band count and the style widths. An error is a kind
 * plus generic text and number slots: the named factories fill the slots and errorDescription()
 * reads them back, so both must use a slot for the same thing.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vantrel {

namespace StyleTTS2Constants {
inline constexpr int sampleRate = 24000;
inline constexpr int trailingTrimSamples = 50;
// Up to this many tokens the model store uses its default BERT and sampler models; 58 is the first
// count that goes to a bucket.
inline constexpr int defaultTokenLength = 57;
// Padded token lengths of the bucket models, searched in this order.
const std::vector<int>& tokenBuckets();
// The largest bucket less one: one place stays for the leading padding id.
int maxTokens();
inline constexpr int melSampleRate = 16000;
inline constexpr int nFFT = 2048;
// Centred in the FFT frame, which leaves (2048 - 1200) / 2 = 424 zeros on each side.
inline constexpr int winLength = 1200;
inline constexpr int hopLength = 300;
inline constexpr int nMels = 80;
// Added to the band energy before the logarithm, so silence gives ln(1e-5), about -11.5, and not
// minus infinity.
inline constexpr float logEps = 1e-5f;
inline constexpr float melMean = -4.0f;
inline constexpr float melStd = 4.0f;
inline constexpr int diffusionSteps = 5;
inline constexpr double sigmaMin = 0.0001;
inline constexpr double sigmaMax = 3.0;
inline constexpr double rho = 9.0;
inline constexpr float defaultAlpha = 0.3f;
inline constexpr float defaultBeta = 0.7f;
inline constexpr int styleDim = 256;
// Width the model store requires of the `s` and `ref` model inputs.
inline constexpr int halfStyleDim = 128;
}  // namespace StyleTTS2Constants

// The one error of the StyleTTS2 engine.
struct StyleTTS2Error {
  // A new case also needs a branch in errorDescription(), which otherwise returns an empty string.
  enum class Case {
    modelFileNotFound,
    corruptedModel,
    downloadFailed,
    unsupportedReferenceAudio,
    textTooLong,
    noBucketAvailable,
    phonemizationFailed,
    inferenceFailed,
    invalidTensorShape,
    notInitialized,
  };
  Case kind = Case::notInitialized;
  // The texts of the case, in the order of its payload.
  std::string a, b, c;
  // textTooLong sets both, the count and then the limit; noBucketAvailable sets only `n`.
  int64_t n = 0, m = 0;

  static StyleTTS2Error make(Case kind, std::string a = {}, std::string b = {}, std::string c = {}, int64_t n = 0,
                             int64_t m = 0) {
    StyleTTS2Error error;
    error.kind = kind;
    error.a = std::move(a);
    error.b = std::move(b);
    error.c = std::move(c);
    error.n = n;
    error.m = m;
    return error;
  }
  static StyleTTS2Error modelFileNotFound(std::string a) { return make(Case::modelFileNotFound, std::move(a)); }
  static StyleTTS2Error corruptedModel(std::string a, std::string b) {
    return make(Case::corruptedModel, std::move(a), std::move(b));
  }
  static StyleTTS2Error downloadFailed(std::string a) { return make(Case::downloadFailed, std::move(a)); }
  static StyleTTS2Error unsupportedReferenceAudio(std::string a) { return make(Case::unsupportedReferenceAudio, std::move(a)); }
  static StyleTTS2Error textTooLong(int64_t n, int64_t m) { return make(Case::textTooLong, {}, {}, {}, n, m); }
  static StyleTTS2Error noBucketAvailable(int64_t n) { return make(Case::noBucketAvailable, {}, {}, {}, n); }
  static StyleTTS2Error phonemizationFailed(std::string a) { return make(Case::phonemizationFailed, std::move(a)); }
  static StyleTTS2Error inferenceFailed(std::string stage, std::string detail) {
    return make(Case::inferenceFailed, std::move(stage), std::move(detail));
  }
  static StyleTTS2Error invalidTensorShape(std::string name, std::string expected, std::string actual) {
    return make(Case::invalidTensorShape, std::move(name), std::move(expected), std::move(actual));
  }
  static StyleTTS2Error notInitialized() { return make(Case::notInitialized); }

  std::string errorDescription() const;
  bool operator==(const StyleTTS2Error&) const = default;
};

}  // namespace vantrel
