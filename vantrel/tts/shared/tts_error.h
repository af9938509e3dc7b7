/*
 * Defines a comparable error value made of a kind and a text, built through one factory per kind
 * and turned into a message by errorDescription.
 */
#pragma once

#include <string>

namespace vantrel {

// Failures of the synthesis assets (models, lexicons) shared by every synthesizer.
struct TTSError {
  enum class Case { downloadFailed, corruptedModel, modelNotFound, processingFailed };

  Case kind = Case::processingFailed;
  // A message for downloadFailed and processingFailed, the model's name for the other two.
  std::string text;

  static TTSError downloadFailed(std::string text) { return {Case::downloadFailed, std::move(text)}; }
  static TTSError corruptedModel(std::string text) { return {Case::corruptedModel, std::move(text)}; }
  static TTSError modelNotFound(std::string text) { return {Case::modelNotFound, std::move(text)}; }
  static TTSError processingFailed(std::string text) { return {Case::processingFailed, std::move(text)}; }

  std::string errorDescription() const;
  bool operator==(const TTSError&) const = default;
};

}  // namespace vantrel
