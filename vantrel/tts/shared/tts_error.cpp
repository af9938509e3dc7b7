/*
 * Builds the error's English message by placing its text in a phrase chosen by the kind; a value
 * outside the enumerators gives an empty string.
 */
#include "vantrel/tts/shared/tts_error.h"

namespace vantrel {

std::string TTSError::errorDescription() const {
  switch (kind) {
    case Case::downloadFailed:
      return "Download failed: " + text;
    case Case::corruptedModel:
      return "Model " + text + " is corrupted";
    case Case::modelNotFound:
      return "Model " + text + " not found";
    case Case::processingFailed:
      return "Processing failed: " + text;
  }
  return {};
}

}  // namespace vantrel
