#pragma once

// Helpers shared by the FFmpeg files of this folder; only they include it.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/core/result.h"
#include "platform/fs/file_access.h"
#include "platform/media/media_error.h"

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct SwrContext;

namespace platform::media::ffmpeg {

inline constexpr std::int64_t kLossyPreroll = 2048;
inline constexpr std::uint32_t kMaxChannels = 8;
inline constexpr double kMaxSampleRate = 384000;

// The AAC encoder prints its "Qavg" statistics on close otherwise.
void quietLogs();
std::string avErrorText(int err);
MediaError makeError(MediaError::Kind kind, std::string what, const std::filesystem::path& path, int averr = 0);

struct InputCloser {
  void operator()(AVFormatContext* context) const;
};
struct CodecFreer {
  void operator()(AVCodecContext* context) const;
};
struct FrameFreer {
  void operator()(AVFrame* frame) const;
};
struct PacketFreer {
  void operator()(AVPacket* packet) const;
};
struct SwrFreer {
  void operator()(SwrContext* context) const;
};
struct OutputCloser {
  void operator()(AVFormatContext* context) const;
};

using InputPtr = std::unique_ptr<AVFormatContext, InputCloser>;
using OutputPtr = std::unique_ptr<AVFormatContext, OutputCloser>;
using CodecPtr = std::unique_ptr<AVCodecContext, CodecFreer>;
using FramePtr = std::unique_ptr<AVFrame, FrameFreer>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFreer>;
using SwrPtr = std::unique_ptr<SwrContext, SwrFreer>;

// The file at `path`, reached as `access` allows; the errors name `path`.
Result<InputPtr, MediaError> openInput(const std::filesystem::path& path, const fs::FileAccess& access = {});
int firstAudioStream(const AVFormatContext* input);
// Converts one decoded frame to planar float, channel c to `channels[c]`, which has room for the
// frame's samples; false for a sample format it does not know.
bool convertFrameSamples(const AVFrame* frame, float* const* channels, int channelCount);
// codecId is an AVCodecID.
bool isLossless(int codecId);

}  // namespace platform::media::ffmpeg
