/*
 * Turns a model-loading failure into one line of English chosen by its kind; the not-found text is
 * the one that also prints the location.
 */
#include "vantrel/asr/asr_models_error.h"

namespace vantrel {

std::string AsrModelsError::errorDescription() const {
  switch (kind) {
    case Case::modelNotFound: return "ASR model '" + name + "' not found at: " + location.string();
    case Case::downloadFailed: return "Failed to download ASR models: " + name;
    case Case::loadingFailed: return "Failed to load ASR models: " + name;
    case Case::modelCompilationFailed:
      return "Failed to compile ASR models: " + name + ". Try deleting the models and re-downloading.";
  }
  // Reached only if kind holds a value outside the enumerators.
  return {};
}

}  // namespace vantrel
