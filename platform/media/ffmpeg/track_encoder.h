#pragma once

// One encoded audio track in an MPEG-4 file, for both writers of this folder.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "platform/media/audio_file_settings.h"
#include "platform/media/ffmpeg/ffmpeg_support.h"
#include "platform/media/pcm_buffer.h"

struct AVStream;

namespace platform::media::ffmpeg {

class TrackEncoder {
 public:
  static Result<std::unique_ptr<TrackEncoder>, MediaError> open(const std::filesystem::path& path,
                                                                const AudioFileSettings& settings,
                                                                bool fragmented);

  Result<void, MediaError> write(const PcmBuffer& buffer);
  Result<void, MediaError> finish();
  // Closes the file as it stands, without a trailer.
  void close();
  std::int64_t framesWritten() const { return framesIn_; }
  const std::filesystem::path& path() const { return path_; }

 private:
  Result<void, MediaError> encodeStaged();
  Result<void, MediaError> drain();
  Result<void, MediaError> checkIo();

  std::filesystem::path path_;
  AudioFileSettings settings_;
  OutputPtr output_;
  CodecPtr encoder_;
  AVStream* stream_ = nullptr;
  FramePtr frame_;
  PacketPtr packet_;
  int frameSize_ = 4096;
  // Samples written so far into `frame_`, which is sent once it holds `frameSize_`.
  int stagedCount_ = 0;
  std::int64_t nextPts_ = 0;
  std::int64_t framesIn_ = 0;
  bool finished_ = false;
};

}  // namespace platform::media::ffmpeg
