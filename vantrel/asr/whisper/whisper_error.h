#pragma once

#include <optional>
#include <string>

#include "vantrel/shared/safetensors_file.h"

namespace vantrel {

// Why a Whisper set cannot be loaded or a decode cannot run. The kind and the fields name the
// cause for whoever words it for the user: `file` is the set's file ("config.json"), `subject`
// the key, tensor, piece or token concerned, `value` what the file says and `expected` what it
// had to be, where those are one value. `description` is the English account, for the log.
struct WhisperError {
  enum class Kind {
    // A file of the set is missing or cannot be read.
    fileAccess,
    // A JSON file is larger than any file of its kind.
    fileTooLarge,
    // A JSON file is not a JSON object.
    notJson,
    // config.json describes a model of another kind.
    notWhisper,
    // A Whisper model this engine does not run (`subject`: the key that says so).
    unsupportedModel,
    // A value the file must give is missing.
    missingValue,
    // A value is not of its type: an integer, a list of token ids, a table of ids.
    wrongType,
    // A number outside what any Whisper set holds (`expected`: the bounds).
    outOfRange,
    // The model's dimensions do not fit together: heads that do not divide the width, an even
    // median filter.
    dimensionsMismatch,
    // A token id the vocabulary does not hold.
    tokenOutsideVocabulary,
    // An alignment head the decoder does not have.
    unknownHead,
    // The features do not fit the model: its mel bins, 16 kHz, windows of twice its positions.
    featuresMismatch,
    // vocab.json holds a piece that is not UTF-8 or not spelled in byte-level characters.
    badPiece,
    // model.safetensors is not a sound safetensors file (`weights` says how).
    badWeights,
    // A tensor the config calls for is missing.
    missingTensor,
    // A tensor's shape is not the one the config gives.
    tensorShape,
    // A tensor's elements are not floats.
    tensorType,
    // config.json's vocab_size is not the token embedding's rows.
    vocabularySize,
    // The file holds a tensor this engine has no place for.
    extraTensor,
    // The computer has no memory left for the weights.
    noMemory,
    // The input cannot be decoded (empty, too long, a language the set does not know).
    invalidInput,
    cancelled,
  };
  Kind kind = Kind::badWeights;
  std::string file;
  std::string subject;
  std::string value;
  std::string expected;
  std::optional<SafetensorsError::Kind> weights;
  std::string description;

  static WhisperError of(Kind kind, std::string file, std::string subject, std::string description,
                         std::string value = {}, std::string expected = {}) {
    return {kind, std::move(file), std::move(subject), std::move(value), std::move(expected), std::nullopt,
            std::move(description)};
  }
  static WhisperError fromWeights(const SafetensorsError& error) {
    return {Kind::badWeights, "model.safetensors", error.tensor, {}, {}, error.kind, error.detail};
  }
  static WhisperError invalidInput(std::string text) { return of(Kind::invalidInput, {}, {}, std::move(text)); }
  static WhisperError cancelled() { return of(Kind::cancelled, {}, {}, "The decode was cancelled."); }
};

}  // namespace vantrel
