#pragma once

#include <optional>
#include <string>

#include "capture/alac_file_writer.h"
#include "platform/core/error.h"

namespace ostrel {

// Why a microphone capture could not start; the description is the user's message.
struct MicCaptureError {
  // platformFailure: the tap could not be installed; the text is the error's.
  enum class Kind { fileCreateFailed, engineStartFailed, invalidInputFormat, platformFailure };

  Kind kind = Kind::invalidInputFormat;
  std::optional<WriterError> writerError;      // fileCreateFailed
  std::optional<platform::Error> engineError;  // engineStartFailed, platformFailure

  static MicCaptureError fileCreateFailed(WriterError error) { return {Kind::fileCreateFailed, std::move(error), {}}; }
  static MicCaptureError engineStartFailed(platform::Error error) {
    return {Kind::engineStartFailed, std::nullopt, std::move(error)};
  }
  static MicCaptureError invalidInputFormat() { return {}; }
  static MicCaptureError platformFailure(platform::Error error) {
    return {Kind::platformFailure, std::nullopt, std::move(error)};
  }

  std::string localizedDescription() const;
};

}  // namespace ostrel
