/*
 * Encodes planar float audio as AAC or ALAC into an MPEG-4 file, plain or fragmented. open() sets
 * up muxer, encoder and one reusable frame and writes the header. write() gathers samples in that
 * frame across calls; each full frame goes through encodeStaged() to the encoder, and drain()
 * moves the finished packets into the file. finish() sends the short rest, flushes the encoder,
 * writes the trailer and closes the file, after which write() refuses more. close() alone only
 * lets go of the file.
 */
#include "platform/media/ffmpeg/track_encoder.h"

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

#include "platform/media/sample_depth.h"

namespace platform::media::ffmpeg {

namespace stdfs = std::filesystem;

Result<std::unique_ptr<TrackEncoder>, MediaError> TrackEncoder::open(const stdfs::path& path,
                                                                     const AudioFileSettings& settings,
                                                                     bool fragmented) {
  quietLogs();
  const double rate = settings.sampleRate;
  // Refuses bad settings before a file is created. Since the rate is whole and bounded, the int
  // conversions below lose nothing. Bit depth matters only for ALAC and bit rate only for AAC.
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
  int ret = avformat_alloc_output_context2(&raw, nullptr, "ipod", path.c_str());
  if (ret < 0 || raw == nullptr) {
    return fail(makeError(MediaError::Kind::openFailed, "cannot create the output", path, ret));
  }
  encoder->output_.reset(raw);

  const AVCodec* codec = avcodec_find_encoder(settings.codec == AudioCodec::alac ? AV_CODEC_ID_ALAC : AV_CODEC_ID_AAC);
  encoder->encoder_.reset(codec ? avcodec_alloc_context3(codec) : nullptr);
  encoder->stream_ = avformat_new_stream(raw, nullptr);
  encoder->frame_.reset(av_frame_alloc());
  encoder->packet_.reset(av_packet_alloc());
  // One check covers the four allocations, none of which is dereferenced before it.
  if (!encoder->encoder_ || encoder->stream_ == nullptr || !encoder->frame_ || !encoder->packet_) {
    return fail(makeError(MediaError::Kind::openFailed, "cannot set up the encoder", path));
  }
  AVCodecContext* context = encoder->encoder_.get();
  context->sample_rate = int(rate);
  context->time_base = AVRational{1, int(rate)};
  if (settings.channelCount > 2 && settings.channelLayoutMask != 0) {
    av_channel_layout_from_mask(&context->ch_layout, settings.channelLayoutMask);
  }
  // Covers an unset layout as well as a mask that names the wrong number of channels: six channels
  // with a two-channel mask fall back to the default layout for six.
  if (context->ch_layout.nb_channels != int(settings.channelCount)) {
    av_channel_layout_uninit(&context->ch_layout);
    av_channel_layout_default(&context->ch_layout, int(settings.channelCount));
  }
  if (settings.codec == AudioCodec::alac) {
    // 24-bit audio travels in 32-bit samples, and bits_per_raw_sample tells the encoder how many
    // of the bits count.
    context->sample_fmt = settings.bitDepth == 16 ? AV_SAMPLE_FMT_S16P : AV_SAMPLE_FMT_S32P;
    context->bits_per_raw_sample = settings.bitDepth;
    // Level 0 stores each frame's residual without linear prediction.
    if (settings.withoutPrediction) context->compression_level = 0;
  } else {
    context->sample_fmt = AV_SAMPLE_FMT_FLTP;
    context->bit_rate = settings.bitRate;
  }
  // MPEG-4 stores the codec's setup data in the header instead of in the packets. The encoder
  // produces that data while it opens, so the flag has to be set first.
  if (raw->oformat->flags & AVFMT_GLOBALHEADER) context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  AVDictionary* codecOptions = nullptr;
  // The fast quantiser search instead of the two-loop one: on speech at these bit rates it
  // keeps the waveform at least as close, for about 40 % less encoding time.
  if (settings.codec == AudioCodec::aac) av_dict_set(&codecOptions, "aac_coder", "fast", 0);
  ret = avcodec_open2(context, codec, &codecOptions);
  av_dict_free(&codecOptions);
  if (ret < 0) return fail(makeError(MediaError::Kind::unsupportedFormat, "cannot open the encoder", path, ret));
  // Has to follow avcodec_open2, since the setup data and frame size exist only then.
  ret = avcodec_parameters_from_context(encoder->stream_->codecpar, context);
  if (ret < 0) return fail(makeError(MediaError::Kind::openFailed, "cannot set up the stream", path, ret));
  encoder->stream_->time_base = context->time_base;

  ret = avio_open(&raw->pb, path.c_str(), AVIO_FLAG_WRITE);
  if (ret < 0) return fail(makeError(MediaError::Kind::openFailed, "cannot create the file", path, ret));
  AVDictionary* options = nullptr;
  // Edit lists are kept in the movie time scale: at the sample rate they stay frame-exact.
  av_dict_set_int(&options, "movie_timescale", int(rate), 0);
  if (fragmented) {
    // empty_moov writes a header without samples up front and leaves each fragment to describe its
    // own, so reading does not depend on the trailer.
    av_dict_set(&options, "movflags", "empty_moov+default_base_moof", 0);
    // In microseconds: a fragment is completed about every two seconds.
    av_dict_set(&options, "frag_duration", "2000000", 0);
    // Passes written bytes on to the file at once instead of leaving them in the I/O buffer, where
    // a crash would lose them.
    raw->flags |= AVFMT_FLAG_FLUSH_PACKETS;
  }
  ret = avformat_write_header(raw, &options);
  av_dict_free(&options);
  if (ret < 0) {
    encoder->close();
    std::error_code ignored;
    stdfs::remove(path, ignored);
    return fail(makeError(MediaError::Kind::writeFailed, "cannot write the header", path, ret));
  }

  // A frame size of 0 means that the encoder accepts any length; 4096 is used then.
  encoder->frameSize_ = context->frame_size > 0 ? context->frame_size : 4096;
  AVFrame* frame = encoder->frame_.get();
  // av_frame_get_buffer sizes the planes from the sample count, format and layout, so these are
  // set before it.
  frame->nb_samples = encoder->frameSize_;
  frame->format = context->sample_fmt;
  frame->sample_rate = context->sample_rate;
  av_channel_layout_copy(&frame->ch_layout, &context->ch_layout);
  ret = av_frame_get_buffer(frame, 0);
  if (ret < 0) return fail(makeError(MediaError::Kind::openFailed, "cannot allocate a frame", path, ret));
  return encoder;
}

// Blocks may have any length. What does not fill an encoder frame stays staged for the next call
// or for finish().
Result<void, MediaError> TrackEncoder::write(const PcmBuffer& buffer) {
  if (finished_) return fail(makeError(MediaError::Kind::invalidArgument, "the file is finished", path_));
  if (buffer.channelCount() != settings_.channelCount) {
    return fail(makeError(MediaError::Kind::invalidArgument, "buffer channel count differs", path_));
  }
  AVFrame* frame = frame_.get();
  std::uint32_t done = 0;
  const std::uint32_t total = buffer.frameLength();
  while (done < total) {
    if (stagedCount_ == 0) {
      // The encoder may still hold the last frame sent; the samples are staged in the frame itself.
      const int ret = av_frame_make_writable(frame);
      if (ret < 0) return fail(makeError(MediaError::Kind::encodeFailed, "cannot prepare a frame", path_, ret));
    }
    // With frames of 1024, a block of 1500 sends one frame and leaves 476 staged; the next block
    // first supplies the missing 548.
    const std::uint32_t take = std::min<std::uint32_t>(total - done, std::uint32_t(frameSize_ - stagedCount_));
    for (std::uint32_t c = 0; c < settings_.channelCount; ++c) {
      const float* in = buffer.channel(c) + done;
      switch (encoder_->sample_fmt) {
        case AV_SAMPLE_FMT_S32P: {
          auto* out = reinterpret_cast<std::int32_t*>(frame->extended_data[c]) + stagedCount_;
          // Multiplying by 256 moves the 24-bit value into the upper bits of the 32-bit sample,
          // where the encoder reads it: 1 becomes 256 and -1 becomes -256.
          for (std::uint32_t i = 0; i < take; ++i) out[i] = toInt24(in[i]) * 256;
          break;
        }
        case AV_SAMPLE_FMT_S16P: {
          auto* out = reinterpret_cast<std::int16_t*>(frame->extended_data[c]) + stagedCount_;
          for (std::uint32_t i = 0; i < take; ++i) {
            // 0.5 becomes 16384 and -1.0 becomes -32768. 1.0 would give 32768, one more than 16
            // bits hold, and is clamped to 32767.
            out[i] = std::int16_t(std::clamp(std::nearbyint(double(in[i]) * 32768.0), -32768.0, 32767.0));
          }
          break;
        }
        default:
          std::copy_n(in, take, reinterpret_cast<float*>(frame->extended_data[c]) + stagedCount_);
          break;
      }
    }
    stagedCount_ += int(take);
    done += take;
    // Counts accepted frames, including those still staged.
    framesIn_ += take;
    // A full frame is sent at once, so between calls there is room for at least one more sample.
    if (stagedCount_ == frameSize_) {
      auto encoded = encodeStaged();
      if (!encoded) return encoded;
    }
  }
  return {};
}

Result<void, MediaError> TrackEncoder::encodeStaged() {
  AVFrame* frame = frame_.get();
  frame->nb_samples = stagedCount_;
  // The encoder's time base is one sample, so timestamps are sample counts: full frames of 1024
  // get 0, 1024, 2048.
  frame->pts = nextPts_;
  nextPts_ += stagedCount_;
  // Cleared before sending, so a failed frame is not sent a second time.
  stagedCount_ = 0;
  const int ret = avcodec_send_frame(encoder_.get(), frame);
  // A short last frame leaves the next one, if any, its full length.
  frame->nb_samples = frameSize_;
  if (ret < 0) return fail(makeError(MediaError::Kind::encodeFailed, "cannot encode audio", path_, ret));
  return drain();
}

Result<void, MediaError> TrackEncoder::drain() {
  while (true) {
    int ret = avcodec_receive_packet(encoder_.get(), packet_.get());
    // One frame may yield no packet or several. EAGAIN means that the encoder wants more input,
    // EOF that it is fully flushed; both end the loop normally.
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return {};
    if (ret < 0) return fail(makeError(MediaError::Kind::encodeFailed, "cannot encode audio", path_, ret));
    // The muxer may have changed the stream's time base while writing the header, so timestamps
    // are converted from the encoder's.
    av_packet_rescale_ts(packet_.get(), encoder_->time_base, stream_->time_base);
    packet_->stream_index = stream_->index;
    ret = av_interleaved_write_frame(output_.get(), packet_.get());
    if (ret < 0) return fail(makeError(MediaError::Kind::writeFailed, "cannot write audio", path_, ret));
    // The muxer writes through a buffer and can report success although the disk write failed;
    // that error is kept in the I/O context.
    auto io = checkIo();
    if (!io) return io;
  }
}

Result<void, MediaError> TrackEncoder::checkIo() {
  if (output_->pb != nullptr && output_->pb->error < 0) {
    return fail(makeError(MediaError::Kind::writeFailed, "cannot write the file", path_, output_->pb->error));
  }
  return {};
}

// Writes no trailer and sends no staged samples. avio_closep clears the pointer, so a repeated
// call does nothing.
void TrackEncoder::close() {
  if (output_ && output_->pb != nullptr) avio_closep(&output_->pb);
}

Result<void, MediaError> TrackEncoder::finish() {
  if (finished_) return {};
  // Set first, so write() refuses samples even if a later step fails. A repeated finish() returns
  // success without doing anything.
  finished_ = true;
  // The only place where a frame shorter than frameSize_ is sent, as encoders with a fixed frame
  // size accept one only at the end.
  if (stagedCount_ > 0) {
    auto encoded = encodeStaged();
    if (!encoded) return encoded;
  }
  // The null frame starts the flush: the encoder gives out the packets it still holds, and drain()
  // runs until EOF. This has to precede the trailer, which closes the index of the packets.
  int ret = avcodec_send_frame(encoder_.get(), nullptr);
  if (ret < 0) return fail(makeError(MediaError::Kind::encodeFailed, "cannot flush the encoder", path_, ret));
  auto drained = drain();
  if (!drained) return drained;
  ret = av_write_trailer(output_.get());
  if (ret < 0) return fail(makeError(MediaError::Kind::writeFailed, "cannot finish the file", path_, ret));
  auto io = checkIo();
  if (!io) return io;
  // The last buffered bytes are written here, so closing can still fail and is checked.
  ret = avio_closep(&output_->pb);
  if (ret < 0) return fail(makeError(MediaError::Kind::writeFailed, "cannot close the file", path_, ret));
  return {};
}

}  // namespace platform::media::ffmpeg
