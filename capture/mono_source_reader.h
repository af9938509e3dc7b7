#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "capture/audio_frame_source.h"
#include "capture/audio_tool_error.h"
#include "platform/core/result.h"
#include "platform/media/format_converter.h"
#include "platform/media/pcm_buffer.h"

namespace ostrel {

// The check that a source can be processed at all: float, planar, with channels, a rate
// within 8000 … 384000 Hz and at least one frame.
platform::Result<platform::media::AudioFormat, ExportError> checkedSourceFormat(
    const platform::media::AudioFormat& format, std::int64_t length);

// Turns one source into a FIFO of mono float samples at a chosen rate: the channels are
// averaged, and resampled when the rates differ. One reader per source and job.
class MonoSourceReader {
 public:
  static constexpr std::uint32_t kChunkFrames = platform::media::kFileBlockFrames;

  static platform::Result<std::unique_ptr<MonoSourceReader>, AudioToolError> make(
      std::unique_ptr<AudioFrameSource> source, double outputSampleRate);
  // A file that cannot be opened gives `sourceUnreadable`.
  static platform::Result<std::unique_ptr<MonoSourceReader>, AudioToolError> open(const std::filesystem::path& path,
                                                                                 double outputSampleRate);

  // One filling step; a source read error finishes the reader with `didTruncate`.
  platform::Result<void, AudioToolError> pull();
  // Pulls until `count` samples are available or the reader is finished.
  platform::Result<void, AudioToolError> fill(std::size_t count);
  // Copies up to `count` samples out, consumes them and compacts the FIFO.
  std::size_t take(float* destination, std::size_t count);
  void consume(std::size_t count) { fifoOffset_ += count; }
  void compactFIFO();

  std::size_t available() const { return fifoSize_ - fifoOffset_; }
  const float* availableSamples() const { return fifo_.data() + fifoOffset_; }
  std::size_t fifoOffset() const { return fifoOffset_; }
  std::size_t fifoCount() const { return fifoSize_; }
  bool isFinished() const { return isFinished_; }
  bool didTruncate() const { return didTruncate_; }
  bool hasConverter() const { return converter_ != nullptr; }
  const platform::media::AudioFormat& outputFormat() const { return outputFormat_; }

 private:
  MonoSourceReader() = default;
  // Reads the next chunk of the source; the frames delivered.
  platform::Result<std::uint32_t, platform::media::MediaError> readSourceChunk();
  // The mean of the chunk's channels over its first `frames` frames.
  void mixDown(std::uint32_t frames, float* out) const;
  // Room for `count` more samples at the FIFO's end, counted as held.
  float* growFIFO(std::size_t count);
  platform::media::FormatConverter::Input nextConverterInput();

  std::unique_ptr<AudioFrameSource> source_;
  platform::media::AudioFormat sourceFormat_;
  platform::media::AudioFormat monoInputFormat_;
  platform::media::AudioFormat outputFormat_;
  std::unique_ptr<platform::media::FormatConverter> converter_;
  std::optional<platform::media::PcmBuffer> sourceBuffer_;
  // The converter's input; only when resampling.
  std::optional<platform::media::PcmBuffer> monoInputBuffer_;
  std::optional<platform::media::PcmBuffer> convertedBuffer_;
  // The FIFO holds `fifoSize_` samples; the storage keeps the size of the most ever held.
  std::vector<float> fifo_;
  std::size_t fifoSize_ = 0;
  std::size_t fifoOffset_ = 0;
  bool reachedEOF_ = false;
  bool isFinished_ = false;
  bool didTruncate_ = false;
};

}  // namespace ostrel
