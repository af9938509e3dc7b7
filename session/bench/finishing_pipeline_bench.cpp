// The finishing of a recording, in two modes.
//
// Stand-ins (the default): a one-hour two-track recording whose recognisers answer at once,
// so what is timed is what the pipeline does itself once the models have spoken. The stop
// road finishes both live services (their sessions hand back an hour of segments at once),
// merges, writes and marks the transcript; the retranscription merges the two file passes
// (stand-ins that return at once), drops the microphone's echoes of the far end and saves.
// Reported as a fraction of the recording's length on the main thread's core and as the heap
// held at most beyond what was in use before. These figures are not a user's wait: the
// output says so.
//
// Real compute (BM_StopToTranscriptAndLabels): with OSTREL_BENCH_PARAKEET=<folder holding
// parakeet-tdt-0.6b-v2/> (../shared/tools/real_shape_parakeet.py), OSTREL_BENCH_DIARIZER=
// <folder holding speaker-diarization/> (../shared/tools/real_shape_diarizer.py) and
// OSTREL_BENCH_SPEECH=<folder holding mic.f32 and spk.f32, 48 kHz mono float32>
// (../shared/tools/meeting_speech.py), the two tracks are fed at real time into live
// services over the app's speech analyzer sessions, as a recording feeds them, and stored
// as the recording's files; at the end of the audio the recording stops and the stop road
// runs with the offline diarizer labelling the speakers. Reported: the seconds from the stop
// to the saved transcript (the live backlog, and any stretch the live paths left undecoded,
// transcribed from the stored track) and to the end of the speaker labels (the diarizer's run
// over the chosen track, then the labels written when it told two speakers or more apart),
// what a user waits for. How many speakers the diarizer found is reported beside the labelled
// segments: one speaker labels nothing, as in the app. Pin the process (taskset) to the cores
// to measure on.
#include <benchmark/benchmark.h>
#include <gtest/gtest.h>
#include <malloc.h>

#include <QCoreApplication>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "library/recording_holds.h"
#include "platform/core/host_info.h"
#include "platform/core/thread_settings.h"
#include "platform/log/log_sinks.h"
#include "platform/log/logger.h"
#include "platform/media/audio_file_writer.h"
#include "platform/media/pcm_buffer.h"
#include "platform/qt/qt_clock.h"
#include "platform/speech/asset_inventory.h"
#include "platform/speech/decode_scheduler.h"
#include "platform/speech/recognition_engine.h"
#include "platform/speech/testing/install_stamp.h"
#include "platform/testing/qt/await_task.h"
#include "platform/testing/support/temporary_directory.h"
#include "session/bench/bench_support.h"
#include "session/finishing/finishing_pipeline.h"
#include "session/finishing/recording_file_transcription.h"
#include "session/tests/publishing_test_support.h"
#include "transcription/live/live_transcript.h"
#include "transcription/live/speech_analyzer_session.h"
#include "transcription/live/transcription_service.h"
#include "transcription/models/speech_models.h"
#include "transcription/offline_vantrel_diarizer.h"
#include "transcription/speech/long_audio_layout.h"
#include "transcription/speech/speech_engine_provider.h"
#include "transcription/transcription_observer.h"

namespace {

using namespace ostrel;

constexpr double kSeconds = 3600;
// A segment every 4 s on each track, ten words each.
constexpr double kSegmentEvery = 4;
constexpr int kWords = 10;

QCoreApplication& application() { return ostrel::bench::application("session_finishing_pipeline_bench"); }

double threadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

std::size_t heapInUse() { return mallinfo2().uordblks; }

// An hour of one track: the far end talks in the first half of each slot, the near end in
// the second, and every fifth microphone segment repeats the far end's words.
std::vector<TranscriptSegment> hourOf(TranscriptChannel channel) {
  std::vector<TranscriptSegment> segments;
  int n = 0;
  for (double at = 0; at + kSegmentEvery <= kSeconds; at += kSegmentEvery, ++n) {
    const bool echo = channel == TranscriptChannel::mic && n % 5 == 0;
    const double start = channel == TranscriptChannel::speaker || echo ? at : at + 2;
    TranscriptSegment s;
    s.startSeconds = start;
    s.endSeconds = start + 1.8;
    s.channel = channel;
    s.confidence = 0.8;
    const std::string word = channel == TranscriptChannel::speaker || echo ? "相手の発言" : "自分の発言";
    std::vector<TranscriptWord> words;
    for (int w = 0; w < kWords; ++w) {
      s.text += word;
      words.push_back({start + 0.18 * w, start + 0.18 * (w + 1), word, 0.8});
    }
    s.words = std::move(words);
    s.id = "SEG-" + std::to_string(int(channel)) + "-" + std::to_string(n);
    segments.push_back(std::move(s));
  }
  return segments;
}

struct HandBack : TranscribingSession {
  std::vector<TranscriptSegment> finals;
  QCoro::Task<SessionResult<platform::media::AudioFormat>> start() override {
    co_return platform::media::AudioFormat::floatPlanar(16000, 1);
  }
  void feed(platform::media::PcmBuffer, platform::media::MediaTime) override {}
  QCoro::Task<SessionResult<SessionFinals>> finalize(platform::Nanos, platform::CancellationToken) override { co_return SessionFinals{finals, std::nullopt}; }
  QCoro::Task<void> cancel() override { co_return; }
};

struct Fixture : ostrel::testing::PublishingTest {
  using PublishingTest::addRecording;
  using PublishingTest::recorder;
  using PublishingTest::store;
  using PublishingTest::surroundings;
  using PublishingTest::writeMeta;
  void TestBody() override {}
  void up() {
    SetUp();
    build();
  }
  // The pipeline, with the steps given of its own, and the file transcription over it.
  void build(FinishingPipeline::LabelStep labels = {}, FinishingPipeline::TrackRangeStep ranges = {}) {
    files.reset();
    pipeline = std::make_unique<FinishingPipeline>(ostrel::testing::finishingOver(
        *store, *recorder, *publishing, steps, std::move(labels), std::move(ranges)));
    files = std::make_unique<RecordingFileTranscription>(
        ostrel::testing::fileTranscriptionOver(*store, *recorder, surroundings, *pipeline));
    files->transcribePass = [this](std::filesystem::path file, TranscriptChannel channel, std::string,
                                   platform::CancellationToken) -> QCoro::Task<RecordingFileTranscription::PassResult> {
      Transcript transcript;
      transcript.locale = "ja-JP";
      transcript.segments = file.filename() == "speaker.m4a" ? speaker : mic;
      transcript.segments = FileTranscriber::settingChannel(channel, std::move(transcript.segments));
      co_return transcript;
    };
  }
  void down() {
    files.reset();
    pipeline.reset();
    TearDown();
  }
  std::shared_ptr<TranscriptionService> service(TranscriptChannel channel, std::vector<TranscriptSegment> finals) {
    TranscriptionService::Configuration c;
    c.hwFormat = platform::media::AudioFormat::floatPlanar(48000, 1);
    c.inputFormat = c.hwFormat;
    c.channel = channel;
    c.live = &live;
    c.observer = std::make_shared<TranscriptionObserver>(c.hwFormat, 8);
    c.makeSession = [finals = std::move(finals)](const std::string&, std::function<void(const TranscribingUpdate&)>) {
      auto session = std::make_shared<HandBack>();
      session->finals = finals;
      return session;
    };
    auto made = std::make_shared<TranscriptionService>(std::move(c), clock);
    (void)platform::testing::awaitTask(made->start());
    return made;
  }
  LiveTranscript live;
  std::vector<TranscriptSegment> mic = hourOf(TranscriptChannel::mic);
  std::vector<TranscriptSegment> speaker = hourOf(TranscriptChannel::speaker);
  std::unique_ptr<FinishingPipeline> pipeline;
  std::unique_ptr<RecordingFileTranscription> files;
};

struct Measured {
  double cpu = 0;
  std::size_t peakHeap = 0;
};

template <typename Body>
Measured measure(Body body) {
  const std::size_t before = heapInUse();
  std::atomic<bool> running{true};
  std::atomic<std::size_t> highest{before};
  std::thread sampler([&] {
    while (running.load()) {
      const std::size_t now = heapInUse();
      if (now > highest.load()) highest.store(now);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  const double began = threadCpuSeconds();
  body();
  Measured measured{threadCpuSeconds() - began, 0};
  running.store(false);
  sampler.join();
  measured.peakHeap = highest.load() > before ? highest.load() - before : 0;
  return measured;
}

void report(benchmark::State& state, double cpu, std::size_t peakHeap) {
  state.SetLabel("STAND-INS THAT ANSWER AT ONCE: the pipeline's own cost, not a user's wait");
  const double perRun = cpu / double(state.iterations());
  state.counters["cpuSecondsPerRun"] = perRun;
  // Target: below 2 % of the recording's length.
  state.counters["cpuFractionOfAudio"] = perRun / kSeconds;
  state.counters["peakHeapBytes"] = double(peakHeap);
}

template <typename Run>
void withFixture(benchmark::State& state, Run run) {
  application();
  const ostrel::bench::DiscardedLog quiet;
  {
    Fixture fixture;
    fixture.up();
    run(fixture);
    fixture.down();
  }
}

void BM_StopRoadOfAnHourOfTwoTracks(benchmark::State& state) {
  withFixture(state, [&](Fixture& f) {
    double cpu = 0;
    std::size_t peak = 0;
    int n = 0;
    for (auto _ : state) {
      state.PauseTiming();
      const std::string id = "hour" + std::to_string(n++);
      const RecordingMeta meta = f.writeMeta(id);
      f.store->edits().insertRecording(id, meta.title, meta.createdAt, kSeconds);
      auto mic = f.service(TranscriptChannel::mic, f.mic);
      auto speaker = f.service(TranscriptChannel::speaker, f.speaker);
      state.ResumeTiming();
      const Measured m = measure([&] {
        platform::testing::awaitTask(f.pipeline->finalizeRecording(id, mic, speaker, 0.4, false));
      });
      cpu += m.cpu;
      peak = std::max(peak, m.peakHeap);
      if (!readTranscriptFile(id)) state.SkipWithError("no transcript was written");
    }
    report(state, cpu, peak);
  });
}
BENCHMARK(BM_StopRoadOfAnHourOfTwoTracks)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_RetranscriptionOfAnHourOfTwoTracks(benchmark::State& state) {
  withFixture(state, [&](Fixture& f) {
    double cpu = 0;
    std::size_t peak = 0;
    int n = 0;
    for (auto _ : state) {
      state.PauseTiming();
      const std::string id = "again" + std::to_string(n++);
      f.addRecording(id);
      f.recorder->busy().edit(HoldKind::transcribing, [&](auto& ids) { ids.insert(id); });
      state.ResumeTiming();
      const Measured m = measure([&] {
        platform::testing::awaitTask(f.files->transcribeRecordingFiles(
            id, recordingFileURL(id, recording_files::kMic), {}, {0.4, RecordingAudioProbe::Kind::durationEstimate},
            RecordingFileTranscription::Purpose::retranscription));
      });
      cpu += m.cpu;
      peak = std::max(peak, m.peakHeap);
      const auto written = readTranscriptFile(id);
      if (!written || written->segments.size() >= f.mic.size() + f.speaker.size()) {
        state.SkipWithError("the echoes were not dropped");
      }
    }
    report(state, cpu, peak);
  });
}
BENCHMARK(BM_RetranscriptionOfAnHourOfTwoTracks)->Unit(benchmark::kMillisecond)->Iterations(5);


// ---- Real compute: from the stop to the transcript and to the speaker labels

namespace fs = std::filesystem;
namespace media = platform::media;
namespace speech = platform::speech;
using WallClock = std::chrono::steady_clock;

constexpr double kCaptureRate = 48000;
constexpr std::uint32_t kCaptureFrames = 480;
// The locale of the shared real-compute set (an English Parakeet v2 of the real shapes).
constexpr const char* kLocale = "en-US";

const char* environmentFolder(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

std::vector<float> readTrack(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<float> samples(fs::exists(file) ? fs::file_size(file) / sizeof(float) : 0);
  in.read(reinterpret_cast<char*>(samples.data()), std::streamsize(samples.size() * sizeof(float)));
  if (!in) samples.clear();
  return samples;
}

bool writeTrack(const fs::path& path, const std::vector<float>& samples) {
  auto buffer = media::PcmBuffer::make(media::AudioFormat::floatPlanar(kCaptureRate, 1), 16384);
  auto writer = media::AudioFileWriter::create(path, media::AudioFileSettings::alac(kCaptureRate, 1, 24));
  if (!buffer || !writer) return false;
  for (std::size_t at = 0; at < samples.size(); at += 16384) {
    const auto frames = std::uint32_t(std::min<std::size_t>(16384, samples.size() - at));
    std::copy_n(samples.data() + at, frames, buffer->channel(0));
    buffer->setFrameLength(frames);
    if (!(*writer)->write(*buffer)) return false;
  }
  return bool((*writer)->finish());
}

// BASE/models as the app's verified install of the named Parakeet set: links to its model
// files, a manifest of their sizes and a stamp of its own, so that the shared set itself is only
// read. What an install writes (its stamp, the engine's layout timing) is never linked: written
// through a link it would land in the shared set. The inventory it gives finds the set.
std::shared_ptr<speech::AssetInventory> installSpeechModels(const fs::path& set, const fs::path& modelsDirectory) {
  const std::string name = speech::testing::tdtFolder(speech::SpeechJob::japaneseStored);
  const fs::path folder = modelsDirectory / name;
  fs::create_directories(folder);
  speech::ModelSetManifest manifest{"http://127.0.0.1:1", "r", std::string(40, 'a'), {}};
  for (const auto& entry : fs::directory_iterator(set / name)) {
    const std::string file = entry.path().filename().string();
    if (file == speech::AssetInventory::kStampFile || file == LongAudioLayout::kFile) continue;
    fs::create_symlink(entry.path(), folder / file);
  }
  for (const auto& entry : fs::recursive_directory_iterator(folder, fs::directory_options::follow_directory_symlink)) {
    if (entry.is_regular_file()) {
      manifest.files.push_back({fs::relative(entry.path(), folder).generic_string(), std::int64_t(entry.file_size()), ""});
    }
  }
  speech::testing::writeInstallStamp(folder, manifest.revision);
  // Japanese only; the voice-activity model has no set, so endpointing uses the energy gate.
  return std::make_shared<speech::AssetInventory>(speech::AssetInventory::Configuration{
      modelsDirectory,
      speech::testing::tdtCandidates([manifest](speech::SpeechJob job) -> std::optional<speech::ModelSetManifest> {
        if (job == speech::SpeechJob::english || job == speech::SpeechJob::voiceActivity) return std::nullopt;
        return manifest;
      })});
}

// A live service of one track as the recording's run builds it, over the app's analyzer session.
std::shared_ptr<TranscriptionService> liveService(TranscriptChannel channel, LiveTranscript& live,
                                                  std::shared_ptr<ModelProvisioner> provisioner, platform::Clock& clock) {
  TranscriptionService::Configuration c;
  c.hwFormat = media::AudioFormat::floatPlanar(kCaptureRate, 1);
  c.inputFormat = c.hwFormat;
  c.initialLocale = kLocale;
  c.currentLocaleString = kLocale;
  c.channel = channel;
  c.live = &live;
  c.partialTolerance = 0.5;
  c.volatileHopThrottle = 0.1;
  c.prelude.maxFrames = std::int64_t(kCaptureRate * 15);
  c.observer = std::make_shared<TranscriptionObserver>(c.hwFormat, 32);
  c.finalizeTimeout = channel == TranscriptChannel::mic ? 120 : 15;
  c.makeSession = [provisioner, channel, &clock](const std::string& locale,
                                                 std::function<void(const TranscribingUpdate&)> onUpdate) {
    return std::make_shared<SpeechAnalyzerSession>(locale, std::move(onUpdate), provisioner,
                                                   std::string(transcriptChannelName(channel)), clock);
  };
  return std::make_shared<TranscriptionService>(std::move(c), clock);
}

// Feeds a track to its service's observer in 10 ms buffers at the pace of the audio.
void feedAtRealTime(const std::vector<float>& samples, TranscriptionObserver& observer, WallClock::time_point started) {
  auto buffer = *media::PcmBuffer::make(media::AudioFormat::floatPlanar(kCaptureRate, 1), kCaptureFrames);
  for (std::size_t at = 0; at + kCaptureFrames <= samples.size(); at += kCaptureFrames) {
    std::copy_n(samples.data() + at, kCaptureFrames, buffer.channel(0));
    buffer.setFrameLength(kCaptureFrames);
    observer.consume(buffer, std::int64_t(at));
    std::this_thread::sleep_until(started + std::chrono::duration_cast<WallClock::duration>(std::chrono::duration<double>(
                                                double(at + kCaptureFrames) / kCaptureRate)));
  }
}

// The offline diarizer as the labelling step calls it, keeping what it answered for the report:
// one distinct speaker on the diarized track leaves the transcript unlabelled, as it should.
class CountingDiarizer final : public DiarizerBackend {
 public:
  explicit CountingDiarizer(std::shared_ptr<DiarizerBackend> diarizer) : diarizer_(std::move(diarizer)) {}

  platform::Result<std::vector<vantrel::TimedSpeakerSegment>, vantrel::DiarizationFailure> diarize(
      const fs::path& audioURL) override {
    auto segments = diarizer_->diarize(audioURL);
    const std::lock_guard lock(mutex_);
    track_ = audioURL.filename().string();
    segments_ = segments ? segments->size() : 0;
    speakers_.clear();
    if (segments) {
      for (const auto& segment : *segments) speakers_.insert(segment.speakerId);
    }
    return segments;
  }
  std::string track() const {
    const std::lock_guard lock(mutex_);
    return track_;
  }
  std::size_t segments() const {
    const std::lock_guard lock(mutex_);
    return segments_;
  }
  std::size_t speakers() const {
    const std::lock_guard lock(mutex_);
    return speakers_.size();
  }

 private:
  std::shared_ptr<DiarizerBackend> diarizer_;
  mutable std::mutex mutex_;
  std::string track_;
  std::size_t segments_ = 0;
  std::set<std::string> speakers_;
};

// Prints the errors and faults of the run on stderr: a step that fails says why.
struct ErrorsOnStderr : platform::log::LogSink {
  void write(const platform::log::LogRecord& record) override {
    if (record.level == platform::log::Level::error || record.level == platform::log::Level::fault) {
      std::fprintf(stderr, "%s\n", platform::log::formatLine(record).c_str());
    }
  }
};

void BM_StopToTranscriptAndLabels(benchmark::State& state) {
  const char* parakeet = environmentFolder("OSTREL_BENCH_PARAKEET");
  const char* diarizer = environmentFolder("OSTREL_BENCH_DIARIZER");
  const char* speechFolder = environmentFolder("OSTREL_BENCH_SPEECH");
  if (parakeet == nullptr || diarizer == nullptr || speechFolder == nullptr) {
    state.SkipWithError("needs the real-compute sets: OSTREL_BENCH_PARAKEET, OSTREL_BENCH_DIARIZER, OSTREL_BENCH_SPEECH");
    return;
  }
  const std::vector<float> mic = readTrack(fs::path(speechFolder) / "mic.f32");
  const std::vector<float> speaker = readTrack(fs::path(speechFolder) / "spk.f32");
  if (mic.empty() || mic.size() != speaker.size()) {
    state.SkipWithError("the speech folder holds no two tracks of one length");
    return;
  }
  const double seconds = double(mic.size()) / kCaptureRate;
  withFixture(state, [&](Fixture& f) {
    const platform::log::ScopedSink errors(std::make_shared<ErrorsOnStderr>());
    const platform::testing::TemporaryDirectory models;
    // One scheduler for the live decodes and the speaker labels, as the app has.
    const auto scheduler = makeDecodeScheduler();
    const auto inventory = installSpeechModels(parakeet, models.path());
    platform::QtClock clock;
    // The live decodes take their threads from the scheduler.
    auto provisioner = std::make_shared<ModelProvisioner>(inventory, makeSpeechEngineProvider(inventory, scheduler));
    f.surroundings.diarizationReady = [] { return true; };
    const auto diarized = std::make_shared<CountingDiarizer>(std::make_shared<OfflineVantrelDiarizer>(scheduler, diarizer));
    f.surroundings.diarizationBackend = [diarized]() -> std::shared_ptr<DiarizerBackend> { return diarized; };
    // What the live paths never decoded comes from the stored tracks, as the app wires it.
    std::atomic<int> storedStretches{0};
    const auto ranges = [provisioner, &clock, &storedStretches](std::string id, TranscriptChannel channel,
                                                                FileRange range, std::string locale,
                                                                platform::CancellationToken token) {
      ++storedStretches;
      const auto file = recordingFileURL(id, channel == TranscriptChannel::speaker ? recording_files::kSpeaker
                                                                                    : recording_files::kMic);
      return FileTranscriber::transcribe(file, provisioner, channel, std::move(locale),
                                         RecordingFileTranscription::stallPolicy(), clock, range, std::move(token));
    };
    RecorderSpeakerLabels labels(ostrel::testing::speakerLabelsOver(*f.store, *f.recorder, f.surroundings, {}));
    WallClock::time_point stopped, transcribed, labelled;
    f.build(
        [&](std::string id, double offset) -> QCoro::Task<void> {
          transcribed = WallClock::now();
          auto labelling = labels.runSpeakerLabels(std::move(id), offset);
          co_await labelling;
          labelled = WallClock::now();
        },
        ranges);
    int n = 0;
    for (auto _ : state) {
      const std::string id = "real" + std::to_string(n++);
      const RecordingMeta meta = f.writeMeta(id, [&](RecordingMeta& m) { m.duration = seconds; });
      f.store->edits().insertRecording(id, meta.title, meta.createdAt, seconds);
      if (!writeTrack(recordingFileURL(id, recording_files::kMic), mic) ||
          !writeTrack(recordingFileURL(id, recording_files::kSpeaker), speaker)) {
        state.SkipWithError("could not write the recording's tracks");
        break;
      }
      // A recording's start loads the engine before its audio comes.
      if (!provisioner->engines().engine(speech::recognitionJob(kLocale, false))) {
        state.SkipWithError("the Parakeet set does not load");
        break;
      }
      auto micService = liveService(TranscriptChannel::mic, f.live, provisioner, clock);
      auto speakerService = liveService(TranscriptChannel::speaker, f.live, provisioner, clock);
      if (!platform::testing::awaitTask(micService->start()) || !platform::testing::awaitTask(speakerService->start())) {
        state.SkipWithError("a live service did not start");
        break;
      }
      const auto started = WallClock::now();
      std::atomic<int> feeding{2};
      std::thread micFeed([&] { feedAtRealTime(mic, *micService->configuration().observer, started); --feeding; });
      std::thread speakerFeed([&] { feedAtRealTime(speaker, *speakerService->configuration().observer, started); --feeding; });
      while (feeding.load() > 0) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      micFeed.join();
      speakerFeed.join();
      stopped = WallClock::now();
      transcribed = labelled = {};
      storedStretches = 0;
      platform::testing::awaitTask(f.pipeline->finalizeRecording(id, micService, speakerService, 0, false));
      const auto done = WallClock::now();
      const auto transcript = readTranscriptFile(id);
      const auto after = readRecordingMeta(id);
      const auto since = [&](WallClock::time_point at) {
        return at == WallClock::time_point{} ? -1.0 : std::chrono::duration<double>(at - stopped).count();
      };
      std::size_t micSegments = 0, speakerSegments = 0, labelledSegments = 0;
      if (transcript) {
        for (const auto& segment : transcript->segments) {
          (segment.channel == TranscriptChannel::mic ? micSegments : speakerSegments) += 1;
          labelledSegments += segment.who.has_value();
        }
      }
      state.SetIterationTime(std::chrono::duration<double>(done - stopped).count());
      state.counters["recording_s"] = seconds;
      state.counters["cores"] = platform::HostInfo::activeProcessorCount();
      state.counters["stop_to_transcript_s"] = since(transcribed);
      state.counters["stop_to_speaker_labels_s"] = since(labelled);
      state.counters["stop_to_transcript_per_recorded_s"] = since(transcribed) / seconds;
      state.counters["stop_to_speaker_labels_per_recorded_s"] = since(labelled) / seconds;
      // Stretches the live paths left undecoded at the stop, transcribed from the stored tracks
      // before the transcript is saved: part of the wait for it.
      state.counters["stored_track_stretches"] = storedStretches.load();
      state.counters["mic_segments"] = double(micSegments);
      state.counters["speaker_segments"] = double(speakerSegments);
      state.counters["labelled_segments"] = double(labelledSegments);
      // What the diarizer found on the track it was given (the system audio's when its speech
      // dominates): labels are written only where it tells two speakers apart.
      state.counters["diarized_speaker_track"] = diarized->track() == recording_files::kSpeaker;
      state.counters["diarized_segments"] = double(diarized->segments());
      state.counters["diarized_speakers"] = double(diarized->speakers());
      // The diarizer's speakers, kept when it found any.
      state.counters["speakers_file"] = fs::exists(recordingFileURL(id, recording_files::kSpeakers));
      // "skipped" or "failed" when the labels were not applied.
      state.counters["diarization_outcome_ok"] = after && !after->diarizationOutcome;
      if (diarized->speakers() < 2) {
        std::fprintf(stderr, "speaker labels: the diarizer found %zu speaker(s) on %s, so nothing was labelled\n",
                     diarized->speakers(), diarized->track().c_str());
      }
      if (after && after->diarizationOutcome) {
        std::fprintf(stderr, "speaker labels: %s\n", after->diarizationOutcome->c_str());
      }
    }
    state.SetLabel("real-compute model sets, audio fed at real time: a user's wait after the stop");
  });
}
BENCHMARK(BM_StopToTranscriptAndLabels)->Unit(benchmark::kSecond)->Iterations(1)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
  platform::useProcessThreadSettings();
  application();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
