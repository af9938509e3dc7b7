#pragma once

#include <string>

namespace vantrel {

// Why a Whisper model set cannot be loaded or a decode cannot run. `description` names the file,
// the tensor or the value that did not fit.
struct WhisperError {
  enum class Kind {
    // A file of the set is missing or cannot be read.
    fileAccess,
    // A file is there but does not hold what the set's format says.
    badFile,
    // The set describes a model this engine does not run.
    unsupported,
    // The input cannot be decoded (empty, too long, a language the set does not know).
    invalidInput,
    cancelled,
  };
  Kind kind = Kind::badFile;
  std::string description;

  static WhisperError fileAccess(std::string text) { return {Kind::fileAccess, std::move(text)}; }
  static WhisperError badFile(std::string text) { return {Kind::badFile, std::move(text)}; }
  static WhisperError unsupported(std::string text) { return {Kind::unsupported, std::move(text)}; }
  static WhisperError invalidInput(std::string text) { return {Kind::invalidInput, std::move(text)}; }
  static WhisperError cancelled() { return {Kind::cancelled, "The decode was cancelled."}; }
};

}  // namespace vantrel
