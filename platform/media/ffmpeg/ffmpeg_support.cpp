#include "platform/media/ffmpeg/ffmpeg_support.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <mutex>

#include "platform/fs/confined_open.h"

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


Result<InputPtr, MediaError> openInput(const stdfs::path& path, const fs::FileAccess& access) {
  quietLogs();
  // The file is opened once, as its access allows, and FFmpeg opens that descriptor's own
  // name: nothing is resolved again, so no link can lead a guarded one elsewhere. Without
  // blocking: what is no regular file is no audio file, and a pipe's reader would wait for a
  // writer that may never come, holding its thread past the program's end.
  const fs::FileDescriptor file = fs::openFile(path, access, O_RDONLY | O_NONBLOCK);
  if (!file) return fail(makeError(MediaError::Kind::openFailed, "cannot open the file", path, AVERROR(errno)));
  struct stat info {};
  if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return fail(makeError(MediaError::Kind::openFailed, "not a regular file", path, AVERROR(EINVAL)));
  }
  AVFormatContext* raw = nullptr;
  int ret = avformat_open_input(&raw, fs::descriptorPath(file.get()).c_str(), nullptr, nullptr);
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

namespace {

// One channel of `count` samples to float, every `stride`-th from `first` on. The format is
// chosen once per frame, and planar samples go in blocks of eight, which -O2 converts as
// vectors.
template <typename Sample, typename Convert>
void convertFrameChannel(const std::uint8_t* plane, int first, int stride, int count, float* __restrict out,
                         Convert convert) {
  const Sample* __restrict in = reinterpret_cast<const Sample*>(plane) + first;
  int i = 0;
  if (stride == 1) {
    for (; i + 8 <= count; i += 8) {
      for (int k = 0; k < 8; ++k) out[i + k] = convert(in[i + k]);
    }
  }
  for (; i < count; ++i) out[i] = convert(in[std::ptrdiff_t(i) * stride]);
}

}  // namespace

bool convertFrameSamples(const AVFrame* frame, float* const* channels, int channelCount) {
  const int count = frame->nb_samples;
  const auto format = AVSampleFormat(frame->format);
  const bool planar = av_sample_fmt_is_planar(format) != 0;
  const AVSampleFormat packed = av_get_packed_sample_fmt(format);
  if (packed != AV_SAMPLE_FMT_U8 && packed != AV_SAMPLE_FMT_S16 && packed != AV_SAMPLE_FMT_S32 &&
      packed != AV_SAMPLE_FMT_FLT && packed != AV_SAMPLE_FMT_DBL) {
    return false;
  }
  for (int c = 0; c < channelCount; ++c) {
    float* out = channels[c];
    const std::uint8_t* plane = planar ? frame->extended_data[c] : frame->extended_data[0];
    const int stride = planar ? 1 : channelCount;
    const int first = planar ? 0 : c;
    // Scaling by a power of two after the one rounding to float gives the same value as
    // dividing in double first.
    switch (packed) {
      case AV_SAMPLE_FMT_U8:
        convertFrameChannel<std::uint8_t>(plane, first, stride, count, out,
                                          [](std::uint8_t v) { return (float(v) - 128.0f) * (1.0f / 128.0f); });
        break;
      case AV_SAMPLE_FMT_S16:
        convertFrameChannel<std::int16_t>(plane, first, stride, count, out,
                                          [](std::int16_t v) { return float(v) * (1.0f / 32768.0f); });
        break;
      case AV_SAMPLE_FMT_S32:
        convertFrameChannel<std::int32_t>(plane, first, stride, count, out,
                                          [](std::int32_t v) { return float(v) * (1.0f / 2147483648.0f); });
        break;
      case AV_SAMPLE_FMT_FLT:
        convertFrameChannel<float>(plane, first, stride, count, out, [](float v) { return v; });
        break;
      default:
        convertFrameChannel<double>(plane, first, stride, count, out, [](double v) { return float(v); });
        break;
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
