/*
 * Generates test signals, moves them to and from audio files, and lists folders for the capture
 * tests. Samples are planar, one vector per channel, and pass through a PcmBuffer in blocks on
 * their way to and from disk. FakeSource serves the same layout from memory and can begin to fail
 * at a chosen frame.
 */
#include "capture_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "platform/media/audio_file_reader.h"
#include "platform/media/audio_file_writer.h"

namespace ostrel::testing {

using platform::media::AudioFormat;
using platform::media::PcmBuffer;

Channels constant(std::uint32_t channels, std::int64_t frames, float value) {
  return Channels(channels, std::vector<float>(std::size_t(frames), value));
}

// The amplitude is 0.5, and channel c runs at (c + 1) times the frequency, 440 and 880 Hz for a
// stereo default, so that channels can be told apart.
Channels sine(double sampleRate, std::uint32_t channels, std::int64_t frames, double frequency) {
  Channels out(channels, std::vector<float>(std::size_t(frames)));
  for (std::uint32_t c = 0; c < channels; ++c) {
    for (std::int64_t i = 0; i < frames; ++i) {
      out[c][std::size_t(i)] = float(0.5 * std::sin(2 * M_PI * frequency * (c + 1) * double(i) / sampleRate));
    }
  }
  return out;
}

// The frame count comes from samples[0], so there must be at least settings.channelCount channels,
// each no shorter than the first. A failed ASSERT returns from this helper only; the calling test
// goes on.
void writeTrack(const std::filesystem::path& path, const platform::media::AudioFileSettings& settings,
                const Channels& samples) {
  std::filesystem::create_directories(path.parent_path());
  auto writer = platform::media::AudioFileWriter::create(path, settings);
  ASSERT_TRUE(writer) << writer.error().description();
  auto buffer = PcmBuffer::make(AudioFormat::floatPlanar(settings.sampleRate, settings.channelCount), 4096);
  const std::size_t total = samples[0].size();
  for (std::size_t at = 0; at < total; at += 4096) {
    // The last block may be short: 48000 frames make 11 blocks of 4096 and one of 2944.
    const std::size_t n = std::min<std::size_t>(4096, total - at);
    for (std::uint32_t c = 0; c < settings.channelCount; ++c) std::copy_n(samples[c].data() + at, n, buffer->channel(c));
    buffer->setFrameLength(std::uint32_t(n));
    ASSERT_TRUE((*writer)->write(*buffer));
  }
  ASSERT_TRUE((*writer)->finish());
}

Channels readTrack(const std::filesystem::path& path) {
  auto reader = platform::media::AudioFileReader::open(path);
  // EXPECT, because gtest's ASSERT macros need a function that returns void.
  EXPECT_TRUE(reader) << path;
  if (!reader) return {};
  Channels out((*reader)->processingFormat().channelCount);
  auto buffer = PcmBuffer::make((*reader)->processingFormat(), 8192);
  // A failed read ends the loop just as the end of the file does, so it shows as a shorter track.
  while ((*reader)->read(*buffer, 8192) && buffer->frameLength() > 0) {
    for (std::uint32_t c = 0; c < out.size(); ++c) {
      out[c].insert(out[c].end(), buffer->channel(c), buffer->channel(c) + buffer->frameLength());
    }
  }
  return out;
}

bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

std::vector<std::string> fileNames(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) names.push_back(entry.path().filename());
  // Directory iteration has no fixed order; sorting lets tests compare whole lists. A folder that
  // cannot be opened gives an empty list.
  std::sort(names.begin(), names.end());
  return names;
}

FakeSource::FakeSource(AudioFormat format, Channels samples, std::int64_t failFrom)
    : format_(format), samples_(std::move(samples)), failFrom_(failFrom) {
  length_ = samples_.empty() ? 0 : std::int64_t(samples_[0].size());
}

platform::Result<void, platform::media::MediaError> FakeSource::read(PcmBuffer& buffer, std::uint32_t frameCount) {
  buffer.setFrameLength(0);
  // Checked only where a read begins: with failFrom 1000, a read of 4096 from frame 0 succeeds and
  // the next one fails. A negative value turns failures off.
  if (failFrom_ >= 0 && position_ >= failFrom_) {
    platform::media::MediaError error;
    error.kind = platform::media::MediaError::Kind::decodeFailed;
    error.message = "broken block";
    return platform::fail(error);
  }
  // Counts the real samples, not length_, so setLength() does not change what is delivered. With
  // 1000 frames left, a request for 4096 yields 1000, and the next one succeeds with an empty
  // buffer.
  const std::int64_t available = std::int64_t(samples_.empty() ? 0 : samples_[0].size()) - position_;
  const auto n = std::uint32_t(std::clamp<std::int64_t>(std::min<std::int64_t>(frameCount, available), 0,
                                                        buffer.frameCapacity()));
  for (std::uint32_t c = 0; c < buffer.channelCount(); ++c) {
    std::copy_n(samples_[c].data() + position_, n, buffer.channel(c));
  }
  buffer.setFrameLength(n);
  position_ += n;
  return {};
}

}  // namespace ostrel::testing
