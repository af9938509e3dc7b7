// Plays a meeting's two tracks (48 kHz mono float32, raw) into two sinks of the sound server
// as a call would: both streams connected before either is written, fed in turns of 10 ms and
// held to about 30 ms ahead of the server, so that what is written plays a moment later. A
// process of its own, so that its sound-server client costs the measured program nothing.
// Prints, every 100 ms of each track, "TRACK SAMPLE NANOS": the CLOCK_MONOTONIC time at which
// that sample of the track ("mic" or "spk") plays, as the server's latency gives it.
// Usage: meeting_player MIC.f32 MIC_SINK SPK.f32 SPK_SINK SECONDS
#include <pulse/simple.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 48000;
constexpr std::size_t kChunk = kRate / 100;

std::vector<float> readTrack(const char* path, std::size_t frames) {
  std::vector<float> samples(frames, 0.0f);
  std::ifstream in(path, std::ios::binary);
  in.read(reinterpret_cast<char*>(samples.data()), std::streamsize(frames * sizeof(float)));
  samples.resize(std::size_t(in.gcount()) / sizeof(float));
  return samples;
}

long long monotonicNanos() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

pa_simple* connect(const char* sink, const char* name) {
  const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, kRate, 1};
  pa_buffer_attr buffer{};
  buffer.maxlength = std::uint32_t(-1);
  buffer.tlength = std::uint32_t(3 * kChunk * sizeof(float));
  buffer.prebuf = std::uint32_t(-1);
  buffer.minreq = std::uint32_t(-1);
  buffer.fragsize = std::uint32_t(-1);
  int error = 0;
  pa_simple* stream = pa_simple_new(nullptr, "meeting-player", PA_STREAM_PLAYBACK, sink, name, &spec, nullptr, &buffer, &error);
  if (!stream) std::fprintf(stderr, "meeting_player: cannot play into %s (%d)\n", sink, error);
  return stream;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: meeting_player MIC.f32 MIC_SINK SPK.f32 SPK_SINK SECONDS\n");
    return 2;
  }
  const auto frames = std::size_t(std::atof(argv[5]) * kRate);
  struct Track {
    const char* name;
    std::vector<float> samples;
    pa_simple* stream;
  };
  Track tracks[] = {{"mic", readTrack(argv[1], frames), connect(argv[2], "mic")},
                    {"spk", readTrack(argv[3], frames), connect(argv[4], "spk")}};
  if (!tracks[0].stream || !tracks[1].stream) return 1;
  const std::size_t length = std::max(tracks[0].samples.size(), tracks[1].samples.size());
  int error = 0;
  for (std::size_t at = 0; at < length; at += kChunk) {
    for (auto& track : tracks) {
      std::vector<float> chunk(kChunk, 0.0f);
      if (at < track.samples.size()) {
        std::copy_n(track.samples.begin() + std::ptrdiff_t(at), std::min(kChunk, track.samples.size() - at), chunk.begin());
      }
      pa_simple_write(track.stream, chunk.data(), chunk.size() * sizeof(float), &error);
      if ((at / kChunk) % 10 != 0) continue;
      const pa_usec_t latency = pa_simple_get_latency(track.stream, &error);
      // The chunk's last sample plays once everything ahead of it has.
      std::printf("%s %zu %lld\n", track.name, at + kChunk, monotonicNanos() + (long long)latency * 1000);
    }
  }
  std::fflush(stdout);
  for (auto& track : tracks) {
    pa_simple_drain(track.stream, &error);
    pa_simple_free(track.stream);
  }
  return 0;
}
