// The finishing of a one-hour two-track recording with stand-ins for the recognisers: what
// the pipeline does itself once the models have spoken. The stop road finishes both live
// services (their sessions hand back an hour of segments at once), merges, writes and marks
// the transcript; the retranscription merges the two file passes (stand-ins that return at
// once), drops the microphone's echoes of the far end and saves. Reported as a fraction of
// the recording's length on the main thread's core and as the heap held at most beyond
// what was in use before.
#include <benchmark/benchmark.h>
#include <gtest/gtest.h>
#include <malloc.h>

#include <QCoreApplication>

#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>

#include "platform/log/logger.h"
#include "session/bench/bench_support.h"
#include "platform/testing/qt/await_task.h"
#include "session/finishing/finishing_pipeline.h"
#include "session/finishing/recording_file_transcription.h"
#include "session/tests/publishing_test_support.h"
#include "transcription/live/live_transcript.h"
#include "transcription/live/transcription_service.h"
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
  QCoro::Task<SessionResult<std::vector<TranscriptSegment>>> finalize(platform::Nanos) override { co_return finals; }
  QCoro::Task<void> cancel() override { co_return; }
};

struct Fixture : ostrel::testing::PublishingTest {
  using PublishingTest::addRecording;
  using PublishingTest::recorder;
  using PublishingTest::store;
  using PublishingTest::writeMeta;
  void TestBody() override {}
  void up() {
    SetUp();
    pipeline = std::make_unique<FinishingPipeline>(ostrel::testing::finishingOver(*recorder, *publishing, steps));
    files = std::make_unique<RecordingFileTranscription>(ostrel::testing::fileTranscriptionOver(*recorder, surroundings, *pipeline));
    files->transcribePass = [this](std::filesystem::path file,
                                   TranscriptChannel channel) -> QCoro::Task<RecordingFileTranscription::PassResult> {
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
      f.store->insertRecording(id, meta.title, meta.createdAt, kSeconds);
      auto mic = f.service(TranscriptChannel::mic, f.mic);
      auto speaker = f.service(TranscriptChannel::speaker, f.speaker);
      state.ResumeTiming();
      const Measured m = measure([&] {
        platform::testing::awaitTask(f.pipeline->finalizeRecording(id, mic, speaker, 0.4));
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
      f.recorder->busy().editTranscribingIDs([&](auto& ids) { ids.insert(id); });
      state.ResumeTiming();
      const Measured m = measure([&] {
        platform::testing::awaitTask(f.files->transcribeRecordingFiles(
            id, recordingFileURL(id, recording_files::kMic), {0.4, RecordingAudioProbe::Kind::durationEstimate}, true));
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

}  // namespace

int main(int argc, char** argv) {
  application();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
