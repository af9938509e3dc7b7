#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace vantrel {

// The one error of the Kokoro engine and of its front ends (vocabulary, English
// phonemizer, resource downloader, Mandarin lexicon and pipeline).
struct KokoroError {
  enum class Case {
    modelNotLoaded,
    downloadFailed,
    vocabMissing,
    vocabParseFailed,
    voicePackMissing,
    invalidVoicePack,
    phonemeSequenceTooLong,
    inputProcessingFailed,
    acousticFramesExceedCap,
    predictionFailed,
    unexpectedOutputShape,
    audioConversionFailed,
  };

  Case kind = Case::inputProcessingFailed;
  // The case's text: a name, a message, a stage raw value or the expected shape.
  std::string text;
  // vocabMissing, vocabParseFailed, voicePackMissing.
  std::filesystem::path path;
  // predictionFailed: the underlying error's description; unexpectedOutputShape: the
  // expected shape, and in `got` the shape that came.
  std::string detail;
  std::string got;
  // phonemeSequenceTooLong: the count; acousticFramesExceedCap: frames and cap.
  int64_t count = 0;
  int64_t cap = 0;

  static KokoroError inputProcessingFailed(std::string message) {
    KokoroError error;
    error.kind = Case::inputProcessingFailed;
    error.text = std::move(message);
    return error;
  }

  std::string errorDescription() const;
  bool operator==(const KokoroError&) const = default;
};

}  // namespace vantrel
