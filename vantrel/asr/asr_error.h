#pragma once

#include <string>

namespace vantrel {

// The recognisers' error, shared by every speech component of the package that reports
// recognition failures. Only the description text is defined.
struct ASRError {
  enum class Case {
    processingFailed,
    unsupportedPlatform,
    streamingConversionFailed,
    fileAccessFailed,
    encoderInstantiationFailed,
    notInitialized,
    invalidAudioData,
    modelLoadFailed,
    modelCompilationFailed,
  };

  Case kind = Case::processingFailed;
  // processingFailed, unsupportedPlatform, encoderInstantiationFailed.
  std::string message;
  // fileAccessFailed.
  std::string path;
  // The underlying error's description: streamingConversionFailed, fileAccessFailed.
  std::string underlyingDescription;

  static ASRError processingFailed(std::string message) { return {Case::processingFailed, std::move(message), {}, {}}; }
  static ASRError unsupportedPlatform(std::string message) {
    return {Case::unsupportedPlatform, std::move(message), {}, {}};
  }
  static ASRError streamingConversionFailed(std::string underlying) {
    return {Case::streamingConversionFailed, {}, {}, std::move(underlying)};
  }
  static ASRError fileAccessFailed(std::string path, std::string underlying) {
    return {Case::fileAccessFailed, {}, std::move(path), std::move(underlying)};
  }
  static ASRError encoderInstantiationFailed(std::string message) {
    return {Case::encoderInstantiationFailed, std::move(message), {}, {}};
  }
  static ASRError of(Case kind) { return {kind, {}, {}, {}}; }

  std::string errorDescription() const;
  bool operator==(const ASRError&) const = default;
};

}  // namespace vantrel
