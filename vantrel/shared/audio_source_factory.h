#pragma once

#include <filesystem>

#include "platform/core/result.h"
#include "vantrel/shared/app_logger.h"
#include "vantrel/shared/audio_sample_source.h"

namespace vantrel {

// Converts an audio file block by block into a mapped temporary file, so that a long
// recording is never held as one array.
class AudioSourceFactory {
 public:
  struct Made {
    DiskBackedAudioSampleSource source;
    // Wall-clock seconds the call took.
    double duration = 0;
  };

  platform::Result<Made, AudioSourceError> makeDiskBackedSource(const std::filesystem::path& url,
                                                                int targetSampleRate) const;

  // "vantrel-streaming-<UUID>.raw" in the temporary folder.
  static std::filesystem::path makeTemporaryFileURL();

 private:
  AppLogger logger_{"AudioSourceFactory"};
};

}  // namespace vantrel
