// Whole audio files written through FFmpeg.
#include "platform/media/audio_file_writer.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <mutex>
#include <system_error>
#include <vector>

#include "platform/media/ffmpeg/ffmpeg_support.h"
#include "platform/media/ffmpeg/track_encoder.h"

namespace platform::media {

namespace stdfs = std::filesystem;
using namespace ffmpeg;

// Holds the encoder that does all the work; the writer itself only forwards to it.
struct AudioFileWriter::Impl {
  std::unique_ptr<TrackEncoder> encoder;
};

AudioFileWriter::AudioFileWriter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Closes the encoder even when finish was never called, and has no way to report an error, so
// callers learn of failures only from write and finish. It is defined here, where Impl is
// complete, as the unique_ptr needs.
AudioFileWriter::~AudioFileWriter() {
  if (impl_->encoder) impl_->encoder->close();
}

Result<std::unique_ptr<AudioFileWriter>, MediaError> AudioFileWriter::create(const stdfs::path& path,
                                                                             const AudioFileSettings& settings) {
  // The encoder is opened before anything else is built, so a failure returns its error and no
  // writer exists.
  auto encoder = TrackEncoder::open(path, settings, false);
  if (!encoder) return fail(encoder.error());
  auto impl = std::make_unique<Impl>();
  impl->encoder = std::move(encoder.value());
  return std::unique_ptr<AudioFileWriter>(new AudioFileWriter(std::move(impl)));
}

Result<void, MediaError> AudioFileWriter::write(const PcmBuffer& buffer) { return impl_->encoder->write(buffer); }
Result<void, MediaError> AudioFileWriter::finish() { return impl_->encoder->finish(); }
std::int64_t AudioFileWriter::framesWritten() const { return impl_->encoder->framesWritten(); }

}  // namespace platform::media
