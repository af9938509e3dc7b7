#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/core/result.h"
#include "platform/fs/file_access.h"
#include "platform/media/audio_format.h"
#include "platform/media/media_error.h"
#include "platform/media/pcm_buffer.h"

namespace platform::media {

// What the file itself stores, as opposed to the float frames the reader hands out.
struct AudioFileFormat {
  double sampleRate = 0;
  std::uint32_t channelCount = 0;
  std::string codec;                // FFmpeg's short codec name: "alac", "aac", "pcm_s16le"…
  int bitsPerRawSample = 0;         // 0 when the codec does not say
  std::uint64_t channelLayoutMask = 0;  // 0 when the file gives no layout
};

// Reads the first audio stream of an audio or movie file as planar float frames.
// `length` counts presented frames only: codec priming and padding are not part of it.
class AudioFileReader {
 public:
  // The file at `path`, reached as `access` allows (a store's file without following links).
  static Result<std::unique_ptr<AudioFileReader>, MediaError> open(const std::filesystem::path& path,
                                                                    const fs::FileAccess& access = {});
  ~AudioFileReader();
  AudioFileReader(const AudioFileReader&) = delete;
  AudioFileReader& operator=(const AudioFileReader&) = delete;

  const AudioFileFormat& fileFormat() const;
  // Float32, planar, at the file's rate and channel count.
  AudioFormat processingFormat() const;
  std::int64_t length() const;
  std::int64_t framePosition() const;
  // Positions exactly on a frame, decoding and dropping what lies before it.
  Result<void, MediaError> setFramePosition(std::int64_t frame);
  // Up to `frames` frames (at most the buffer's capacity) from the current position;
  // the buffer's frame length says how many came, 0 at the end.
  Result<void, MediaError> read(PcmBuffer& buffer, std::uint32_t frames);

  struct Impl;

 private:
  explicit AudioFileReader(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::media
