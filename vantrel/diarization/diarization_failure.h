#pragma once

#include <string>
#include <variant>

#include "platform/concurrency/cancellation.h"
#include "platform/ml/ml_model_error.h"
#include "vantrel/diarization/diarizer_error.h"
#include "vantrel/diarization/offline_diarization_error.h"
#include "vantrel/shared/audio_sample_source.h"
#include "vantrel/shared/models/download_types.h"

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
               platform::CancellationError, ForeignError, HubError, AudioSourceError>
      error;

  DiarizationFailure() : error(OfflineDiarizationError{}) {}
  DiarizationFailure(OfflineDiarizationError e) : error(std::move(e)) {}
  DiarizationFailure(DiarizerError e) : error(std::move(e)) {}
  DiarizationFailure(platform::ml::MLModelError e) : error(std::move(e)) {}
  DiarizationFailure(platform::CancellationError e) : error(e) {}
  DiarizationFailure(ForeignError e) : error(std::move(e)) {}
  DiarizationFailure(HubError e) : error(std::move(e)) {}
  DiarizationFailure(AudioSourceError e) : error(std::move(e)) {}

  std::string localizedDescription() const;
  bool isCancellation() const;
  const OfflineDiarizationError* offline() const { return std::get_if<OfflineDiarizationError>(&error); }
};

}  // namespace vantrel

namespace vantrel {

// Carries a failure through a chunk stream, whose producer ends it with an exception.
class DiarizationFailureException : public std::exception {
 public:
  explicit DiarizationFailureException(DiarizationFailure failure)
      : failure_(std::move(failure)), text_(failure_.localizedDescription()) {}
  const char* what() const noexcept override { return text_.c_str(); }
  const DiarizationFailure& failure() const { return failure_; }

 private:
  DiarizationFailure failure_;
  std::string text_;
};

// The failure behind an exception that ended a stream.
DiarizationFailure failureFromException(const std::exception_ptr& error);

}  // namespace vantrel
