#pragma once

#include <string>

#include "platform/fs/fs_error.h"

namespace platform::media {

// A failure of the audio-file layer: what went wrong, the errno behind it when there is
// one (FFmpeg's AVERROR codes are negated errnos), and FFmpeg's own text.
struct MediaError {
  enum class Kind {
    openFailed,
    noAudioStream,
    unsupportedFormat,
    decodeFailed,
    encodeFailed,
    writeFailed,
    invalidArgument,
  };

  Kind kind = Kind::openFailed;
  int code = 0;  // errno, or 0
  std::string message;
  std::string path;

  bool isDiskFull() const;
  std::string description() const;
  fs::FsError toFsError() const;
};

}  // namespace platform::media
