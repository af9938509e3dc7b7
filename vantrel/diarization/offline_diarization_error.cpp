/*
 * Turns an error into a readable message, a fixed prefix followed by the payload, which
 * noSpeechDetected leaves out.
 */
#include "vantrel/diarization/offline_diarization_error.h"

namespace vantrel {

std::string OfflineDiarizationError::errorDescription() const {
  switch (kind) {
    case Case::modelNotLoaded:
      return "Model not loaded: " + payload;
    case Case::invalidConfiguration:
      return "Invalid configuration: " + payload;
    case Case::invalidBatchSize:
      return "Invalid batch size: " + payload;
    case Case::processingFailed:
      return "Processing failed: " + payload;
    case Case::exportFailed:
      return "Failed to export data: " + payload;
    case Case::noSpeechDetected:
      return "No speech detected in audio";
  }
  // Reached only if kind holds a value outside the enumeration.
  return {};
}

}  // namespace vantrel
