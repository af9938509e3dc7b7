/*
 * Lets code read a stored track through a small interface, with an implementation that forwards
 * each call to a platform file reader. The reader keeps the position, so there is no second copy
 * here to fall out of step. Failures come back as results from the reader, unchanged.
 */
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

#include "platform/core/result.h"
#include "platform/media/audio_file_reader.h"
#include "platform/media/audio_format.h"
#include "platform/media/media_error.h"
#include "platform/media/pcm_buffer.h"

namespace ostrel {

// A stored track read in blocks; reading advances `framePosition`.
class AudioFrameSource {
 public:
  // Virtual so that a source can be destroyed through a pointer to the interface.
  virtual ~AudioFrameSource() = default;
  virtual platform::media::AudioFormat processingFormat() const = 0;
  virtual std::int64_t length() const = 0;
  virtual std::int64_t framePosition() const = 0;
  virtual platform::Result<void, platform::media::MediaError> read(platform::media::PcmBuffer& buffer,
                                                                   std::uint32_t frameCount) = 0;
};

// An audio file opened for reading with float, non-interleaved processing.
class AudioFileSource final : public AudioFrameSource {
 public:
  // The file at `path`, reached as `access` allows.
  static platform::Result<std::unique_ptr<AudioFileSource>, platform::media::MediaError> open(
      const std::filesystem::path& path, const platform::fs::FileAccess& access = {});

  platform::media::AudioFormat processingFormat() const override { return reader_->processingFormat(); }
  std::int64_t length() const override { return reader_->length(); }
  std::int64_t framePosition() const override { return reader_->framePosition(); }
  platform::Result<void, platform::media::MediaError> read(platform::media::PcmBuffer& buffer,
                                                           std::uint32_t frameCount) override {
    return reader_->read(buffer, frameCount);
  }
  // Not part of the interface: code that holds only an AudioFrameSource can read onwards but
  // cannot seek. The next read() starts from the position set here.
  platform::Result<void, platform::media::MediaError> setFramePosition(std::int64_t frame) {
    return reader_->setFramePosition(frame);
  }
  const platform::media::AudioFileFormat& fileFormat() const { return reader_->fileFormat(); }

 private:
  // Private, so open() is the way to get a source. The other methods use reader_ without a null
  // check and rely on this.
  explicit AudioFileSource(std::unique_ptr<platform::media::AudioFileReader> reader) : reader_(std::move(reader)) {}
  std::unique_ptr<platform::media::AudioFileReader> reader_;
};

}  // namespace ostrel
