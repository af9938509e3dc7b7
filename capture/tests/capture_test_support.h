/*
 * Declares the signal generators, file helpers and in-memory source that the capture tests share.
 * Channels, indexed by channel and then frame, ties them together: a generated signal can be
 * written, read back and compared, or served by FakeSource without a file.
 */
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "capture/audio_frame_source.h"
#include "platform/media/audio_file_settings.h"

namespace ostrel::testing {

using Channels = std::vector<std::vector<float>>;

Channels constant(std::uint32_t channels, std::int64_t frames, float value);
Channels sine(double sampleRate, std::uint32_t channels, std::int64_t frames, double frequency = 440);
void writeTrack(const std::filesystem::path& path, const platform::media::AudioFileSettings& settings,
                const Channels& samples);
Channels readTrack(const std::filesystem::path& path);
// Runs a shell command; false when it failed (or the tool is missing).
bool run(const std::string& command);
std::vector<std::string> fileNames(const std::filesystem::path& folder);

// An in-memory source that can fail its reads from a given frame on.
class FakeSource : public AudioFrameSource {
 public:
  // The default of -1 never fails, while 0 fails from the first read on.
  FakeSource(platform::media::AudioFormat format, Channels samples, std::int64_t failFrom = -1);
  platform::media::AudioFormat processingFormat() const override { return format_; }
  std::int64_t length() const override { return length_; }
  std::int64_t framePosition() const override { return position_; }
  platform::Result<void, platform::media::MediaError> read(platform::media::PcmBuffer& buffer,
                                                           std::uint32_t frameCount) override;
  // Changes only the length that is reported, so a test can make it disagree with the frames
  // read() delivers.
  void setLength(std::int64_t length) { length_ = length; }

 private:
  platform::media::AudioFormat format_;
  Channels samples_;
  std::int64_t length_ = 0;
  std::int64_t position_ = 0;
  std::int64_t failFrom_ = -1;
};

}  // namespace ostrel::testing
