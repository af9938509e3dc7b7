#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "platform/core/result.h"
#include "platform/media/audio_file_settings.h"
#include "platform/media/media_error.h"
#include "platform/media/pcm_buffer.h"

namespace platform::media {

// A capture track: fragmented MPEG-4 written out every 2 s, so a killed process leaves a
// file that reads up to its last fragment. The first error is kept and ends all writing.
// Not thread-safe: one owner (a serial queue) drives it.
class FragmentedTrackWriter {
 public:
  static Result<std::unique_ptr<FragmentedTrackWriter>, MediaError> create(
      const std::filesystem::path& path, const AudioFileSettings& settings);
  ~FragmentedTrackWriter();
  FragmentedTrackWriter(const FragmentedTrackWriter&) = delete;
  FragmentedTrackWriter& operator=(const FragmentedTrackWriter&) = delete;

  // The first append fixes the start; later blocks follow it frame by frame.
  Result<void, MediaError> append(const PcmBuffer& buffer, std::int64_t framePosition);
  Result<void, MediaError> finish();
  // Closes without a trailer; a file that never got a frame is removed.
  void cancel();

  std::int64_t framesWritten() const;
  bool started() const;
  const std::optional<MediaError>& firstError() const;

  struct Impl;

 private:
  explicit FragmentedTrackWriter(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::media
