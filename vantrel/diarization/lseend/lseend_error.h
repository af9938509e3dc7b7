/*
 * Defines the errors that LS-EEND operations return: a small error of their own and a wrapper that
 * can also hold the errors of the layers below. Code that fails builds an LSEENDError or passes on
 * a lower error, and the wrapper's converting constructors take either.
 */
#pragma once

#include <string>
#include <variant>

#include "platform/concurrency/cancellation.h"
#include "platform/json/json_reading.h"
#include "platform/ml/ml_model_error.h"
#include "vantrel/diarization/timeline/diarizer_timeline.h"
#include "vantrel/shared/audio_converter.h"
#include "vantrel/shared/models/download_types.h"

namespace vantrel {

// Errors of the LS-EEND model, feature session and diarizer; the text is the message carried.
struct LSEENDError {
  enum class Case { initializationFailed, inferenceFailed, invalidInputSize, notInitialized };
  Case kind = Case::notInitialized;
  std::string message;

  static LSEENDError of(Case kind, std::string message = {}) { return {kind, std::move(message)}; }
  // A message given together with notInitialized is kept and compared by operator==, but this text
  // does not show it.
  std::string errorDescription() const { return kind == Case::notInitialized ? "notInitialized" : message; }
  bool operator==(const LSEENDError&) const = default;
};

// What an LS-EEND operation ends with: its own error, or a lower layer's passed on unchanged.
struct LSEENDFailure {
  std::variant<LSEENDError, platform::ml::MLModelError, HubError, platform::json::DecodingError, DiarizerTimelineError,
               AudioConverterError, MediaError, platform::CancellationError>
      error;

  // A default-constructed failure reads as notInitialized, the default kind of LSEENDError.
  LSEENDFailure() : error(LSEENDError{}) {}
  // These constructors are deliberately usable as implicit conversions: a function returning
  // LSEENDFailure can return a plain error. A new variant alternative needs its own constructor
  // here.
  LSEENDFailure(LSEENDError e) : error(std::move(e)) {}
  LSEENDFailure(platform::ml::MLModelError e) : error(std::move(e)) {}
  LSEENDFailure(HubError e) : error(std::move(e)) {}
  LSEENDFailure(platform::json::DecodingError e) : error(std::move(e)) {}
  LSEENDFailure(DiarizerTimelineError e) : error(std::move(e)) {}
  LSEENDFailure(AudioConverterError e) : error(std::move(e)) {}
  LSEENDFailure(MediaError e) : error(std::move(e)) {}
  LSEENDFailure(platform::CancellationError e) : error(e) {}

  std::string localizedDescription() const;
  // Null when the failure came from a lower layer, so test the pointer before reading kind.
  const LSEENDError* lseend() const { return std::get_if<LSEENDError>(&error); }
};

}  // namespace vantrel
