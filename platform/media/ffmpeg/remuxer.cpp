// Copying an audio stream into a new MPEG-4 file without re-encoding.
#include "platform/media/remuxer.h"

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

namespace {

// The length of a packet the demuxer could give none (the last one of a file whose header
// tells no length), in the stream's time base: what it decodes to. Zero when it cannot be
// decoded on its own.
std::int64_t decodedDuration(const AVStream* stream, const AVPacket* packet) {
  // A decoder of its own for this one packet, which leaves the input's reading position untouched.
  const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
  if (codec == nullptr) return 0;
  CodecPtr decoder(avcodec_alloc_context3(codec));
  if (!decoder || avcodec_parameters_to_context(decoder.get(), stream->codecpar) < 0 ||
      avcodec_open2(decoder.get(), codec, nullptr) < 0) {
    return 0;
  }
  FramePtr frame(av_frame_alloc());
  if (!frame || avcodec_send_packet(decoder.get(), packet) < 0) return 0;
  // The null packet marks the end of input, so the decoder gives out frames it would otherwise
  // hold back while waiting for more.
  avcodec_send_packet(decoder.get(), nullptr);
  std::int64_t samples = 0;
  while (avcodec_receive_frame(decoder.get(), frame.get()) >= 0) samples += frame->nb_samples;
  if (samples == 0 || decoder->sample_rate <= 0) return 0;
  // 1024 samples at 48000 Hz in a time base of 1/1000 s are 21.33 ticks, rounded to 21.
  return av_rescale_q(samples, AVRational{1, decoder->sample_rate}, stream->time_base);
}

}  // namespace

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
  // From here on every return frees the output context.
  OutputPtr output(raw);
  AVStream* target = avformat_new_stream(raw, nullptr);
  if (target == nullptr) return fail(makeError(MediaError::Kind::openFailed, "cannot add a stream", outputPath));
  ret = avcodec_parameters_copy(target->codecpar, source->codecpar);
  if (ret < 0) return fail(makeError(MediaError::Kind::openFailed, "cannot copy the stream", outputPath, ret));
  // The tag belongs to the source's container and may not exist in MPEG-4. Zero lets the muxer
  // pick its own.
  target->codecpar->codec_tag = 0;
  // Only a wish: avformat_write_header may choose another time base, which is why the packets are
  // rescaled below.
  target->time_base = source->time_base;

  // For failures after the file was created; it closes the file and then deletes the partial copy.
  // Earlier failures return without it and so delete nothing at the output path.
  const auto failAndRemove = [&](MediaError error) -> Result<void, MediaError> {
    if (output->pb != nullptr) avio_closep(&output->pb);
    std::error_code ignored;
    stdfs::remove(outputPath, ignored);
    return fail(std::move(error));
  };
  ret = avio_open(&raw->pb, outputPath.c_str(), AVIO_FLAG_WRITE);
  if (ret < 0) return fail(makeError(MediaError::Kind::openFailed, "cannot create the file", outputPath, ret));
  AVDictionary* options = nullptr;
  // Edit lists give their lengths in the movie time scale. In the muxer's default of thousandths,
  // 1000 frames at 44100 Hz (22.68 ms) would be rounded.
  if (source->codecpar->sample_rate > 0) av_dict_set_int(&options, "movie_timescale", source->codecpar->sample_rate, 0);
  ret = avformat_write_header(raw, &options);
  // The muxer leaves options it did not use in the dictionary, so it is freed on success and
  // failure alike.
  av_dict_free(&options);
  if (ret < 0) return failAndRemove(makeError(MediaError::Kind::unsupportedFormat, "cannot write the header", outputPath, ret));

  PacketPtr packet(av_packet_alloc());
  while (true) {
    ret = av_read_frame(input, packet.get());
    if (ret == AVERROR_EOF) break;
    if (ret < 0) return failAndRemove(makeError(MediaError::Kind::decodeFailed, "cannot read audio", inputPath, ret));
    // Packets of other streams, such as video or cover art, are dropped. Their data has to be
    // released before the packet is read into again.
    if (packet->stream_index != index) {
      av_packet_unref(packet.get());
      continue;
    }
    // Without a length the copy would end where this packet begins.
    if (packet->duration <= 0) packet->duration = decodedDuration(source, packet.get());
    av_packet_rescale_ts(packet.get(), source->time_base, target->time_base);
    packet->stream_index = target->index;
    // The byte position refers to the source file; -1 means unknown.
    packet->pos = -1;
    // Takes over the packet's data and leaves the packet blank, so it can be read into again
    // without an unref.
    ret = av_interleaved_write_frame(raw, packet.get());
    if (ret < 0) return failAndRemove(makeError(MediaError::Kind::writeFailed, "cannot write audio", outputPath, ret));
  }
  ret = av_write_trailer(raw);
  if (ret < 0) return failAndRemove(makeError(MediaError::Kind::writeFailed, "cannot finish the file", outputPath, ret));
  // Closing writes out what is still buffered, so a full disk may show only here. That is why its
  // result counts as a write failure.
  ret = avio_closep(&raw->pb);
  if (ret < 0) return failAndRemove(makeError(MediaError::Kind::writeFailed, "cannot close the file", outputPath, ret));
  return {};
}

}  // namespace platform::media
