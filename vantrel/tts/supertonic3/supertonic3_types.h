/*
 * Declares the values shared around the Supertonic-3 engine: the configuration, the choice of
 * estimator build and voice, fixed sizes, errors and voice styles. A voice has three forms here:
 * an enum value that maps to a file path, the nested tensors as the JSON holds them, and two flat
 * float vectors with their dims. Loading a style reports failure through Supertonic3Result, whose
 * error side wraps one of three error types in a variant. These are plain values without shared
 * state, so the rules to keep sit in their defaults and equality operators.
 */
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/core/result.h"
#include "platform/fs/fs_error.h"
#include "platform/ml/ml_model_error.h"

namespace vantrel {

// The content of the model folder's tts.json.
struct Supertonic3Config {
  struct AEConfig {
    std::int64_t sampleRate = 44100;
    std::int64_t baseChunkSize = 512;
    bool operator==(const AEConfig&) const = default;
  };
  struct TTLConfig {
    std::int64_t chunkCompressFactor = 6;
    std::int64_t latentDim = 24;
    bool operator==(const TTLConfig&) const = default;
  };
  AEConfig ae;
  TTLConfig ttl;

  // The braces pick up the member initializers above. Supertonic3Constants repeats the same four
  // numbers and nothing ties the two sets together, so change both at once.
  static Supertonic3Config compileTimeDefaults() { return {}; }
  // Every one of the four integers is required; other keys are ignored.
  static std::optional<Supertonic3Config> decode(std::string_view json, std::string* error = nullptr);
  std::string encode() const;
  bool operator==(const Supertonic3Config&) const = default;
};

enum class Supertonic3Quantization { int8, int6, int4 };
namespace Supertonic3Quantizations {
// Kept by hand: a new enumerator that is not added here still compiles but is passed over by loops
// on this array.
inline constexpr Supertonic3Quantization allCases[] = {Supertonic3Quantization::int8, Supertonic3Quantization::int6,
                                                       Supertonic3Quantization::int4};
std::string rawValue(Supertonic3Quantization quantization);
std::optional<Supertonic3Quantization> fromRawValue(std::string_view raw);
}  // namespace Supertonic3Quantizations

// Which build of the vector estimator the store loads.
struct Supertonic3VectorEstimator {
  enum class Kind { dynamic, aneBucketed, fp16Dynamic };
  // These initializers match defaultOption(), so a default-constructed value equals the named
  // default; keep the two in step.
  Kind kind = Kind::aneBucketed;
  Supertonic3Quantization quantization = Supertonic3Quantization::int4;  // not for fp16Dynamic

  static Supertonic3VectorEstimator dynamic(Supertonic3Quantization q) { return {Kind::dynamic, q}; }
  static Supertonic3VectorEstimator aneBucketed(Supertonic3Quantization q) { return {Kind::aneBucketed, q}; }
  // The int8 is a filler, as this build has no quantization, and the equality below ignores it.
  static Supertonic3VectorEstimator fp16Dynamic() { return {Kind::fp16Dynamic, Supertonic3Quantization::int8}; }
  static Supertonic3VectorEstimator defaultOption() { return aneBucketed(Supertonic3Quantization::int4); }

  // "dyn-" or "ane-" and the quantization; nothing for the float16 build.
  std::optional<std::string> variantTag() const;
  // Two fp16Dynamic values are equal even if one holds int8 and the other int4, while dynamic with
  // int4 and aneBucketed with int4 differ by kind. A hash or ordering added later must ignore the
  // quantization of fp16Dynamic too.
  bool operator==(const Supertonic3VectorEstimator& other) const {
    return kind == other.kind && (kind == Kind::fp16Dynamic || quantization == other.quantization);
  }
};

enum class Supertonic3Voice { f1, f2, f3, f4, f5, m1, m2, m3, m4, m5 };
namespace Supertonic3Voices {
inline constexpr Supertonic3Voice allCases[] = {Supertonic3Voice::f1, Supertonic3Voice::f2, Supertonic3Voice::f3,
                                                Supertonic3Voice::f4, Supertonic3Voice::f5, Supertonic3Voice::m1,
                                                Supertonic3Voice::m2, Supertonic3Voice::m3, Supertonic3Voice::m4,
                                                Supertonic3Voice::m5};
inline constexpr Supertonic3Voice defaultVoice = Supertonic3Voice::m1;
std::string rawValue(Supertonic3Voice voice);
// Exact, case-sensitive.
std::optional<Supertonic3Voice> fromRawValue(std::string_view raw);
// Upper-cased first.
std::optional<Supertonic3Voice> fromName(std::string_view name);
// "voice_styles/" + raw value + ".json".
std::string voiceFilePath(Supertonic3Voice voice);
}  // namespace Supertonic3Voices

namespace Supertonic3Constants {
const std::vector<std::string>& supportedLanguages();
// The transparent comparator std::less<> lets a std::string_view be looked up without building a
// std::string first.
const std::set<std::string, std::less<>>& shortChunkLanguages();
inline constexpr std::int64_t sampleRate = 44100;
inline constexpr std::int64_t baseChunkSize = 512;
inline constexpr std::int64_t chunkCompressFactor = 6;
inline constexpr std::int64_t latentDim = 24;
// The text-side style is 1 × 50 × 256, or 12800 floats when flattened, and the duration style 1 ×
// 8 × 16, or 128 floats.
inline constexpr std::int64_t styleTtlLength = 50;
inline constexpr std::int64_t styleTtlDim = 256;
inline constexpr std::int64_t styleDpLength = 8;
inline constexpr std::int64_t styleDpDim = 16;
inline constexpr std::int64_t styleDim = 256;
// Counted in Unicode scalars after normalisation, with the language tags included. For a
// two-letter code the tags take 4 + 5 = 9 of the 128 positions.
inline constexpr std::int64_t maxTextLength = 128;
inline constexpr std::int64_t defaultSteps = 8;
inline constexpr float defaultSpeed = 1.05f;
inline constexpr float durationFloor = 0.05f;
inline constexpr std::int64_t maxChunkLength = 70;
inline constexpr std::int64_t maxChunkLengthShort = 57;
}  // namespace Supertonic3Constants

// "[1, 50, 256]".
std::string supertonic3ListText(const std::vector<std::int64_t>& values);

// The one error of the Supertonic-3 engine.
struct Supertonic3Error {
  enum class Case {
    modelFileNotFound,
    corruptedModel,
    downloadFailed,
    unsupportedLanguage,
    voiceStyleLoadFailed,
    voiceStyleShapeMismatch,
    unicodeIndexerLoadFailed,
    configLoadFailed,
    textTooLong,
    inferenceFailed,
    invalidTensorShape,
    notInitialized,
    emptyText,
  };
  // A default-constructed error therefore reads as notInitialized, and so does a
  // default-constructed Supertonic3Failure.
  Case kind = Case::notInitialized;
  // The texts of the case, in the order of its payload.
  std::string a, b, c;
  // The defaulted equality compares these fields for each kind of error, so a field that a case
  // does not use must keep its default, or two otherwise equal errors would differ.
  std::vector<std::int64_t> expected, got;
  std::int64_t n = 0, m = 0;

  // Takes its texts by value so that the one-line factories can move theirs in; the unused ones
  // stay empty. Argument order matters: voiceStyleLoadFailed passes the path as `a` and the
  // underlying text as `b`.
  static Supertonic3Error make(Case kind, std::string a = {}, std::string b = {}, std::string c = {});
  static Supertonic3Error modelFileNotFound(std::string name) { return make(Case::modelFileNotFound, std::move(name)); }
  static Supertonic3Error corruptedModel(std::string name, std::string underlying) {
    return make(Case::corruptedModel, std::move(name), std::move(underlying));
  }
  static Supertonic3Error downloadFailed(std::string text) { return make(Case::downloadFailed, std::move(text)); }
  static Supertonic3Error unsupportedLanguage(std::string code) { return make(Case::unsupportedLanguage, std::move(code)); }
  static Supertonic3Error voiceStyleLoadFailed(std::string path, std::string underlying) {
    return make(Case::voiceStyleLoadFailed, std::move(path), std::move(underlying));
  }
  // Carries two lists besides the text, which make() has no parameters for; textTooLong is in the
  // same position with its two integers.
  static Supertonic3Error voiceStyleShapeMismatch(std::string component, std::vector<std::int64_t> expected,
                                                  std::vector<std::int64_t> got);
  static Supertonic3Error unicodeIndexerLoadFailed(std::string text) {
    return make(Case::unicodeIndexerLoadFailed, std::move(text));
  }
  static Supertonic3Error configLoadFailed(std::string text) { return make(Case::configLoadFailed, std::move(text)); }
  static Supertonic3Error textTooLong(std::int64_t charCount, std::int64_t maxLength);
  static Supertonic3Error inferenceFailed(std::string stage, std::string underlying) {
    return make(Case::inferenceFailed, std::move(stage), std::move(underlying));
  }
  static Supertonic3Error invalidTensorShape(std::string stage, std::string expected, std::string got) {
    return make(Case::invalidTensorShape, std::move(stage), std::move(expected), std::move(got));
  }
  static Supertonic3Error notInitialized() { return make(Case::notInitialized); }
  static Supertonic3Error emptyText() { return make(Case::emptyText); }

  std::string errorDescription() const;
  bool operator==(const Supertonic3Error&) const = default;
};

// What a Supertonic-3 operation can end with: the engine's error, or the file system's or
// the model layer's passed on unchanged.
struct Supertonic3Failure {
  std::variant<Supertonic3Error, platform::fs::FsError, platform::ml::MLModelError> error;
  Supertonic3Failure() : error(Supertonic3Error{}) {}
  // This and the next two constructors are deliberately usable as implicit conversions: process()
  // hands a bare Supertonic3Error to fail() and returns it as a Supertonic3Result.
  Supertonic3Failure(Supertonic3Error e) : error(std::move(e)) {}
  Supertonic3Failure(platform::fs::FsError e) : error(std::move(e)) {}
  Supertonic3Failure(platform::ml::MLModelError e) : error(std::move(e)) {}
  std::string localizedDescription() const;
  // Null when the failure came from the file system or the model layer. The pointer refers into
  // this object, so it must not outlive it or be kept across an assignment to `error`.
  const Supertonic3Error* engine() const { return std::get_if<Supertonic3Error>(&error); }
};

template <typename T>
using Supertonic3Result = platform::Result<T, Supertonic3Failure>;

// A voice-style file: the text-side and the duration-predictor style tensors.
struct Supertonic3VoiceStyleData {
  // `dims` is stored apart from the nesting of `data`, so the two can disagree: a file may state
  // {1, 50, 256} and hold fewer than 50 rows.
  struct Component {
    std::vector<std::vector<std::vector<float>>> data;
    std::vector<std::int64_t> dims;
    std::string type;
  };
  Component styleTtl;
  Component styleDp;

  static std::optional<Supertonic3VoiceStyleData> decode(std::string_view json, std::string* error = nullptr);
  std::string encode() const;
};

// A voice as the synthesizer takes it: both components flattened in row-major order.
struct Supertonic3VoiceStyle {
  // With dims {1, 50, 256}, element [0][2][5] lies at 2 × 256 + 5 = 517 of ttlValues.
  std::string name;
  std::vector<float> ttlValues;
  std::vector<std::int64_t> ttlDims;
  std::vector<float> dpValues;
  std::vector<std::int64_t> dpDims;

  static Supertonic3Result<Supertonic3VoiceStyle> load(const std::filesystem::path& file);
};

}  // namespace vantrel
