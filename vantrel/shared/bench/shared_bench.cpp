/*
 * Measures mel spectrogram computation and two ways of bringing 48 kHz stereo down to 16 kHz mono:
 * from memory and from a file. Input is generated from fixed seeds before the timed loop, so
 * iterations and runs work on the same data. Each benchmark ends by reporting a real-time factor
 * next to its time.
 */
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <unistd.h>

#include "vantrel/shared/audio_converter.h"
#include "vantrel/shared/audio_mel_spectrogram.h"
#include "vantrel/shared/audio_source_factory.h"

namespace {

// The same seed repeats the same samples, all within -0.5 to 0.5.
std::vector<float> noise(size_t n, uint32_t seed) {
  std::mt19937 generator(seed);
  std::uniform_real_distribution<float> distribution(-0.5f, 0.5f);
  std::vector<float> out(n);
  for (auto& s : out) s = distribution(generator);
  return out;
}

// Real-time factor: processing seconds per second of audio.
void reportRealTimeFactor(benchmark::State& state, double audioSeconds) {
  // kIsRate divides the audio seconds by the measured time and kInvert flips the result. Three
  // iterations of 600 s taking 9 s give 1800 / 9 = 200, reported as 0.005; lower is faster.
  state.counters["rtf"] = benchmark::Counter(static_cast<double>(state.iterations()) * audioSeconds,
                                             benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void MelSpectrogram60s(benchmark::State& state) {
  vantrel::AudioMelSpectrogram mel;
  auto samples = noise(16000 * 60, 1);
  for (auto _ : state) {
    auto result = mel.computeFlat(samples);
    // Keeps the compiler from discarding a result that nothing else reads.
    benchmark::DoNotOptimize(result.values.data());
  }
  reportRealTimeFactor(state, 60);
}
BENCHMARK(MelSpectrogram60s)->Unit(benchmark::kMillisecond);

constexpr double kConversionSeconds = 600;

void ConvertStereo48kBufferTo16kMono(benchmark::State& state) {
  // 600 s make 28,800,000 frames per channel, about 230 MB of float samples for both channels.
  const uint32_t frames = static_cast<uint32_t>(48000 * kConversionSeconds);
  auto buffer = vantrel::PcmBuffer::make({48000, 2, vantrel::CommonFormat::float32, false}, frames);
  buffer->frameLength = frames;
  buffer->channels[0] = noise(frames, 2);
  // A different seed keeps the channels from being identical. Both vectors hold exactly
  // frameLength samples.
  buffer->channels[1] = noise(frames, 3);
  vantrel::AudioConverter converter;
  for (auto _ : state) {
    auto result = converter.resampleBuffer(*buffer);
    benchmark::DoNotOptimize(result->data());
  }
  reportRealTimeFactor(state, kConversionSeconds);
}
// A fixed count replaces the library's own search for an iteration count, which keeps these long
// runs bounded.
BENCHMARK(ConvertStereo48kBufferTo16kMono)->Unit(benchmark::kMillisecond)->Iterations(3);

std::filesystem::path writeStereoWav(double seconds) {
  // The process id keeps parallel runs apart. Both file benchmarks in one process share the name,
  // so each removes its file before the next one writes it.
  auto path = std::filesystem::temp_directory_path() / ("vantrel-bench-" + std::to_string(getpid()) + ".wav");
  const uint32_t frames = static_cast<uint32_t>(48000 * seconds);
  const uint32_t dataBytes = frames * 2 * 2;
  std::ofstream out(path, std::ios::binary);
  // Integers go out in host byte order, which matches the WAV layout on little-endian machines.
  auto put32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto put16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  out.write("RIFF", 4);
  put32(36 + dataBytes);
  out.write("WAVEfmt ", 8);
  put32(16);
  put16(1);
  put16(2);
  put32(48000);
  put32(48000 * 4);
  put16(4);
  put16(16);
  out.write("data", 4);
  put32(dataBytes);
  std::mt19937 generator(4);
  std::vector<int16_t> block(96000);
  // Each pass writes one second, 48000 frames of two samples. The length must be in whole seconds
  // for the data to match the header: 600 passes give the 115,200,000 bytes announced.
  for (uint32_t done = 0; done < frames; done += 48000) {
    // The remainder becomes a signed int before the subtraction, giving values from -10000 to
    // 9999.
    for (auto& s : block) s = static_cast<int16_t>(static_cast<int>(generator() % 20000) - 10000);
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 2));
  }
  return path;
}

void DiskBackedSourceFromStereo48kFile(benchmark::State& state) {
  auto path = writeStereoWav(kConversionSeconds);
  vantrel::AudioSourceFactory factory;
  for (auto _ : state) {
    auto made = factory.makeDiskBackedSource(path, 16000);
    benchmark::DoNotOptimize(made->source.sampleCount());
    // Runs inside the timed loop, so its cost counts towards the result.
    made->source.cleanup();
  }
  std::filesystem::remove(path);
  reportRealTimeFactor(state, kConversionSeconds);
}
BENCHMARK(DiskBackedSourceFromStereo48kFile)->Unit(benchmark::kMillisecond)->Iterations(3);

// Converts the same audio as the disk-backed benchmark, since writeStereoWav uses a fixed seed and
// both pass the same length. The two results can therefore be compared directly.
void WholeFileConversionOfStereo48kFile(benchmark::State& state) {
  auto path = writeStereoWav(kConversionSeconds);
  vantrel::AudioConverter converter;
  for (auto _ : state) {
    auto samples = converter.resampleAudioFile(path);
    benchmark::DoNotOptimize(samples->data());
  }
  std::filesystem::remove(path);
  reportRealTimeFactor(state, kConversionSeconds);
}
BENCHMARK(WholeFileConversionOfStereo48kFile)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
