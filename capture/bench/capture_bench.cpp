// The full two-track capture path over 60 s of audio, and the AEC bridge against the
// library called directly on the same blocks.
#include <benchmark/benchmark.h>
#include <time.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <random>
#include <thread>
#include <vector>

#include "api/scoped_refptr.h"
#include "capture/aec/aec3_processor.h"
#include "capture/alac_file_writer.h"
#include "capture/audio_pipeline.h"
#include "capture/mute_gate.h"
#include "capture/reference_aec.h"
#include "capture/waveform_consumer.h"
#include "modules/audio_processing/include/audio_processing.h"
#include "rtc_base/logging.h"
#include "platform/media/pcm_buffer.h"
#include "platform/testing/support/temporary_directory.h"

namespace {

using namespace ostrel;
using platform::media::AudioFormat;
using platform::media::PcmBuffer;

constexpr double kRate = 48000;
// 10 ms at 48 kHz, the chunk length WebRTC's audio processing works on.
constexpr int kBlock = 480;
constexpr int kSeconds = 60;

// Counts the CPU time of all threads in the process, so work on the drain threads is included
// while time spent asleep is not.
double processCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Voice-like test signal: a pitched, syllable-modulated tone with a little noise.
std::vector<float> voiceLike(std::size_t frames, double pitch, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> noise(0, 0.01f);
  std::vector<float> out(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = double(i) / kRate;
    // The negative half of the 3.1 Hz sine is clamped to zero, leaving a pause of about 161 ms in
    // each cycle of 323 ms. The second factor slowly moves the level between 0.2 and 1.
    const double envelope = std::max(0.0, std::sin(2 * M_PI * 3.1 * t)) * (0.6 + 0.4 * std::sin(2 * M_PI * 0.23 * t));
    double s = 0;
    for (int h = 1; h <= 6; ++h) s += std::sin(2 * M_PI * pitch * h * t * (1 + 0.02 * std::sin(2 * M_PI * 0.5 * t))) / h;
    // The noise is added outside the envelope, so the pauses are quiet but not digitally silent.
    // The fixed seed makes each run see the same samples.
    out[i] = float(0.2 * envelope * s) + noise(rng);
  }
  return out;
}

// The microphone's transcription feed: copies each buffer and passes it through the
// echo canceller's near end.
class NearEndFeed final : public AudioObserver {
 public:
  explicit NearEndFeed(std::shared_ptr<ReferenceAEC> aec) : aec_(std::move(aec)) {}
  void consume(const PcmBuffer& buffer, std::int64_t position) override {
    // The incoming buffer is const and only borrowed, whereas the box handed to the canceller
    // takes a buffer of its own by move.
    auto copy = copyBuffer(buffer);
    if (!copy) return;
    auto cleaned = aec_->processNearEnd(AudioCopyBox{std::move(*copy), position, kRate});
    if (cleaned) benchmark::DoNotOptimize(cleaned->buffer.channel(0)[0]);
  }
  bool acceptsSilence() const override { return false; }
  bool bypassesMuteGate() const override { return false; }

 private:
  std::shared_ptr<ReferenceAEC> aec_;
};

// Feeds the ring faster than real time without losing frames, since the ring refuses a block that
// does not fit whole. This thread is the only producer, so the room it has seen can only grow
// before the write. The drain thread must already be running, or a full ring would never empty.
void writeWhenRoom(AudioPipeline& pipeline, const PcmBuffer& block) {
  AudioRingBuffer& ring = pipeline.ringBuffer();
  const std::int64_t capacity = ring.capacityBytes() / ring.bytesPerFrame();
  while (capacity - ring.availableFrames() < std::int64_t(block.frameLength())) {
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  ring.write(block);
  pipeline.signalWakeup();
}

void BM_TwoTrackCapturePath(benchmark::State& state) {
  const platform::testing::TemporaryDirectory scratch;
  const auto& folder = scratch.path();
  const std::size_t frames = std::size_t(kRate) * kSeconds;
  const auto far = voiceLike(frames, 140, 1);
  const auto nearTalk = voiceLike(frames, 220, 2);
  std::vector<float> mic(frames);
  // The microphone hears the far signal 3000 frames (62.5 ms) late at 0.3 of its level, mixed with
  // the near voice at half level. The index test keeps the unsigned subtraction from wrapping
  // during the first 3000 frames.
  for (std::size_t i = 0; i < frames; ++i) mic[i] = (i >= 3000 ? 0.3f * far[i - 3000] : 0.0f) + 0.5f * nearTalk[i];

  double cpu = 0;
  double audio = 0;
  for (auto _ : state) {
    const AudioFormat micFormat = AudioFormat::floatPlanar(kRate, 1);
    const AudioFormat speakerFormat = AudioFormat::floatPlanar(kRate, 2);
    // Created even when the argument leaves it out of the observers, because the shutdown below
    // uses it in both cases.
    auto aec = ReferenceAEC::create(micFormat, [] { return 0.0; });
    auto micWriter = ALACFileWriter::create(folder / "mic.m4a", micFormat, false);
    auto speakerWriter = ALACFileWriter::create(folder / "speaker.m4a", speakerFormat, true);
    if (!aec || !micWriter || !speakerWriter) {
      state.SkipWithError("setup failed");
      return;
    }
    // Argument 0 leaves the echo canceller out, to show what the rest of the path costs.
    const bool withAec = state.range(0) != 0;
    std::vector<std::shared_ptr<AudioObserver>> micObservers{std::make_shared<WaveformConsumer>(micFormat, 100, 3)};
    std::vector<std::shared_ptr<AudioObserver>> speakerObservers{
        std::make_shared<WaveformConsumer>(speakerFormat, 100, 3)};
    if (withAec) {
      micObservers.push_back(std::make_shared<NearEndFeed>(aec));
      speakerObservers.push_back(std::make_shared<AECReferenceObserver>(aec, kRate));
    }
    auto micPipeline = AudioPipeline::create(micFormat, micObservers, *micWriter, std::make_shared<MuteGate>(0.5));
    auto speakerPipeline =
        AudioPipeline::create(speakerFormat, speakerObservers, *speakerWriter, std::make_shared<MuteGate>(0.5));

    // Taken after the writers and pipelines exist, so their setup is not charged to the capture
    // path.
    const double started = processCpuSeconds();
    micPipeline->startDrainThread();
    speakerPipeline->startDrainThread();
    auto micBlock = *PcmBuffer::make(micFormat, kBlock);
    auto speakerBlock = *PcmBuffer::make(speakerFormat, kBlock);
    micBlock.setFrameLength(kBlock);
    speakerBlock.setFrameLength(kBlock);
    // 60 s are 2880000 frames, exactly 6000 blocks, so no tail is left over.
    for (std::size_t at = 0; at + kBlock <= frames; at += kBlock) {
      std::copy_n(far.data() + at, kBlock, speakerBlock.channel(0));
      std::copy_n(far.data() + at, kBlock, speakerBlock.channel(1));
      std::copy_n(mic.data() + at, kBlock, micBlock.channel(0));
      // The speaker block is queued ahead of the microphone block of the same moment. Two separate
      // drain threads take them from there, so this fixes the order of writing only.
      writeWhenRoom(*speakerPipeline, speakerBlock);
      writeWhenRoom(*micPipeline, micBlock);
    }
    // Both pipelines are told to stop before either is awaited, so they can drain their remainders
    // side by side. If the first wait fails, the second is skipped.
    micPipeline->stop();
    speakerPipeline->stop();
    const bool finished = micPipeline->awaitCompletion(60) && speakerPipeline->awaitCompletion(60);
    aec->refContinuation().finish();
    // Awaited before the CPU clock is read again, so that the reference task's remaining work is
    // counted.
    aec->awaitReferenceTask(60);
    cpu += processCpuSeconds() - started;
    audio += kSeconds;
    if (!finished) state.SkipWithError("drain did not finish");
  }
  // Both sums run over all iterations: three of them cover 180 s of audio, so 1.8 s of CPU time
  // would give 0.01.
  state.counters["cpu_s_per_audio_s"] = cpu / audio;
}
// Wall time is reported because much of the work happens off the benchmark's own thread. The
// difference in the counter between arguments 1 and 0 is what the canceller adds.
BENCHMARK(BM_TwoTrackCapturePath)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

struct AecBlocks {
  std::vector<float> far;
  std::vector<float> mic;
  // far must stay declared before mic: members are initialised in declaration order, and mic takes
  // its size from far. Ten seconds make 1000 blocks.
  AecBlocks() : far(voiceLike(std::size_t(kRate) * 10, 140, 3)), mic(far.size()) {
    const auto nearTalk = voiceLike(far.size(), 220, 4);
    for (std::size_t i = 0; i < far.size(); ++i) mic[i] = (i >= 3000 ? 0.3f * far[i - 3000] : 0.0f) + 0.3f * nearTalk[i];
  }
};

void BM_AEC3Bridge(benchmark::State& state) {
  // Static, because the library may call this function several times while it settles the
  // iteration count; the signals are then computed only once.
  static const AecBlocks blocks;
  auto processor = AEC3Processor::create(48000, 1);
  AEC3Processing& bridge = *processor;
  std::vector<float> near(kBlock);
  std::size_t at = 0;
  for (auto _ : state) {
    // Starts over after 1000 blocks, while the processor keeps its state across the jump.
    if (at + kBlock > blocks.far.size()) at = 0;
    // The near end is processed in place, so each round needs a fresh copy to leave the shared
    // input intact.
    std::copy_n(blocks.mic.data() + at, kBlock, near.data());
    // The far block goes in first, so the canceller has its reference before the microphone block
    // that goes with it.
    bridge.processReverse(blocks.far.data() + at, kBlock);
    bridge.processNearEnd(near.data(), kBlock);
    benchmark::DoNotOptimize(near[0]);
    at += kBlock;
  }
  // One item is a 10 ms block, so 5000 items per second would mean 50 times real time.
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AEC3Bridge)->MinTime(2.0);

void BM_AEC3Direct(benchmark::State& state) {
  static const AecBlocks blocks;
  // Turns off the library's debug logging, so that log output does not add to the measured time.
  rtc::LogMessage::LogToDebug(rtc::LS_NONE);
  auto apm = webrtc::AudioProcessingBuilder().Create();
  webrtc::AudioProcessing::Config config;
  // Allows processing at the full 48 kHz of the input instead of a lower internal rate.
  config.pipeline.maximum_internal_processing_rate = 48000;
  config.high_pass_filter.enabled = true;
  config.echo_canceller.enabled = true;
  apm->ApplyConfig(config);
  const webrtc::StreamConfig cfg(48000, 1);
  // scratch only receives the reverse stream's output, which the call must be able to write
  // somewhere; nothing reads it.
  std::vector<float> near(kBlock), scratch(kBlock);
  std::size_t at = 0;
  for (auto _ : state) {
    if (at + kBlock > blocks.far.size()) at = 0;
    std::copy_n(blocks.mic.data() + at, kBlock, near.data());
    const float* farIn[1] = {blocks.far.data() + at};
    float* farOut[1] = {scratch.data()};
    apm->ProcessReverseStream(farIn, cfg, cfg, farOut);
    // Input and output point to the same samples, so this runs in place like the bridge's near
    // end.
    const float* nearIn[1] = {near.data()};
    float* nearOut[1] = {near.data()};
    apm->ProcessStream(nearIn, cfg, cfg, nearOut);
    benchmark::DoNotOptimize(near[0]);
    at += kBlock;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AEC3Direct)->MinTime(2.0);

}  // namespace
