/*
 * Builds the readable text of an error by putting a prefix chosen by its kind before the stored
 * message; the last two kinds use fixed text and ignore the message.
 */
#include "vantrel/diarization/sortformer/sortformer_error.h"

namespace vantrel {

std::string SortformerError::errorDescription() const {
  switch (kind) {
    case Case::modelLoadFailed:
      return "Failed to load Sortformer model: " + message;
    case Case::preprocessorFailed:
      return "Preprocessor failed: " + message;
    case Case::inferenceFailed:
      return "Inference failed: " + message;
    case Case::invalidState:
      return "Invalid state: " + message;
    case Case::configurationError:
      return "Configuration error: " + message;
    case Case::insufficientChunkLength:
      return "Insufficient chunk length: " + message;
    case Case::insufficientPredsLength:
      return "Insufficient preds length: " + message;
    case Case::notInitialized:
      return "Sortformer diarizer not initialized. Call initialize() first.";
    case Case::invalidAudioData:
      return "Invalid audio data provided.";
  }
  // Reached only if kind holds a value outside the enumerators, because each case above returns.
  return message;
}

}  // namespace vantrel
