#include "platform/media/ffmpeg/ffmpeg_support.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include <array>
#include <mutex>

namespace platform::media::ffmpeg {

namespace stdfs = std::filesystem;

void quietLogs() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_ERROR); });
}

std::string avErrorText(int err) {
  std::array<char, AV_ERROR_MAX_STRING_SIZE> text{};
  av_strerror(err, text.data(), text.size());
  return text.data();
}

MediaError makeError(MediaError::Kind kind, std::string what, const stdfs::path& path, int averr) {
  MediaError error;
  error.kind = kind;
  // AVERROR(e) is -e for errnos; FFmpeg's own tags are large negative numbers.
  error.code = (averr < 0 && averr > -4096) ? -averr : 0;
  error.message = averr == 0 ? std::move(what) : std::move(what) + ": " + avErrorText(averr);
  error.path = path.string();
  return error;
}

void InputCloser::operator()(AVFormatContext* context) const { avformat_close_input(&context); }
void CodecFreer::operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
void FrameFreer::operator()(AVFrame* frame) const { av_frame_free(&frame); }
void PacketFreer::operator()(AVPacket* packet) const { av_packet_free(&packet); }
void SwrFreer::operator()(SwrContext* context) const { swr_free(&context); }
void OutputCloser::operator()(AVFormatContext* context) const {
  if (context->pb != nullptr && !(context->oformat->flags & AVFMT_NOFILE)) avio_closep(&context->pb);
  avformat_free_context(context);
}


Result<InputPtr, MediaError> openInput(const stdfs::path& path) {
  quietLogs();
  AVFormatContext* raw = nullptr;
  int ret = avformat_open_input(&raw, path.c_str(), nullptr, nullptr);
  if (ret < 0) return fail(makeError(MediaError::Kind::openFailed, "cannot open the file", path, ret));
  InputPtr input(raw);
  ret = avformat_find_stream_info(input.get(), nullptr);
  if (ret < 0) return fail(makeError(MediaError::Kind::openFailed, "cannot read the stream info", path, ret));
  return input;
}

int firstAudioStream(const AVFormatContext* input) {
  for (unsigned i = 0; i < input->nb_streams; ++i) {
    if (input->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) return int(i);
  }
  return -1;
}

bool appendFrameSamples(const AVFrame* frame, std::vector<std::vector<float>>& channels) {
  const int count = frame->nb_samples;
  const int channelCount = int(channels.size());
  const auto format = AVSampleFormat(frame->format);
  const bool planar = av_sample_fmt_is_planar(format) != 0;
  const AVSampleFormat packed = av_get_packed_sample_fmt(format);
  for (int c = 0; c < channelCount; ++c) {
    std::vector<float>& out = channels[std::size_t(c)];
    const std::size_t base = out.size();
    out.resize(base + std::size_t(count));
    const std::uint8_t* plane = planar ? frame->extended_data[c] : frame->extended_data[0];
    const int stride = planar ? 1 : channelCount;
    const int first = planar ? 0 : c;
    for (int i = 0; i < count; ++i) {
      const int at = first + i * stride;
      float value = 0;
      switch (packed) {
        case AV_SAMPLE_FMT_U8:
          value = (float(plane[at]) - 128.0f) / 128.0f;
          break;
        case AV_SAMPLE_FMT_S16:
          value = float(reinterpret_cast<const std::int16_t*>(plane)[at]) / 32768.0f;
          break;
        case AV_SAMPLE_FMT_S32:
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

bool isLossless(int codecId) {
  const AVCodecDescriptor* descriptor = avcodec_descriptor_get(AVCodecID(codecId));
  return descriptor != nullptr && (descriptor->props & AV_CODEC_PROP_LOSSLESS) != 0 &&
         (descriptor->props & AV_CODEC_PROP_LOSSY) == 0;
}

}  // namespace platform::media::ffmpeg
