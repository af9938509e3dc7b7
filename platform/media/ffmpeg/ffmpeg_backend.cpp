// The only translation unit that sees FFmpeg: reader, writers, converter, probe, remux.
#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <mutex>
#include <system_error>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include "platform/media/audio_file_reader.h"
#include "platform/media/audio_file_writer.h"
#include "platform/media/format_converter.h"
#include "platform/media/fragmented_track_writer.h"
#include "platform/media/media_probe.h"
#include "platform/media/remuxer.h"

namespace platform::media {

namespace {

namespace stdfs = std::filesystem;

// Frames decoded ahead of a seek target for codecs that are not purely lossless, whose decoders
// need some earlier input before their output is right. At 44100 Hz this is about 46 ms.
constexpr std::int64_t kLossyPreroll = 2048;
// Applies to the encoder and the converter; the reader accepts files with more channels.
constexpr std::uint32_t kMaxChannels = 8;
// Upper bound for reader, encoder and converter alike. It also keeps the rates far inside the
// range of the int that FFmpeg takes.
constexpr double kMaxSampleRate = 384000;

// Called by openInput, TrackEncoder::open and FormatConverter::create, the ways into FFmpeg here,
// so the level is set before any work that might log. The level is process-wide, and call_once
// makes concurrent first calls harmless.
void quietLogs() {
  static std::once_flag once;
  // The AAC encoder prints its "Qavg" statistics on close otherwise.
  std::call_once(once, [] { av_log_set_level(AV_LOG_ERROR); });
}

// The result is a std::string built from the local array before the array goes away.
std::string avErrorText(int err) {
  std::array<char, AV_ERROR_MAX_STRING_SIZE> text{};
  av_strerror(err, text.data(), text.size());
  return text.data();
}

// Builds every error of the backend. For AVERROR(ENOENT), which is -2 on Linux, the code becomes 2
// and the message reads "cannot open the file: No such file or directory". For AVERROR_EOF the
// code stays 0 and only the message tells the cause. With `averr` 0 nothing is appended to `what`.
MediaError makeError(MediaError::Kind kind, std::string what, const stdfs::path& path, int averr = 0) {
  MediaError error;
  error.kind = kind;
  // AVERROR(e) is -e for errnos; FFmpeg's own tags are large negative numbers.
  error.code = (averr < 0 && averr > -4096) ? -averr : 0;
  error.message = averr == 0 ? std::move(what) : std::move(what) + ": " + avErrorText(averr);
  error.path = path.string();
  return error;
}

// FFmpeg's free functions take the address of a pointer in order to null it. Here that is the
// deleter's own parameter, which is enough because the unique_ptr has already let go of its copy.
// The deleters below work the same way.
struct InputCloser {
  void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct CodecFreer {
  void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct FrameFreer {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketFreer {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct SwrFreer {
  void operator()(SwrContext* context) const { swr_free(&context); }
};
struct OutputCloser {
  void operator()(AVFormatContext* context) const {
    // avformat_free_context does not close the file, so this comes first. Muxers flagged
    // AVFMT_NOFILE manage their own output. After an earlier avio_closep `pb` is null and the file
    // is not closed twice.
    if (context->pb != nullptr && !(context->oformat->flags & AVFMT_NOFILE)) avio_closep(&context->pb);
    avformat_free_context(context);
  }
};

using InputPtr = std::unique_ptr<AVFormatContext, InputCloser>;
using OutputPtr = std::unique_ptr<AVFormatContext, OutputCloser>;
using CodecPtr = std::unique_ptr<AVCodecContext, CodecFreer>;
using FramePtr = std::unique_ptr<AVFrame, FrameFreer>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFreer>;
using SwrPtr = std::unique_ptr<SwrContext, SwrFreer>;

Result<InputPtr, MediaError> openInput(const stdfs::path& path) {
  quietLogs();
  AVFormatContext* raw = nullptr;
  int ret = avformat_open_input(&raw, path.c_str(), nullptr, nullptr);
  if (ret < 0) return fail(makeError(MediaError::Kind::openFailed, "cannot open the file", path, ret));
  // Ownership starts only here: when avformat_open_input fails it frees the context itself and
  // leaves nothing to close.
  InputPtr input(raw);
  // Some containers do not state all parameters in their header; this reads ahead into the packets
  // to fill them in.
  ret = avformat_find_stream_info(input.get(), nullptr);
  if (ret < 0) return fail(makeError(MediaError::Kind::openFailed, "cannot read the stream info", path, ret));
  return input;
}

// Takes the first audio stream in file order, ignoring default flags and language, and gives -1
// when there is none. Reader, probe and remuxer share it and therefore agree on the stream.
int firstAudioStream(const AVFormatContext* input) {
  for (unsigned i = 0; i < input->nb_streams; ++i) {
    if (input->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) return int(i);
  }
  return -1;
}

// Appends one decoded frame to planar float channel vectors.
bool appendFrameSamples(const AVFrame* frame, std::vector<std::vector<float>>& channels) {
  const int count = frame->nb_samples;
  const int channelCount = int(channels.size());
  const auto format = AVSampleFormat(frame->format);
  const bool planar = av_sample_fmt_is_planar(format) != 0;
  // Folds the planar and the interleaved variant of a sample type into one value, so the switch
  // below needs one case for each type and `stride` handles the layout.
  const AVSampleFormat packed = av_get_packed_sample_fmt(format);
  for (int c = 0; c < channelCount; ++c) {
    std::vector<float>& out = channels[std::size_t(c)];
    const std::size_t base = out.size();
    out.resize(base + std::size_t(count));
    // Planar audio has one plane per channel, interleaved audio only plane 0. For channel 1 of
    // interleaved stereo, `first` is 1 and `stride` 2, so sample 3 is read at index 7; in a planar
    // frame it is index 3 of plane 1.
    const std::uint8_t* plane = planar ? frame->extended_data[c] : frame->extended_data[0];
    const int stride = planar ? 1 : channelCount;
    const int first = planar ? 0 : c;
    for (int i = 0; i < count; ++i) {
      const int at = first + i * stride;
      float value = 0;
      // Integers are divided by the size of their negative half, so the lowest value becomes
      // exactly -1 and the highest stays just under 1: unsigned 8-bit 0 gives -1, 128 gives 0 and
      // 255 about 0.992. Float and double samples pass unscaled and may exceed that range.
      switch (packed) {
        case AV_SAMPLE_FMT_U8:
          value = (float(plane[at]) - 128.0f) / 128.0f;
          break;
        case AV_SAMPLE_FMT_S16:
          value = float(reinterpret_cast<const std::int16_t*>(plane)[at]) / 32768.0f;
          break;
        case AV_SAMPLE_FMT_S32:
          // Divides in double, so rounding to float happens once, at the end.
          value = float(double(reinterpret_cast<const std::int32_t*>(plane)[at]) / 2147483648.0);
          break;
        case AV_SAMPLE_FMT_FLT:
          value = reinterpret_cast<const float*>(plane)[at];
          break;
        case AV_SAMPLE_FMT_DBL:
          value = float(reinterpret_cast<const double*>(plane)[at]);
          break;
        default:
          return false;
      }
      out[base + std::size_t(i)] = value;
    }
  }
  return true;
}

// Some codecs have both a lossless and a lossy mode and carry both flags. They count as lossy
// here, as does an unknown codec, because a needless pre-roll only costs time while a missing one
// spoils the samples after a seek.
bool isLossless(AVCodecID id) {
  const AVCodecDescriptor* descriptor = avcodec_descriptor_get(id);
  return descriptor != nullptr && (descriptor->props & AV_CODEC_PROP_LOSSLESS) != 0 &&
         (descriptor->props & AV_CODEC_PROP_LOSSY) == 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Reader

struct AudioFileReader::Impl {
  stdfs::path path;
  InputPtr input;
  CodecPtr decoder;
  FramePtr frame;
  PacketPtr packet;
  // Packets of other streams are dropped by comparing with this index.
  int streamIndex = -1;
  AVRational timeBase{1, 1};
  AudioFileFormat format;
  // In frames at the file's sample rate, like `position`, `preroll` and `pendingStart`.
  std::int64_t length = 0;
  // The next frame that read hands out; it may differ from where the decoder stands.
  std::int64_t position = 0;
  std::int64_t preroll = 0;

  // Decoded frames not yet handed out, starting at frame `pendingStart`.
  std::vector<std::vector<float>> pending;
  // May be negative, when a lossy stream begins with priming samples before frame 0.
  std::int64_t pendingStart = 0;
  // Set once the end of the file has been passed on to the decoder, so it is told only once.
  bool flushSent = false;
  // Set when the decoder has nothing more to give. Only seek clears it.
  bool decoderEnded = false;

  // One past the last frame held. All channels have the same size, so the first one speaks for
  // them.
  std::int64_t pendingEnd() const {
    return pendingStart + (pending.empty() ? 0 : std::int64_t(pending[0].size()));
  }

  // clear() keeps each vector's capacity, so the next decoded frame usually fits without a new
  // allocation.
  void clearPending(std::int64_t start) {
    for (auto& channel : pending) channel.clear();
    pendingStart = start;
  }

  // Decodes one more frame into `pending`; false at the end of the stream.
  Result<bool, MediaError> decodeMore() {
    while (true) {
      if (decoderEnded) return false;
      int ret = avcodec_receive_frame(decoder.get(), frame.get());
      // One call adds at most one decoded frame; the frame is unreferenced on success and failure
      // alike, since its samples have been copied by then.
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
      // EAGAIN is the decoder's request for more input and leads on to the next packet; other
      // codes end the call with an error.
      if (ret != AVERROR(EAGAIN)) {
        return fail(makeError(MediaError::Kind::decodeFailed, "cannot decode audio", path, ret));
      }
      if (flushSent) {
        decoderEnded = true;
        return false;
      }
      ret = av_read_frame(input.get(), packet.get());
      // The end of the file is not yet the end of the audio: the decoder may still hold frames,
      // which the null packet releases over the following turns.
      if (ret == AVERROR_EOF) {
        avcodec_send_packet(decoder.get(), nullptr);
        flushSent = true;
        continue;
      }
      if (ret < 0) return fail(makeError(MediaError::Kind::decodeFailed, "cannot read audio", path, ret));
      // Movie files interleave video and other streams with the audio. Each such packet has to be
      // released before the next one is read into the same object.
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
    std::int64_t start = pendingEnd();
    // Prefers the frame's own timestamp and takes FFmpeg's estimate if there is none. If that is
    // missing too, `start` stays at the end of what was held.
    const std::int64_t timestamp = frame->pts != AV_NOPTS_VALUE ? frame->pts : frame->best_effort_timestamp;
    if (timestamp != AV_NOPTS_VALUE) {
      start = av_rescale_q(timestamp, timeBase, AVRational{1, int(format.sampleRate)});
    }
    // An empty buffer takes over the frame's own start. Otherwise only a frame that continues the
    // held ones exactly may be appended, since one `pendingStart` has to describe them all.
    if (pending.empty() || pending[0].empty() || start != pendingEnd()) {
      if (pending.empty()) pending.resize(format.channelCount);
      clearPending(start);
    }
    if (!appendFrameSamples(frame.get(), pending)) {
      return fail(makeError(MediaError::Kind::unsupportedFormat, "unsupported sample format", path));
    }
    return {};
  }

  Result<void, MediaError> seek(std::int64_t target) {
    // Lossy streams may start before frame 0 (priming), so the pre-roll is not clamped.
    const std::int64_t from = target - preroll;
    // May well be negative: target 0 with a pre-roll of 2048 asks for frame -2048.
    const std::int64_t timestamp = av_rescale_q(from, AVRational{1, int(format.sampleRate)}, timeBase);
    int ret = av_seek_frame(input.get(), streamIndex, timestamp, AVSEEK_FLAG_BACKWARD);
    // A second try that accepts any place up to timestamp 0. Decoding from there takes longer, but
    // read still skips forward to the requested frame.
    if (ret < 0) ret = avformat_seek_file(input.get(), streamIndex, INT64_MIN, 0, 0, 0);
    if (ret < 0) return fail(makeError(MediaError::Kind::decodeFailed, "cannot seek", path, ret));
    avcodec_flush_buffers(decoder.get());
    // Both end flags go back together with the flush, so that a reader that had reached its end
    // can decode again.
    flushSent = false;
    decoderEnded = false;
    clearPending(0);
    return {};
  }
};

AudioFileReader::AudioFileReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
AudioFileReader::~AudioFileReader() = default;

// Every early return drops `impl`, whose members free whatever was set up so far. Without a usable
// duration in the container this decodes the whole stream once, so opening can take time in
// proportion to the file.
Result<std::unique_ptr<AudioFileReader>, MediaError> AudioFileReader::open(const stdfs::path& path) {
  auto input = openInput(path);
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
  // The stream's parameters have to be in the context before it is opened, since they include the
  // setup data many codecs need.
  if (ret >= 0) ret = avcodec_open2(impl->decoder.get(), codec, nullptr);
  if (ret < 0) return fail(makeError(MediaError::Kind::openFailed, "cannot open the decoder", path, ret));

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
  if (decoder->ch_layout.order == AV_CHANNEL_ORDER_NATIVE) impl->format.channelLayoutMask = decoder->ch_layout.u.mask;
  impl->pending.resize(impl->format.channelCount);
  // Decides how far seek goes back; for lossless codecs a packet decodes correctly without its
  // predecessors.
  impl->preroll = isLossless(stream->codecpar->codec_id) ? 0 : kLossyPreroll;

  const bool estimated = av_fmt_ctx_get_duration_estimation_method(impl->input.get()) == AVFMT_DURATION_FROM_BITRATE;
  std::unique_ptr<AudioFileReader> reader(new AudioFileReader(std::move(impl)));
  Impl& state = *reader->impl_;
  if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0 && !estimated) {
    // A duration of 900000 in units of 1/90000 s is 10 s, which at 48000 Hz makes 480000 frames.
    state.length = av_rescale_q(stream->duration, state.timeBase, AVRational{1, decoder->sample_rate});
    return reader;
  }
  // No trustworthy duration in the container: count what decodes, then start over.
  state.length = INT64_MAX;
  auto scratch = PcmBuffer::make(reader->processingFormat(), 16384);
  std::int64_t counted = 0;
  while (true) {
    auto read = reader->read(*scratch, scratch->frameCapacity());
    if (!read || scratch->frameLength() == 0) break;
    counted += scratch->frameLength();
  }
  state.length = counted;
  // The count has drained the decoder; going back to 0 leads to a seek that makes it usable again.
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
  // A target among the frames already decoded needs no work beyond moving `position`, even if it
  // lies behind the current one.
  const bool buffered = frame >= state.pendingStart && frame < state.pendingEnd();
  // Short jumps forward are decoded through, which spares the seek and a second pass over the
  // pre-roll.
  const bool ahead = frame >= state.position && frame - state.position < 16384;
  state.position = frame;
  if (buffered || ahead) return {};
  return state.seek(frame);
}

// Fills the buffer from `position` on, joining decoded frames and gaps into one run. Fewer frames
// than asked for mean that the end or the buffer's capacity was reached; zero frames without an
// error is how callers recognise the end.
Result<void, MediaError> AudioFileReader::read(PcmBuffer& buffer, std::uint32_t frames) {
  Impl& state = *impl_;
  // Set first, so that a failed read leaves an empty buffer and not the previous contents.
  buffer.setFrameLength(0);
  if (buffer.channelCount() != state.format.channelCount) {
    return fail(makeError(MediaError::Kind::invalidArgument, "buffer channel count differs", state.path));
  }
  const std::int64_t wanted = std::min<std::int64_t>(
      {std::int64_t(frames), std::int64_t(buffer.frameCapacity()), std::max<std::int64_t>(0, state.length - state.position)});
  std::int64_t delivered = 0;
  while (delivered < wanted) {
    const std::int64_t at = state.position + delivered;
    // Also drops frames before the target. After a seek to 0, a priming frame covering -1024 to 0
    // ends at 0, is passed over and the next one is decoded.
    if (at >= state.pendingEnd()) {
      state.clearPending(state.pendingEnd());
      auto more = state.decodeMore();
      if (!more) return fail(more.error());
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
      // With frames 1024 to 2048 held and `at` at 1500, up to 548 frames are copied from offset
      // 476. The rest of a larger request comes from the next turn.
      copied = std::min(state.pendingEnd() - at, wanted - delivered);
      for (std::uint32_t c = 0; c < buffer.channelCount(); ++c) {
        std::copy_n(state.pending[c].data() + offset, copied, buffer.channel(c) + delivered);
      }
    }
    delivered += copied;
  }
  buffer.setFrameLength(std::uint32_t(delivered));
  state.position += delivered;
  return {};
}

// ---------------------------------------------------------------------------------------
// Writers

namespace {

// Encodes planar float blocks of any length into one AAC or ALAC track. open builds the muxer and
// the encoder and writes the header; write collects samples until a full codec frame is staged;
// finish encodes the rest and writes the trailer. close is the way out without a trailer. Both
// writers below hold one of these and differ mainly in the `fragmented` flag.
class TrackEncoder {
 public:
  static Result<std::unique_ptr<TrackEncoder>, MediaError> open(const stdfs::path& path,
                                                                const AudioFileSettings& settings,
                                                                bool fragmented);

  Result<void, MediaError> write(const PcmBuffer& buffer);
  Result<void, MediaError> finish();
  // Closes the file as it stands, without a trailer.
  void close() {
    // avio_closep nulls `pb`, so calling this again, or after finish closed the file, does
    // nothing.
    if (output_ && output_->pb != nullptr) avio_closep(&output_->pb);
  }
  // Counts frames accepted by write, including those still staged and not yet encoded.
  std::int64_t framesWritten() const { return framesIn_; }
  const stdfs::path& path() const { return path_; }

 private:
  Result<void, MediaError> encodeStaged();
  Result<void, MediaError> drain();
  Result<void, MediaError> checkIo();

  stdfs::path path_;
  AudioFileSettings settings_;
  OutputPtr output_;
  CodecPtr encoder_;
  // Owned by `output_`, so it must not be used after that is freed.
  AVStream* stream_ = nullptr;
  FramePtr frame_;
  PacketPtr packet_;
  // Samples per channel that the encoder takes at once. It is also the size of each staged channel
  // and of the buffer in `frame_`.
  int frameSize_ = 4096;
  std::vector<std::vector<float>> staged_;
  // Stays below `frameSize_` between calls of write, which encodes as soon as the two are equal.
  int stagedCount_ = 0;
  // In frames, because the encoder's time base is one over the sample rate.
  std::int64_t nextPts_ = 0;
  std::int64_t framesIn_ = 0;
  bool finished_ = false;
};

// Refuses unusable settings before anything touches the disk; the file is created only once the
// encoder has opened. The returned encoder has its header written and can take samples at once.
Result<std::unique_ptr<TrackEncoder>, MediaError> TrackEncoder::open(const stdfs::path& path,
                                                                     const AudioFileSettings& settings,
                                                                     bool fragmented) {
  quietLogs();
  const double rate = settings.sampleRate;
  // The rate must be a whole number because it becomes an int and the denominator of the time
  // base: 44100.5 is refused, not rounded. The bit depth matters for ALAC only and the bit rate
  // for AAC only.
  if (!std::isfinite(rate) || rate < 1 || rate > kMaxSampleRate || rate != std::floor(rate) ||
      settings.channelCount == 0 || settings.channelCount > kMaxChannels ||
      (settings.codec == AudioCodec::alac && settings.bitDepth != 16 && settings.bitDepth != 24) ||
      (settings.codec == AudioCodec::aac && settings.bitRate <= 0)) {
    return fail(makeError(MediaError::Kind::unsupportedFormat, "unsupported output settings", path));
  }
  auto encoder = std::unique_ptr<TrackEncoder>(new TrackEncoder());
  encoder->path_ = path;
  encoder->settings_ = settings;

  AVFormatContext* raw = nullptr;
  // The container is chosen by muxer name, so the extension of `path` has no say in it.
  int ret = avformat_alloc_output_context2(&raw, nullptr, "ipod", path.c_str());
  if (ret < 0 || raw == nullptr) {
    return fail(makeError(MediaError::Kind::openFailed, "cannot create the output", path, ret));
  }
  encoder->output_.reset(raw);

  const AVCodec* codec = avcodec_find_encoder(settings.codec == AudioCodec::alac ? AV_CODEC_ID_ALAC : AV_CODEC_ID_AAC);
  // A missing encoder leaves the pointer null and is caught by the shared check below.
  encoder->encoder_.reset(codec ? avcodec_alloc_context3(codec) : nullptr);
  encoder->stream_ = avformat_new_stream(raw, nullptr);
  encoder->frame_.reset(av_frame_alloc());
  encoder->packet_.reset(av_packet_alloc());
  if (!encoder->encoder_ || encoder->stream_ == nullptr || !encoder->frame_ || !encoder->packet_) {
    return fail(makeError(MediaError::Kind::openFailed, "cannot set up the encoder", path));
  }
  AVCodecContext* context = encoder->encoder_.get();
  context->sample_rate = int(rate);
  context->time_base = AVRational{1, int(rate)};
  if (settings.channelCount > 2 && settings.channelLayoutMask != 0) {
    av_channel_layout_from_mask(&context->ch_layout, settings.channelLayoutMask);
  }
  // Covers three cases: mono and stereo, where no layout is set yet; a missing mask; and a mask
  // with the wrong number of bits. Six channels with mask 0x3F keep it, while mask 0x3 names two
  // channels and gives way to the default for six.
  if (context->ch_layout.nb_channels != int(settings.channelCount)) {
    av_channel_layout_uninit(&context->ch_layout);
    av_channel_layout_default(&context->ch_layout, int(settings.channelCount));
  }
  if (settings.codec == AudioCodec::alac) {
    // 24-bit audio travels in 32-bit samples; `bits_per_raw_sample` tells the encoder how many of
    // those bits count.
    context->sample_fmt = settings.bitDepth == 16 ? AV_SAMPLE_FMT_S16P : AV_SAMPLE_FMT_S32P;
    context->bits_per_raw_sample = settings.bitDepth;
  } else {
    context->sample_fmt = AV_SAMPLE_FMT_FLTP;
    context->bit_rate = settings.bitRate;
  }
  // The container keeps the codec's setup data in its header. The flag has to be set before the
  // encoder opens, because that is when the data is produced.
  if (raw->oformat->flags & AVFMT_GLOBALHEADER) context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  ret = avcodec_open2(context, codec, nullptr);
  if (ret < 0) return fail(makeError(MediaError::Kind::unsupportedFormat, "cannot open the encoder", path, ret));
  // Copied after opening, when the context also holds the setup data and the final parameters.
  ret = avcodec_parameters_from_context(encoder->stream_->codecpar, context);
  if (ret < 0) return fail(makeError(MediaError::Kind::openFailed, "cannot set up the stream", path, ret));
  // Only a wish: writing the header may choose another time base, which is why drain rescales each
  // packet.
  encoder->stream_->time_base = context->time_base;

  ret = avio_open(&raw->pb, path.c_str(), AVIO_FLAG_WRITE);
  if (ret < 0) return fail(makeError(MediaError::Kind::openFailed, "cannot create the file", path, ret));
  AVDictionary* options = nullptr;
  // Edit lists are kept in the movie time scale: at the sample rate they stay frame-exact.
  av_dict_set_int(&options, "movie_timescale", int(rate), 0);
  // Fragmented files start with an index that holds no samples and then carry their audio in
  // self-describing pieces of 2000000 microseconds, or 2 s. With packets flushed as they are
  // written, a file that never gets its trailer remains readable up to its last complete fragment.
  if (fragmented) {
    av_dict_set(&options, "movflags", "empty_moov+default_base_moof", 0);
    av_dict_set(&options, "frag_duration", "2000000", 0);
    raw->flags |= AVFMT_FLAG_FLUSH_PACKETS;
  }
  ret = avformat_write_header(raw, &options);
  // The muxer leaves the options it did not use in the dictionary, so it is freed on success and
  // failure alike.
  av_dict_free(&options);
  if (ret < 0) {
    // The file exists by now but would be useless, so it is closed and then deleted; an error from
    // deleting must not hide the real one.
    encoder->close();
    std::error_code ignored;
    stdfs::remove(path, ignored);
    return fail(makeError(MediaError::Kind::writeFailed, "cannot write the header", path, ret));
  }

  // Encoders that accept any number of samples report 0 here.
  encoder->frameSize_ = context->frame_size > 0 ? context->frame_size : 4096;
  AVFrame* frame = encoder->frame_.get();
  frame->nb_samples = encoder->frameSize_;
  frame->format = context->sample_fmt;
  frame->sample_rate = context->sample_rate;
  av_channel_layout_copy(&frame->ch_layout, &context->ch_layout);
  // Allocated for a full `frameSize_`, so encodeStaged can fill in a shorter last frame without
  // allocating.
  ret = av_frame_get_buffer(frame, 0);
  if (ret < 0) return fail(makeError(MediaError::Kind::openFailed, "cannot allocate a frame", path, ret));
  encoder->staged_.assign(settings.channelCount, std::vector<float>(std::size_t(encoder->frameSize_)));
  return encoder;
}

Result<void, MediaError> TrackEncoder::write(const PcmBuffer& buffer) {
  if (finished_) return fail(makeError(MediaError::Kind::invalidArgument, "the file is finished", path_));
  if (buffer.channelCount() != settings_.channelCount) {
    return fail(makeError(MediaError::Kind::invalidArgument, "buffer channel count differs", path_));
  }
  std::uint32_t done = 0;
  const std::uint32_t total = buffer.frameLength();
  while (done < total) {
    // With a frame size of 1024 and 1000 frames staged, a block of 100 first gives 24, which
    // completes a frame and gets it encoded; the other 76 are staged on the next turn.
    const std::uint32_t take = std::min<std::uint32_t>(total - done, std::uint32_t(frameSize_ - stagedCount_));
    for (std::uint32_t c = 0; c < settings_.channelCount; ++c) {
      std::copy_n(buffer.channel(c) + done, take, staged_[c].data() + stagedCount_);
    }
    stagedCount_ += int(take);
    done += take;
    framesIn_ += take;
    if (stagedCount_ == frameSize_) {
      auto encoded = encodeStaged();
      if (!encoded) return encoded;
    }
  }
  return {};
}

Result<void, MediaError> TrackEncoder::encodeStaged() {
  AVFrame* frame = frame_.get();
  // The encoder may still hold a reference to the samples of the previous frame. Writing into them
  // would change audio already sent, so a shared buffer is replaced here. This runs before
  // `nb_samples` takes the staged count, while the frame still describes its old size.
  int ret = av_frame_make_writable(frame);
  if (ret < 0) return fail(makeError(MediaError::Kind::encodeFailed, "cannot prepare a frame", path_, ret));
  frame->nb_samples = stagedCount_;
  for (std::uint32_t c = 0; c < settings_.channelCount; ++c) {
    const float* in = staged_[c].data();
    switch (encoder_->sample_fmt) {
      case AV_SAMPLE_FMT_S32P: {
        auto* out = reinterpret_cast<std::int32_t*>(frame->extended_data[c]);
        for (int i = 0; i < stagedCount_; ++i) {
          // Rounds to 24 bits and moves the result to the top of the 32-bit sample, leaving the
          // low byte zero. 0.5 becomes 4194304 and then 1073741824; 1.0 would be 8388608, one too
          // many, and is clamped to 8388607.
          const double scaled = std::nearbyint(double(in[i]) * 8388608.0);
          out[i] = std::int32_t(std::clamp(scaled, -8388608.0, 8388607.0)) * 256;
        }
        break;
      }
      case AV_SAMPLE_FMT_S16P: {
        auto* out = reinterpret_cast<std::int16_t*>(frame->extended_data[c]);
        for (int i = 0; i < stagedCount_; ++i) {
          // Clamped before the cast, since 1.0 scales to 32768, which does not fit. -1.0 gives
          // -32768 exactly.
          out[i] = std::int16_t(std::clamp(std::nearbyint(double(in[i]) * 32768.0), -32768.0, 32767.0));
        }
        break;
      }
      default:
        // AAC takes float samples as they are, with no clamping here.
        std::copy_n(in, stagedCount_, reinterpret_cast<float*>(frame->extended_data[c]));
        break;
    }
  }
  // Timestamps count the frames sent so far: 0, 1024, 2048 and so on for a frame size of 1024. The
  // count has to be added before `stagedCount_` is reset.
  frame->pts = nextPts_;
  nextPts_ += stagedCount_;
  stagedCount_ = 0;
  ret = avcodec_send_frame(encoder_.get(), frame);
  if (ret < 0) return fail(makeError(MediaError::Kind::encodeFailed, "cannot encode audio", path_, ret));
  return drain();
}

// Moves every packet the encoder has ready into the file. Getting none is normal, as an encoder
// may hold input back; EAGAIN means it wants more samples and EOF that a flush is complete.
Result<void, MediaError> TrackEncoder::drain() {
  while (true) {
    int ret = avcodec_receive_packet(encoder_.get(), packet_.get());
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return {};
    if (ret < 0) return fail(makeError(MediaError::Kind::encodeFailed, "cannot encode audio", path_, ret));
    av_packet_rescale_ts(packet_.get(), encoder_->time_base, stream_->time_base);
    packet_->stream_index = stream_->index;
    // The muxer takes over the packet's data and leaves the packet blank, so it can be received
    // into again without an unref.
    ret = av_interleaved_write_frame(output_.get(), packet_.get());
    if (ret < 0) return fail(makeError(MediaError::Kind::writeFailed, "cannot write audio", path_, ret));
    auto io = checkIo();
    if (!io) return io;
  }
}

// Output is buffered, so a full disk may show up only as an error stored in the I/O context.
// Looking there after each packet reports it close to the write that caused it.
Result<void, MediaError> TrackEncoder::checkIo() {
  if (output_->pb != nullptr && output_->pb->error < 0) {
    return fail(makeError(MediaError::Kind::writeFailed, "cannot write the file", path_, output_->pb->error));
  }
  return {};
}

// The order is fixed: the staged rest, the encoder's flush, the packets that brings out, the
// trailer, and the close. Without the trailer a file that is not fragmented has no index to its
// samples.
Result<void, MediaError> TrackEncoder::finish() {
  if (finished_) return {};
  // Set before the work, so that write is refused from here on and a second call does nothing.
  finished_ = true;
  if (stagedCount_ > 0) {
    // The last frame may be shorter than `frameSize_`; it goes out with its real sample count, not
    // padded here.
    auto encoded = encodeStaged();
    if (!encoded) return encoded;
  }
  // A null frame tells the encoder that no more input follows, and it releases what it was holding
  // back.
  int ret = avcodec_send_frame(encoder_.get(), nullptr);
  if (ret < 0) return fail(makeError(MediaError::Kind::encodeFailed, "cannot flush the encoder", path_, ret));
  auto drained = drain();
  if (!drained) return drained;
  ret = av_write_trailer(output_.get());
  if (ret < 0) return fail(makeError(MediaError::Kind::writeFailed, "cannot finish the file", path_, ret));
  auto io = checkIo();
  if (!io) return io;
  // Closing writes out the last buffered bytes, so its result counts as part of the write.
  ret = avio_closep(&output_->pb);
  if (ret < 0) return fail(makeError(MediaError::Kind::writeFailed, "cannot close the file", path_, ret));
  return {};
}

}  // namespace

struct AudioFileWriter::Impl {
  std::unique_ptr<TrackEncoder> encoder;
};

AudioFileWriter::AudioFileWriter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Without a finish the file stays on disk, closed but lacking its trailer. After a finish that
// closed the file this changes nothing.
AudioFileWriter::~AudioFileWriter() {
  if (impl_->encoder) impl_->encoder->close();
}

Result<std::unique_ptr<AudioFileWriter>, MediaError> AudioFileWriter::create(const stdfs::path& path,
                                                                             const AudioFileSettings& settings) {
  auto encoder = TrackEncoder::open(path, settings, false);
  if (!encoder) return fail(encoder.error());
  auto impl = std::make_unique<Impl>();
  impl->encoder = std::move(encoder.value());
  return std::unique_ptr<AudioFileWriter>(new AudioFileWriter(std::move(impl)));
}

Result<void, MediaError> AudioFileWriter::write(const PcmBuffer& buffer) { return impl_->encoder->write(buffer); }
Result<void, MediaError> AudioFileWriter::finish() { return impl_->encoder->finish(); }
std::int64_t AudioFileWriter::framesWritten() const { return impl_->encoder->framesWritten(); }

struct FragmentedTrackWriter::Impl {
  std::unique_ptr<TrackEncoder> encoder;
  // Sticky: once set, append and finish return it without touching the encoder again, so no audio
  // is added after a hole.
  std::optional<MediaError> firstError;
  bool started = false;
  // Set by finish and cancel; while it is false the destructor still closes the file.
  bool closed = false;
  // Where the next block has to start; meaningful once `started` is true.
  std::int64_t nextPosition = 0;

  // Wraps results on their way out, noting the first failure and passing each result on unchanged.
  Result<void, MediaError> remember(Result<void, MediaError> result) {
    if (!result && !firstError) firstError = result.error();
    return result;
  }
};

FragmentedTrackWriter::FragmentedTrackWriter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
FragmentedTrackWriter::~FragmentedTrackWriter() {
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

// The first block may start at any position, and later ones must join on exactly: after 512 frames
// at 48000 the next must start at 48512. Positions serve this check only; the encoder is not told
// them, so the file's own time starts at zero.
Result<void, MediaError> FragmentedTrackWriter::append(const PcmBuffer& buffer, std::int64_t framePosition) {
  Impl& state = *impl_;
  if (state.firstError) return fail(*state.firstError);
  if (state.closed) {
    return state.remember(fail(makeError(MediaError::Kind::invalidArgument, "the writer is closed", state.encoder->path())));
  }
  // Empty blocks are accepted without a look at their position, and they do not count as a start.
  if (buffer.frameLength() == 0) return {};
  if (state.started && framePosition != state.nextPosition) {
    return state.remember(fail(makeError(MediaError::Kind::invalidArgument, "blocks must follow each other",
                                         state.encoder->path())));
  }
  // Set before the write, so a file whose first write fails already counts as started and cancel
  // keeps it.
  state.started = true;
  state.nextPosition = framePosition + buffer.frameLength();
  return state.remember(state.encoder->write(buffer));
}

// After an earlier failure the trailer is not attempted and `closed` stays false, which leaves
// closing the file to cancel or the destructor.
Result<void, MediaError> FragmentedTrackWriter::finish() {
  Impl& state = *impl_;
  if (state.firstError) return fail(*state.firstError);
  state.closed = true;
  return state.remember(state.encoder->finish());
}

// Gives up without a trailer. A file that has taken audio is kept, since its complete fragments
// can be read; one that holds no more than a header is deleted. Does nothing after finish has
// reached the encoder.
void FragmentedTrackWriter::cancel() {
  Impl& state = *impl_;
  if (state.closed) return;
  state.closed = true;
  state.encoder->close();
  if (state.started) return;
  std::error_code ignored;
  stdfs::remove(state.encoder->path(), ignored);
}

std::int64_t FragmentedTrackWriter::framesWritten() const { return impl_->encoder->framesWritten(); }
bool FragmentedTrackWriter::started() const { return impl_->started; }
const std::optional<MediaError>& FragmentedTrackWriter::firstError() const { return impl_->firstError; }

// ---------------------------------------------------------------------------------------
// Converter

struct FormatConverter::Impl {
  AudioFormat input;
  AudioFormat output;
  Quality quality = Quality::standard;
  // Null when both rates are equal; push then fills the FIFO directly.
  SwrPtr resampler;
  // Finished frames at the output's rate and channel count, waiting for room in the caller's
  // buffer.
  std::vector<std::vector<float>> fifo;
  // Frames at the front of `fifo` already handed out. Moving this index is cheaper than erasing
  // after each convert.
  std::size_t fifoOffset = 0;
  // The latest input block with the output's channel count but still at the input's rate.
  std::vector<std::vector<float>> mapped;
  // Once set, convert no longer asks for input until reset clears it.
  bool ended = false;

  std::size_t available() const { return fifo[0].size() - fifoOffset; }

  Result<void, MediaError> initResampler() {
    SwrContext* raw = nullptr;
    AVChannelLayout layout{};
    av_channel_layout_default(&layout, int(output.channelCount));
    // Both sides use the same layout and sample type, because mapChannels has already settled the
    // channels; only the rate changes here.
    int ret = swr_alloc_set_opts2(&raw, &layout, AV_SAMPLE_FMT_FLTP, int(output.sampleRate), &layout,
                                  AV_SAMPLE_FMT_FLTP, int(input.sampleRate), 0, nullptr);
    av_channel_layout_uninit(&layout);
    if (ret < 0) return fail(makeError(MediaError::Kind::unsupportedFormat, "cannot set up the resampler", {}, ret));
    resampler.reset(raw);
    // These options choose and tune the engine, so they have to be in place before swr_init builds
    // it.
    if (quality == Quality::mastering) {
      av_opt_set_int(raw, "resampler", SWR_ENGINE_SOXR, 0);
      av_opt_set_int(raw, "precision", 28, 0);
    }
    ret = swr_init(raw);
    if (ret < 0) return fail(makeError(MediaError::Kind::unsupportedFormat, "cannot start the resampler", {}, ret));
    return {};
  }

  // With 1000 frames stored and 600 handed out, the remaining 400 move to the front. Doing this
  // before new frames are added keeps the FIFO from growing by what is already used.
  void compact() {
    if (fifoOffset == 0) return;
    for (auto& channel : fifo) channel.erase(channel.begin(), channel.begin() + std::ptrdiff_t(fifoOffset));
    fifoOffset = 0;
  }

  // Resamples `count` frames of `mapped` (or flushes with none) into the FIFO.
  Result<void, MediaError> resample(int count, bool flush) {
    compact();
    // An upper bound that includes what the resampler still holds; the true number is known only
    // after converting. The FIFO is therefore enlarged first and cut back to `made` below.
    const int room = swr_get_out_samples(resampler.get(), flush ? 0 : count);
    if (room < 0) return fail(makeError(MediaError::Kind::decodeFailed, "resampler failed", {}, room));
    const std::size_t base = fifo[0].size();
    std::vector<std::uint8_t*> out(output.channelCount);
    std::vector<const std::uint8_t*> in(output.channelCount);
    for (std::uint32_t c = 0; c < output.channelCount; ++c) {
      fifo[c].resize(base + std::size_t(room) + 1);
      // Taken after the resize, which may have moved the storage.
      out[c] = reinterpret_cast<std::uint8_t*>(fifo[c].data() + base);
      in[c] = reinterpret_cast<const std::uint8_t*>(mapped[c].data());
    }
    // A null input makes the resampler give out the tail its filter held back. Without that step
    // the end of the audio would be missing.
    const int made = swr_convert(resampler.get(), out.data(), room + 1, flush ? nullptr : in.data(), flush ? 0 : count);
    if (made < 0) return fail(makeError(MediaError::Kind::decodeFailed, "resampler failed", {}, made));
    for (auto& channel : fifo) channel.resize(base + std::size_t(made));
    return {};
  }

  // Maps the input's channels onto the output's: mean down to one, copy up from one.
  void mapChannels(const PcmBuffer& buffer) {
    const std::uint32_t count = buffer.frameLength();
    const std::uint32_t inChannels = buffer.channelCount();
    // Sized to this very block, as push appends the whole vector when there is no resampler.
    for (std::uint32_t c = 0; c < output.channelCount; ++c) mapped[c].resize(count);
    if (inChannels == output.channelCount) {
      for (std::uint32_t c = 0; c < inChannels; ++c) std::copy_n(buffer.channel(c), count, mapped[c].data());
    } else if (output.channelCount == 1) {
      // Scaling by the channel count keeps the sum in range: 0.5 and 0.25 give 0.375. Samples are
      // added up channel by channel, so channel 0 has to set the values first.
      const float scale = 1.0f / float(inChannels);
      float* mono = mapped[0].data();
      for (std::uint32_t i = 0; i < count; ++i) mono[i] = buffer.channel(0)[i] * scale;
      for (std::uint32_t c = 1; c < inChannels; ++c) {
        const float* in = buffer.channel(c);
        for (std::uint32_t i = 0; i < count; ++i) mono[i] += in[i] * scale;
      }
    } else {
      // Reached only with one input channel, as create refuses other unequal counts.
      for (std::uint32_t c = 0; c < output.channelCount; ++c) std::copy_n(buffer.channel(0), count, mapped[c].data());
    }
  }

  Result<void, MediaError> push(const PcmBuffer& buffer) {
    mapChannels(buffer);
    if (resampler) return resample(int(buffer.frameLength()), false);
    compact();
    for (std::uint32_t c = 0; c < output.channelCount; ++c) {
      fifo[c].insert(fifo[c].end(), mapped[c].begin(), mapped[c].end());
    }
    return {};
  }
};

FormatConverter::FormatConverter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
FormatConverter::~FormatConverter() = default;

Result<std::unique_ptr<FormatConverter>, MediaError> FormatConverter::create(const AudioFormat& input,
                                                                             const AudioFormat& output,
                                                                             Quality quality) {
  quietLogs();
  // Whole-number rates are required because the resampler is given them as ints.
  const auto usable = [](const AudioFormat& format) {
    return format.isValid() && format.isFloatPlanar() && format.sampleRate <= kMaxSampleRate &&
           format.sampleRate == std::floor(format.sampleRate) && format.channelCount <= kMaxChannels;
  };
  if (!usable(input) || !usable(output)) {
    return fail(makeError(MediaError::Kind::unsupportedFormat, "unsupported converter format", {}));
  }
  // Channel counts must match or one side must be mono; six channels to stereo is refused.
  if (input.channelCount != output.channelCount && input.channelCount != 1 && output.channelCount != 1) {
    return fail(makeError(MediaError::Kind::unsupportedFormat, "unsupported channel conversion", {}));
  }
  auto impl = std::make_unique<Impl>();
  impl->input = input;
  impl->output = output;
  impl->quality = quality;
  impl->fifo.resize(output.channelCount);
  impl->mapped.resize(output.channelCount);
  if (input.sampleRate != output.sampleRate) {
    auto started = impl->initResampler();
    if (!started) return fail(started.error());
  }
  return std::unique_ptr<FormatConverter>(new FormatConverter(std::move(impl)));
}

const AudioFormat& FormatConverter::inputFormat() const { return impl_->input; }
const AudioFormat& FormatConverter::outputFormat() const { return impl_->output; }

// Pulls blocks through `input` until the output is full, the input has nothing for now, or it has
// ended. Frames that do not fit stay in the FIFO for the next call. endOfStream may come together
// with a last, partly filled buffer, so callers have to use its frames before they stop.
Result<FormatConverter::OutputStatus, MediaError> FormatConverter::convert(PcmBuffer& output, const InputBlock& input) {
  Impl& state = *impl_;
  output.setFrameLength(0);
  if (output.channelCount() != state.output.channelCount || output.format().sampleRate != state.output.sampleRate) {
    return fail(makeError(MediaError::Kind::invalidArgument, "output buffer format differs", {}));
  }
  std::uint32_t length = 0;
  while (true) {
    // With 700 frames ready and room for 512, 512 are copied and 188 stay behind for the next
    // call.
    const std::size_t take = std::min<std::size_t>(state.available(), output.frameCapacity() - length);
    for (std::uint32_t c = 0; c < state.output.channelCount; ++c) {
      std::copy_n(state.fifo[c].data() + state.fifoOffset, take, output.channel(c) + length);
    }
    state.fifoOffset += take;
    length += std::uint32_t(take);
    // Kept current on each turn, so that the return paths below, errors included, leave a length
    // that matches the samples written.
    output.setFrameLength(length);
    if (state.available() == 0) state.compact();
    // Tested before `ended`: if the last frames fill the buffer exactly, this call reports
    // haveData and the next one endOfStream with no frames.
    if (length == output.frameCapacity()) return OutputStatus::haveData;
    if (state.ended) return OutputStatus::endOfStream;
    const Input next = input();
    if (next.status == InputStatus::noDataNow) {
      // Frames already gathered are handed out first; running dry is reported only when there is
      // nothing to give.
      return length > 0 ? OutputStatus::haveData : OutputStatus::inputRanDry;
    }
    // A missing buffer counts as the end, whatever the status says.
    if (next.status == InputStatus::endOfStream || next.buffer == nullptr) {
      state.ended = true;
      if (state.resampler) {
        auto flushed = state.resample(0, true);
        if (!flushed) return fail(flushed.error());
      }
      // Goes round once more to copy the flushed tail before the end is reported.
      continue;
    }
    if (next.buffer->format().sampleRate != state.input.sampleRate ||
        next.buffer->channelCount() != state.input.channelCount) {
      return fail(makeError(MediaError::Kind::invalidArgument, "input buffer format differs", {}));
    }
    if (next.buffer->frameLength() == 0) continue;
    auto pushed = state.push(*next.buffer);
    if (!pushed) return fail(pushed.error());
  }
}

// Makes the converter ready for unrelated audio: waiting frames are dropped, and closing and
// starting the resampler again clears its filter history while its options remain.
void FormatConverter::reset() {
  Impl& state = *impl_;
  for (auto& channel : state.fifo) channel.clear();
  state.fifoOffset = 0;
  state.ended = false;
  if (state.resampler) {
    swr_close(state.resampler.get());
    swr_init(state.resampler.get());
  }
}

// ---------------------------------------------------------------------------------------
// Probe and remux

std::int64_t MediaProbe::decodedLength(const stdfs::path& path) {
  // A file that cannot be opened counts as 0 frames, the same as one without audio.
  auto reader = AudioFileReader::open(path);
  if (!reader) return 0;
  auto buffer = PcmBuffer::make((*reader)->processingFormat(), 16384);
  if (!buffer) return 0;
  std::int64_t total = 0;
  while (true) {
    auto read = (*reader)->read(*buffer, buffer->frameCapacity());
    // A decoding error gives the frames counted so far. read stops at the reader's length, so the
    // total can fall short of that length but not exceed it.
    if (!read || buffer->frameLength() == 0) return total;
    total += buffer->frameLength();
  }
}

// Reads the container only and decodes nothing through the reader. The result is in seconds: a
// duration of 441000 in units of 1/44100 s gives 10.0. It is empty when there is no audio or the
// stream states no duration.
std::optional<double> MediaProbe::containerDuration(const stdfs::path& path) {
  auto input = openInput(path);
  if (!input) return std::nullopt;
  const AVFormatContext* context = input.value().get();
  const int index = firstAudioStream(context);
  if (index < 0) return std::nullopt;
  const AVStream* stream = context->streams[index];
  if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0) {
    return double(stream->duration) * av_q2d(stream->time_base);
  }
  return std::nullopt;
}

// Checks from cheap to costly, so a missing or empty file is named as such before FFmpeg is
// involved. Opening the reader may decode the whole file if the container gives no usable
// duration.
AudioProbe MediaProbe::probe(const stdfs::path& path) {
  std::error_code error;
  const auto status = stdfs::status(path, error);
  if (error || !stdfs::exists(status)) return AudioProbe{AudioProbe::Status::missing, 0};
  const auto size = stdfs::file_size(path, error);
  // A path whose size cannot be determined is also reported as empty.
  if (error || size == 0) return AudioProbe{AudioProbe::Status::empty, 0};
  auto reader = AudioFileReader::open(path);
  if (!reader) return AudioProbe{AudioProbe::Status::unreadable, 0};
  const double rate = (*reader)->fileFormat().sampleRate;
  const std::int64_t length = (*reader)->length();
  if (rate <= 0 || length <= 0) return AudioProbe{AudioProbe::Status::unreadable, 0};
  return AudioProbe{AudioProbe::Status::ok, double(length) / rate};
}

// Judges by the name alone and never opens the file; ".MP4" and ".mp4" are treated alike.
bool MediaProbe::isMovieFile(const stdfs::path& path) {
  std::string extension = path.extension().string();
  if (!extension.empty()) extension.erase(0, 1);
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return char(std::tolower(c)); });
  static const std::array<const char*, 6> kMovies{"mp4", "mov", "m4v", "mkv", "webm", "avi"};
  return std::find(kMovies.begin(), kMovies.end(), extension) != kMovies.end();
}

// Copies the packets of the first audio stream into a new container without decoding, so the audio
// itself is not encoded again. It works only for codecs the output container accepts; others fail
// when the header is written.
Result<void, MediaError> Remuxer::passthrough(const stdfs::path& inputPath, const stdfs::path& outputPath) {
  auto opened = openInput(inputPath);
  if (!opened) return fail(opened.error());
  AVFormatContext* input = opened.value().get();
  const int index = firstAudioStream(input);
  if (index < 0) return fail(makeError(MediaError::Kind::noAudioStream, "the file has no audio stream", inputPath));
  const AVStream* source = input->streams[index];

  AVFormatContext* raw = nullptr;
  int ret = avformat_alloc_output_context2(&raw, nullptr, "ipod", outputPath.c_str());
  if (ret < 0 || raw == nullptr) {
    return fail(makeError(MediaError::Kind::openFailed, "cannot create the output", outputPath, ret));
  }
  OutputPtr output(raw);
  AVStream* target = avformat_new_stream(raw, nullptr);
  if (target == nullptr) return fail(makeError(MediaError::Kind::openFailed, "cannot add a stream", outputPath));
  ret = avcodec_parameters_copy(target->codecpar, source->codecpar);
  if (ret < 0) return fail(makeError(MediaError::Kind::openFailed, "cannot copy the stream", outputPath, ret));
  // The tag belongs to the source container and may be invalid in this one; 0 lets the muxer
  // choose its own.
  target->codecpar->codec_tag = 0;
  target->time_base = source->time_base;

  // Used once the output file exists. It closes the file before deleting it, so that no
  // half-written result stays behind.
  const auto failAndRemove = [&](MediaError error) -> Result<void, MediaError> {
    if (output->pb != nullptr) avio_closep(&output->pb);
    std::error_code ignored;
    stdfs::remove(outputPath, ignored);
    return fail(std::move(error));
  };
  ret = avio_open(&raw->pb, outputPath.c_str(), AVIO_FLAG_WRITE);
  if (ret < 0) return fail(makeError(MediaError::Kind::openFailed, "cannot create the file", outputPath, ret));
  AVDictionary* options = nullptr;
  if (source->codecpar->sample_rate > 0) av_dict_set_int(&options, "movie_timescale", source->codecpar->sample_rate, 0);
  ret = avformat_write_header(raw, &options);
  av_dict_free(&options);
  if (ret < 0) return failAndRemove(makeError(MediaError::Kind::unsupportedFormat, "cannot write the header", outputPath, ret));

  PacketPtr packet(av_packet_alloc());
  while (true) {
    ret = av_read_frame(input, packet.get());
    if (ret == AVERROR_EOF) break;
    if (ret < 0) return failAndRemove(makeError(MediaError::Kind::decodeFailed, "cannot read audio", inputPath, ret));
    if (packet->stream_index != index) {
      av_packet_unref(packet.get());
      continue;
    }
    // Needed because writing the header may have replaced the time base asked for above.
    av_packet_rescale_ts(packet.get(), source->time_base, target->time_base);
    packet->stream_index = target->index;
    // The byte position refers to the source file and means nothing in the output; -1 marks it as
    // unknown.
    packet->pos = -1;
    ret = av_interleaved_write_frame(raw, packet.get());
    if (ret < 0) return failAndRemove(makeError(MediaError::Kind::writeFailed, "cannot write audio", outputPath, ret));
  }
  ret = av_write_trailer(raw);
  if (ret < 0) return failAndRemove(makeError(MediaError::Kind::writeFailed, "cannot finish the file", outputPath, ret));
  // Checked like a write, since the last buffered bytes only reach the file here.
  ret = avio_closep(&raw->pb);
  if (ret < 0) return failAndRemove(makeError(MediaError::Kind::writeFailed, "cannot close the file", outputPath, ret));
  return {};
}

}  // namespace platform::media
