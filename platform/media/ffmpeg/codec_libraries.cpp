/*
 * Defines functions under FFmpeg's own names, so that callers link against these while the real
 * ones are looked up with dlsym at run time. One shared set of library handles is opened on first
 * use and kept for the life of the process, together with the text of the first failure. Each
 * wrapper fetches its real function through that set once, remembers the address and passes its
 * arguments on unchanged. A function that cannot be found ends the process, so a program that
 * wants to carry on without FFmpeg has to ask loadCodecLibraries before it calls any wrapper.
 */
#include "platform/media/codec_libraries.h"

// The FFmpeg functions this folder calls, each forwarding to the library loaded on its first
// call. The program links none of FFmpeg's libraries itself.
#include <dlfcn.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/macros.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include <cstdio>
#include <cstdlib>
#include <string>

namespace platform::media {

namespace {

// One handle for each library, null when it could not be opened. The handles are not closed again,
// because the wrappers keep addresses that point into these libraries.
struct CodecLibraries {
  void* util = nullptr;
  void* resample = nullptr;
  void* codec = nullptr;
  void* format = nullptr;
  // The message of the first library that failed; later failures are often only its consequence,
  // so they do not replace it.
  std::string error;
};

// The libraries of the major versions the folder was built against, in the order they
// link each other.
const CodecLibraries& codecLibraries() {
  // A function-local static is initialised once even when several threads arrive together. A
  // failed load is remembered too: nothing tries again later in the process.
  static const CodecLibraries loaded = [] {
    CodecLibraries libraries;
    const auto open = [&libraries](const char* name) -> void* {
      // RTLD_NOW makes missing symbols show up here, as a failed open, and not in the middle of a
      // later call. RTLD_LOCAL keeps the library's names from serving symbol lookups of objects
      // loaded later.
      void* library = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
      // dlerror describes the latest failure only, so its text is copied before the next dlopen
      // can replace it.
      if (!library && libraries.error.empty()) libraries.error = ::dlerror();
      return library;
    };
    // The major version is part of the file name: a major of N opens libavutil.so.N. This must
    // match the headers, because callers use the fields of FFmpeg's structs directly, and their
    // layout is only kept within a major version.
    libraries.util = open("libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR));
    libraries.resample = open("libswresample.so." AV_STRINGIFY(LIBSWRESAMPLE_VERSION_MAJOR));
    libraries.codec = open("libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR));
    libraries.format = open("libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR));
    return libraries;
  }();
  return loaded;
}

// Finds one function in the library that the member pointer selects, so a wrapper names a field of
// CodecLibraries and needs no handle of its own. It either returns a usable address or does not
// return.
template <typename Function>
Function* resolve(void* CodecLibraries::*library, const char* name) {
  const CodecLibraries& libraries = codecLibraries();
  // A null handle must not reach dlsym. With glibc it means the default search through the whole
  // program, which could find the wrapper of the same name, and that wrapper would then call
  // itself without end.
  void* found = libraries.*library ? ::dlsym(libraries.*library, name) : nullptr;
  if (!found) {
    // An empty `error` means that all four libraries opened and only this symbol is absent.
    // Otherwise the text is about the first library that failed, which need not be the one asked
    // for here.
    std::fprintf(stderr, "FFmpeg's %s cannot be loaded: %s\n", name,
                 libraries.error.empty() ? "not in its library" : libraries.error.c_str());
    // The wrappers have no common way to report a failure, some returning pointers, some integers
    // and some nothing, so the process stops here.
    std::abort();
  }
  return reinterpret_cast<Function*>(found);
}

}  // namespace

// Opens the libraries if that has not happened yet and tells whether all four are there. It does
// not look up single functions, so a symbol absent from an opened library still aborts at its
// first call.
bool loadCodecLibraries() {
  const CodecLibraries& libraries = codecLibraries();
  return libraries.util && libraries.resample && libraries.codec && libraries.format;
}

}  // namespace platform::media

// Declares `real`, so it has to come first in a wrapper. `decltype(name)` takes the type from
// FFmpeg's header without calling anything, and `#name` gives dlsym the same spelling, so type and
// symbol cannot drift apart. The static makes the lookup happen on the first call only.
#define OSTREL_FFMPEG(library, name) \
  static auto* const real = platform::media::resolve<decltype(name)>(&platform::media::CodecLibraries::library, #name)

extern "C" {

// The definitions have C linkage and repeat the header's prototypes. Another FFmpeg function used
// by the program needs a wrapper here as well, naming the library that really exports it, or the
// link fails.
int av_channel_layout_copy(AVChannelLayout* dst, const AVChannelLayout* src) {
  OSTREL_FFMPEG(util, av_channel_layout_copy);
  return real(dst, src);
}
void av_channel_layout_default(AVChannelLayout* ch_layout, int nb_channels) {
  OSTREL_FFMPEG(util, av_channel_layout_default);
  real(ch_layout, nb_channels);
}
int av_channel_layout_from_mask(AVChannelLayout* channel_layout, uint64_t mask) {
  OSTREL_FFMPEG(util, av_channel_layout_from_mask);
  return real(channel_layout, mask);
}
void av_channel_layout_uninit(AVChannelLayout* channel_layout) {
  OSTREL_FFMPEG(util, av_channel_layout_uninit);
  real(channel_layout);
}
void av_dict_free(AVDictionary** m) {
  OSTREL_FFMPEG(util, av_dict_free);
  real(m);
}
int av_dict_set(AVDictionary** pm, const char* key, const char* value, int flags) {
  OSTREL_FFMPEG(util, av_dict_set);
  return real(pm, key, value, flags);
}
int av_dict_set_int(AVDictionary** pm, const char* key, int64_t value, int flags) {
  OSTREL_FFMPEG(util, av_dict_set_int);
  return real(pm, key, value, flags);
}
enum AVDurationEstimationMethod av_fmt_ctx_get_duration_estimation_method(const AVFormatContext* ctx) {
  OSTREL_FFMPEG(format, av_fmt_ctx_get_duration_estimation_method);
  return real(ctx);
}
AVFrame* av_frame_alloc() {
  OSTREL_FFMPEG(util, av_frame_alloc);
  return real();
}
// The pointer to the caller's pointer is handed through, so it is the caller's own variable that
// the real function sets to null.
void av_frame_free(AVFrame** frame) {
  OSTREL_FFMPEG(util, av_frame_free);
  real(frame);
}
int av_frame_get_buffer(AVFrame* frame, int align) {
  OSTREL_FFMPEG(util, av_frame_get_buffer);
  return real(frame, align);
}
int av_frame_make_writable(AVFrame* frame) {
  OSTREL_FFMPEG(util, av_frame_make_writable);
  return real(frame);
}
void av_frame_unref(AVFrame* frame) {
  OSTREL_FFMPEG(util, av_frame_unref);
  real(frame);
}
enum AVSampleFormat av_get_packed_sample_fmt(enum AVSampleFormat sample_fmt) {
  OSTREL_FFMPEG(util, av_get_packed_sample_fmt);
  return real(sample_fmt);
}
int av_interleaved_write_frame(AVFormatContext* s, AVPacket* pkt) {
  OSTREL_FFMPEG(format, av_interleaved_write_frame);
  return real(s, pkt);
}
// The level is global to the loaded libavutil and so applies to every user of it in the process.
void av_log_set_level(int level) {
  OSTREL_FFMPEG(util, av_log_set_level);
  real(level);
}
int av_opt_set_int(void* obj, const char* name, int64_t val, int search_flags) {
  OSTREL_FFMPEG(util, av_opt_set_int);
  return real(obj, name, val, search_flags);
}
// The packet functions live in libavcodec although the frame functions are in libavutil; `util`
// here would abort at the first call.
AVPacket* av_packet_alloc() {
  OSTREL_FFMPEG(codec, av_packet_alloc);
  return real();
}
void av_packet_free(AVPacket** pkt) {
  OSTREL_FFMPEG(codec, av_packet_free);
  real(pkt);
}
void av_packet_rescale_ts(AVPacket* pkt, AVRational tb_src, AVRational tb_dst) {
  OSTREL_FFMPEG(codec, av_packet_rescale_ts);
  real(pkt, tb_src, tb_dst);
}
void av_packet_unref(AVPacket* pkt) {
  OSTREL_FFMPEG(codec, av_packet_unref);
  real(pkt);
}
int av_read_frame(AVFormatContext* s, AVPacket* pkt) {
  OSTREL_FFMPEG(format, av_read_frame);
  return real(s, pkt);
}
// Called for single frames and packets, so the cost matters: after the first call it is a check of
// the static's guard and one indirect call.
int64_t av_rescale_q(int64_t a, AVRational bq, AVRational cq) {
  OSTREL_FFMPEG(util, av_rescale_q);
  return real(a, bq, cq);
}
int av_sample_fmt_is_planar(enum AVSampleFormat sample_fmt) {
  OSTREL_FFMPEG(util, av_sample_fmt_is_planar);
  return real(sample_fmt);
}
int av_seek_frame(AVFormatContext* s, int stream_index, int64_t timestamp, int flags) {
  OSTREL_FFMPEG(format, av_seek_frame);
  return real(s, stream_index, timestamp, flags);
}
int av_strerror(int errnum, char* errbuf, size_t errbuf_size) {
  OSTREL_FFMPEG(util, av_strerror);
  return real(errnum, errbuf, errbuf_size);
}
int av_write_trailer(AVFormatContext* s) {
  OSTREL_FFMPEG(format, av_write_trailer);
  return real(s);
}
AVCodecContext* avcodec_alloc_context3(const AVCodec* codec) {
  OSTREL_FFMPEG(codec, avcodec_alloc_context3);
  return real(codec);
}
const AVCodecDescriptor* avcodec_descriptor_get(enum AVCodecID id) {
  OSTREL_FFMPEG(codec, avcodec_descriptor_get);
  return real(id);
}
const AVCodec* avcodec_find_decoder(enum AVCodecID id) {
  OSTREL_FFMPEG(codec, avcodec_find_decoder);
  return real(id);
}
const AVCodec* avcodec_find_encoder(enum AVCodecID id) {
  OSTREL_FFMPEG(codec, avcodec_find_encoder);
  return real(id);
}
void avcodec_flush_buffers(AVCodecContext* avctx) {
  OSTREL_FFMPEG(codec, avcodec_flush_buffers);
  real(avctx);
}
void avcodec_free_context(AVCodecContext** avctx) {
  OSTREL_FFMPEG(codec, avcodec_free_context);
  real(avctx);
}
int avcodec_open2(AVCodecContext* avctx, const AVCodec* codec, AVDictionary** options) {
  OSTREL_FFMPEG(codec, avcodec_open2);
  return real(avctx, codec, options);
}
int avcodec_parameters_copy(AVCodecParameters* dst, const AVCodecParameters* src) {
  OSTREL_FFMPEG(codec, avcodec_parameters_copy);
  return real(dst, src);
}
int avcodec_parameters_from_context(AVCodecParameters* par, const AVCodecContext* codec) {
  OSTREL_FFMPEG(codec, avcodec_parameters_from_context);
  return real(par, codec);
}
int avcodec_parameters_to_context(AVCodecContext* codec, const AVCodecParameters* par) {
  OSTREL_FFMPEG(codec, avcodec_parameters_to_context);
  return real(codec, par);
}
int avcodec_receive_frame(AVCodecContext* avctx, AVFrame* frame) {
  OSTREL_FFMPEG(codec, avcodec_receive_frame);
  return real(avctx, frame);
}
int avcodec_receive_packet(AVCodecContext* avctx, AVPacket* avpkt) {
  OSTREL_FFMPEG(codec, avcodec_receive_packet);
  return real(avctx, avpkt);
}
int avcodec_send_frame(AVCodecContext* avctx, const AVFrame* frame) {
  OSTREL_FFMPEG(codec, avcodec_send_frame);
  return real(avctx, frame);
}
int avcodec_send_packet(AVCodecContext* avctx, const AVPacket* avpkt) {
  OSTREL_FFMPEG(codec, avcodec_send_packet);
  return real(avctx, avpkt);
}
int avformat_alloc_output_context2(AVFormatContext** ctx, const AVOutputFormat* oformat, const char* format_name, const char* filename) {
  OSTREL_FFMPEG(format, avformat_alloc_output_context2);
  return real(ctx, oformat, format_name, filename);
}
void avformat_close_input(AVFormatContext** s) {
  OSTREL_FFMPEG(format, avformat_close_input);
  real(s);
}
int avformat_find_stream_info(AVFormatContext* ic, AVDictionary** options) {
  OSTREL_FFMPEG(format, avformat_find_stream_info);
  return real(ic, options);
}
void avformat_free_context(AVFormatContext* s) {
  OSTREL_FFMPEG(format, avformat_free_context);
  real(s);
}
AVStream* avformat_new_stream(AVFormatContext* s, const AVCodec* c) {
  OSTREL_FFMPEG(format, avformat_new_stream);
  return real(s, c);
}
int avformat_open_input(AVFormatContext** ps, const char* url, const AVInputFormat* fmt, AVDictionary** options) {
  OSTREL_FFMPEG(format, avformat_open_input);
  return real(ps, url, fmt, options);
}
int avformat_seek_file(AVFormatContext* s, int stream_index, int64_t min_ts, int64_t ts, int64_t max_ts, int flags) {
  OSTREL_FFMPEG(format, avformat_seek_file);
  return real(s, stream_index, min_ts, ts, max_ts, flags);
}
int avformat_write_header(AVFormatContext* s, AVDictionary** options) {
  OSTREL_FFMPEG(format, avformat_write_header);
  return real(s, options);
}
int avio_closep(AVIOContext** s) {
  OSTREL_FFMPEG(format, avio_closep);
  return real(s);
}
int avio_open(AVIOContext** s, const char* url, int flags) {
  OSTREL_FFMPEG(format, avio_open);
  return real(s, url, flags);
}
// The swr functions are the ones that go through the `resample` handle.
int swr_alloc_set_opts2(struct SwrContext** ps, AVChannelLayout* out_ch_layout, enum AVSampleFormat out_sample_fmt, int out_sample_rate, AVChannelLayout* in_ch_layout, enum AVSampleFormat in_sample_fmt, int in_sample_rate, int log_offset, void* log_ctx) {
  OSTREL_FFMPEG(resample, swr_alloc_set_opts2);
  return real(ps, out_ch_layout, out_sample_fmt, out_sample_rate, in_ch_layout, in_sample_fmt, in_sample_rate, log_offset, log_ctx);
}
void swr_close(struct SwrContext* s) {
  OSTREL_FFMPEG(resample, swr_close);
  real(s);
}
int swr_convert(struct SwrContext* s, uint8_t** out, int out_count, const uint8_t** in, int in_count) {
  OSTREL_FFMPEG(resample, swr_convert);
  return real(s, out, out_count, in, in_count);
}
void swr_free(struct SwrContext** s) {
  OSTREL_FFMPEG(resample, swr_free);
  real(s);
}
int swr_get_out_samples(struct SwrContext* s, int in_samples) {
  OSTREL_FFMPEG(resample, swr_get_out_samples);
  return real(s, in_samples);
}
int swr_init(struct SwrContext* s) {
  OSTREL_FFMPEG(resample, swr_init);
  return real(s);
}

}  // extern "C"
#undef OSTREL_FFMPEG
