/*
 * Defines an error as a kind plus a message, built through one factory per case and worded by
 * errorDescription.
 */
#pragma once

#include <string>

namespace vantrel {

// The engine's own failures; every case carries one full sentence.
struct PocketTTSError {
  enum class Case { downloadFailed, corruptedModel, modelNotFound, processingFailed };

  // A default-constructed error is thus a processing failure with an empty message.
  Case kind = Case::processingFailed;
  std::string message;

  static PocketTTSError downloadFailed(std::string message) { return {Case::downloadFailed, std::move(message)}; }
  static PocketTTSError corruptedModel(std::string message) { return {Case::corruptedModel, std::move(message)}; }
  static PocketTTSError modelNotFound(std::string message) { return {Case::modelNotFound, std::move(message)}; }
  static PocketTTSError processingFailed(std::string message) {
    return {Case::processingFailed, std::move(message)};
  }

  std::string errorDescription() const;
  // Compares both kind and message, so two errors of the same kind with different text are
  // unequal.
  bool operator==(const PocketTTSError&) const = default;
};

}  // namespace vantrel
