#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/result.h"
#include "vantrel/shared/audio_format.h"

namespace vantrel {

// The package's door to the project's audio-file layer: decoding audio files and changing
// sample rates, in the package's own buffer types.
struct MediaError {
  std::string description;
};

class AudioFileReader {
 public:
  static platform::Result<std::unique_ptr<AudioFileReader>, MediaError> open(
      const std::filesystem::path& path);
  ~AudioFileReader();
  AudioFileReader(const AudioFileReader&) = delete;
  AudioFileReader& operator=(const AudioFileReader&) = delete;

  // Planar float at the file's own rate and channel count.
  const AudioFormat& processingFormat() const { return processingFormat_; }
  // Presented frames in the file: codec priming and padding do not count.
  int64_t length() const { return length_; }
  int64_t framePosition() const { return position_; }

  // Reads up to `frames` (at most the buffer's capacity) next frames into `buffer`, whose
  // channel count must be the file's; sets its frame length. 0 at the end of the file.
  platform::Result<uint32_t, MediaError> read(PcmBuffer& buffer, uint32_t frames);

 private:
  struct Decoder;
  AudioFileReader(std::unique_ptr<Decoder> decoder, AudioFormat format, int64_t length);

  std::unique_ptr<Decoder> decoder_;
  AudioFormat processingFormat_;
  int64_t length_ = -1;
  int64_t position_ = 0;
};

// Stateful sample-rate conversion of planar float channels.
class Resampler {
 public:
  enum class Quality { standard, mastering };

  static platform::Result<std::unique_ptr<Resampler>, MediaError> create(
      double fromRate, double toRate, int channelCount, Quality quality);
  ~Resampler();
  Resampler(const Resampler&) = delete;
  Resampler& operator=(const Resampler&) = delete;

  // Appends the converted frames of `frames` input frames to `output` (one vector per channel).
  platform::Result<void, MediaError> push(const std::vector<const float*>& input, uint32_t frames,
                                          std::vector<std::vector<float>>& output);
  // Appends what the filter still holds; the stream is over afterwards.
  platform::Result<void, MediaError> flush(std::vector<std::vector<float>>& output);

 private:
  struct Context;
  explicit Resampler(std::unique_ptr<Context> context);
  // Runs the converter until it wants input it will not get, appending what it gives.
  platform::Result<void, MediaError> drain(bool endOfStream, std::vector<std::vector<float>>& output);

  std::unique_ptr<Context> context_;
};

}  // namespace vantrel
