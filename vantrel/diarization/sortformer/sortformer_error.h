#pragma once

#include <string>

namespace vantrel {

// Errors of the Sortformer diarizers and of their streaming state update.
struct SortformerError {
  enum class Case {
    modelLoadFailed,
    preprocessorFailed,
    inferenceFailed,
    invalidState,
    configurationError,
    insufficientChunkLength,
    insufficientPredsLength,
    notInitialized,
    invalidAudioData,
  };

  Case kind = Case::invalidState;
  // Empty for notInitialized and invalidAudioData.
  std::string message;

  static SortformerError of(Case kind, std::string message = {}) { return {kind, std::move(message)}; }
  std::string errorDescription() const;
  bool operator==(const SortformerError&) const = default;
};

}  // namespace vantrel
