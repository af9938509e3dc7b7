// One hour of 48 kHz mono through the file tools: ALAC encode, ALAC decode and the AAC
// transcode, each reported as a real-time factor (processing time / audio time).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <filesystem>

#include "capture/tools/audio_transcoder.h"
#include "platform/media/audio_file_reader.h"
#include "platform/media/audio_file_writer.h"
#include "platform/testing/support/temporary_directory.h"

namespace {

using platform::media::AudioFileSettings;
using platform::media::AudioFormat;
using platform::media::PcmBuffer;

constexpr double kToolsRate = 48000;
constexpr double kToolsSeconds = 3600;
// The hour is 172800000 frames, which makes 10546 full blocks and a last one of 14336 frames.
constexpr std::uint32_t kToolsBlock = 16384;

// Created on the first call and kept until the program exits, so the file written by the encode
// benchmark is still there for the two that read it.
const platform::testing::TemporaryDirectory& folder() {
  static platform::testing::TemporaryDirectory dir;
  return dir;
}

std::filesystem::path alacHour() { return folder().path() / "hour.m4a"; }

// Speech-like content: a wandering tone with noise, so the encoders have real work.
void fill(PcmBuffer& buffer, std::int64_t start) {
  float* out = buffer.channel(0);
  // Seeding from the block's start makes the noise differ between blocks yet repeat exactly from
  // run to run.
  std::uint32_t seed = std::uint32_t(start) * 2654435761u;
  for (std::uint32_t i = 0; i < buffer.frameCapacity(); ++i) {
    // Time comes from the absolute frame number, so the tone runs on without a jump at block
    // borders.
    const double t = double(start + i) / kToolsRate;
    seed = seed * 1664525u + 1013904223u;
    // The top 24 bits of the seed give a value from 0 up to but not including 1, which becomes
    // noise within 0.01 of zero. With the tone's 0.3 the peak stays near 0.31, clear of full
    // scale.
    const double noise = (double(seed >> 8) / 16777216.0 - 0.5) * 0.02;
    out[i] = float(0.3 * std::sin(2 * M_PI * (200 + 50 * std::sin(t)) * t) + noise);
  }
  buffer.setFrameLength(buffer.frameCapacity());
}

// Passes on the time the caller measured, which the benchmarks accept because they are registered
// with UseManualTime(). A run of 36 s gives a factor of 36 / 3600 = 0.01; below 1 is faster than
// real time.
void report(benchmark::State& state, double seconds) {
  state.SetIterationTime(seconds);
  state.counters["realTimeFactor"] = seconds / kToolsSeconds;
}

void BM_AlacEncodeOneHour(benchmark::State& state) {
  auto buffer = PcmBuffer::make(AudioFormat::floatPlanar(kToolsRate, 1), kToolsBlock);
  const auto total = std::int64_t(kToolsRate * kToolsSeconds);
  for (auto _ : state) {
    const auto begin = std::chrono::steady_clock::now();
    auto writer = platform::media::AudioFileWriter::create(alacHour(), AudioFileSettings::alac(kToolsRate, 1, 24));
    for (std::int64_t at = 0; at < total; at += kToolsBlock) {
      fill(*buffer, at);
      // fill() sets the full length each time, so the length is cut afterwards, which matters only
      // for the last block.
      buffer->setFrameLength(std::uint32_t(std::min<std::int64_t>(kToolsBlock, total - at)));
      if (!(*writer)->write(*buffer)) state.SkipWithError("write failed");
    }
    // finish() lies inside the measured time, so completing the file counts towards the encode.
    if (!(*writer)->finish()) state.SkipWithError("finish failed");
    report(state, std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
  }
}

void BM_AlacDecodeOneHour(benchmark::State& state) {
  for (auto _ : state) {
    const auto begin = std::chrono::steady_clock::now();
    auto reader = platform::media::AudioFileReader::open(alacHour());
    if (!reader) {
      state.SkipWithError("no file");
      return;
    }
    // Allocated in the reader's own processing format, and inside the measured time like the
    // opening of the file.
    auto buffer = PcmBuffer::make((*reader)->processingFormat(), kToolsBlock);
    std::int64_t frames = 0;
    while ((*reader)->read(*buffer, kToolsBlock) && buffer->frameLength() > 0) frames += buffer->frameLength();
    // Keeps the frame count in use, so the compiler cannot discard it as an unused result.
    benchmark::DoNotOptimize(frames);
    report(state, std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
  }
}

void BM_AacTranscodeOneHour(benchmark::State& state) {
  for (auto _ : state) {
    const auto begin = std::chrono::steady_clock::now();
    auto done = ostrel::AudioTranscoder::transcodeFile(alacHour(), folder().path() / "hour-aac.m4a");
    if (!done) state.SkipWithError("transcode failed");
    report(state, std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
  }
}

// Order matters: the benchmarks run as registered, and the first one writes the file that the
// other two read. Running only one of the later two finds no input.
BENCHMARK(BM_AlacEncodeOneHour)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_AlacDecodeOneHour)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_AacTranscodeOneHour)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
