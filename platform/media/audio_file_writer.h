#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

#include "platform/core/result.h"
#include "platform/media/audio_file_settings.h"
#include "platform/media/media_error.h"
#include "platform/media/pcm_buffer.h"

namespace platform::media {

// Writes a plain (not fragmented) MPEG-4 audio file. Frames go in as planar float at the
// settings' rate and channel count; `finish` completes the file.
class AudioFileWriter {
 public:
  static Result<std::unique_ptr<AudioFileWriter>, MediaError> create(const std::filesystem::path& path,
                                                                     const AudioFileSettings& settings);
  ~AudioFileWriter();
  AudioFileWriter(const AudioFileWriter&) = delete;
  AudioFileWriter& operator=(const AudioFileWriter&) = delete;

  Result<void, MediaError> write(const PcmBuffer& buffer);
  Result<void, MediaError> finish();
  std::int64_t framesWritten() const;

  struct Impl;

 private:
  explicit AudioFileWriter(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::media
