// Two tracks of speech through the recorder's transcription paths, on the same engine provider
// and decode scheduler the app wires up, each figure beside the bare model timed in the same run.
//
// Live: both tracks fed at real time (10 ms buffers at 48 kHz, converted to 16 kHz) into
// analyzers side by side, through the app's engine (a wrapper that logs its decodes forwards
// every call) and its endpointer (the voice-activity model when OSTREL_BENCH_VAD names it).
// Reports how far after each turn of talk ends the final that ends it comes (mean, 95th
// percentile, worst), and after the audio of each final's last word was fed (mean, worst),
// volatile results per second of speech, and the process CPU, the decodes' threads apart,
// against its anchor: one bare decode per spoken turn on the threads the app gives a final that
// has the machine to itself (a turn longer than the model's window is decoded window after
// window, and counted); and against every decode the live path ran to its end, each at its
// own length and on its own threads, timed bare after the run (on all the cores as well, as the
// anchor script runs them). Decodes that gave way to a final count in the live CPU only. The
// composed app's own figures for the same meeting come from app/bench/live_meeting_bench.cpp.
// File: the same two tracks as stored recordings, one after the other as the finishing
// pipeline transcribes them, on the long-audio path as the engine lays it out on this machine
// (its timing of the installed models, reported). Reports the wall time scaled to one hour
// against the bare model's time for the chunked windows of the same audio, run with the same
// windows side by side on the same threads each (and against that many of its best window),
// and the finals against the turns of talk. Import: the same two tracks through the app's
// file transcription while two live tracks are fed at real time.
//
// The bare model is the preprocessor (one thread) and the encoder (one thread per core) run
// directly, as ../shared/tools/real_shape_anchor.py times 15 s windows and
// ../shared/tools/anchor_lengths.py times given lengths (aligned up to 1280 samples, 4,800 to
// 240,000); the file path's anchor adds each window's decode loop, which the path runs after
// every window's encoder. The file path's ratios are to its repeated window, and the ones
// ending in "_distinct_windows" to windows of audio of their own each time, as the recording's
// are (see BareTimer).
//
// With OSTREL_BENCH_PARAKEET=<folder holding parakeet-tdt-0.6b-v2/> (written by
// ../shared/tools/real_shape_parakeet.py; the benchmark writes the folder's install stamp) the
// runs use that real-compute model set; otherwise they use stand-ins of trivial cost and say
// so: those figures are not speeds. OSTREL_BENCH_SPEECH=<folder> takes the live tracks from
// ../shared/tools/meeting_speech.py's mic.f32, spk.f32 and turns.txt instead of speech-like
// tones; OSTREL_BENCH_DECODE_LOG=<file> writes the live decodes there, one "kind samples" a
// line (kind 0 ran to its end, 1 gave way), for anchor_lengths.py's "decodes:" form.
// OSTREL_BENCH_LIVE_SECONDS and OSTREL_BENCH_FILE_SECONDS set the lengths (300 and 600 by
// default). Pin the process (taskset) to the cores to measure on.
//
// With OSTREL_BENCH_WHISPER=<a Whisper set's folder> (a snapshot folder of the hub's cache) the
// runs use the Whisper engine instead, in the precision VANTREL_WHISPER_PRECISION gives, and the
// bare model is the set's recogniser (features, encoder and greedy decode, as the engine runs
// it) over the same audio: the live path against the same utterances decoded bare and against one
// bare decode per turn of talk, the file path against the same audio in 30 s windows decoded
// bare in batches of four on all the cores. OSTREL_BENCH_LOCALE is the transcribers' locale
// ("en-US" by default; "ja-JP" for japanese_meeting_speech.py's tracks); where the speech folder
// holds texts.txt, the character error rate of each path's text against what was said is reported.
// OSTREL_BENCH_DEFAULT_ALLOCATOR=1 leaves the allocator as the C library sets it up.
#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "platform/clock/system_clock.h"
#include "platform/core/host_info.h"
#include "platform/core/memory.h"
#include "platform/media/audio_file_settings.h"
#include "platform/media/format_converter.h"
#include "platform/media/testing/media_test_support.h"
#include "platform/ml/ml_model.h"
#include "platform/ml/testing/tiny_model_builder.h"
#include "platform/speech/asset_inventory.h"
#include "platform/speech/decode_scheduler.h"
#include "platform/testing/qt/await_task.h"
#include "transcription/bench/bare_whisper.h"
#include "transcription/bench/logging_engine.h"
#include "transcription/bench/meeting.h"
#include "transcription/bench/thread_cpu.h"
#include "transcription/live/file_transcriber.h"
#include "transcription/live/speech_analyzer_session.h"
#include "transcription/speech/long_audio_layout.h"
#include "transcription/speech/speech_engine_provider.h"
#include "platform/speech/speech_analyzer.h"
#include "vantrel/asr/asr_models.h"
#include "vantrel/asr/asr_manager.h"
#include "vantrel/asr/metrics/character_error_rate.h"
#include "vantrel/asr/tdt_decoder_v3.h"
#include "vantrel/asr/tests/parakeet_test_models.h"
#include "vantrel/asr/whisper/whisper_recognizer.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
namespace media = platform::media;
namespace speech = platform::speech;
using platform::ml::testing::TinyModelBuilder;
using Clock = std::chrono::steady_clock;
using bench::at16k;
using bench::BareLengths;
using bench::benchLocale;
using bench::characterErrorRate;
using bench::kCaptureRate;
using bench::Meeting;
using bench::speechLike;
using bench::spokenTexts;
using bench::whisperLanguage;

constexpr std::uint32_t kBufferFrames = 480;
constexpr std::int64_t kWindow = 240000;

double processCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}
// The recorder's `main` sets the allocator up first thing; the paths here run as in the app,
// unless OSTREL_BENCH_DEFAULT_ALLOCATOR is set (to measure what the setting saves).
const bool kAllocatorAsInTheApp = [] {
  if (std::getenv("OSTREL_BENCH_DEFAULT_ALLOCATOR") != nullptr) return false;
  platform::keepFreedMemoryForReuse();
  return true;
}();

double megabytes(std::optional<uint64_t> bytes) { return double(bytes.value_or(0)) / (1024.0 * 1024.0); }

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double secondsFromEnvironment(const char* name, double fallback) {
  if (const char* text = std::getenv(name)) {
    const double value = std::atof(text);
    if (value > 0) return value;
  }
  return fallback;
}

// The stand-ins: the real Parakeet shapes (mel [1, 128, F] at a 10 ms hop, encoder
// [1, 1024, T] at 80 ms, decoder state [2, 1, 640]) at trivial cost; the token follows the
// audio's energy so that utterances decode to text.
void writeStandIns(const fs::path& folder) {
  namespace stand_ins = vantrel::testing;
  using vantrel::AsrModels;
  const auto version = vantrel::AsrModelVersion::v2;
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
        {stand_ins::flexibleLast("audio_signal", {1, kWindow}),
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
  stand_ins::writeText(folder / AsrModels::vocabularyFile(version), "{\"7\": \"\xE2\x96\x81tone\"}");
}

// The models the runs use: the real-compute set when one is named, else stand-ins written to
// a temporary folder that the benchmark removes again.
struct ModelSet {
  fs::path root;
  fs::path folder;
  std::string family = "tdt";
  bool real = false;
  bool temporary = false;

  bool whisper() const { return family == "whisper"; }

  static ModelSet choose() {
    ModelSet set;
    if (const char* given = std::getenv("OSTREL_BENCH_WHISPER")) {
      // The hub cache's snapshot stays as it is: the install (and its stamp) is a folder of links.
      set.family = "whisper";
      set.real = true;
      set.temporary = true;
      set.root = fs::temp_directory_path() / ("transcription-path-bench-" + std::to_string(::getpid()));
      set.folder = set.root / "whisper";
      fs::create_directories(set.folder);
      for (const auto& entry : fs::directory_iterator(given)) {
        fs::create_symlink(fs::canonical(entry.path()), set.folder / entry.path().filename());
      }
      return set;
    }
    if (const char* given = std::getenv("OSTREL_BENCH_PARAKEET")) {
      set.root = given;
      set.real = true;
    } else {
      set.root = fs::temp_directory_path() / ("transcription-path-bench-" + std::to_string(::getpid()));
      set.temporary = true;
    }
    set.folder = set.root / "parakeet-tdt-0.6b-v2";
    if (set.temporary) writeStandIns(set.folder);
    return set;
  }
  ~ModelSet() {
    if (temporary) fs::remove_all(root);
  }

  // The set installed as the app's speech assets, and the app's recognisers over them.
  struct Installed {
    std::shared_ptr<speech::AssetInventory> inventory;
    speech::EngineProvider engines;
  };
  // Installs the set. The manifest lists the model files only, as a published one does: the
  // engine rewrites its layout timing in the folder whenever the cores or the processor change,
  // and a manifest holding that file's old size would make the install fail its check.
  Installed install(std::shared_ptr<speech::DecodeScheduler> scheduler) const {
    speech::ModelSetManifest manifest{"http://127.0.0.1:1", "r", std::string(40, 'a'), {}};
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      const auto name = entry.path().filename();
      if (entry.is_regular_file() && name != speech::AssetInventory::kStampFile && name != LongAudioLayout::kFile) {
        manifest.files.push_back({fs::relative(entry.path(), folder).generic_string(), std::int64_t(entry.file_size()), ""});
      }
    }
    std::ofstream(folder / speech::AssetInventory::kStampFile) << "{\"revision\": \"" << manifest.revision << "\"}";
    // The endpointer is the app's voice-activity model where one is given, else the energy gate.
    const bool voiceActivity = hasVoiceActivity();
    if (voiceActivity && !fs::exists(root / kVoiceActivityFolder)) {
      fs::copy(std::getenv("OSTREL_BENCH_VAD"), root / kVoiceActivityFolder, fs::copy_options::recursive);
    }
    using Candidates = std::vector<speech::ModelSetCandidate>;
    const Candidates recognisers{{folder.filename().string(), family, folder.filename().string(), manifest}};
    const Candidates endpointers =
        voiceActivity ? Candidates{{kVoiceActivityFolder, kVoiceActivityFolder, kVoiceActivityFolder, std::nullopt}} : Candidates{};
    auto inventory = std::make_shared<speech::AssetInventory>(
        speech::AssetInventory::Configuration{root, [recognisers, endpointers](speech::SpeechJob job) {
                                                return job == speech::SpeechJob::voiceActivity ? endpointers : recognisers;
                                              }});
    auto engines = makeSpeechEngineProvider(inventory, std::move(scheduler));
    return {std::move(inventory), std::move(engines)};
  }
  void note(benchmark::State& state) const {
    state.SetLabel(real ? "real-compute model set" : "STAND-INS OF TRIVIAL COST: not a speed");
    state.counters["voice_activity_model"] = hasVoiceActivity();
  }
  // OSTREL_BENCH_VAD names a voice-activity set the app installed (BASE/models/silero-vad);
  // it joins a set in a folder of the benchmark's own.
  static constexpr const char* kVoiceActivityFolder = "silero-vad";
  bool hasVoiceActivity() const { return temporary && std::getenv("OSTREL_BENCH_VAD") != nullptr; }
};

// The bare model's cost of one 15 s window: preprocessor on one thread, encoder on `threads`,
// then the recogniser's greedy token-and-duration loop over the encoder's frames on the same
// threads, with nothing between the models but the frames and the state: every window of the
// path pays for it, and the encoder alone leaves it out (on one thread, it idles the rest).
// Timed over eight windows after two to warm up (as the anchor script times the encoder), once
// before the paths run and once after, so that a drift in the machine's speed meets both: the
// median in wall and process CPU seconds (the time of N windows being N medians), the best
// wall, and the loop's own median.
// Each round times two kinds of window side by side: the same audio every time, as the script
// feeds it, and audio of its own each time, as a recording's windows are. They differ for an
// int8 encoder: its matrix products are compiled for the scale of their input, which the
// encoder works out from each window's activations, so only a repeated window finds them
// compiled already.
struct Bare {
  double wall = 0;
  double cpu = 0;
  double bestWall = 0;
  // The same for windows of audio of their own.
  double distinctWall = 0;
  double distinctCpu = 0;
  // What the loop took of a window's wall, alone on its threads.
  double loopWall = 0;
};
class BareTimer {
 public:
  // `chunks` windows at a time side by side, each on `threads` threads, as the long-audio path
  // lays them out; one at a time by default. A window's time is then its round's over `chunks`.
  BareTimer(const fs::path& folder, int threads, int chunks = 1) : folder_(folder), threads_(threads), chunks_(chunks) {}

  void time() {
    using namespace platform::ml;
    MLModelConfiguration one;
    one.computeUnits = MLComputeUnits::cpuOnly;
    MLModelConfiguration all;
    all.computeUnits = MLComputeUnits::all;
    auto preprocessor = MLModel::load(folder_ / "Preprocessor.mlmodelc", one);
    auto encoder = MLModel::load(folder_ / "Encoder.mlmodelc", all);
    auto decoder = MLModel::load(folder_ / "Decoder.mlmodelc", all);
    auto joint = MLModel::load(folder_ / "JointDecision.mlmodelc", all);
    if (!preprocessor || !encoder || !decoder || !joint) std::abort();
    std::normal_distribution<float> noise(0.0f, 0.1f);
    auto window = [&] {
      auto audio = *MLMultiArray::make({1, kWindow}, MLMultiArrayDataType::float32);
      for (std::int64_t i = 0; i < kWindow; ++i) audio->setValue(i, noise(random_));
      return audio;
    };
    auto length = *MLMultiArray::make({1}, MLMultiArrayDataType::int32);
    length->setValue(0, double(kWindow));
    const auto repeated = window();
    // The loop's seconds of each window, from every thread of a round.
    std::mutex loopsMutex;
    std::vector<double> loops;
    auto runOne = [&](const MLMultiArrayPtr& audio) {
      const ThreadLimit limit(threads_);
      MLDictionaryFeatureProvider input(
          {{"audio_signal", MLFeatureValue(audio)}, {"audio_length", MLFeatureValue(length)}});
      auto mel = (*preprocessor)->prediction(input);
      if (!mel) std::abort();
      auto encoded = (*encoder)->prediction(**mel);
      if (!encoded) std::abort();
      const auto loopStarted = Clock::now();
      decodeLoop(**decoder, **joint, **encoded);
      std::lock_guard lock(loopsMutex);
      loops.push_back(since(loopStarted));
    };
    // One round: `chunks_` windows side by side, each on a thread of its own.
    auto timeRound = [&](const std::vector<MLMultiArrayPtr>& audio, std::vector<double>& walls,
                         std::vector<double>& cpus, bool keep) {
      const auto wall = Clock::now();
      const double cpu = processCpuSeconds();
      if (audio.size() == 1) {
        runOne(audio.front());
      } else {
        std::vector<std::thread> side;
        for (const auto& one : audio) side.emplace_back([&runOne, one] { runOne(one); });
        for (auto& thread : side) thread.join();
      }
      if (!keep) return;
      walls.push_back(since(wall) / double(audio.size()));
      cpus.push_back((processCpuSeconds() - cpu) / double(audio.size()));
    };
    constexpr int kWarmUp = 2, kTimed = 8;
    for (int i = 0; i < kWarmUp + kTimed; ++i) {
      if (i == kWarmUp) loops.clear();
      timeRound(std::vector<MLMultiArrayPtr>(std::size_t(chunks_), repeated), walls_, cpus_, i >= kWarmUp);
      std::vector<MLMultiArrayPtr> distinct;
      for (int c = 0; c < chunks_; ++c) distinct.push_back(window());
      timeRound(distinct, distinctWalls_, distinctCpus_, i >= kWarmUp);
    }
    loops_.insert(loops_.end(), loops.begin(), loops.end());
  }

  Bare summary() {
    auto median = [](std::vector<double> values) {
      std::sort(values.begin(), values.end());
      return values[values.size() / 2];
    };
    return Bare{median(walls_),         median(cpus_),         *std::min_element(walls_.begin(), walls_.end()),
                median(distinctWalls_), median(distinctCpus_), median(loops_)};
  }

 private:
  // The recogniser's own greedy decode of one window's encoder output, from a fresh state, its
  // tokens dropped.
  static void decodeLoop(const platform::ml::MLModel& decoder, const platform::ml::MLModel& joint,
                         const platform::ml::MLFeatureProvider& encoded) {
    const auto version = vantrel::AsrModelVersion::v2;
    auto state = vantrel::TdtDecoderState::make(vantrel::decoderLayers(version));
    vantrel::TdtDecodeRequest request;
    request.encoderOutput = encoded.featureValue("encoder")->multiArrayValue();
    request.encoderSequenceLength =
        std::int64_t(encoded.featureValue("encoder_length")->multiArrayValue()->value(0));
    request.actualAudioFrames = vantrel::AsrManager::encoderFramesOf(kWindow);
    request.decoderModel = &decoder;
    request.jointModel = &joint;
    request.decoderState = &state;
    request.isLastChunk = true;
    if (!vantrel::TdtDecoderV2(vantrel::ASRConfig::defaultConfig()).decodeWithTimings(request)) std::abort();
  }

  fs::path folder_;
  int threads_;
  int chunks_;
  std::mt19937 random_{5};
  std::vector<double> walls_, cpus_, distinctWalls_, distinctCpus_, loops_;
};

speech::SpeechJob liveJob() { return speech::recognitionJob(benchLocale(), false); }

std::shared_ptr<speech::SpeechTranscriber> transcriber() {
  return std::make_shared<speech::SpeechTranscriber>(
      benchLocale(), std::vector{speech::SpeechTranscriber::ReportingOption::volatileResults},
      std::vector{speech::SpeechTranscriber::AttributeOption::audioTimeRange,
                  speech::SpeechTranscriber::AttributeOption::transcriptionConfidence});
}

// Converts 48 kHz capture buffers to the analyzer's rate, stamped with the frames so far.
class Intake {
 public:
  Intake() {
    auto created = media::FormatConverter::create(media::AudioFormat::floatPlanar(kCaptureRate, 1), target_);
    if (!created) std::abort();
    converter_ = std::move(*created);
  }
  std::optional<speech::AnalyzerInput> convert(const float* samples) {
    auto buffer = *media::PcmBuffer::make(media::AudioFormat::floatPlanar(kCaptureRate, 1), kBufferFrames);
    std::copy_n(samples, kBufferFrames, buffer.channel(0));
    buffer.setFrameLength(kBufferFrames);
    bool given = false;
    auto out = *media::PcmBuffer::make(target_, 161);
    (void)converter_->convert(out, [&]() -> media::FormatConverter::Input {
      if (given) return {media::FormatConverter::InputStatus::noDataNow, nullptr};
      given = true;
      return {media::FormatConverter::InputStatus::haveData, &buffer};
    });
    if (out.frameLength() == 0) return std::nullopt;
    const auto frames = out.frameLength();
    speech::AnalyzerInput input{std::move(out), media::MediaTime{produced_, 16000}};
    produced_ += frames;
    return input;
  }
  std::int64_t produced() const { return produced_; }

 private:
  media::AudioFormat target_ = media::AudioFormat::floatPlanar(16000, 1);
  std::unique_ptr<media::FormatConverter> converter_;
  std::int64_t produced_ = 0;
};

// The bare model over given decodes (samples, encoder threads), as anchor_lengths.py runs
// them: each length aligned up to 1280 samples within 4,800 to 240,000, noise of its own each
// time, preprocessor on one thread and encoder on the decode's threads; at most `most` of them
// timed (evenly spread), the process CPU and wall scaled to all.
BareLengths timeBareLengths(const fs::path& folder, const std::vector<std::pair<std::int64_t, int>>& lengths,
                            std::size_t most = 100) {
  using namespace platform::ml;
  BareLengths out;
  out.count = lengths.size();
  if (lengths.empty()) return out;
  MLModelConfiguration one;
  one.computeUnits = MLComputeUnits::cpuOnly;
  MLModelConfiguration all;
  all.computeUnits = MLComputeUnits::all;
  auto preprocessor = MLModel::load(folder / "Preprocessor.mlmodelc", one);
  auto encoder = MLModel::load(folder / "Encoder.mlmodelc", all);
  if (!preprocessor || !encoder) std::abort();
  std::mt19937 random(9);
  std::normal_distribution<float> noise(0.0f, 0.1f);
  auto run = [&](std::int64_t samples, int threads) {
    const ThreadLimit limit(threads);
    samples = std::clamp<std::int64_t>((samples + 1279) / 1280 * 1280, 4800, kWindow);
    auto audio = *MLMultiArray::make({1, samples}, MLMultiArrayDataType::float32);
    for (std::int64_t i = 0; i < samples; ++i) audio->setValue(i, noise(random));
    auto length = *MLMultiArray::make({1}, MLMultiArrayDataType::int32);
    length->setValue(0, double(samples));
    MLDictionaryFeatureProvider input({{"audio_signal", MLFeatureValue(audio)}, {"audio_length", MLFeatureValue(length)}});
    auto mel = (*preprocessor)->prediction(input);
    if (!mel) std::abort();
    if (!(*encoder)->prediction(**mel)) std::abort();
  };
  run(48000, lengths.front().second);
  run(160000, lengths.front().second);
  const std::size_t step = std::max<std::size_t>(1, (lengths.size() + most - 1) / most);
  std::size_t timed = 0;
  const auto wall = Clock::now();
  const double cpu = processCpuSeconds();
  for (std::size_t i = 0; i < lengths.size(); i += step, ++timed) run(lengths[i].first, lengths[i].second);
  const double scale = double(lengths.size()) / double(timed);
  out.cpu = (processCpuSeconds() - cpu) * scale;
  out.wall = since(wall) * scale;
  return out;
}

struct LiveTrack {
  int finals = 0;
  int volatiles = 0;
  // The finals' text, in order.
  std::string text;
  // From the moment the audio of each final's last word was fed.
  std::vector<double> lags;
  // From the end of each turn to the final that ends it (bench::finalsEndingTurns): the
  // random-weight model's last word may end well before its utterance's speech does, which
  // `lags` then counts too.
  std::vector<double> turnLags;
};

// Feeds one track at real time into its analyzer and reads its results.
LiveTrack runLiveTrack(const speech::EngineProvider& engines, const std::vector<float>& audio,
                       const std::vector<std::pair<double, double>>& turns, Clock::time_point started) {
  auto module = transcriber();
  speech::SpeechAnalyzer analyzer({module}, engines);
  auto input = std::make_shared<platform::Channel<speech::AnalyzerInput>>();
  if (!analyzer.start(input)) std::abort();
  std::mutex fedMutex;
  std::vector<std::pair<std::int64_t, Clock::time_point>> fedAt;
  // When the audio at `seconds` was fed.
  const auto fedWhen = [&](double seconds) -> std::optional<Clock::time_point> {
    std::lock_guard lock(fedMutex);
    const auto end = std::int64_t(std::llround(seconds * 16000));
    const auto found = std::lower_bound(fedAt.begin(), fedAt.end(), std::make_pair(end, Clock::time_point{}),
                                        [](const auto& a, const auto& b) { return a.first < b.first; });
    if (found == fedAt.end()) return std::nullopt;
    return found->second;
  };
  LiveTrack track;
  std::vector<double> wordsEnds;
  std::vector<Clock::time_point> committed;
  std::thread reader([&] {
    while (auto result = module->results().pop()) {
      if (!result->isFinal) {
        track.volatiles += !result->text.characters().empty();
        continue;
      }
      const auto now = Clock::now();
      track.text += result->text.characters();
      if (const auto fed = fedWhen(result->range.end())) track.lags.push_back(std::chrono::duration<double>(now - *fed).count());
      wordsEnds.push_back(result->range.end());
      committed.push_back(now);
      ++track.finals;
    }
  });
  Intake intake;
  for (std::size_t at = 0; at + kBufferFrames <= audio.size(); at += kBufferFrames) {
    if (auto converted = intake.convert(audio.data() + at)) {
      input->push(std::move(*converted));
      std::lock_guard lock(fedMutex);
      fedAt.emplace_back(intake.produced(), Clock::now());
    }
    std::this_thread::sleep_until(started + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                                                double(at + kBufferFrames) / kCaptureRate)));
  }
  input->finish();
  analyzer.finalizeAndFinishThroughEndOfInput();
  reader.join();
  const auto ending = bench::finalsEndingTurns(turns, wordsEnds);
  for (std::size_t turn = 0; turn < turns.size(); ++turn) {
    const auto fed = fedWhen(turns[turn].second);
    if (ending[turn] && fed) track.turnLags.push_back(std::chrono::duration<double>(committed[*ending[turn]] - *fed).count());
  }
  return track;
}

// The live decodes' threads, and the rest of the process (the analyzers' endpointing and
// intake, the feeders), by CPU seconds.
struct LiveCpu {
  double decodes = 0;
  double rest = 0;
  // How long the decodes were ready but kept from a core by other threads.
  double decodesWaiting = 0;
};
bool isDecode(const std::string& thread) { return thread.starts_with("speech.decode") || thread.starts_with("speech.volatile"); }
LiveCpu liveCpuOf(const bench::ThreadCpu& threads) {
  LiveCpu cpu;
  for (const auto& [name, seconds] : threads.secondsByName()) (isDecode(name) ? cpu.decodes : cpu.rest) += seconds;
  for (const auto& [name, seconds] : threads.waitingByName()) cpu.decodesWaiting += isDecode(name) ? seconds : 0;
  return cpu;
}

void BM_TwoLiveTracksAtRealTime(benchmark::State& state) {
  const ModelSet models = ModelSet::choose();
  models.note(state);
  const int cores = platform::HostInfo::activeProcessorCount();
  const double seconds = secondsFromEnvironment("OSTREL_BENCH_LIVE_SECONDS", 300);
  state.counters["allocator_as_in_the_app"] = kAllocatorAsInTheApp;
  const Meeting meeting = Meeting::make(seconds);
  state.counters["meeting_speech"] = meeting.spoken;
  for (auto _ : state) {
    auto scheduler = std::make_shared<speech::DecodeScheduler>(cores, speech::DecodeScheduler::slotsFor(cores));
    auto provider = models.install(scheduler).engines;
    auto log = std::make_shared<bench::DecodeLog>();
    provider.engine = [inner = provider.engine, log, keep = models.whisper()](speech::SpeechJob job)
        -> std::shared_ptr<speech::RecognitionEngine> {
      auto engine = inner(job);
      if (!engine) return nullptr;
      return std::make_shared<bench::LoggingEngine>(std::move(engine), log, keep);
    };
    // Load the engine before the clock starts, as a recording's start does.
    if (!provider.engine(liveJob())) std::abort();
    bench::ThreadCpu threads;
    const double cpuBefore = processCpuSeconds();
    const auto started = Clock::now();
    LiveTrack a, b;
    std::atomic<bool> fed{false};
    std::thread first([&] { a = runLiveTrack(provider, meeting.mic, meeting.micTurns, started); });
    std::thread second([&] { b = runLiveTrack(provider, meeting.speaker, meeting.speakerTurns, started); });
    std::thread sampler([&] {
      while (!fed) {
        threads.sample();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
      }
    });
    first.join();
    second.join();
    fed = true;
    sampler.join();
    threads.sample();
    const double cpu = processCpuSeconds() - cpuBefore;
    const LiveCpu parts = liveCpuOf(threads);
    provider = {};

    // The same decodes bare, each at its own length, and one bare decode per spoken turn on the
    // threads the app gives a final that has the machine to itself. The anchor script's way:
    // every decode's encoder on all the cores.
    std::vector<std::pair<std::int64_t, int>> asRun, onAllCores, turns;
    int gaveWay = 0, volatiles = 0;
    const auto decodes = log->decodes();
    for (const auto& decode : decodes) {
      volatiles += decode.volatileResult;
      if (decode.gaveWay) {
        ++gaveWay;
        continue;
      }
      asRun.emplace_back(decode.samples, decode.threads);
      onAllCores.emplace_back(decode.samples, cores);
    }
    const int finalAlone = scheduler->finalThreads({});
    for (const auto* list : {&meeting.micTurns, &meeting.speakerTurns}) {
      for (const auto& [from, to] : *list) turns.emplace_back(std::int64_t((to - from) * 16000), finalAlone);
    }
    BareLengths bare, bareAllCores, perTurn;
    int longTurns = 0;
    if (models.whisper()) {
      std::vector<bench::BareDecode> sameDecodes, sameOnAllCores;
      for (const auto& decode : decodes) {
        if (decode.gaveWay) continue;
        sameDecodes.push_back({decode.audio, decode.threads, decode.volatileResult});
        sameOnAllCores.push_back({decode.audio, cores, decode.volatileResult});
      }
      bare = bench::timeBareWhisper(models.folder, sameDecodes);
      bareAllCores = bench::timeBareWhisper(models.folder, sameOnAllCores);
      const auto oncePerTurn = bench::timeOneBareDecodePerTurn(models.folder, meeting, finalAlone);
      perTurn = oncePerTurn.bare;
      longTurns = oncePerTurn.turnsLongerThanTheWindow;
    } else {
      bare = timeBareLengths(models.folder, asRun);
      bareAllCores = timeBareLengths(models.folder, onAllCores);
      perTurn = timeBareLengths(models.folder, turns);
      for (const auto& [samples, threads] : turns) longTurns += samples > kWindow;
    }
    if (const char* file = std::getenv("OSTREL_BENCH_DECODE_LOG")) {
      std::ofstream out(file);
      for (const auto& decode : decodes) out << (decode.gaveWay ? 1 : 0) << " " << decode.samples << "\n";
    }

    std::vector<double> lags = a.lags;
    lags.insert(lags.end(), b.lags.begin(), b.lags.end());
    std::vector<double> turnLags = a.turnLags;
    turnLags.insert(turnLags.end(), b.turnLags.begin(), b.turnLags.end());
    const auto fromTurnEnd = bench::summarize(turnLags);
    const auto fromWordsEnd = bench::summarize(lags);
    state.counters["cores"] = cores;
    state.counters["turns"] = double(turns.size());
    state.counters["turns_longer_than_the_window"] = longTurns;
    state.counters["finals"] = a.finals + b.finals;
    state.counters["decodes"] = double(decodes.size());
    state.counters["decodes_volatile"] = volatiles;
    state.counters["decodes_gave_way"] = gaveWay;
    state.counters["final_threads_alone"] = finalAlone;
    for (const auto& [name, value] : fromTurnEnd.counters("final_lag_from_turn_end")) state.counters[name] = value;
    for (const auto& [name, value] : fromWordsEnd.counters("final_lag_from_words_fed")) state.counters[name] = value;
    state.counters["volatiles_per_speech_s"] =
        double(a.volatiles + b.volatiles) / std::max(1e-9, meeting.micSpeech + meeting.speakerSpeech);
    state.counters["cpu_per_recorded_s"] = cpu / seconds;
    state.counters["cpu_decodes_per_recorded_s"] = parts.decodes / seconds;
    state.counters["cpu_rest_per_recorded_s"] = parts.rest / seconds;
    state.counters["decodes_waiting_for_a_core_s"] = parts.decodesWaiting;
    state.counters["bare_same_decodes_cpu_s"] = bare.cpu;
    state.counters["cpu_ratio_to_same_decodes_bare"] = bare.cpu > 0 ? cpu / bare.cpu : 0;
    state.counters["bare_same_decodes_on_all_cores_cpu_s"] = bareAllCores.cpu;
    state.counters["cpu_ratio_to_same_decodes_bare_on_all_cores"] = bareAllCores.cpu > 0 ? cpu / bareAllCores.cpu : 0;
    state.counters["bare_one_per_turn_cpu_s"] = perTurn.cpu;
    state.counters["bare_one_per_turn_wall_mean_s"] = perTurn.count > 0 ? perTurn.wall / double(perTurn.count) : 0;
    state.counters["cpu_ratio_to_one_bare_decode_per_turn"] = perTurn.cpu > 0 ? cpu / perTurn.cpu : 0;
    state.counters["decodes_cpu_ratio_to_one_bare_decode_per_turn"] = perTurn.cpu > 0 ? parts.decodes / perTurn.cpu : 0;
    const auto spoken = spokenTexts(seconds);
    if (!spoken.empty()) {
      state.counters["live_cer_mic"] = characterErrorRate(spoken.at("mic"), a.text);
      state.counters["live_cer_speaker"] = characterErrorRate(spoken.at("spk"), b.text);
    }
  }
}

// One stored track through the analyzer's whole-recording path, as file transcription feeds it:
// its count of finals, and their text in `text` when asked.
int runFileTrack(const speech::EngineProvider& engines, const std::vector<float>& audio, std::string* text = nullptr) {
  auto module = transcriber();
  speech::SpeechAnalyzer analyzer({module}, engines, speech::SpeechAnalyzer::Mode::wholeFile);
  auto input = std::make_shared<platform::Channel<speech::AnalyzerInput>>();
  if (!analyzer.start(input)) std::abort();
  int finals = 0;
  std::thread reader([&] {
    while (auto result = module->results().pop()) {
      finals += result->isFinal;
      if (result->isFinal && text) *text += result->text.characters();
    }
  });
  Intake intake;
  for (std::size_t at = 0; at + kBufferFrames <= audio.size(); at += kBufferFrames) {
    if (auto converted = intake.convert(audio.data() + at)) input->push(std::move(*converted));
  }
  input->finish();
  analyzer.finalizeAndFinishThroughEndOfInput();
  reader.join();
  return finals;
}

// The Whisper set's recogniser over both tracks bare: 30 s windows one after the other, four
// decoded together on all the cores, as the engine's batches run; wall seconds.
double bareWhisperTracks(const fs::path& folder, const std::vector<const std::vector<float>*>& tracks, int cores) {
  auto recognizer = vantrel::WhisperRecognizer::load(folder, vantrel::defaultWhisperPrecision());
  if (!recognizer) std::abort();
  std::vector<std::vector<float>> windows;
  for (const auto* track : tracks) {
    const auto audio = at16k(*track, 0, double(track->size()) / kCaptureRate);
    for (std::size_t at = 0; at < audio.size(); at += 480000) {
      windows.emplace_back(audio.begin() + std::ptrdiff_t(at),
                           audio.begin() + std::ptrdiff_t(std::min(audio.size(), at + 480000)));
    }
  }
  const auto started = Clock::now();
  for (std::size_t first = 0; first < windows.size(); first += 4) {
    std::vector<std::span<const float>> batch;
    for (std::size_t w = first; w < std::min(windows.size(), first + 4); ++w) batch.emplace_back(windows[w]);
    if (!(*recognizer)->transcribe(batch, whisperLanguage(), cores, {})) std::abort();
  }
  return since(started);
}

// The windows the long-audio path runs over `samples` 16 kHz samples: 238,080 each, 206,080 apart.
std::int64_t chunkedWindows(std::int64_t samples) {
  const std::int64_t length = 238080, stride = 206080;
  if (samples <= length) return 1;
  return 1 + (samples - length + stride - 1) / stride;
}

// Makes the engine settle its long-audio layout (timing it, at a new install, or reading the
// install's timing) on a short stretch outside the measured run, and returns it.
LongAudioLayout settledLayout(const ModelSet& models, const speech::EngineProvider& engines,
                              const std::vector<float>& audio, int cores) {
  const auto head = std::min(audio.size(), std::size_t(40 * kCaptureRate));
  (void)runFileTrack(engines, std::vector<float>(audio.begin(), audio.begin() + std::ptrdiff_t(head)));
  const auto revision = speech::AssetInventory::installedRevision(models.folder).value_or("");
  return LongAudioLayout::read(models.folder, revision, cores, LongAudioLayout::processorOfThisMachine())
      .value_or(LongAudioLayout{revision, cores, {}, {}});
}

void reportLayout(benchmark::State& state, const LongAudioLayout& layout) {
  const auto chosen = layout.chosen();
  state.counters["layout_chunks_side_by_side"] = chosen.chunksSideBySide;
  state.counters["layout_threads_each"] = chosen.threadsEach;
  for (const auto& timed : layout.timed) {
    state.counters["timed_s_per_window_" + std::to_string(timed.chunksSideBySide) + "x" +
                   std::to_string(timed.threadsEach)] = timed.secondsPerWindow;
  }
}

// The anchor is the bare model over the same windows laid out as the path lays them, each
// window's decode loop included: the chosen number of windows side by side, each on the same
// threads.
void BM_TwoTrackRecordingOnTheFilePath(benchmark::State& state) {
  const ModelSet models = ModelSet::choose();
  models.note(state);
  const int cores = platform::HostInfo::activeProcessorCount();
  const double seconds = secondsFromEnvironment("OSTREL_BENCH_FILE_SECONDS", 600);
  state.counters["allocator_as_in_the_app"] = kAllocatorAsInTheApp;
  double talk = 0;
  std::vector<std::pair<double, double>> micTurns, speakerTurns;
  // The spoken meeting when one is named, else speech-like tones.
  const Meeting meeting = Meeting::make(seconds);
  const auto mic = meeting.spoken ? meeting.mic : speechLike(3, seconds, talk, &micTurns);
  const auto speaker = meeting.spoken ? meeting.speaker : speechLike(4, seconds, talk, &speakerTurns);
  if (meeting.spoken) {
    micTurns = meeting.micTurns;
    speakerTurns = meeting.speakerTurns;
  }
  for (auto _ : state) {
    auto engines =
        models.install(std::make_shared<speech::DecodeScheduler>(cores, speech::DecodeScheduler::slotsFor(cores))).engines;
    if (!engines.engine(speech::recognitionJob(benchLocale(), true))) std::abort();
    if (models.whisper()) {
      const auto started = Clock::now();
      std::string micText, speakerText;
      const int finals = runFileTrack(engines, speaker, &speakerText) + runFileTrack(engines, mic, &micText);
      const double wall = since(started);
      state.counters["peak_resident_mb"] = megabytes(platform::HostInfo::peakResidentMemoryBytes());
      engines = {};
      const double bareWall = bareWhisperTracks(models.folder, {&speaker, &mic}, cores);
      const double hour = 3600 / seconds;
      state.counters["cores"] = cores;
      state.counters["finals"] = finals;
      state.counters["wall_per_hour_min"] = wall * hour / 60;
      state.counters["bare_wall_per_hour_min"] = bareWall * hour / 60;
      state.counters["wall_ratio_to_bare"] = wall / bareWall;
      const auto spoken = spokenTexts(seconds);
      if (!spoken.empty()) {
        state.counters["file_cer_mic"] = characterErrorRate(spoken.at("mic"), micText);
        state.counters["file_cer_speaker"] = characterErrorRate(spoken.at("spk"), speakerText);
      }
      continue;
    }
    const LongAudioLayout layout = settledLayout(models, engines, mic, cores);
    const auto chosen = layout.chosen();
    BareTimer bareTimer(models.folder, chosen.threadsEach, chosen.chunksSideBySide);
    bareTimer.time();
    const auto started = Clock::now();
    const double cpuBefore = processCpuSeconds();
    const int finals = runFileTrack(engines, speaker) + runFileTrack(engines, mic);
    const double wall = since(started);
    const double cpu = processCpuSeconds() - cpuBefore;
    // Resident once the runs are over (each analyzer hands its free memory back as it ends),
    // and at the most.
    state.counters["resident_mb"] = megabytes(platform::HostInfo::residentMemoryBytes());
    state.counters["peak_resident_mb"] = megabytes(platform::HostInfo::peakResidentMemoryBytes());
    engines = {};

    bareTimer.time();
    const Bare bare = bareTimer.summary();
    const std::int64_t windows = 2 * chunkedWindows(std::int64_t(seconds * 16000));
    const double bareWall = double(windows) * bare.wall;
    const double hour = 3600 / seconds;
    const double turns = double(micTurns.size() + speakerTurns.size());
    // The endpointer ends an utterance after 600 ms of quiet: turns parted by less are one.
    const auto utterancesOf = [](const std::vector<std::pair<double, double>>& talk) {
      int count = 0;
      for (std::size_t i = 0; i < talk.size(); ++i) count += i == 0 || talk[i].first - talk[i - 1].second >= 0.6;
      return count;
    };
    const double utterances = double(utterancesOf(micTurns) + utterancesOf(speakerTurns));
    state.counters["cores"] = cores;
    reportLayout(state, layout);
    state.counters["finals"] = finals;
    state.counters["turns"] = turns;
    state.counters["finals_per_turn"] = double(finals) / turns;
    state.counters["utterances"] = utterances;
    state.counters["finals_per_utterance"] = double(finals) / utterances;
    state.counters["windows"] = double(windows);
    state.counters["wall_per_hour_min"] = wall * hour / 60;
    state.counters["bare_wall_per_hour_min"] = bareWall * hour / 60;
    state.counters["wall_ratio_to_bare"] = wall / bareWall;
    state.counters["wall_ratio_to_bare_best"] = wall / (double(windows) * bare.bestWall);
    state.counters["wall_ratio_to_bare_distinct_windows"] = wall / (double(windows) * bare.distinctWall);
    state.counters["cpu_per_recorded_s"] = cpu / seconds;
    state.counters["bare_window_wall_s"] = bare.wall;
    state.counters["bare_window_best_wall_s"] = bare.bestWall;
    state.counters["bare_distinct_window_wall_s"] = bare.distinctWall;
    state.counters["bare_window_loop_s"] = bare.loopWall;
  }
}

// Feeds one live track at real time until `stop`, counting its finals.
int feedLiveUntil(const speech::EngineProvider& engines, const std::vector<float>& audio, const std::atomic<bool>& stop) {
  auto module = transcriber();
  speech::SpeechAnalyzer analyzer({module}, engines);
  auto input = std::make_shared<platform::Channel<speech::AnalyzerInput>>();
  if (!analyzer.start(input)) std::abort();
  int finals = 0;
  std::thread reader([&] {
    while (auto result = module->results().pop()) finals += result->isFinal;
  });
  Intake intake;
  const auto started = Clock::now();
  for (std::size_t at = 0; at + kBufferFrames <= audio.size() && !stop; at += kBufferFrames) {
    if (auto converted = intake.convert(audio.data() + at)) input->push(std::move(*converted));
    std::this_thread::sleep_until(started + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                                                double(at + kBufferFrames) / kCaptureRate)));
  }
  input->finish();
  analyzer.finalizeAndFinishThroughEndOfInput();
  reader.join();
  return finals;
}

// The import of a two-track file (OSTREL_BENCH_FILE_SECONDS a track) through the app's file
// transcription, stall watch included, while two live tracks are fed at real time as a
// recording's are: it completes, slower than alone, never starved or failed as stalled.
void BM_ImportBesideALiveRecording(benchmark::State& state) {
  // File transcription runs its watch on the main thread's event loop.
  static int argc = 1;
  static char name[] = "transcription_bench";
  static char* argv[] = {name, nullptr};
  static QCoreApplication application(argc, argv);
  const ModelSet models = ModelSet::choose();
  models.note(state);
  const int cores = platform::HostInfo::activeProcessorCount();
  const double seconds = secondsFromEnvironment("OSTREL_BENCH_FILE_SECONDS", 600);
  double talk = 0;
  const auto fileMic = speechLike(3, seconds, talk);
  const auto fileSpeaker = speechLike(4, seconds, talk);
  // Live audio for as long as the import could take, however slow.
  const auto liveMic = speechLike(1, 8 * seconds, talk);
  const auto liveSpeaker = speechLike(2, 8 * seconds, talk);
  const fs::path files = fs::temp_directory_path() / ("import-bench-" + std::to_string(::getpid()));
  fs::create_directories(files);
  media::testing::writeFile(files / "mic.m4a", media::AudioFileSettings::alac(kCaptureRate, 1), {fileMic});
  media::testing::writeFile(files / "speaker.m4a", media::AudioFileSettings::alac(kCaptureRate, 1), {fileSpeaker});
  platform::SystemClock clock;
  for (auto _ : state) {
    auto installed = models.install(std::make_shared<speech::DecodeScheduler>(cores, speech::DecodeScheduler::slotsFor(cores)));
    auto& engines = installed.engines;
    if (!engines.engine(speech::SpeechJob::english)) std::abort();
    reportLayout(state, settledLayout(models, engines, fileMic, cores));
    std::atomic<bool> stop{false};
    int liveFinals = 0;
    std::thread micTrack([&] { liveFinals += feedLiveUntil(engines, liveMic, stop); });
    std::thread speakerTrack([&] { liveFinals += feedLiveUntil(engines, liveSpeaker, stop); });
    const auto started = Clock::now();
    int segments = 0;
    int completed = 0;
    std::string failure;
    for (const char* track : {"speaker.m4a", "mic.m4a"}) {
      auto transcript = platform::testing::awaitTask(
          FileTranscriber::transcribe(files / track, std::make_shared<ModelProvisioner>(installed.inventory, engines),
                                      TranscriptChannel::mic,
                                      "en-US", FinalizeStallPolicy::storedFile(), clock));
      if (!transcript) {
        using Error = FileTranscriber::FileTranscriptionError;
        const Error error = transcript.error();
        failure = std::string("the import of ") + track + " failed after " + std::to_string(int(since(started))) +
                  " s: " +
                  (error == Error::modelUnavailable ? "models unavailable"
                   : error == Error::finalizeTimedOut ? "stalled"
                                                      : "decode failed");
        break;
      }
      segments += int(transcript->segments.size());
      ++completed;
    }
    const double wall = since(started);
    stop = true;
    micTrack.join();
    speakerTrack.join();
    engines = {};
    state.counters["cores"] = cores;
    state.counters["tracks_completed"] = completed;
    state.counters["import_wall_min"] = wall / 60;
    state.counters["import_wall_per_file_s"] = wall / seconds;
    state.counters["segments"] = segments;
    state.counters["live_finals_meanwhile"] = liveFinals;
    if (completed < 2) state.SkipWithError(failure.c_str());
  }
  fs::remove_all(files);
}

BENCHMARK(BM_TwoLiveTracksAtRealTime)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_TwoTrackRecordingOnTheFilePath)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_ImportBesideALiveRecording)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace
}  // namespace ostrel
