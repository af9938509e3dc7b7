// What the Whisper sets cost the composed app in memory and in load time. Each iteration is a
// fresh process that composes the app as the recorder's `main` does (the allocator set up first,
// or left as the C library has it, by the second argument), installs the sets of its jobs from
// the model hub's cache, lets the launch settle and then, by the first argument:
//   0  loads the stored recordings' set and transcribes an imported clip with it;
//   1  loads the live set, records the clip played into the test sound server's microphone,
//      stops, and lets the app transcribe the recording with the stored set beside the live one.
// It reports the resident memory of the settled app before any set, after the timed load, after
// the transcription (the sets stay loaded for the next job) and at the peak from the settled app
// on, and the seconds the app's engine provider took to load the set.
//
// Needs the test sound server and the model hub's cache:
//   testenv --root R up pulse; testenv --root R up hub
//   OSTREL_BENCH_CLIP=<16 kHz WAV> testenv --root R exec --with pulse,hub -- \
//     taskset -c 11-12 build/app/bench/app_whisper_memory_bench
// OSTREL_BENCH_LIVE_SET ("whisper-base") and OSTREL_BENCH_STORED_SET ("whisper-small") name the
// sets; the precision is the app's (int8 unless VANTREL_WHISPER_PRECISION says float32).
// OSTREL_BENCH_VOICE_ACTIVITY=0 leaves the voice-activity model out (its set is not installed, as
// before a person's first recording), so that its cost shows as the difference.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <QApplication>
#include <QProcess>

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "app/app_composition.h"
#include "app/tests/app_test_environment.h"
#include "library/library_store.h"
#include "library/model/recording_meta.h"
#include "library/model/storage_locations.h"
#include "library/recording_holds.h"
#include "platform/audio/sound_player.h"
#include "platform/core/memory.h"
#include "platform/notify/notification_center.h"
#include "platform/permissions/testing/fake_screen_capture_access.h"
#include "platform/qt/qt_clock.h"
#include "platform/secrets/keychain.h"
#include "platform/settings/defaults_store.h"
#include "platform/speech/asset_inventory.h"
#include "platform/speech/recognition_engine.h"
#include "platform/testing/support/measured_child.h"
#include "platform/x11/hot_key_grabber.h"
#include "session/finishing/finishing_pipeline.h"
#include "session/recorder/recorder_view_model.h"
#include "transcription/models/speech_models.h"
#include "ui/library/library_list_environment.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::speech::SpeechJob;
using Clock = std::chrono::steady_clock;

struct Figures {
  double app = 0, loaded = 0, transcribed = 0, peak = 0, loadSeconds = 0;
  // Of `transcribed`: the heap's and the mapped files' pages; and the most of each at any one
  // time from the settled app on (sampled every 10 ms).
  double transcribedHeap = 0, transcribedFiles = 0, peakHeap = 0, peakFiles = 0;
  bool ok = false;
};

class NeverQuit : public QuitConfirmation {
 public:
  bool confirmStopAndQuit() override { return false; }
};

std::string environmentText(const char* name, const char* fallback = "") {
  const char* text = std::getenv(name);
  return text ? text : fallback;
}

// The peak counts from here on.
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto until = Clock::now() + limit;
  while (!done() && Clock::now() < until) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

// The recording's stored transcription has ended: a stop saves the live finals as its
// transcript first, which the stored set's pass then replaces.
bool transcribed(AppComposition& app, const std::string& id) {
  if (id.empty()) return false;
  const auto meta = readRecordingMeta(id);
  if (!meta || meta->transcriptionOutcome == FinishingPipeline::kTranscriptPending ||
      app.recorder()->busy().holds(id, {HoldKind::transcribing})) {
    return false;
  }
  return meta->transcriptionOutcome || fs::exists(recordingFileURL(id, recording_files::kTranscript));
}

// The child's part; the figures go back through `out`.
[[noreturn]] void measure(int out, bool live, bool keepFreed) {
  if (keepFreed) platform::keepFreedMemoryForReuse();
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ::setenv("XCTestConfigurationFilePath", "app-whisper-memory-bench", 1);
  static int argc = 1;
  static char name[] = "app_whisper_memory_bench";
  static char* argv[] = {name, nullptr};
  static auto* application = new QApplication(argc, argv);
  (void)application;
  resetBaseDirectoryOverrideForTesting();
  configureTestBaseDirectoryIfNeeded();
  const fs::path base = appBaseDirectory();
  const fs::path clip = environmentText("OSTREL_BENCH_CLIP");
  platform::QtClock clock;
  platform::DefaultsStore defaults;
  platform::secrets::InMemoryKeychain keychain;
  platform::notify::FakeNotificationCenter notifications;
  platform::audio::RecordingSoundPlayer sounds;
  platform::x11::HotKeyGrabber grabber;
  NeverQuit confirmation;
  defaults.setString(SpeechModels::setKey(SpeechJob::japaneseLive), environmentText("OSTREL_BENCH_LIVE_SET", "whisper-base"));
  defaults.setString(SpeechModels::setKey(SpeechJob::japaneseStored),
                     environmentText("OSTREL_BENCH_STORED_SET", "whisper-small"));
  auto environment = testing::testAppEnvironment(clock, defaults, keychain, notifications, sounds, grabber, confirmation,
                                                 std::make_shared<platform::permissions::FakeScreenCaptureAccess>(), base);
  // The app's own recognisers, whose load is timed here.
  platform::speech::EngineProvider engines;
  environment.speechEngines = [&engines](platform::speech::EngineProvider provider) {
    engines = provider;
    return provider;
  };
  auto made = AppComposition::create(std::move(environment));
  if (!made) ::_exit(1);
  std::unique_ptr<AppComposition> app = std::move(made).value();
  // Installed before the measure, as for every job after a person's first.
  SpeechJobs& jobs = app->speechModels();
  const bool voiceActivity = environmentText("OSTREL_BENCH_VOICE_ACTIVITY") != "0";
  for (const auto job : {SpeechJob::japaneseLive, SpeechJob::japaneseStored, SpeechJob::voiceActivity}) {
    if (job == SpeechJob::voiceActivity && !voiceActivity) continue;
    jobs.install(job);
    const auto settled = [&] { return jobs.status(job).kind == SpeechJobStatus::Kind::installed || jobs.status(job).failed; };
    if (!waitFor(settled, 30min) || jobs.status(job).kind != SpeechJobStatus::Kind::installed) {
      std::fprintf(stderr, "the %s set did not install: %s\n", platform::speech::speechJobName(job), jobs.status(job).why.c_str());
      if (job != SpeechJob::voiceActivity) ::_exit(1);
    }
  }
  waitFor([] { return false; }, 3s);

  Figures figures;
  figures.app = platform::testing::statusMegabytes("VmRSS:");
  resetPeak();
  std::atomic<bool> sampling{true};
  std::thread sampler([&] {
    while (sampling) {
      figures.peakHeap = std::max(figures.peakHeap, platform::testing::statusMegabytes("RssAnon:"));
      figures.peakFiles = std::max(figures.peakFiles, platform::testing::statusMegabytes("RssFile:"));
      std::this_thread::sleep_for(10ms);
    }
  });
  const auto started = Clock::now();
  if (!engines.engine(live ? SpeechJob::japaneseLive : SpeechJob::japaneseStored)) ::_exit(1);
  figures.loadSeconds = std::chrono::duration<double>(Clock::now() - started).count();
  figures.loaded = platform::testing::statusMegabytes("VmRSS:");

  std::string id;
  if (live) {
    RecorderViewModel* recorder = app->recorder();
    QCoro::waitFor(recorder->start(std::nullopt, SystemAudioStartMode::immediate, StartOrigin::user, false, true));
    if (recorder->phase() != RecorderPhase::recording) ::_exit(1);
    id = recorder->currentID().value_or("");
    waitFor([] { return false; }, 1s);
    QProcess player;
    player.start("paplay", {"--device=vmicfeed", QString::fromStdString(clip.string())});
    waitFor([&] { return player.state() == QProcess::NotRunning; }, 120s);
    // The last utterance's final.
    waitFor([] { return false; }, 4s);
    QCoro::waitFor(recorder->stop(StopReason::manual, std::nullopt));
  } else {
    std::set<std::string> before;
    for (const auto& entry : fs::directory_iterator(recordingsDirectory())) before.insert(entry.path().filename().string());
    app->libraryEnvironment()->importAudioFiles({clip.string()});
    waitFor(
        [&] {
          for (const auto& row : app->store().index().recordings()) {
            if (!before.count(row->id())) id = row->id();
          }
          return !id.empty();
        },
        60s);
  }
  const bool done = waitFor([&] { return transcribed(*app, id); }, 600s);
  waitFor([] { return false; }, 1s);
  figures.transcribed = platform::testing::statusMegabytes("VmRSS:");
  figures.transcribedHeap = platform::testing::statusMegabytes("RssAnon:");
  figures.transcribedFiles = platform::testing::statusMegabytes("RssFile:");
  figures.peak = platform::testing::statusMegabytes("VmHWM:");
  sampling = false;
  sampler.join();
  figures.ok = done && fs::exists(recordingFileURL(id, recording_files::kTranscript));
  if (::write(out, &figures, sizeof figures) != sizeof figures) ::_exit(1);
  // The process ends here: what it holds is measured, not torn down.
  ::_exit(0);
}

void BM_WhisperSetsInTheApp(benchmark::State& state) {
  if (environmentText("OSTREL_BENCH_CLIP").empty()) {
    state.SkipWithError("Set OSTREL_BENCH_CLIP.");
    return;
  }
  Figures figures;
  for (auto _ : state) {
    figures = platform::testing::figuresFromChild<Figures>(
        [&](int out) { measure(out, state.range(0) != 0, state.range(1) != 0); });
    if (!figures.ok) {
      state.SkipWithError("The app did not load the sets or transcribe the clip.");
      return;
    }
  }
  state.counters["app_MB"] = figures.app;
  state.counters["loaded_MB"] = figures.loaded;
  state.counters["transcribed_MB"] = figures.transcribed;
  state.counters["transcribed_heap_MB"] = figures.transcribedHeap;
  state.counters["transcribed_files_MB"] = figures.transcribedFiles;
  state.counters["peak_MB"] = figures.peak;
  state.counters["peak_heap_MB"] = figures.peakHeap;
  state.counters["peak_files_MB"] = figures.peakFiles;
  state.counters["load_s"] = figures.loadSeconds;
}

}  // namespace
}  // namespace ostrel

BENCHMARK(ostrel::BM_WhisperSetsInTheApp)
    ->ArgNames({"live", "allocator_as_in_the_app"})
    ->Args({0, 1})
    ->Args({0, 0})
    ->Args({1, 1})
    ->Args({1, 0})
    ->Iterations(1)
    ->Repetitions(2)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
