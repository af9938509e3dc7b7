// Lengths and durations of stored audio files.
#include "platform/media/media_probe.h"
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

// Counts frames by decoding the whole file, so it does not rely on a length in the header but
// takes time in proportion to the audio. A file that cannot be opened gives 0, and a read error
// gives the frames counted up to it.
std::int64_t MediaProbe::decodedLength(const stdfs::path& path) {
  auto reader = AudioFileReader::open(path);
  if (!reader) return 0;
  auto buffer = PcmBuffer::make((*reader)->processingFormat(), kFileBlockFrames);
  if (!buffer) return 0;
  std::int64_t total = 0;
  while (true) {
    auto read = (*reader)->read(*buffer, buffer->frameCapacity());
    if (!read || buffer->frameLength() == 0) return total;
    total += buffer->frameLength();
  }
}

// Reads only what the container says about its first audio stream, without decoding. A duration
// that is absent or not positive gives nullopt instead of 0.
std::optional<double> MediaProbe::containerDuration(const stdfs::path& path) {
  auto input = openInput(path);
  if (!input) return std::nullopt;
  const AVFormatContext* context = input.value().get();
  const int index = firstAudioStream(context);
  if (index < 0) return std::nullopt;
  const AVStream* stream = context->streams[index];
  if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0) {
    // The duration counts ticks of the time base: 441000 ticks of 1/44100 s are 10 s.
    return double(stream->duration) * av_q2d(stream->time_base);
  }
  return std::nullopt;
}

AudioProbe MediaProbe::probe(const stdfs::path& path) {
  std::error_code error;
  const auto status = stdfs::status(path, error);
  // A status that cannot be read, for example because a folder denies access, counts as missing
  // too.
  if (error || !stdfs::exists(status)) return AudioProbe{AudioProbe::Status::missing, 0};
  const auto size = stdfs::file_size(path, error);
  if (error || size == 0) return AudioProbe{AudioProbe::Status::empty, 0};
  auto reader = AudioFileReader::open(path);
  if (!reader) return AudioProbe{AudioProbe::Status::unreadable, 0};
  const double rate = (*reader)->fileFormat().sampleRate;
  const std::int64_t length = (*reader)->length();
  // Guards the division below and keeps a file without a usable length from passing as ok.
  if (rate <= 0 || length <= 0) return AudioProbe{AudioProbe::Status::unreadable, 0};
  // 88200 frames at 44100 Hz give 2.0 seconds.
  return AudioProbe{AudioProbe::Status::ok, double(length) / rate};
}

// Judges by the name alone and does not open the file. ".MP4" becomes "mp4" and matches; a name
// without an extension matches nothing.
bool MediaProbe::isMovieFile(const stdfs::path& path) {
  std::string extension = path.extension().string();
  if (!extension.empty()) extension.erase(0, 1);
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return char(std::tolower(c)); });
  static const std::array<const char*, 6> kMovies{"mp4", "mov", "m4v", "mkv", "webm", "avi"};
  return std::find(kMovies.begin(), kMovies.end(), extension) != kMovies.end();
}

}  // namespace platform::media
