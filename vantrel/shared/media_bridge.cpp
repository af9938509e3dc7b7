#include "vantrel/shared/media_bridge.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cmath>
#include <mutex>

namespace vantrel {
namespace {

std::string errorText(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

MediaError mediaError(const std::string& what, int code) {
  return MediaError{what + ": " + errorText(code)};
}

void quietLibraries() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_ERROR); });
}

template <typename T>
float toFloat(T value);
template <>
float toFloat(uint8_t value) { return (static_cast<float>(value) - 128.0f) / 128.0f; }
template <>
float toFloat(int16_t value) { return static_cast<float>(value) / 32768.0f; }
template <>
float toFloat(int32_t value) { return static_cast<float>(static_cast<double>(value) / 2147483648.0); }
template <>
float toFloat(float value) { return value; }
template <>
float toFloat(double value) { return static_cast<float>(value); }

template <typename T>
void appendFrame(const AVFrame* frame, bool planar, int channels, std::vector<std::vector<float>>& out) {
  int frames = frame->nb_samples;
  for (int c = 0; c < channels; ++c) {
    auto& target = out[static_cast<size_t>(c)];
    if (planar) {
      const T* plane = reinterpret_cast<const T*>(frame->extended_data[c]);
      for (int i = 0; i < frames; ++i) target.push_back(toFloat<T>(plane[i]));
    } else {
      const T* data = reinterpret_cast<const T*>(frame->extended_data[0]);
      for (int i = 0; i < frames; ++i) target.push_back(toFloat<T>(data[i * channels + c]));
    }
  }
}

}  // namespace

struct AudioFileReader::Decoder {
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  int stream = -1;
  int channels = 0;
  bool inputDone = false;
  bool decoderDone = false;
  // Decoded frames not read yet start at `consumed` in each channel.
  std::vector<std::vector<float>> pending;
  size_t consumed = 0;

  size_t available() const { return pending[0].size() - consumed; }

  void drop(size_t n) {
    consumed += n;
    if (consumed < pending[0].size() / 2 && consumed < 65536) return;
    for (auto& channel : pending) channel.erase(channel.begin(), channel.begin() + static_cast<std::ptrdiff_t>(consumed));
    consumed = 0;
  }

  ~Decoder() {
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    avformat_close_input(&format);
  }

  platform::Result<void, MediaError> take(const AVFrame* decoded) {
    bool planar = av_sample_fmt_is_planar(static_cast<AVSampleFormat>(decoded->format));
    switch (av_get_packed_sample_fmt(static_cast<AVSampleFormat>(decoded->format))) {
      case AV_SAMPLE_FMT_U8: appendFrame<uint8_t>(decoded, planar, channels, pending); break;
      case AV_SAMPLE_FMT_S16: appendFrame<int16_t>(decoded, planar, channels, pending); break;
      case AV_SAMPLE_FMT_S32: appendFrame<int32_t>(decoded, planar, channels, pending); break;
      case AV_SAMPLE_FMT_FLT: appendFrame<float>(decoded, planar, channels, pending); break;
      case AV_SAMPLE_FMT_DBL: appendFrame<double>(decoded, planar, channels, pending); break;
      default: return platform::fail(MediaError{"Unsupported sample format"});
    }
    return {};
  }

  // Decodes until at least `wanted` frames are pending or the stream ends.
  platform::Result<void, MediaError> fill(size_t wanted) {
    while (!decoderDone && available() < wanted) {
      int rc = avcodec_receive_frame(codec, frame);
      if (rc == 0) {
        if (frame->ch_layout.nb_channels == channels) {
          if (auto taken = take(frame); !taken) return taken;
        }
        av_frame_unref(frame);
        continue;
      }
      if (rc == AVERROR_EOF) {
        decoderDone = true;
        break;
      }
      if (rc != AVERROR(EAGAIN)) return platform::fail(mediaError("Decoding failed", rc));
      if (inputDone) {
        decoderDone = true;
        break;
      }
      rc = av_read_frame(format, packet);
      if (rc == AVERROR_EOF) {
        inputDone = true;
        avcodec_send_packet(codec, nullptr);
        continue;
      }
      if (rc < 0) return platform::fail(mediaError("Reading failed", rc));
      if (packet->stream_index == stream) {
        rc = avcodec_send_packet(codec, packet);
        if (rc < 0 && rc != AVERROR_INVALIDDATA) {
          av_packet_unref(packet);
          return platform::fail(mediaError("Decoding failed", rc));
        }
      }
      av_packet_unref(packet);
    }
    return {};
  }
};

AudioFileReader::AudioFileReader(std::unique_ptr<Decoder> decoder, AudioFormat format, int64_t length)
    : decoder_(std::move(decoder)), processingFormat_(format), length_(length) {}

AudioFileReader::~AudioFileReader() = default;

platform::Result<std::unique_ptr<AudioFileReader>, MediaError> AudioFileReader::open(
    const std::filesystem::path& path) {
  quietLibraries();
  auto decoder = std::make_unique<Decoder>();
  std::string name = path.string();
  int rc = avformat_open_input(&decoder->format, name.c_str(), nullptr, nullptr);
  if (rc < 0) return platform::fail(mediaError("Cannot open " + name, rc));
  rc = avformat_find_stream_info(decoder->format, nullptr);
  if (rc < 0) return platform::fail(mediaError("Cannot read " + name, rc));
  const AVCodec* codec = nullptr;
  decoder->stream = av_find_best_stream(decoder->format, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
  if (decoder->stream < 0 || codec == nullptr) {
    return platform::fail(mediaError("No audio stream in " + name, decoder->stream));
  }
  AVStream* stream = decoder->format->streams[decoder->stream];
  decoder->codec = avcodec_alloc_context3(codec);
  decoder->packet = av_packet_alloc();
  decoder->frame = av_frame_alloc();
  if (decoder->codec == nullptr || decoder->packet == nullptr || decoder->frame == nullptr) {
    return platform::fail(MediaError{"Out of memory"});
  }
  rc = avcodec_parameters_to_context(decoder->codec, stream->codecpar);
  if (rc >= 0) rc = avcodec_open2(decoder->codec, codec, nullptr);
  if (rc < 0) return platform::fail(mediaError("Cannot decode " + name, rc));
  int rate = decoder->codec->sample_rate;
  decoder->channels = decoder->codec->ch_layout.nb_channels;
  if (rate <= 0 || decoder->channels <= 0) return platform::fail(MediaError{"Invalid audio format in " + name});
  decoder->pending.resize(static_cast<size_t>(decoder->channels));

  int64_t length = -1;
  if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0) {
    length = av_rescale_q(stream->duration, stream->time_base, AVRational{1, rate});
  }
  AudioFormat format{static_cast<double>(rate), decoder->channels, CommonFormat::float32, false};
  return std::unique_ptr<AudioFileReader>(new AudioFileReader(std::move(decoder), format, length));
}

platform::Result<uint32_t, MediaError> AudioFileReader::read(PcmBuffer& buffer, uint32_t frames) {
  if (buffer.channels.size() != static_cast<size_t>(decoder_->channels)) {
    return platform::fail(MediaError{"Buffer channel count does not match the file"});
  }
  uint64_t wanted = std::min(frames, buffer.frameCapacity);
  if (length_ >= 0) wanted = std::min<uint64_t>(wanted, static_cast<uint64_t>(std::max<int64_t>(0, length_ - position_)));
  if (auto filled = decoder_->fill(wanted); !filled) return platform::fail(filled.error());
  size_t n = std::min<size_t>(wanted, decoder_->available());
  for (size_t c = 0; c < buffer.channels.size(); ++c) {
    auto& target = buffer.channels[c];
    if (target.size() < buffer.frameCapacity) target.resize(buffer.frameCapacity);
    std::copy_n(decoder_->pending[c].begin() + static_cast<std::ptrdiff_t>(decoder_->consumed), n, target.begin());
  }
  decoder_->drop(n);
  buffer.frameLength = static_cast<uint32_t>(n);
  position_ += static_cast<int64_t>(n);
  return static_cast<uint32_t>(n);
}

struct Resampler::Context {
  SwrContext* swr = nullptr;
  int channels = 0;
  int inRate = 0;
  int outRate = 0;
  ~Context() { swr_free(&swr); }
};

Resampler::Resampler(std::unique_ptr<Context> context) : context_(std::move(context)) {}
Resampler::~Resampler() = default;

platform::Result<std::unique_ptr<Resampler>, MediaError> Resampler::create(double fromRate, double toRate,
                                                                           int channelCount, Quality quality) {
  quietLibraries();
  auto context = std::make_unique<Context>();
  context->channels = channelCount;
  context->inRate = static_cast<int>(std::lround(fromRate));
  context->outRate = static_cast<int>(std::lround(toRate));
  if (channelCount <= 0 || context->inRate <= 0 || context->outRate <= 0) {
    return platform::fail(MediaError{"Invalid resampler parameters"});
  }
  AVChannelLayout layout;
  av_channel_layout_default(&layout, channelCount);
  int rc = swr_alloc_set_opts2(&context->swr, &layout, AV_SAMPLE_FMT_FLTP, context->outRate, &layout,
                               AV_SAMPLE_FMT_FLTP, context->inRate, 0, nullptr);
  av_channel_layout_uninit(&layout);
  if (rc < 0) return platform::fail(mediaError("Cannot create resampler", rc));
  if (quality == Quality::mastering) {
    av_opt_set_int(context->swr, "resampler", SWR_ENGINE_SOXR, 0);
    av_opt_set_double(context->swr, "precision", 28.0, 0);
  }
  rc = swr_init(context->swr);
  if (rc < 0) return platform::fail(mediaError("Cannot start resampler", rc));
  return std::unique_ptr<Resampler>(new Resampler(std::move(context)));
}

platform::Result<void, MediaError> Resampler::run(const uint8_t** input, int frames,
                                                  std::vector<std::vector<float>>& output) {
  output.resize(static_cast<size_t>(context_->channels));
  int capacity = swr_get_out_samples(context_->swr, frames);
  if (capacity < 0) return platform::fail(mediaError("Resampling failed", capacity));
  capacity += 16;
  std::vector<uint8_t*> planes(output.size());
  size_t start = output[0].size();
  for (size_t c = 0; c < output.size(); ++c) {
    output[c].resize(start + static_cast<size_t>(capacity));
    planes[c] = reinterpret_cast<uint8_t*>(output[c].data() + start);
  }
  int produced = swr_convert(context_->swr, planes.data(), capacity, input, frames);
  if (produced < 0) {
    for (auto& channel : output) channel.resize(start);
    return platform::fail(mediaError("Resampling failed", produced));
  }
  for (auto& channel : output) channel.resize(start + static_cast<size_t>(produced));
  return {};
}

platform::Result<void, MediaError> Resampler::push(const std::vector<const float*>& input, uint32_t frames,
                                                   std::vector<std::vector<float>>& output) {
  if (input.size() != static_cast<size_t>(context_->channels)) {
    return platform::fail(MediaError{"Resampler channel count mismatch"});
  }
  if (frames == 0) return {};
  std::vector<const uint8_t*> planes(input.size());
  for (size_t c = 0; c < input.size(); ++c) planes[c] = reinterpret_cast<const uint8_t*>(input[c]);
  // swr takes an int count; feed very long inputs in pieces.
  constexpr uint32_t kPiece = 1u << 16;
  for (uint32_t done = 0; done < frames;) {
    uint32_t n = std::min(kPiece, frames - done);
    std::vector<const uint8_t*> offset(planes.size());
    for (size_t c = 0; c < planes.size(); ++c) offset[c] = planes[c] + static_cast<size_t>(done) * sizeof(float);
    if (auto ran = run(offset.data(), static_cast<int>(n), output); !ran) return ran;
    done += n;
  }
  return {};
}

platform::Result<void, MediaError> Resampler::flush(std::vector<std::vector<float>>& output) {
  return run(nullptr, 0, output);
}

}  // namespace vantrel
