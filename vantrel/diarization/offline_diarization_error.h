/*
 * Carries a failure as a plain value, a kind plus a text, that is built through the static
 * functions and turned into a message by errorDescription().
 */
#pragma once

#include <string>

namespace vantrel {

// The offline diarizer's own failures.
struct OfflineDiarizationError {
  enum class Case {
    modelNotLoaded,
    invalidConfiguration,
    invalidBatchSize,
    processingFailed,
    exportFailed,
    noSpeechDetected,
  };

  Case kind = Case::processingFailed;
  // The model's name or the message; empty for noSpeechDetected.
  std::string payload;

  // The braces fill the members in the order they are declared, so kind must stay ahead of
  // payload.
  static OfflineDiarizationError modelNotLoaded(std::string name) { return {Case::modelNotLoaded, std::move(name)}; }
  static OfflineDiarizationError invalidConfiguration(std::string message) {
    return {Case::invalidConfiguration, std::move(message)};
  }
  static OfflineDiarizationError invalidBatchSize(std::string message) {
    return {Case::invalidBatchSize, std::move(message)};
  }
  static OfflineDiarizationError processingFailed(std::string message) {
    return {Case::processingFailed, std::move(message)};
  }
  static OfflineDiarizationError exportFailed(std::string message) { return {Case::exportFailed, std::move(message)}; }
  static OfflineDiarizationError noSpeechDetected() { return {Case::noSpeechDetected, {}}; }

  std::string errorDescription() const;
  // Compares the payload as well, so two errors of the same kind with different texts are not
  // equal.
  bool operator==(const OfflineDiarizationError&) const = default;
};

}  // namespace vantrel
