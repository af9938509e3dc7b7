/*
 * Turns a recogniser error into its message, using only the text fields that the factory for its
 * kind fills.
 */
#include "vantrel/asr/asr_error.h"

namespace vantrel {

std::string ASRError::errorDescription() const {
  switch (kind) {
    case Case::processingFailed: return "ASR processing failed: " + message;
    // The caller's message is the whole text, with no prefix.
    case Case::unsupportedPlatform: return message;
    case Case::streamingConversionFailed: return "Streaming audio conversion failed: " + underlyingDescription;
    // Path "a.wav" with "not found" gives "Failed to access audio file at a.wav: not found".
    case Case::fileAccessFailed: return "Failed to access audio file at " + path + ": " + underlyingDescription;
    case Case::encoderInstantiationFailed: return "Encoder ANE program failed to instantiate: " + message;
    case Case::notInitialized: return "AsrManager not initialized. Call initialize() first.";
    case Case::invalidAudioData: return "Invalid audio data provided. Must be at least 300ms of 16kHz audio.";
    case Case::modelLoadFailed: return "Failed to load Parakeet CoreML models.";
    case Case::modelCompilationFailed: return "CoreML model compilation failed after recovery attempts.";
  }
  return {};
}

}  // namespace vantrel
