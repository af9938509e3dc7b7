// Ten minutes of two-track speech-like audio through the live recognition path (conversion
// from the capture rate, endpointing, the analyzer's loop and its decodes) over Parakeet
// stand-ins of the real shapes. Reports the work outside decode per second of audio and track,
// and how far each final trails the moment its utterance's last sample was fed.
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>
#include <unistd.h>

#include "platform/media/format_converter.h"
#include "platform/ml/testing/tiny_model_builder.h"
#include "platform/speech/asset_inventory.h"
#include "platform/speech/parakeet/parakeet_engine_provider.h"
#include "platform/speech/speech_analyzer.h"
#include "vantrel/asr/asr_models.h"
#include "vantrel/asr/tests/parakeet_test_models.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
namespace media = platform::media;
namespace speech = platform::speech;
using platform::ml::testing::TinyModelBuilder;
using Clock = std::chrono::steady_clock;

constexpr double kCaptureRate = 48000;
constexpr double kSeconds = 600;
// Buffers of 10 ms at the capture rate, fed this many times faster than real time.
constexpr std::uint32_t kBufferFrames = 480;
constexpr double kSpeedUp = 10;

double threadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}
double processCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// The real Parakeet shapes: mel [1, 128, F] at a 10 ms hop, encoder [1, 1024, T] at 80 ms,
// decoder state [2, 1, 640], joint over one encoder and one decoder frame. The token follows
// the audio's energy so that utterances decode to text.
void writeRealShapedParakeet(const fs::path& folder) {
  namespace stand_ins = vantrel::testing;
  using vantrel::AsrModels;
  const auto version = vantrel::AsrModelVersion::tdtJa;
  {
    TinyModelBuilder builder("Preprocessor");
    std::vector<float> bands(128);
    for (int i = 0; i < 128; ++i) bands[std::size_t(i)] = i == 0 ? 1.0f : 1.0f / float(1 + i);
    builder.buffer("bands", {1, 128, 1}, bands);
    builder.define(R"(
def forward(self, audio_signal: Tensor, audio_length: Tensor) -> Dict[str, Tensor]:
    n = audio_signal.size(1)
    frames = (n + 159) // 160
    padded = torch.cat([audio_signal, torch.zeros(1, frames * 160 - n)], dim=1).reshape(1, frames, 160)
    energy = torch.log(torch.mean(padded * padded, dim=2) + 0.000001).reshape(1, 1, frames)
    return {"mel": energy * self.bands, "mel_length": torch.floor_divide(audio_length + 159, 160).int()}
)");
    builder.description(TinyModelBuilder::single(
        {stand_ins::flexibleLast("audio_signal", {1, 240000}),
         TinyModelBuilder::array("audio_length", {1}, platform::ml::MLMultiArrayDataType::int32)},
        {stand_ins::flexibleLast("mel", {1, 128, 1501}),
         TinyModelBuilder::array("mel_length", {1}, platform::ml::MLMultiArrayDataType::int32)}));
    builder.save(folder / AsrModels::preprocessorFile(version));
  }
  {
    TinyModelBuilder builder("Encoder");
    std::mt19937 random(3);
    std::normal_distribution<float> weight(0.0f, 0.05f);
    std::vector<float> weights(1024 * 128);
    for (auto& w : weights) w = weight(random);
    builder.buffer("weights", {1024, 128}, weights);
    builder.define(R"(
def forward(self, mel: Tensor, mel_length: Tensor) -> Dict[str, Tensor]:
    f = mel.size(2)
    t = (f + 7) // 8
    padded = torch.cat([mel, torch.full([1, 128, t * 8 - f], -13.8)], dim=2)
    pooled = padded.reshape(1, 128, t, 8).mean(dim=3)
    hidden = torch.matmul(self.weights, pooled[0]).reshape(1, 1024, t)
    token = (pooled[0, 0] > -6.9).float() * 7.0
    encoded = torch.cat([token.reshape(1, 1, t), torch.ones(1, 1, t), hidden[:, 2:, :]], dim=1)
    return {"encoder": encoded, "encoder_length": torch.floor_divide(mel_length + 7, 8).int()}
)");
    builder.description(TinyModelBuilder::single(
        {stand_ins::flexibleLast("mel", {1, 128, 1501}),
         TinyModelBuilder::array("mel_length", {1}, platform::ml::MLMultiArrayDataType::int32)},
        {stand_ins::flexibleLast("encoder", {1, 1024, 188}),
         TinyModelBuilder::array("encoder_length", {1}, platform::ml::MLMultiArrayDataType::int32)}));
    builder.save(folder / *AsrModels::encoderFile(version, vantrel::ParakeetEncoderPrecision::int8));
  }
  stand_ins::countingDecoder(folder / AsrModels::decoderFile(version), vantrel::blankId(version),
                             vantrel::decoderLayers(version));
  stand_ins::frameFollowingJoint(folder / AsrModels::jointFile(version), vantrel::encoderHiddenSize(version), false,
                                 vantrel::blankId(version));
  stand_ins::writeText(folder / AsrModels::vocabularyFile(version), "{\"7\": \"\xE2\x96\x81音\"}");
}

// Talk in turns of 0.6-4 s with pauses of 0.3-1.5 s: a voiced tone with a syllable envelope
// over noise, at the capture rate.
std::vector<float> speechLike(unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> talk(0.6, 4.0), pause(0.3, 1.5), pitch(110, 240);
  std::normal_distribution<float> noise(0.0f, 0.003f);
  std::vector<float> out(std::size_t(kSeconds * kCaptureRate));
  double at = pause(random);
  for (auto& sample : out) sample = noise(random);
  while (at < kSeconds) {
    const double length = talk(random);
    const double f0 = pitch(random);
    const auto from = std::size_t(at * kCaptureRate);
    const auto to = std::min(out.size(), std::size_t((at + length) * kCaptureRate));
    for (std::size_t i = from; i < to; ++i) {
      const double t = double(i - from) / kCaptureRate;
      const double syllables = 0.6 + 0.4 * std::sin(2 * M_PI * 4 * t);
      out[i] += float(0.25 * syllables * (std::sin(2 * M_PI * f0 * t) + 0.4 * std::sin(4 * M_PI * f0 * t)));
    }
    at += length + pause(random);
  }
  return out;
}

// Times every decode on the calling thread's CPU clock.
class TimedEngine final : public speech::RecognitionEngine {
 public:
  explicit TimedEngine(std::shared_ptr<speech::RecognitionEngine> inner) : inner_(std::move(inner)) {}
  platform::Result<std::vector<speech::AttributedText::Run>, speech::EngineError> decode(
      std::span<const float> utterance, const platform::CancellationToken& token) override {
    const double cpu = threadCpuSeconds();
    const auto wall = Clock::now();
    auto result = inner_->decode(utterance, token);
    const double wallSeconds = std::chrono::duration<double>(Clock::now() - wall).count();
    std::lock_guard lock(mutex_);
    decodeCpu_ += threadCpuSeconds() - cpu;
    ++decodes_;
    decodeWall_ += wallSeconds;
    worstDecodeWall_ = std::max(worstDecodeWall_, wallSeconds);
    return result;
  }
  double decodeCpu() const {
    std::lock_guard lock(mutex_);
    return decodeCpu_;
  }
  int decodes() const {
    std::lock_guard lock(mutex_);
    return decodes_;
  }
  double meanDecodeWall() const {
    std::lock_guard lock(mutex_);
    return decodes_ > 0 ? decodeWall_ / decodes_ : 0;
  }
  double worstDecodeWall() const {
    std::lock_guard lock(mutex_);
    return worstDecodeWall_;
  }

 private:
  std::shared_ptr<speech::RecognitionEngine> inner_;
  mutable std::mutex mutex_;
  double decodeCpu_ = 0;
  int decodes_ = 0;
  double decodeWall_ = 0;
  double worstDecodeWall_ = 0;
};

struct TrackFigures {
  int finals = 0;
  int volatiles = 0;
  double worstTrail = 0;
  double meanTrail = 0;
};

// Feeds one track through conversion into its analyzer, paced, and reads its results.
TrackFigures runTrack(const std::vector<float>& audio, const std::shared_ptr<speech::SpeechTranscriber>& transcriber) {
  speech::SpeechAnalyzer analyzer({transcriber});
  auto input = std::make_shared<platform::Channel<speech::AnalyzerInput>>();
  if (!analyzer.start(input)) return {};
  const auto target = media::AudioFormat::floatPlanar(16000, 1);
  auto created = media::FormatConverter::create(media::AudioFormat::floatPlanar(kCaptureRate, 1), target);
  if (!created) return {};
  auto converter = std::move(*created);

  // When each analyzer-rate position was fed.
  std::mutex fedMutex;
  std::vector<std::pair<std::int64_t, Clock::time_point>> fedAt;
  TrackFigures figures;
  std::vector<double> trails;
  std::thread reader([&] {
    while (auto result = transcriber->results().pop()) {
      if (!result->isFinal) {
        ++figures.volatiles;
        continue;
      }
      const auto now = Clock::now();
      const auto end = std::int64_t(std::llround(result->range.end() * 16000));
      std::lock_guard lock(fedMutex);
      const auto found = std::lower_bound(fedAt.begin(), fedAt.end(), std::make_pair(end, Clock::time_point{}),
                                          [](const auto& a, const auto& b) { return a.first < b.first; });
      if (found != fedAt.end()) trails.push_back(std::chrono::duration<double>(now - found->second).count());
      ++figures.finals;
    }
  });

  auto buffer = *media::PcmBuffer::make(media::AudioFormat::floatPlanar(kCaptureRate, 1), kBufferFrames);
  std::int64_t produced = 0;
  const auto started = Clock::now();
  for (std::size_t at = 0; at + kBufferFrames <= audio.size(); at += kBufferFrames) {
    std::copy_n(audio.data() + at, kBufferFrames, buffer.channel(0));
    buffer.setFrameLength(kBufferFrames);
    bool given = false;
    auto out = *media::PcmBuffer::make(target, 161);
    (void)converter->convert(out, [&]() -> media::FormatConverter::Input {
      if (given) return {media::FormatConverter::InputStatus::noDataNow, nullptr};
      given = true;
      return {media::FormatConverter::InputStatus::haveData, &buffer};
    });
    if (out.frameLength() > 0) {
      const auto frames = out.frameLength();
      input->push({std::move(out), media::MediaTime{produced, 16000}});
      produced += frames;
      std::lock_guard lock(fedMutex);
      fedAt.emplace_back(produced, Clock::now());
    }
    const auto due = started + std::chrono::duration_cast<Clock::duration>(
                                   std::chrono::duration<double>(double(at + kBufferFrames) / kCaptureRate / kSpeedUp));
    std::this_thread::sleep_until(due);
  }
  input->finish();
  analyzer.finalizeAndFinishThroughEndOfInput();
  reader.join();
  for (double t : trails) {
    figures.worstTrail = std::max(figures.worstTrail, t);
    figures.meanTrail += t / double(trails.size());
  }
  return figures;
}

void BM_TwoTracksThroughTheLivePath(benchmark::State& state) {
  const fs::path root = fs::temp_directory_path() / ("live-path-bench-" + std::to_string(::getpid()));
  const fs::path folder = root / "parakeet-ja";
  writeRealShapedParakeet(folder);
  speech::EngineManifest manifest{"http://127.0.0.1:1", "r", std::string(40, 'a'), {}};
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) {
      manifest.files.push_back({fs::relative(entry.path(), folder).generic_string(), std::int64_t(entry.file_size()), ""});
    }
  }
  std::ofstream(folder / speech::AssetInventory::kStampFile) << "{}";
  speech::AssetInventory::configure({root, [manifest](const std::string&) { return std::optional(manifest); }, {}});
  auto parakeet = speech::makeParakeetEngineProvider();
  auto engine = std::make_shared<TimedEngine>(parakeet.engine("ja-JP"));
  speech::setEngineProvider({[engine](const std::string&) { return engine; }, parakeet.endpointer});
  const auto mic = speechLike(1);
  const auto speaker = speechLike(2);

  for (auto _ : state) {
    const double decodeBefore = engine->decodeCpu();
    const double cpuBefore = processCpuSeconds();
    auto transcriber = [] {
      return std::make_shared<speech::SpeechTranscriber>(
          "ja-JP", std::vector{speech::SpeechTranscriber::ReportingOption::volatileResults},
          std::vector{speech::SpeechTranscriber::AttributeOption::audioTimeRange,
                      speech::SpeechTranscriber::AttributeOption::transcriptionConfidence});
    };
    TrackFigures a, b;
    std::thread first([&] { a = runTrack(mic, transcriber()); });
    std::thread second([&] { b = runTrack(speaker, transcriber()); });
    first.join();
    second.join();
    const double cpu = processCpuSeconds() - cpuBefore;
    const double decode = engine->decodeCpu() - decodeBefore;
    state.counters["outside_decode_cpu_per_track_second_pct"] = 100.0 * (cpu - decode) / (2 * kSeconds);
    state.counters["decode_cpu_per_track_second_pct"] = 100.0 * decode / (2 * kSeconds);
    state.counters["finals"] = a.finals + b.finals;
    state.counters["volatiles"] = a.volatiles + b.volatiles;
    state.counters["final_trail_worst_ms"] = 1000.0 * std::max(a.worstTrail, b.worstTrail);
    state.counters["final_trail_mean_ms"] = 500.0 * (a.meanTrail + b.meanTrail);
    state.counters["decodes"] = engine->decodes();
    state.counters["decode_wall_mean_ms"] = 1000.0 * engine->meanDecodeWall();
    state.counters["decode_wall_worst_ms"] = 1000.0 * engine->worstDecodeWall();
  }
  speech::setEngineProvider({});
  speech::AssetInventory::configure({});
  fs::remove_all(root);
}

BENCHMARK(BM_TwoTracksThroughTheLivePath)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace
}  // namespace ostrel
