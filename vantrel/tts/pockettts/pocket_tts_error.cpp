/*
 * Puts an error's message into a sentence chosen by its kind; the two model cases wrap it, as in
 * "Model X not found".
 */
#include "vantrel/tts/pockettts/pocket_tts_error.h"

namespace vantrel {

std::string PocketTTSError::errorDescription() const {
  switch (kind) {
    case Case::downloadFailed: return "Download failed: " + message;
    case Case::corruptedModel: return "Model " + message + " is corrupted";
    case Case::modelNotFound: return "Model " + message + " not found";
    case Case::processingFailed: return "Processing failed: " + message;
  }
  return {};
}

}  // namespace vantrel
