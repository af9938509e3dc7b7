#pragma once

#include <string>

namespace vantrel {

// Errors of the streaming diarizers and of the package's aligned-memory routines.
struct DiarizerError {
  enum class Case {
    processingFailed,
    notInitialized,
    modelDownloadFailed,
    modelCompilationFailed,
    embeddingExtractionFailed,
    invalidAudioData,
    memoryAllocationFailed,
    invalidArrayBounds,
  };

  Case kind = Case::processingFailed;
  // Only processingFailed carries a text.
  std::string message;

  static DiarizerError of(Case kind) { return {kind, std::string()}; }
  static DiarizerError processingFailed(std::string message) { return {Case::processingFailed, std::move(message)}; }
  std::string errorDescription() const;
};

}  // namespace vantrel
