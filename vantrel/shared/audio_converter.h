#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/core/result.h"
#include "vantrel/shared/app_logger.h"
#include "vantrel/shared/audio_format.h"
#include "vantrel/shared/media_bridge.h"

namespace vantrel {

struct AudioConverterError {
  enum class Kind {
    conversionFailed,
    sampleBufferCopyFailed,
    failedToCreateConverter,
    failedToCreateBuffer,
    sampleBufferFormatMissing,
    failedToCreateSourceFormat,
  };

  Kind kind = Kind::conversionFailed;
  // The converter's own error, for conversionFailed.
  std::optional<std::string> underlying;
  // For sampleBufferCopyFailed.
  int32_t status = 0;

  static AudioConverterError conversionFailed(std::optional<std::string> underlying) {
    return {Kind::conversionFailed, std::move(underlying), 0};
  }
  static AudioConverterError sampleBufferCopyFailed(int32_t status) {
    return {Kind::sampleBufferCopyFailed, std::nullopt, status};
  }
  static AudioConverterError of(Kind kind) { return {kind, std::nullopt, 0}; }

  std::string description() const;
};

// A file conversion fails with the decoder's own error or with a conversion error.
using AudioFileConversionError = std::variant<MediaError, AudioConverterError>;
std::string describe(const AudioFileConversionError& error);

// Turns files, buffers and sample arrays into mono 32-bit float at the model rate. Holds no
// mutable state: one instance serves any number of calls, also concurrently.
class AudioConverter {
 public:
  static constexpr double kDefaultSampleRate = 16000;

  explicit AudioConverter(std::optional<AudioFormat> targetFormat = std::nullopt, bool debug = false);
  static AudioConverter withSampleRate(double sampleRate, bool debug = false);

  const AudioFormat& targetFormat() const { return targetFormat_; }

  platform::Result<std::vector<float>, AudioFileConversionError> resampleAudioFile(
      const std::filesystem::path& path) const;
  platform::Result<std::vector<float>, AudioConverterError> resampleBuffer(const PcmBuffer& buffer) const;
  platform::Result<std::vector<float>, AudioConverterError> resampleSamples(
      const std::vector<float>& samples, double sampleRate) const;
  platform::Result<std::vector<float>, AudioConverterError> resample(
      const std::vector<float>& samples, double sourceRate, double targetRate) const;
  // Channel 0 of `buffer` converted to `format` (only its rate matters: the result is mono).
  platform::Result<std::vector<float>, AudioConverterError> convertBuffer(
      const PcmBuffer& buffer, const AudioFormat& format) const;

  bool matchesTargetFormat(const AudioFormat& format) const { return format == targetFormat_; }
  static std::vector<float> extractFloatSamples(const PcmBuffer& buffer);

 private:
  // The one-or-two-channel path once the input is mono.
  platform::Result<std::vector<float>, AudioConverterError> convertMono(const float* mono, size_t count,
                                                                        double sourceRate, double targetRate) const;
  platform::Result<std::vector<float>, AudioConverterError> downmixAndResampleManually(
      const PcmBuffer& buffer, const AudioFormat& format) const;

  AppLogger logger_{"AudioConverter"};
  AudioFormat targetFormat_;
  bool debug_ = false;
};

}  // namespace vantrel
