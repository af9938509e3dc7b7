// Fragmented tracks that stay decodable up to the last fragment after a crash.
#include "platform/media/fragmented_track_writer.h"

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

struct FragmentedTrackWriter::Impl {
  std::unique_ptr<TrackEncoder> encoder;
  // Once set it is not replaced, and append() and finish() return it without touching the encoder
  // again.
  std::optional<MediaError> firstError;
  bool started = false;
  bool closed = false;
  // Where the next block has to begin; it means something only once `started` is true.
  std::int64_t nextPosition = 0;

  // Passes the result through unchanged and keeps a copy of the first failure.
  Result<void, MediaError> remember(Result<void, MediaError> result) {
    if (!result && !firstError) firstError = result.error();
    return result;
  }
};

FragmentedTrackWriter::FragmentedTrackWriter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
FragmentedTrackWriter::~FragmentedTrackWriter() {
  // Without finish() or cancel() the file is only closed: no trailer is written and samples that
  // do not fill an encoder frame are lost.
  if (!impl_->closed) impl_->encoder->close();
}

Result<std::unique_ptr<FragmentedTrackWriter>, MediaError> FragmentedTrackWriter::create(
    const stdfs::path& path, const AudioFileSettings& settings) {
  auto encoder = TrackEncoder::open(path, settings, true);
  if (!encoder) return fail(encoder.error());
  auto impl = std::make_unique<Impl>();
  impl->encoder = std::move(encoder.value());
  return std::unique_ptr<FragmentedTrackWriter>(new FragmentedTrackWriter(std::move(impl)));
}

Result<void, MediaError> FragmentedTrackWriter::append(const PcmBuffer& buffer, std::int64_t framePosition) {
  Impl& state = *impl_;
  if (state.firstError) return fail(*state.firstError);
  if (state.closed) {
    return state.remember(fail(makeError(MediaError::Kind::invalidArgument, "the writer is closed", state.encoder->path())));
  }
  // Leaves before the position check, so an empty block may carry any position and does not start
  // the track.
  if (buffer.frameLength() == 0) return {};
  // The first block may lie anywhere. If it starts at 48000 with 1024 frames, the next must start
  // at 49024.
  if (state.started && framePosition != state.nextPosition) {
    return state.remember(fail(makeError(MediaError::Kind::invalidArgument, "blocks must follow each other",
                                         state.encoder->path())));
  }
  // Set before the write, so cancel() keeps the file even if this first write fails.
  state.started = true;
  state.nextPosition = framePosition + buffer.frameLength();
  return state.remember(state.encoder->write(buffer));
}

Result<void, MediaError> FragmentedTrackWriter::finish() {
  Impl& state = *impl_;
  if (state.firstError) return fail(*state.firstError);
  // Set before the encoder finishes, so a later cancel() leaves the file alone, even after a
  // failure here.
  state.closed = true;
  return state.remember(state.encoder->finish());
}

void FragmentedTrackWriter::cancel() {
  Impl& state = *impl_;
  if (state.closed) return;
  state.closed = true;
  state.encoder->close();
  // Once a block with frames was accepted, the file stays with what it holds; only a file without
  // audio is removed.
  if (state.started) return;
  std::error_code ignored;
  stdfs::remove(state.encoder->path(), ignored);
}

std::int64_t FragmentedTrackWriter::framesWritten() const { return impl_->encoder->framesWritten(); }
bool FragmentedTrackWriter::started() const { return impl_->started; }
const std::optional<MediaError>& FragmentedTrackWriter::firstError() const { return impl_->firstError; }

}  // namespace platform::media
