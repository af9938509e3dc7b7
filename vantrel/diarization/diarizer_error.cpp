/*
 * Maps each kind of diarizer error to its message for the user; processingFailed alone appends the
 * text stored in the error.
 */
#include "vantrel/diarization/diarizer_error.h"

namespace vantrel {

std::string DiarizerError::errorDescription() const {
  switch (kind) {
    case Case::processingFailed:
      return "Processing failed: " + message;
    case Case::notInitialized:
      return "Diarization system not initialized. Call initialize() first.";
    case Case::modelDownloadFailed:
      return "Failed to download required models.";
    case Case::modelCompilationFailed:
      return "Failed to compile CoreML models.";
    case Case::embeddingExtractionFailed:
      return "Failed to extract speaker embedding from audio.";
    case Case::invalidAudioData:
      return "Invalid audio data provided.";
    case Case::memoryAllocationFailed:
      return "Failed to allocate ANE-aligned memory.";
    case Case::invalidArrayBounds:
      return "Array bounds exceeded for zero-copy view.";
  }
  // Reached only if kind holds a value outside the enumerators. Leaving out a default label lets
  // compilers warn when a new case is not handled above.
  return {};
}

}  // namespace vantrel
