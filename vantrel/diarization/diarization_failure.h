#pragma once

#include <string>
#include <variant>

#include "platform/concurrency/cancellation.h"
#include "platform/ml/ml_model_error.h"
#include "vantrel/diarization/diarizer_error.h"
#include "vantrel/diarization/offline_diarization_error.h"

namespace vantrel {

// An error from outside the diarizer that is passed on unchanged (file, JSON or hub errors).
struct ForeignError {
  std::string domain;
  std::string description;
};

// What a diarization stage can end with: its own error, or a lower layer's error passed on
// unchanged.
struct DiarizationFailure {
  std::variant<OfflineDiarizationError, DiarizerError, platform::ml::MLModelError,
               platform::CancellationError, ForeignError>
      error;

  DiarizationFailure(OfflineDiarizationError e) : error(std::move(e)) {}
  DiarizationFailure(DiarizerError e) : error(std::move(e)) {}
  DiarizationFailure(platform::ml::MLModelError e) : error(std::move(e)) {}
  DiarizationFailure(platform::CancellationError e) : error(e) {}
  DiarizationFailure(ForeignError e) : error(std::move(e)) {}

  std::string localizedDescription() const;
  bool isCancellation() const { return std::holds_alternative<platform::CancellationError>(error); }
  const OfflineDiarizationError* offline() const { return std::get_if<OfflineDiarizationError>(&error); }
};

}  // namespace vantrel
