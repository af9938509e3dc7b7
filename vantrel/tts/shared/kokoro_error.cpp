/*
 * Turns a KokoroError into the sentence shown to a user, picking the wording by kind and filling
 * it from the error's fields.
 */
#include "vantrel/tts/shared/kokoro_error.h"

namespace vantrel {

std::string KokoroError::errorDescription() const {
  // A field's meaning depends on the kind: text is a stage name for predictionFailed but the
  // reason for downloadFailed, so whoever builds the error must fill the fields that its branch
  // reads.
  switch (kind) {
    case Case::modelNotLoaded:
      return "KokoroAne model '" + text + "' not loaded. Call initialize() first.";
    case Case::downloadFailed:
      return "KokoroAne download failed: " + text;
    case Case::vocabMissing:
      return "KokoroAne vocab.json not found at " + path.string() + ".";
    case Case::vocabParseFailed:
      return "KokoroAne vocab.json at " + path.string() + " is malformed: " + text;
    case Case::voicePackMissing:
      return "KokoroAne voice pack not found at " + path.string() + ".";
    case Case::invalidVoicePack:
      return "KokoroAne voice pack is invalid: " + text;
    case Case::phonemeSequenceTooLong:
      // The limit of 510 is written into the sentence, unlike the frame cap below, which comes
      // from the error itself; a changed limit has to be edited here too.
      return "KokoroAne phoneme sequence has " + std::to_string(count) + " characters (max 510).";
    case Case::inputProcessingFailed:
      return "KokoroAne input processing failed: " + text;
    case Case::acousticFramesExceedCap:
      return "KokoroAne PostAlbert produced T_a=" + std::to_string(count) + " frames > MAX_FRAMES=" +
             std::to_string(cap) + ". Chunk the input.";
    case Case::predictionFailed:
      return "KokoroAne stage '" + text + "' failed: " + detail;
    case Case::unexpectedOutputShape:
      return "KokoroAne stage '" + text + "' returned unexpected shape (expected " + detail + ", got " + got + ").";
    case Case::audioConversionFailed:
      return "KokoroAne audio conversion failed: " + text;
  }
  // Reached only when kind matches none of the cases above; the description is then empty.
  return {};
}

}  // namespace vantrel
