/*
 * Builds a source only around a reader that opened, so reader_ is set from the start; an open
 * error is passed on unchanged.
 */
#include "capture/audio_frame_source.h"

namespace ostrel {

platform::Result<std::unique_ptr<AudioFileSource>, platform::media::MediaError> AudioFileSource::open(
    const std::filesystem::path& path, const platform::fs::FileAccess& access) {
  auto reader = platform::media::AudioFileReader::open(path, access);
  if (!reader) return platform::fail(reader.error());
  return std::unique_ptr<AudioFileSource>(new AudioFileSource(std::move(reader.value())));
}

}  // namespace ostrel
