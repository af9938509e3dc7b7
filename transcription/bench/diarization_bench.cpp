// Speaker labels of a two-speaker meeting (the two tracks mixed to one) through the offline
// diarizer, against the bare models over the same windows in the same run.
//
// OSTREL_BENCH_DIARIZER names a models directory holding speaker-diarization/ (the real-shape
// set); OSTREL_BENCH_MEETING a folder with mic.f32 and spk.f32, 48 kHz mono float32, of any
// length. Without them nothing runs. The threads are the cores the process may use. With
// OSTREL_BENCH_REFERENCE naming an RTTM file of another pipeline's labels of the same meeting
// (the makers' own), the run's diarization error rate against it is reported, in 10 ms frames
// with no collar; OSTREL_BENCH_LABELS writes the run's labels there as RTTM;
// OSTREL_BENCH_STEP_SECONDS times another window step than the application's.
//
// The bare models do what the diarizer's models must do and nothing else: segmentation of every
// 10 s window at the diarizer's step in batches of 32, FBANK on one thread for each window with a
// speaker, one embedding call per (window, local speaker) whose activity the stage keeps, and
// PLDA in batches of 32; segmentation and embedding on all the threads. The embedding calls are
// timed on every OSTREL_BENCH_SAMPLE_EVERY-th mask (4 unless set) and scaled, once before the
// diarizer runs and once after, at different masks; the two are averaged.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/core/host_info.h"
#include "platform/core/memory.h"
#include "platform/media/audio_file_settings.h"
#include "platform/media/audio_file_writer.h"
#include "platform/media/pcm_buffer.h"
#include "platform/ml/ml_feature_provider.h"
#include "platform/ml/ml_model.h"
#include "platform/ml/ml_multi_array.h"
#include "platform/speech/decode_scheduler.h"
#include "transcription/offline_vantrel_diarizer.h"
#include "vantrel/diarization/metrics/diarization_der.h"
#include "vantrel/diarization/offline_diarizer_manager.h"
#include "vantrel/shared/media_bridge.h"

namespace {

namespace fs = std::filesystem;
namespace ml = platform::ml;
using Clock = std::chrono::steady_clock;

constexpr double kCaptureRate = 48000;
constexpr std::int64_t kWindow = 160000;
constexpr std::int64_t kFrames = 589;
constexpr std::int64_t kBatch = 32;

const bool kAllocatorAsInTheApp = [] {
  platform::keepFreedMemoryForReuse();
  return true;
}();

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }
double megabytes(std::optional<std::uint64_t> bytes) { return double(bytes.value_or(0)) / (1024.0 * 1024.0); }

int sampleEvery() {
  const char* text = std::getenv("OSTREL_BENCH_SAMPLE_EVERY");
  const int value = text ? std::atoi(text) : 4;
  return std::max(1, value);
}

std::vector<float> readFloats(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<float> out(fs::file_size(file) / sizeof(float));
  in.read(reinterpret_cast<char*>(out.data()), std::streamsize(out.size() * sizeof(float)));
  return out;
}

// The two tracks summed, at the capture rate.
std::vector<float> mixedMeeting(const fs::path& folder) {
  auto mixed = readFloats(folder / "mic.f32");
  const auto other = readFloats(folder / "spk.f32");
  for (std::size_t i = 0; i < std::min(mixed.size(), other.size()); ++i) mixed[i] += other[i];
  return mixed;
}

struct Set {
  fs::path models;
  fs::path meeting;
  // The meeting at the models' rate.
  std::vector<float> audio;

  static const Set* get() {
    static const std::optional<Set> set = []() -> std::optional<Set> {
      const char* models = std::getenv("OSTREL_BENCH_DIARIZER");
      const char* folder = std::getenv("OSTREL_BENCH_MEETING");
      if (!models || !folder) return std::nullopt;
      Set set{models, folder, {}};
      const auto mixed = mixedMeeting(set.meeting);
      auto resampler = vantrel::Resampler::create(kCaptureRate, 16000, 1, vantrel::Resampler::Quality::standard);
      if (!resampler) std::abort();
      std::vector<std::vector<float>> out(1);
      if (!(*resampler)->push({mixed.data()}, std::uint32_t(mixed.size()), out)) std::abort();
      if (!(*resampler)->flush(out)) std::abort();
      set.audio = std::move(out[0]);
      return set;
    }();
    return set ? &*set : nullptr;
  }
};

// The bare models' cost of the run, in seconds.
struct Bare {
  int windows = 0;
  int fbankWindows = 0;
  int embeddingCalls = 0;
  double segmentation = 0;
  double fbank = 0;
  double embedding = 0;
  double plda = 0;
  double total() const { return segmentation + fbank + embedding + plda; }
};

ml::MLMultiArrayPtr array(std::vector<std::int64_t> shape) {
  auto made = ml::MLMultiArray::make(std::move(shape), ml::MLMultiArrayDataType::float32);
  if (!made) std::abort();
  return *made;
}

float* floats(const ml::MLMultiArrayPtr& a) { return static_cast<float*>(a->dataPointer()); }

// The local speakers' activity of one window from its scores, as the stage keeps it: the
// winning powerset class per frame, overlapped frames cleared, a speaker kept with at least a
// fifth of the window's frames.
std::vector<std::vector<float>> keptMasks(const float* scores) {
  static constexpr std::array<std::array<int, 3>, 8> kSets{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1},
                                                            {1, 1, 0}, {1, 0, 1}, {0, 1, 1}, {1, 1, 1}}};
  std::vector<std::vector<float>> masks(3, std::vector<float>(kFrames, 0.0f));
  for (std::int64_t f = 0; f < kFrames; ++f) {
    const float* x = scores + f * 7;
    const auto winner = std::max_element(x, x + 7) - x;
    const auto& set = kSets[std::size_t(winner)];
    if (set[0] + set[1] + set[2] >= 2) continue;
    for (int s = 0; s < 3; ++s) masks[std::size_t(s)][std::size_t(f)] = float(set[std::size_t(s)]);
  }
  std::erase_if(masks, [](const std::vector<float>& mask) {
    float sum = 0;
    for (float v : mask) sum += v;
    return sum < 0.2f * float(kFrames);
  });
  return masks;
}

// Times the bare models on `threads` threads; the embedding calls on every `every`-th mask from
// `first` on, scaled to all of them.
Bare timeBare(const Set& set, int threads, int every, int first, std::int64_t step) {
  const fs::path folder = set.models / "speaker-diarization";
  ml::MLModelConfiguration all;
  ml::MLModelConfiguration one;
  one.computeUnits = ml::MLComputeUnits::cpuOnly;
  auto segmentation = ml::MLModel::load(folder / "Segmentation.mlmodelc", all);
  auto fbank = ml::MLModel::load(folder / "FBank.mlmodelc", one);
  auto embedding = ml::MLModel::load(folder / "Embedding.mlmodelc", all);
  auto plda = ml::MLModel::load(folder / "PldaRho.mlmodelc", all);
  if (!segmentation || !fbank || !embedding || !plda) std::abort();
  // Every call on exactly `threads`, as the anchor script sets them, past the models' own cap.
  ::setenv("VANTREL_ML_THREADS", std::to_string(threads).c_str(), 1);

  const auto samples = std::int64_t(set.audio.size());
  Bare bare;
  bare.windows = int((samples + step - 1) / step);
  auto window = [&](std::int64_t index, float* into) {
    const std::int64_t start = index * step;
    const std::int64_t n = std::clamp<std::int64_t>(samples - start, 0, kWindow);
    std::fill(into, into + kWindow, 0.0f);
    std::copy_n(set.audio.data() + start, n, into);
  };
  auto predict = [](const ml::MLModel& model, const ml::MLFeatureProvider& input) {
    auto result = model.prediction(input);
    if (!result) std::abort();
    return *result;
  };
  // The executor optimises a model's graph over its first calls of a shape, and the diarizer
  // warms its models before it times anything: each model here runs twice first, untimed, at the
  // shapes it is then timed at.
  auto warm = [&](const ml::MLModel& model, const ml::MLFeatureProvider& input) {
    for (int i = 0; i < 2; ++i) predict(model, input);
  };
  const int lastRows = bare.windows % kBatch;
  for (const int rows : {int(std::min<std::int64_t>(kBatch, bare.windows)), lastRows}) {
    if (rows == 0) continue;
    auto input = array({rows, 1, kWindow});
    warm(**segmentation, ml::MLDictionaryFeatureProvider({{"audio", ml::MLFeatureValue(input)}}));
  }
  std::vector<std::vector<std::vector<float>>> masks(std::size_t(bare.windows));
  auto started = Clock::now();
  for (int batch = 0; batch < bare.windows; batch += kBatch) {
    const int rows = std::min<int>(kBatch, bare.windows - batch);
    auto input = array({rows, 1, kWindow});
    for (int r = 0; r < rows; ++r) window(batch + r, floats(input) + std::int64_t(r) * kWindow);
    auto result = predict(**segmentation, ml::MLDictionaryFeatureProvider({{"audio", ml::MLFeatureValue(input)}}));
    const auto scores = result->featureValue("log_probs")->multiArrayValue();
    for (int r = 0; r < rows; ++r) {
      masks[std::size_t(batch + r)] = keptMasks(static_cast<const float*>(scores->dataPointer()) + r * kFrames * 7);
    }
  }
  bare.segmentation = since(started);

  // FBANK of every window with a speaker, on one thread; the features wait for the embeddings.
  std::vector<ml::MLMultiArrayPtr> features(std::size_t(bare.windows));
  auto audio = array({1, 1, kWindow});
  warm(**fbank, ml::MLDictionaryFeatureProvider({{"audio", ml::MLFeatureValue(audio)}}));
  started = Clock::now();
  for (int w = 0; w < bare.windows; ++w) {
    if (masks[std::size_t(w)].empty()) continue;
    ++bare.fbankWindows;
    window(w, floats(audio));
    auto result = predict(**fbank, ml::MLDictionaryFeatureProvider({{"audio", ml::MLFeatureValue(audio)}}));
    const auto out = result->featureValue("fbank_features")->multiArrayValue();
    features[std::size_t(w)] = array(out->shape());
    std::copy_n(static_cast<const float*>(out->dataPointer()), out->count(), floats(features[std::size_t(w)]));
  }
  bare.fbank = since(started);

  auto weights = array({1, kFrames});
  if (const auto first = std::find_if(features.begin(), features.end(), [](const auto& f) { return f != nullptr; });
      first != features.end()) {
    warm(**embedding, ml::MLDictionaryFeatureProvider({{"fbank_features", ml::MLFeatureValue(*first)},
                                                       {"weights", ml::MLFeatureValue(weights)}}));
  }
  std::vector<ml::MLMultiArrayPtr> embeddings;
  int timed = 0;
  double spent = 0;
  for (int w = 0; w < bare.windows; ++w) {
    for (const auto& mask : masks[std::size_t(w)]) {
      const bool time = bare.embeddingCalls++ % every == first % every;
      if (!time) continue;
      std::copy(mask.begin(), mask.end(), floats(weights));
      started = Clock::now();
      auto result = predict(**embedding, ml::MLDictionaryFeatureProvider({{"fbank_features", ml::MLFeatureValue(features[std::size_t(w)])},
                                                                          {"weights", ml::MLFeatureValue(weights)}}));
      spent += since(started);
      ++timed;
      embeddings.push_back(result->featureValue("embedding")->multiArrayValue());
    }
  }
  bare.embedding = timed ? spent * bare.embeddingCalls / timed : 0;

  started = Clock::now();
  for (std::size_t batch = 0; batch < embeddings.size(); batch += kBatch) {
    const auto rows = std::int64_t(std::min<std::size_t>(kBatch, embeddings.size() - batch));
    auto input = array({rows, 256});
    for (std::int64_t r = 0; r < rows; ++r) std::copy_n(floats(embeddings[batch + std::size_t(r)]), 256, floats(input) + r * 256);
    predict(**plda, ml::MLDictionaryFeatureProvider({{"embeddings", ml::MLFeatureValue(input)}}));
  }
  bare.plda = timed ? since(started) * bare.embeddingCalls / timed : 0;
  ::unsetenv("VANTREL_ML_THREADS");
  return bare;
}

vantrel::OfflineDiarizerConfig applicationConfig() {
  auto config = ostrel::OfflineVantrelDiarizer::configuration();
  if (const char* step = std::getenv("OSTREL_BENCH_STEP_SECONDS")) {
    config.stepRatio() = std::atof(step) / config.windowDuration();
  }
  return config;
}

std::int64_t stepSamples() { return applicationConfig().segmentation.stepSize(); }

// The reference's labels: the SPEAKER lines of an RTTM file.
std::vector<vantrel::DERSpeakerSegment> readRttm(const fs::path& file) {
  std::ifstream in(file);
  std::vector<vantrel::DERSpeakerSegment> segments;
  std::string type, uri, channel, speaker, na;
  double start = 0, duration = 0;
  while (in >> type >> uri >> channel >> start >> duration >> na >> na >> speaker >> na >> na) {
    if (type == "SPEAKER") segments.push_back({speaker, start, start + duration});
  }
  return segments;
}

void reportAgainstReference(benchmark::State& state, const std::vector<vantrel::TimedSpeakerSegment>& segments) {
  if (const char* labels = std::getenv("OSTREL_BENCH_LABELS")) {
    std::ofstream out(labels);
    for (const auto& s : segments) {
      out << "SPEAKER meeting 1 " << s.startTimeSeconds << ' ' << s.endTimeSeconds - s.startTimeSeconds
          << " <NA> <NA> " << s.speakerId << " <NA> <NA>\n";
    }
  }
  const char* reference = std::getenv("OSTREL_BENCH_REFERENCE");
  if (!reference) return;
  std::vector<vantrel::DERSpeakerSegment> hypothesis;
  for (const auto& s : segments) hypothesis.push_back({s.speakerId, s.startTimeSeconds, s.endTimeSeconds});
  const auto der = vantrel::DiarizationDER::compute(readRttm(reference), hypothesis, 0.01, 0.0);
  state.counters["der_against_reference"] = der.der;
  state.counters["confusion_against_reference"] = der.confusion;
}

// The bare models' first timing, taken just before the diarizer's run.
Bare bareBefore(int threads) { return timeBare(*Set::get(), threads, sampleEvery(), 0, stepSamples()); }

// The second, just after; the figures of the run against the two averaged.
void report(benchmark::State& state, double seconds, int threads, const Bare& before) {
  const int every = sampleEvery();
  const Set& set = *Set::get();
  const Bare after = timeBare(set, threads, every, every / 2, stepSamples());
  const double bare = (before.total() + after.total()) / 2;
  const double audioSeconds = double(set.audio.size()) / 16000.0;
  state.SetIterationTime(seconds);
  state.counters["threads"] = threads;
  state.counters["seconds"] = seconds;
  state.counters["bare_seconds"] = bare;
  state.counters["ratio_to_bare"] = seconds / bare;
  state.counters["minutes_per_hour"] = seconds / audioSeconds * 60.0;
  state.counters["audio_minutes"] = audioSeconds / 60.0;
  state.counters["step_seconds"] = double(stepSamples()) / 16000.0;
  state.counters["bare_segmentation_ms_per_window"] = (before.segmentation + after.segmentation) / 2 / before.windows * 1e3;
  state.counters["bare_embedding_ms_per_call"] = (before.embedding + after.embedding) / 2 / before.embeddingCalls * 1e3;
  state.counters["bare_embedding_calls"] = before.embeddingCalls;
  state.counters["bare_fbank_windows"] = before.fbankWindows;
  state.counters["windows"] = before.windows;
  state.SetLabel("real-shape model set, bare embedding sampled every " + std::to_string(every));
}

// The package's manager with its models loaded beforehand, over the audio in memory.
void BM_MeetingThroughTheManager(benchmark::State& state) {
  const Set* set = Set::get();
  if (!set) {
    state.SkipWithError("set OSTREL_BENCH_DIARIZER and OSTREL_BENCH_MEETING");
    return;
  }
  const int threads = platform::HostInfo::activeProcessorCount();
  for (auto _ : state) {
    const Bare before = bareBefore(threads);
    vantrel::OfflineDiarizerManager manager(applicationConfig());
    if (!manager.prepareModels(set->models)) {
      state.SkipWithError("the models do not load");
      return;
    }
    const auto started = Clock::now();
    auto result = manager.process(set->audio);
    const double seconds = since(started);
    if (!result) {
      state.SkipWithError(result.error().localizedDescription().c_str());
      return;
    }
    state.counters["segments"] = double(result->segments.size());
    reportAgainstReference(state, result->segments);
    report(state, seconds, threads, before);
  }
}
BENCHMARK(BM_MeetingThroughTheManager)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

// The application's call on the stored track (a mono ALAC file at the capture rate), models
// loaded in the call; the process's peak resident size during the call is read before the bare
// models run.
void BM_MeetingThroughTheApplication(benchmark::State& state) {
  const Set* set = Set::get();
  if (!set) {
    state.SkipWithError("set OSTREL_BENCH_DIARIZER and OSTREL_BENCH_MEETING");
    return;
  }
  const int threads = platform::HostInfo::activeProcessorCount();
  const fs::path folder = fs::temp_directory_path() / ("diarization-bench-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const fs::path track = folder / "speaker.m4a";
  {
    const auto mixed = mixedMeeting(set->meeting);
    auto writer = platform::media::AudioFileWriter::create(track, platform::media::AudioFileSettings::alac(kCaptureRate, 1));
    auto buffer = platform::media::PcmBuffer::make(platform::media::AudioFormat::floatPlanar(kCaptureRate, 1), 4800);
    if (!writer || !buffer) std::abort();
    for (std::size_t at = 0; at < mixed.size(); at += 4800) {
      const auto n = std::min<std::size_t>(4800, mixed.size() - at);
      std::copy_n(mixed.data() + at, n, buffer->channel(0));
      buffer->setFrameLength(std::uint32_t(n));
      if (!(*writer)->write(*buffer)) std::abort();
    }
    if (!(*writer)->finish()) std::abort();
  }
  for (auto _ : state) {
    const Bare before = bareBefore(threads);
    platform::releaseFreeMemory();
    // The peak counts from here: what set the benchmark up is not the call's.
    std::ofstream("/proc/self/clear_refs") << "5";
    const double residentBefore = megabytes(platform::HostInfo::residentMemoryBytes());
    // The application's budget: the decode scheduler, with no live track open.
    auto scheduler = std::make_shared<platform::speech::DecodeScheduler>(
        threads, platform::speech::DecodeScheduler::slotsFor(threads));
    const auto started = Clock::now();
    auto segments = ostrel::OfflineVantrelDiarizer(scheduler, set->models).diarize(track);
    const double seconds = since(started);
    const double peak = megabytes(platform::HostInfo::peakResidentMemoryBytes());
    // What the process keeps once the call has returned, and once the free memory is handed
    // back as the application's speaker-label step does after it.
    const double residentAfter = megabytes(platform::HostInfo::residentMemoryBytes());
    platform::releaseFreeMemory();
    const double residentReleased = megabytes(platform::HostInfo::residentMemoryBytes());
    if (!segments) {
      state.SkipWithError(segments.error().localizedDescription().c_str());
      break;
    }
    state.counters["segments"] = double(segments->size());
    state.counters["resident_before_mb"] = residentBefore;
    state.counters["peak_resident_mb"] = peak;
    state.counters["resident_after_mb"] = residentAfter;
    state.counters["resident_released_mb"] = residentReleased;
    report(state, seconds, threads, before);
  }
  fs::remove_all(folder);
}
BENCHMARK(BM_MeetingThroughTheApplication)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
