#pragma once

#include <exception>
#include <string>
#include <variant>

#include "platform/concurrency/cancellation.h"
#include "platform/core/error.h"
#include "platform/ml/ml_model_error.h"
#include "vantrel/asr/asr_error.h"
#include "vantrel/asr/asr_models_error.h"
#include "vantrel/asr/streaming/rnnt_decoder_error.h"
#include "vantrel/shared/audio_converter.h"
#include "vantrel/shared/audio_sample_source.h"
#include "vantrel/shared/media_bridge.h"
#include "vantrel/shared/models/ane_memory.h"
#include "vantrel/shared/models/download_types.h"

namespace vantrel {

// What a recogniser operation can end with: the recogniser's or the model set's own error,
// or a lower layer's error passed on unchanged (model layer, aligned allocator, hub, file
// system, cancellation).
struct ASRFailure {
  std::variant<ASRError, AsrModelsError, platform::ml::MLModelError, ANEMemoryUtils::ANEMemoryError,
               platform::CancellationError, HubError, MediaError, AudioConverterError, AudioSourceError,
               RnntDecoderError>
      error;

  ASRFailure() : error(ASRError{}) {}
  ASRFailure(ASRError e) : error(std::move(e)) {}
  ASRFailure(AsrModelsError e) : error(std::move(e)) {}
  ASRFailure(platform::ml::MLModelError e) : error(std::move(e)) {}
  ASRFailure(ANEMemoryUtils::ANEMemoryError e) : error(e) {}
  ASRFailure(platform::CancellationError e) : error(e) {}
  ASRFailure(HubError e) : error(std::move(e)) {}
  ASRFailure(platform::Error e) : error(HubError(std::move(e))) {}
  ASRFailure(MediaError e) : error(std::move(e)) {}
  ASRFailure(AudioConverterError e) : error(std::move(e)) {}
  ASRFailure(AudioSourceError e) : error(std::move(e)) {}
  ASRFailure(RnntDecoderError e) : error(std::move(e)) {}
  ASRFailure(const AudioFileConversionError& e)
      : error(std::visit([](const auto& inner) -> decltype(error) { return inner; }, e)) {}

  std::string localizedDescription() const;
  bool isCancellation() const;
  const ASRError* asr() const { return std::get_if<ASRError>(&error); }
  const AsrModelsError* models() const { return std::get_if<AsrModelsError>(&error); }
};

template <typename T>
using ASRResultOf = platform::Result<T, ASRFailure>;

// Carries a failure where a stream ends with an exception.
class ASRFailureException : public std::exception {
 public:
  explicit ASRFailureException(ASRFailure failure)
      : failure_(std::move(failure)), text_(failure_.localizedDescription()) {}
  const char* what() const noexcept override { return text_.c_str(); }
  const ASRFailure& failure() const { return failure_; }

 private:
  ASRFailure failure_;
  std::string text_;
};

// The failure behind an exception (cancellation included) that ended an operation.
ASRFailure asrFailureFromException(const std::exception_ptr& error);

std::string describe(ANEMemoryUtils::ANEMemoryError error);

}  // namespace vantrel
