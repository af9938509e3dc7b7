// Reading audio files through FFmpeg, with frame-exact seeks.
#include "platform/media/audio_file_reader.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <mutex>
#include <system_error>
#include <vector>

#include "platform/media/ffmpeg/ffmpeg_support.h"

namespace platform::media {

namespace stdfs = std::filesystem;
using namespace ffmpeg;

// The whole state of one reader: the FFmpeg handles and a run of decoded samples that lies between
// decoder and caller. Positions count frames at the file's own sample rate; `timeBase` only turns
// stream timestamps into frames and back. read takes from the run and has decodeMore refill it,
// while setFramePosition moves `position` and calls seek only for jumps that decoding on would not
// soon reach.
struct AudioFileReader::Impl {
  stdfs::path path;
  InputPtr input;
  CodecPtr decoder;
  FramePtr frame;
  PacketPtr packet;
  int streamIndex = -1;
  AVRational timeBase{1, 1};
  AudioFileFormat format;
  // Bounds what read delivers; INT64_MAX while open is still counting the frames.
  std::int64_t length = 0;
  std::int64_t position = 0;
  std::int64_t preroll = 0;

  // Decoded frames not yet handed out: `pendingFrames` of them from frame `pendingStart` on.
  // The channels keep the size of the most ever held, so that decoding a frame only fills.
  std::vector<std::vector<float>> pending;
  // Where the next decoded frame goes in each channel. takeFrame sets these anew each time,
  // because growing a channel can move its storage.
  std::vector<float*> pendingTails;
  std::int64_t pendingStart = 0;
  std::int64_t pendingFrames = 0;
  bool flushSent = false;
  bool decoderEnded = false;

  std::int64_t pendingEnd() const { return pendingStart + pendingFrames; }

  // Only the counters change, the channels keep their storage. `start` matters even with nothing
  // held, since a frame without a timestamp is placed at pendingEnd().
  void clearPending(std::int64_t start) {
    pendingFrames = 0;
    pendingStart = start;
  }

  // Decodes one more frame into `pending`; false at the end of the stream.
  Result<bool, MediaError> decodeMore() {
    // The decoder is asked for output before it gets more input, so one packet that yields several
    // frames is used up over several calls before the next packet is read.
    while (true) {
      if (decoderEnded) return false;
      int ret = avcodec_receive_frame(decoder.get(), frame.get());
      if (ret == 0) {
        Result<void, MediaError> taken = takeFrame();
        av_frame_unref(frame.get());
        if (!taken) return fail(taken.error());
        return true;
      }
      if (ret == AVERROR_EOF) {
        decoderEnded = true;
        return false;
      }
      if (ret != AVERROR(EAGAIN)) {
        return fail(makeError(MediaError::Kind::decodeFailed, "cannot decode audio", path, ret));
      }
      // After the flush no more input can come, so a decoder that still asks for some counts as
      // finished.
      if (flushSent) {
        decoderEnded = true;
        return false;
      }
      ret = av_read_frame(input.get(), packet.get());
      if (ret == AVERROR_EOF) {
        // A null packet makes the decoder give out the frames it still holds back; without it the
        // tail of the stream would be lost.
        avcodec_send_packet(decoder.get(), nullptr);
        flushSent = true;
        continue;
      }
      if (ret < 0) return fail(makeError(MediaError::Kind::decodeFailed, "cannot read audio", path, ret));
      if (packet->stream_index != streamIndex) {
        av_packet_unref(packet.get());
        continue;
      }
      ret = avcodec_send_packet(decoder.get(), packet.get());
      av_packet_unref(packet.get());
      if (ret < 0 && ret != AVERROR(EAGAIN)) {
        return fail(makeError(MediaError::Kind::decodeFailed, "cannot decode audio", path, ret));
      }
    }
  }

  Result<void, MediaError> takeFrame() {
    // Without any timestamp the frame is taken to follow straight on from what was held before.
    std::int64_t start = pendingEnd();
    const std::int64_t timestamp = frame->pts != AV_NOPTS_VALUE ? frame->pts : frame->best_effort_timestamp;
    if (timestamp != AV_NOPTS_VALUE) {
      // With a time base of 1/90000 and 48000 Hz, timestamp 180000 becomes frame 96000.
      start = av_rescale_q(timestamp, timeBase, AVRational{1, int(format.sampleRate)});
    }
    // The run has to stay contiguous, so a frame that starts elsewhere replaces it instead of
    // being appended.
    if (pendingFrames == 0 || start != pendingEnd()) clearPending(start);
    const auto held = std::size_t(pendingFrames) + std::size_t(std::max(frame->nb_samples, 0));
    for (std::size_t c = 0; c < pending.size(); ++c) {
      if (pending[c].size() < held) pending[c].resize(held);
      pendingTails[c] = pending[c].data() + pendingFrames;
    }
    if (!convertFrameSamples(frame.get(), pendingTails.data(), int(pending.size()))) {
      return fail(makeError(MediaError::Kind::unsupportedFormat, "unsupported sample format", path));
    }
    // Counted only after the conversion succeeded, so samples of a refused frame never become
    // readable.
    pendingFrames += frame->nb_samples;
    return {};
  }

  Result<void, MediaError> seek(std::int64_t target) {
    // Lossy streams may start before frame 0 (priming), so the pre-roll is not clamped.
    const std::int64_t from = target - preroll;
    // For target 100000 and a pre-roll of 2048 the demuxer is sent to frame 97952; read then
    // decodes and drops what lies before the target.
    const std::int64_t timestamp = av_rescale_q(from, AVRational{1, int(format.sampleRate)}, timeBase);
    int ret = av_seek_frame(input.get(), streamIndex, timestamp, AVSEEK_FLAG_BACKWARD);
    // Falls back to the start of the stream, from where read decodes forward to the position asked
    // for.
    if (ret < 0) ret = avformat_seek_file(input.get(), streamIndex, INT64_MIN, 0, 0, 0);
    if (ret < 0) return fail(makeError(MediaError::Kind::decodeFailed, "cannot seek", path, ret));
    // Clears what the decoder remembers of the old place, and also lets it accept packets again
    // after it was drained at the end of the stream.
    avcodec_flush_buffers(decoder.get());
    flushSent = false;
    decoderEnded = false;
    clearPending(0);
    return {};
  }
};

AudioFileReader::AudioFileReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
AudioFileReader::~AudioFileReader() = default;

Result<std::unique_ptr<AudioFileReader>, MediaError> AudioFileReader::open(const stdfs::path& path,
                                                                           const fs::FileAccess& access) {
  auto input = openInput(path, access);
  if (!input) return fail(input.error());
  auto impl = std::make_unique<Impl>();
  impl->path = path;
  impl->input = std::move(input.value());
  impl->streamIndex = firstAudioStream(impl->input.get());
  if (impl->streamIndex < 0) {
    return fail(makeError(MediaError::Kind::noAudioStream, "the file has no audio stream", path));
  }
  AVStream* stream = impl->input->streams[impl->streamIndex];
  const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
  if (codec == nullptr) {
    return fail(makeError(MediaError::Kind::unsupportedFormat, "no decoder for the audio stream", path));
  }
  impl->decoder.reset(avcodec_alloc_context3(codec));
  impl->frame.reset(av_frame_alloc());
  impl->packet.reset(av_packet_alloc());
  if (!impl->decoder || !impl->frame || !impl->packet) {
    return fail(makeError(MediaError::Kind::openFailed, "out of memory", path, AVERROR(ENOMEM)));
  }
  int ret = avcodec_parameters_to_context(impl->decoder.get(), stream->codecpar);
  if (ret >= 0) ret = avcodec_open2(impl->decoder.get(), codec, nullptr);
  if (ret < 0) return fail(makeError(MediaError::Kind::openFailed, "cannot open the decoder", path, ret));

  // Rate and channels are read from the opened decoder, not from the container's parameters, since
  // opening may correct them.
  const AVCodecContext* decoder = impl->decoder.get();
  const int channels = decoder->ch_layout.nb_channels;
  if (decoder->sample_rate <= 0 || decoder->sample_rate > kMaxSampleRate || channels <= 0) {
    return fail(makeError(MediaError::Kind::unsupportedFormat, "no usable audio format", path));
  }
  impl->timeBase = stream->time_base;
  impl->format.sampleRate = decoder->sample_rate;
  impl->format.channelCount = std::uint32_t(channels);
  impl->format.codec = codec->name;
  impl->format.bitsPerRawSample = stream->codecpar->bits_per_raw_sample;
  // The mask member of the layout union is meaningful only in native order.
  if (decoder->ch_layout.order == AV_CHANNEL_ORDER_NATIVE) impl->format.channelLayoutMask = decoder->ch_layout.u.mask;
  impl->pending.resize(impl->format.channelCount);
  impl->pendingTails.resize(impl->format.channelCount);
  impl->preroll = isLossless(stream->codecpar->codec_id) ? 0 : kLossyPreroll;

  // A duration guessed from the bit rate is not frame-exact, so it is treated like none at all.
  const bool estimated = av_fmt_ctx_get_duration_estimation_method(impl->input.get()) == AVFMT_DURATION_FROM_BITRATE;
  // Only the pointer to Impl moves; `stream` and `decoder` point into FFmpeg's objects and stay
  // valid.
  std::unique_ptr<AudioFileReader> reader(new AudioFileReader(std::move(impl)));
  Impl& state = *reader->impl_;
  if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0 && !estimated) {
    state.length = av_rescale_q(stream->duration, state.timeBase, AVRational{1, decoder->sample_rate});
    return reader;
  }
  // No trustworthy duration in the container: count what decodes, then start over.
  state.length = INT64_MAX;
  auto scratch = PcmBuffer::make(reader->processingFormat(), 16384);
  std::int64_t counted = 0;
  while (true) {
    auto read = reader->read(*scratch, scratch->frameCapacity());
    // A decoding error ends the count as the end of the stream does, so the file still opens with
    // the length read up to there.
    if (!read || scratch->frameLength() == 0) break;
    counted += scratch->frameLength();
  }
  state.length = counted;
  auto rewound = reader->setFramePosition(0);
  if (!rewound) return fail(rewound.error());
  return reader;
}

const AudioFileFormat& AudioFileReader::fileFormat() const { return impl_->format; }

AudioFormat AudioFileReader::processingFormat() const {
  return AudioFormat::floatPlanar(impl_->format.sampleRate, impl_->format.channelCount);
}

std::int64_t AudioFileReader::length() const { return impl_->length; }
std::int64_t AudioFileReader::framePosition() const { return impl_->position; }

Result<void, MediaError> AudioFileReader::setFramePosition(std::int64_t frame) {
  if (frame < 0) return fail(makeError(MediaError::Kind::invalidArgument, "negative frame position", impl_->path));
  Impl& state = *impl_;
  const bool buffered = frame >= state.pendingStart && frame < state.pendingEnd();
  // From position 10000, frame 20000 is reached by decoding on, and read throws the frames between
  // away; frame 30000 is 20000 ahead and needs a seek.
  const bool ahead = frame >= state.position && frame - state.position < 16384;
  state.position = frame;
  if (buffered || ahead) return {};
  return state.seek(frame);
}

Result<void, MediaError> AudioFileReader::read(PcmBuffer& buffer, std::uint32_t frames) {
  Impl& state = *impl_;
  buffer.setFrameLength(0);
  if (buffer.channelCount() != state.format.channelCount) {
    return fail(makeError(MediaError::Kind::invalidArgument, "buffer channel count differs", state.path));
  }
  // With 900 of 1000 frames consumed, a request for 512 is cut to 100. A position past the end
  // gives zero, not a negative count.
  const std::int64_t wanted = std::min<std::int64_t>(
      {std::int64_t(frames), std::int64_t(buffer.frameCapacity()), std::max<std::int64_t>(0, state.length - state.position)});
  std::int64_t delivered = 0;
  while (delivered < wanted) {
    const std::int64_t at = state.position + delivered;
    if (at >= state.pendingEnd()) {
      // Keeps the old end as the new start, which is where a frame without a timestamp will be
      // placed. The loop then looks again, because the new frame may also lie wholly before `at`,
      // as pre-roll does.
      state.clearPending(state.pendingEnd());
      auto more = state.decodeMore();
      if (!more) return fail(more.error());
      // The stream ended before `length`; the caller gets the shorter count and no error.
      if (!more.value()) break;
      continue;
    }
    std::int64_t copied = 0;
    if (at < state.pendingStart) {
      // A gap in the timestamps reads as silence, so positions stay exact.
      copied = std::min(state.pendingStart - at, wanted - delivered);
      for (std::uint32_t c = 0; c < buffer.channelCount(); ++c) {
        std::fill_n(buffer.channel(c) + delivered, copied, 0.0f);
      }
    } else {
      const std::int64_t offset = at - state.pendingStart;
      copied = std::min(state.pendingEnd() - at, wanted - delivered);
      for (std::uint32_t c = 0; c < buffer.channelCount(); ++c) {
        std::copy_n(state.pending[c].data() + offset, copied, buffer.channel(c) + delivered);
      }
    }
    delivered += copied;
  }
  buffer.setFrameLength(std::uint32_t(delivered));
  // Moved only after the whole loop, so a read that fails part way leaves the position where it
  // was.
  state.position += delivered;
  return {};
}

}  // namespace platform::media
