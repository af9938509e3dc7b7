// The composed app's own stored pass beside the same windows decoded bare: an インポート of a
// two-voice meeting (the two tracks of a meeting folder mixed into one file), as a person imports
// one, with the main window open on the library or on the imported recording's detail, the
// pointer resting on it or not. The anchor is timed in the same run on the same cores after the
// import: the windows of the pieces the app handed its engine, decoded four at a time on every
// core, as the stored-path benchmark decodes them.
//
// Reports the import's time (from the file handed over to its stored transcript), the stored
// pass's own (the engine's long-audio decodes), each as a ratio to the windows bare; the
// window's CPU in cores while the pass runs and once it has ended (the idle window, for the same
// time, on the same screen, the pointer where it was), by thread; and the peak resident memory
// from the import's start (the sets installed before it and the meeting's file written, as for
// every import after a person's first; the benchmark's own copy of the meeting given back).
//
// The stop: the same meeting recorded as a person records one (its microphone track played into
// the test sound server's microphone feed, the other side's into the speakers the system audio
// is taken from), with the live set beside the stored one, then stopped; from the stop to the
// stored set's transcript, its two tracks and their windows bare, as for the import; the peak
// resident memory from the recording's start to the stored transcript; and, where the meeting's
// folder holds what was said, each track's character error rate in the stored transcript.
//
// Needs an X server, the test sound server (the stop) and the model hub's cache:
//   testenv --root R up x11; testenv --root R up pulse; testenv --root R up hub
//   testenv --root R exec --with x11,pulse,hub -- taskset -c 2,3 build/app/bench/app_stored_pass_bench
// OSTREL_BENCH_SPEECH names a folder of meeting_speech.py (mic.f32 and spk.f32, else speech-like
// tones), OSTREL_BENCH_SECONDS how much of it (92 by default), OSTREL_BENCH_STORED_SET the
// Whisper set of stored recordings ("whisper-small"), OSTREL_BENCH_LIVE_SET the live one
// ("whisper-base"), OSTREL_BENCH_SCREEN "library" (the
// default), "detail" or "closed", OSTREL_BENCH_POINTER=1 rests the pointer on the window,
// OSTREL_BENCH_SCREENSHOT a file to save the window to while the pass runs, and
// OSTREL_BENCH_TRANSCRIPT a file to copy the import's stored transcript to, so that two builds'
// rows can be compared.
#include <benchmark/benchmark.h>

#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QCursor>
#include <QProcess>
#include <QWindow>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "app/app_composition.h"
#include "app/recording_hud_shell.h"
#include "app/tests/app_test_environment.h"
#include "library/library_store.h"
#include "library/recording_holds.h"
#include "library/model/storage_locations.h"
#include "library/recording_index.h"
#include "platform/audio/sound_player.h"
#include "platform/concurrency/thread_name.h"
#include "platform/core/host_info.h"
#include "platform/core/memory.h"
#include "platform/media/testing/media_test_support.h"
#include "platform/notify/notification_center.h"
#include "platform/permissions/testing/fake_screen_capture_access.h"
#include "platform/qt/qt_clock.h"
#include "platform/secrets/keychain.h"
#include "platform/settings/defaults_store.h"
#include "platform/speech/asset_inventory.h"
#include "platform/speech/recognition_engine.h"
#include "platform/x11/hot_key_grabber.h"
#include "session/recorder/recorder_view_model.h"
#include "session/recorder/recording_run.h"
#include "session/recorder/speaker_channel.h"
#include "transcription/bench/meeting.h"
#include "transcription/bench/thread_cpu.h"
#include "transcription/models/speech_models.h"
#include "transcription/speech/whisper_engine.h"
#include "transcription/transcript_file.h"
#include "ui/hud_windows.h"
#include "ui/library/library_list_environment.h"
#include "vantrel/asr/whisper/whisper_recognizer.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
namespace speech = platform::speech;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The recorder's `main` sets the allocator up first thing; so does this program.
const bool kAllocatorAsInTheApp = [] {
  platform::keepFreedMemoryForReuse();
  return true;
}();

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
    std::this_thread::sleep_for(20ms);
  }
  return done();
}

// The engine of stored recordings with each long-audio piece kept, and the time its decodes took.
class TimedEngine final : public speech::RecognitionEngine {
 public:
  explicit TimedEngine(std::shared_ptr<speech::RecognitionEngine> inner) : inner_(std::move(inner)) {}
  ~TimedEngine() override {
    std::error_code ignored;
    for (const auto& kept : pieces_) fs::remove(kept.file, ignored);
  }

  platform::Result<Runs, speech::EngineError> decode(std::span<const float> utterance, int threads,
                                                      const platform::CancellationToken& token) override {
    return inner_->decode(utterance, threads, token);
  }
  platform::Result<Runs, speech::EngineError> decodeVolatile(std::span<const float> utterance, int threads,
                                                              const platform::CancellationToken& token) override {
    return inner_->decodeVolatile(utterance, threads, token);
  }
  platform::Result<Finals, speech::EngineError> decodeLong(std::vector<float> audio, const speech::PieceSpeech& speech,
                                                            const Progress& progress,
                                                            const platform::CancellationToken& token) override {
    keep(audio, speech);
    const auto started = Clock::now();
    int threads = 0;
    auto finals = inner_->decodeLong(std::move(audio), speech,
                                     [&](const speech::LongDecodeProgress& step) {
                                       threads = std::max(threads, step.threads);
                                       if (progress) progress(step);
                                     },
                                     token);
    std::lock_guard lock(mutex_);
    decodeSeconds_ += std::chrono::duration<double>(Clock::now() - started).count();
    fewestThreads_ = fewestThreads_ == 0 ? threads : std::min(fewestThreads_, threads);
    return finals;
  }
  bool volatileDecodesAreFinal() const override { return inner_->volatileDecodesAreFinal(); }
  // An import asks the stored set the language of the file's speech first, as in the app.
  bool identifiesLanguage() const override { return inner_->identifiesLanguage(); }
  platform::Result<std::map<std::string, double>, speech::EngineError> identifyLanguage(
      std::span<const float> audio, int threads, const platform::CancellationToken& token) override {
    return inner_->identifyLanguage(audio, threads, token);
  }
  platform::Result<std::map<std::string, double>, speech::EngineError> identifyPieceLanguage(
      std::span<const float> piece, const speech::PieceSpeech& speech, const platform::CancellationToken& token) override {
    return inner_->identifyPieceLanguage(piece, speech, token);
  }
  void forgetPieceLanguage() override { inner_->forgetPieceLanguage(); }
  std::int64_t maxUtteranceSamples() const override { return inner_->maxUtteranceSamples(); }
  std::int64_t filePieceSamples() const override { return inner_->filePieceSamples(); }
  std::int64_t minimumPauseSamples() const override { return inner_->minimumPauseSamples(); }

  struct Piece {
    std::vector<float> audio;
    speech::PieceSpeech speech;
  };
  // Read back from their files, once the app has ended.
  std::vector<Piece> pieces() {
    std::lock_guard lock(mutex_);
    std::vector<Piece> read;
    for (const auto& kept : pieces_) {
      Piece piece{std::vector<float>(fs::file_size(kept.file) / sizeof(float)), kept.speech};
      std::ifstream(kept.file, std::ios::binary)
          .read(reinterpret_cast<char*>(piece.audio.data()), std::streamsize(piece.audio.size() * sizeof(float)));
      read.push_back(std::move(piece));
    }
    return read;
  }
  bool anyPiece() {
    std::lock_guard lock(mutex_);
    return !pieces_.empty();
  }
  double decodeSeconds() {
    std::lock_guard lock(mutex_);
    return decodeSeconds_;
  }
  int fewestThreads() {
    std::lock_guard lock(mutex_);
    return fewestThreads_;
  }

 private:
  // The pieces' audio goes to files rather than stay in memory beside the app's, whose peak is
  // measured: a stop's two tracks of a 10-minute meeting are 77 MB, and a copy of them each time
  // the wait for the stored transcript asked whether a piece had come as much again.
  struct Kept {
    fs::path file;
    speech::PieceSpeech speech;
  };
  void keep(const std::vector<float>& audio, const speech::PieceSpeech& speech) {
    std::lock_guard lock(mutex_);
    const fs::path file = fs::temp_directory_path() / ("stored-pass-bench-piece-" + std::to_string(::getpid()) + "-" +
                                                       std::to_string(pieces_.size()) + ".f32");
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(audio.data()), std::streamsize(audio.size() * sizeof(float)));
    pieces_.push_back({file, speech});
  }

  std::shared_ptr<speech::RecognitionEngine> inner_;
  std::mutex mutex_;
  std::vector<Kept> pieces_;
  double decodeSeconds_ = 0;
  int fewestThreads_ = 0;
};

// The process's CPU seconds so far.
double processCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// The windows of the pieces decoded bare, four at a time on `threads`, as the engine batches
// them, then the utterances it decodes again alone: the wall seconds.
double bareWindowsSeconds(const vantrel::WhisperRecognizer& set, const std::vector<TimedEngine::Piece>& pieces,
                          const std::string& language, int threads) {
  const auto started = Clock::now();
  for (const auto& piece : pieces) {
    std::vector<vantrel::WhisperUtterance> utterances;
    for (const auto& [start, end] : piece.speech.utterances) utterances.push_back({start, end});
    const auto laid = set.windowsOf(std::int64_t(piece.audio.size()), utterances);
    std::vector<std::vector<vantrel::WhisperSegment>> segments;
    // Four at a time, as the engine batches them.
    const auto decodeBatches = [&](std::span<const vantrel::WhisperWindow> windows, bool keep) {
      for (std::size_t first = 0; first < windows.size(); first += 4) {
        const auto batch = windows.subspan(first, std::min<std::size_t>(4, windows.size() - first));
        auto decoded = set.transcribe(piece.audio, batch, utterances, language, threads, {}, {},
                                      {.safeguards = whisperSafeguardsChosen()});
        if (!decoded) std::abort();
        if (keep) {
          for (auto& window : *decoded) segments.push_back(std::move(window.segments));
        }
      }
    };
    decodeBatches(laid, true);
    // The utterances the engine decodes again alone are windows of the pass as well.
    std::vector<vantrel::WhisperWindow> alone;
    for (auto& redo : whisperRedosOf(set, std::int64_t(piece.audio.size()), laid, segments, piece.speech)) {
      alone.push_back(std::move(redo.alone));
    }
    decodeBatches(alone, false);
  }
  return std::chrono::duration<double>(Clock::now() - started).count();
}

// Whether a thread draws the window: the main thread, the scene graph's and the X connection's,
// and the software rasteriser's.
bool drawsTheWindow(const std::string& thread, const std::string& mainThread) {
  return thread == mainThread || thread.find("QSG") != std::string::npos || thread.find("QXcb") != std::string::npos ||
         thread.find("llvmpipe") != std::string::npos;
}

// The window's threads' CPU seconds between two samples.
double windowSeconds(const std::map<std::string, double>& before, const std::map<std::string, double>& after,
                     const std::string& mainThread) {
  double total = 0;
  for (const auto& [thread, cpu] : after) {
    if (!drawsTheWindow(thread, mainThread)) continue;
    const auto was = before.find(thread);
    total += cpu - (was == before.end() ? 0 : was->second);
  }
  return total;
}

// The name the main thread's samples are counted under.
std::string mainThreadName() {
  std::ifstream in("/proc/self/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

// The one application of the process, made at the first benchmark's start on the X server.
void startApplication() {
  ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  static int argc = 1;
  static char name[] = "app_stored_pass_bench";
  static char* argv[] = {name, nullptr};
  // Never destroyed: Qt Quick's theme goes first at exit, and the application's end after it
  // would find it gone.
  static auto* application = new QApplication(argc, argv);
  (void)application;
}

void BM_ImportInTheComposedApp(benchmark::State& state) {
  const double seconds = std::max(1.0, std::atof(environmentText("OSTREL_BENCH_SECONDS", "92").c_str()));
  const std::string storedSet = environmentText("OSTREL_BENCH_STORED_SET", "whisper-small");
  const std::string screen = environmentText("OSTREL_BENCH_SCREEN", "library");
  const bool pointer = environmentText("OSTREL_BENCH_POINTER") == "1";
  const std::string mainThread = mainThreadName();
  startApplication();
  const int cores = platform::HostInfo::activeProcessorCount();

  for (auto _ : state) {
    ::setenv("XCTestConfigurationFilePath", "app-stored-pass-bench", 1);
    resetBaseDirectoryOverrideForTesting();
    configureTestBaseDirectoryIfNeeded();
    const fs::path base = appBaseDirectory();
    platform::QtClock clock;
    platform::DefaultsStore defaults;
    platform::secrets::InMemoryKeychain keychain;
    platform::notify::FakeNotificationCenter notifications;
    platform::audio::RecordingSoundPlayer sounds;
    platform::x11::HotKeyGrabber grabber;
    NeverQuit confirmation;
    defaults.setString(SpeechModels::setKey(speech::SpeechJob::japaneseStored), storedSet);
    auto environment = testing::testAppEnvironment(clock, defaults, keychain, notifications, sounds, grabber, confirmation,
                                                   std::make_shared<platform::permissions::FakeScreenCaptureAccess>(), base);
    std::shared_ptr<TimedEngine> timed;
    environment.speechEngines = [&timed](speech::EngineProvider provider) {
      auto inner = provider.engine;
      provider.engine = [inner, &timed](speech::SpeechJob job) -> std::shared_ptr<speech::RecognitionEngine> {
        auto engine = inner(job);
        if (!engine || job != speech::SpeechJob::japaneseStored) return engine;
        if (!timed) timed = std::make_shared<TimedEngine>(engine);
        return timed;
      };
      return provider;
    };
    auto made = AppComposition::create(std::move(environment));
    if (!made) {
      state.SkipWithError(made.error().c_str());
      return;
    }
    std::unique_ptr<AppComposition> app = std::move(made).value();

    // The sets an import needs, installed before it, as for every import after a person's first.
    SpeechJobs& jobs = app->speechModels();
    for (const auto job : {speech::SpeechJob::japaneseStored, speech::SpeechJob::voiceActivity}) {
      jobs.install(job);
      const auto settled = [&] {
        const auto status = jobs.status(job);
        return status.kind == SpeechJobStatus::Kind::installed || status.failed;
      };
      if (!waitFor(settled, 30min) || jobs.status(job).kind != SpeechJobStatus::Kind::installed) {
        state.SkipWithError((std::string("a set did not install: ") + jobs.status(job).why).c_str());
        return;
      }
    }
    const auto set = app->speechAssets().installedSet(speech::SpeechJob::japaneseStored);
    if (!set) {
      state.SkipWithError("the stored set is not installed");
      return;
    }

    // One file of both voices, as a recorded call exported from elsewhere; the benchmark's copies
    // of the tracks go before the import, so that the peak is the app's.
    const fs::path file = base / "meeting.m4a";
    {
      const bench::Meeting meeting = bench::Meeting::make(seconds);
      std::vector<float> mixed(std::max(meeting.mic.size(), meeting.speaker.size()), 0.0f);
      for (std::size_t i = 0; i < meeting.mic.size(); ++i) mixed[i] += meeting.mic[i];
      for (std::size_t i = 0; i < meeting.speaker.size(); ++i) mixed[i] += meeting.speaker[i];
      platform::media::testing::writeFile(file, platform::media::AudioFileSettings::alac(int(bench::kCaptureRate), 1),
                                          {mixed});
    }
    platform::releaseFreeMemory();

    QWindow* window = nullptr;
    if (screen != "closed") {
      window = app->mainWindow()->window().window();
      window->show();
      waitFor([&] { return window->isExposed(); }, 10s);
      waitFor([] { return false; }, 2s);
      if (pointer) QCursor::setPos(window->mapToGlobal(QPoint(window->width() / 2, window->height() / 2)));
    }

    bench::ThreadCpu threads;
    std::atomic<bool> measuring{true};
    std::thread sampler([&] {
      platform::setThreadName("bench.sampler");
      while (measuring) {
        threads.sample();
        std::this_thread::sleep_for(250ms);
      }
    });
    resetPeak();
    const auto started = Clock::now();
    app->libraryEnvironment()->importAudioFiles({file.string()});
    std::string imported;
    bool opened = false;
    std::map<std::string, double> duringFrom, duringTo;
    std::optional<Clock::time_point> passStarted;
    double passCpuFrom = 0;
    const bool done = waitFor(
        [&] {
          for (const auto& row : app->store().index().recordings()) imported = row->id();
          if (!imported.empty() && screen == "detail" && !opened) {
            app->openRecordingInMainWindow(imported, std::nullopt);
            opened = true;
          }
          if (!passStarted && timed && timed->anyPiece()) {
            passStarted = Clock::now();
            passCpuFrom = processCpuSeconds();
            threads.sample();
            duringFrom = threads.secondsByName();
            if (const char* shot = std::getenv("OSTREL_BENCH_SCREENSHOT"); shot && window) {
              app->mainWindow()->window().grab().save(shot);
            }
          }
          return !imported.empty() && fs::exists(recordingFileURL(imported, recording_files::kTranscript));
        },
        60min);
    const double importSeconds = std::chrono::duration<double>(Clock::now() - started).count();
    const double processSecondsDuringPass = processCpuSeconds() - passCpuFrom;
    threads.sample();
    duringTo = threads.secondsByName();
    const double peakMB = double(platform::HostInfo::peakResidentMemoryBytes().value_or(0)) / 1048576.0;
    if (!done || !timed) {
      measuring = false;
      sampler.join();
      state.SkipWithError("the import left no stored transcript");
      return;
    }
    const double passSeconds = passStarted ? std::chrono::duration<double>(Clock::now() - *passStarted).count() : 0;
    if (const char* kept = std::getenv("OSTREL_BENCH_TRANSCRIPT")) {
      std::error_code ignored;
      fs::copy_file(recordingFileURL(imported, recording_files::kTranscript), kept, fs::copy_options::overwrite_existing,
                    ignored);
    }
    // The same window idle for as long, the pointer where it was.
    waitFor([] { return false; }, 2s);
    threads.sample();
    const auto idleFrom = threads.secondsByName();
    const auto idleStarted = Clock::now();
    waitFor([] { return false; }, std::chrono::milliseconds(std::int64_t(std::clamp(passSeconds, 5.0, 60.0) * 1000)));
    threads.sample();
    const auto idleTo = threads.secondsByName();
    const double idleSeconds = std::chrono::duration<double>(Clock::now() - idleStarted).count();
    measuring = false;
    sampler.join();

    const auto pieces = timed->pieces();
    const double decodeSeconds = timed->decodeSeconds();
    const int fewestThreads = timed->fewestThreads();
    app.reset();
    std::string why;
    const auto bareSet = loadWhisperSet(set->folder, why);
    if (!bareSet) {
      state.SkipWithError(why.c_str());
      return;
    }
    const double bareCpu = processCpuSeconds();
    const double bare = bareWindowsSeconds(*bareSet, pieces, "ja", cores);
    state.counters["bare_windows_cpu_cores"] = bare > 0 ? (processCpuSeconds() - bareCpu) / bare : 0;

    state.counters["cores"] = cores;
    state.counters["meeting_s"] = seconds;
    state.counters["screen_open"] = screen != "closed";
    state.counters["screen_detail"] = screen == "detail";
    state.counters["pointer_on_window"] = pointer;
    state.counters["pieces"] = double(pieces.size());
    state.counters["fewest_threads_of_a_piece"] = fewestThreads;
    state.counters["import_s"] = importSeconds;
    state.counters["stored_pass_decodes_s"] = decodeSeconds;
    state.counters["stored_pass_cpu_cores"] = passSeconds > 0 ? processSecondsDuringPass / passSeconds : 0;
    state.counters["bare_windows_s"] = bare;
    state.counters["import_ratio_to_bare_windows"] = bare > 0 ? importSeconds / bare : 0;
    state.counters["decodes_ratio_to_bare_windows"] = bare > 0 ? decodeSeconds / bare : 0;
    const double during = passSeconds > 0 ? windowSeconds(duringFrom, duringTo, mainThread) / passSeconds : 0;
    const double idle = idleSeconds > 0 ? windowSeconds(idleFrom, idleTo, mainThread) / idleSeconds : 0;
    state.counters["window_cores_during_pass"] = during;
    state.counters["window_cores_idle"] = idle;
    state.counters["window_cores_beyond_idle"] = during - idle;
    for (const auto& [thread, cpu] : duringTo) {
      const auto was = duringFrom.find(thread);
      const double used = cpu - (was == duringFrom.end() ? 0 : was->second);
      if (passSeconds > 0 && used / passSeconds >= 0.005) state.counters["thread_cores_" + thread] = used / passSeconds;
    }
    state.counters["peak_resident_mb"] = peakMB;
    std::error_code ignored;
    fs::remove_all(base, ignored);
    resetBaseDirectoryOverrideForTesting();
  }
}

void BM_StopInTheComposedApp(benchmark::State& state) {
  const char* speechFolder = std::getenv("OSTREL_BENCH_SPEECH");
  if (!speechFolder) {
    state.SkipWithError("OSTREL_BENCH_SPEECH names no meeting");
    return;
  }
  const double seconds = std::max(1.0, std::atof(environmentText("OSTREL_BENCH_SECONDS", "92").c_str()));
  const std::string storedSet = environmentText("OSTREL_BENCH_STORED_SET", "whisper-small");
  const std::string liveSet = environmentText("OSTREL_BENCH_LIVE_SET", "whisper-base");
  const std::string screen = environmentText("OSTREL_BENCH_SCREEN", "library");
  const bool pointer = environmentText("OSTREL_BENCH_POINTER") == "1";
  const std::string mainThread = mainThreadName();
  startApplication();
  const int cores = platform::HostInfo::activeProcessorCount();

  for (auto _ : state) {
    ::setenv("XCTestConfigurationFilePath", "app-stored-pass-bench", 1);
    resetBaseDirectoryOverrideForTesting();
    configureTestBaseDirectoryIfNeeded();
    const fs::path base = appBaseDirectory();
    platform::QtClock clock;
    platform::DefaultsStore defaults;
    platform::secrets::InMemoryKeychain keychain;
    platform::notify::FakeNotificationCenter notifications;
    platform::audio::RecordingSoundPlayer sounds;
    platform::x11::HotKeyGrabber grabber;
    NeverQuit confirmation;
    defaults.setString(SpeechModels::setKey(speech::SpeechJob::japaneseStored), storedSet);
    defaults.setString(SpeechModels::setKey(speech::SpeechJob::japaneseLive), liveSet);
    defaults.setString(SpeechModels::setKey(speech::SpeechJob::english), liveSet);
    auto environment = testing::testAppEnvironment(clock, defaults, keychain, notifications, sounds, grabber, confirmation,
                                                   std::make_shared<platform::permissions::FakeScreenCaptureAccess>(), base);
    std::shared_ptr<TimedEngine> timed;
    environment.speechEngines = [&timed](speech::EngineProvider provider) {
      auto inner = provider.engine;
      provider.engine = [inner, &timed](speech::SpeechJob job) -> std::shared_ptr<speech::RecognitionEngine> {
        auto engine = inner(job);
        if (!engine || job != speech::SpeechJob::japaneseStored) return engine;
        if (!timed) timed = std::make_shared<TimedEngine>(engine);
        return timed;
      };
      return provider;
    };
    auto made = AppComposition::create(std::move(environment));
    if (!made) {
      state.SkipWithError(made.error().c_str());
      return;
    }
    std::unique_ptr<AppComposition> app = std::move(made).value();
    RecorderViewModel* recorder = app->recorder();
    SpeechJobs& jobs = app->speechModels();
    for (const auto job : {speech::SpeechJob::japaneseLive, speech::SpeechJob::japaneseStored, speech::SpeechJob::english,
                           speech::SpeechJob::voiceActivity}) {
      jobs.install(job);
      const auto settled = [&] {
        const auto status = jobs.status(job);
        return status.kind == SpeechJobStatus::Kind::installed || status.failed;
      };
      if (!waitFor(settled, 30min) || jobs.status(job).kind != SpeechJobStatus::Kind::installed) {
        state.SkipWithError((std::string("a set did not install: ") + jobs.status(job).why).c_str());
        return;
      }
    }
    const auto set = app->speechAssets().installedSet(speech::SpeechJob::japaneseStored);
    if (!set) {
      state.SkipWithError("the stored set is not installed");
      return;
    }
    QWindow* window = nullptr;
    if (screen != "closed") {
      window = app->mainWindow()->window().window();
      window->show();
      waitFor([&] { return window->isExposed(); }, 10s);
    }
    resetPeak();
    auto starting = recorder->start(std::nullopt, SystemAudioStartMode::immediate, StartOrigin::user, false, true);
    QCoro::waitFor(std::move(starting));
    if (recorder->phase() != RecorderPhase::recording) {
      state.SkipWithError(recorder->lastError().value_or("the recording did not start").c_str());
      return;
    }
    const std::string id = recorder->currentID().value_or("");
    waitFor([] { return false; }, 3s);
    QProcess player;
    player.setStandardErrorFile(QString::fromStdString((base / "player.log").string()));
    player.start(OSTREL_MEETING_PLAYER, {QString::fromStdString((fs::path(speechFolder) / "mic.f32").string()), "vmicfeed",
                                         QString::fromStdString((fs::path(speechFolder) / "spk.f32").string()), "vspk",
                                         QString::number(seconds)});
    waitFor([&] { return player.state() == QProcess::NotRunning; },
            std::chrono::milliseconds(std::int64_t(seconds * 1000)) + 60s);
    waitFor([] { return false; }, 3s);
    if (window && screen == "detail") app->openRecordingInMainWindow(id, std::nullopt);
    if (window && pointer) QCursor::setPos(window->mapToGlobal(QPoint(window->width() / 2, window->height() / 2)));

    bench::ThreadCpu threads;
    std::atomic<bool> measuring{true};
    std::thread sampler([&] {
      platform::setThreadName("bench.sampler");
      while (measuring) {
        threads.sample();
        std::this_thread::sleep_for(250ms);
      }
    });
    threads.sample();
    const auto duringFrom = threads.secondsByName();
    const auto stopped = Clock::now();
    auto stopping = recorder->stop(StopReason::manual, std::nullopt);
    QCoro::waitFor(std::move(stopping));
    // The stored set's pass over both tracks, until the recording is no longer being transcribed.
    const bool done = waitFor(
        [&] { return timed && timed->anyPiece() && recorder->busy().ids(HoldKind::transcribing).count(id) == 0; },
        60min);
    const double stopSeconds = std::chrono::duration<double>(Clock::now() - stopped).count();
    threads.sample();
    const auto duringTo = threads.secondsByName();
    const double peakMB = double(platform::HostInfo::peakResidentMemoryBytes().value_or(0)) / 1048576.0;
    measuring = false;
    sampler.join();
    if (!done) {
      state.SkipWithError("the stop left no stored set's transcript");
      return;
    }
    const auto pieces = timed->pieces();
    const double decodeSeconds = timed->decodeSeconds();
    const int fewestThreads = timed->fewestThreads();
    // Each track's stored text against what was said on it: the microphone's is read from the
    // echo canceller's copy.
    std::map<std::string, double> cer;
    if (const auto said = bench::spokenTexts(seconds); !said.empty()) {
      std::map<std::string, std::string> texts;
      if (const auto transcript = readTranscriptFile(id)) {
        for (const auto& segment : transcript->segments) {
          texts[segment.channel == TranscriptChannel::speaker ? "spk" : "mic"] += segment.text;
        }
      }
      for (const auto& [track, text] : said) cer[track] = bench::characterErrorRate(text, texts[track]);
    }
    app.reset();
    std::string why;
    const auto bareSet = loadWhisperSet(set->folder, why);
    if (!bareSet) {
      state.SkipWithError(why.c_str());
      return;
    }
    const double bare = bareWindowsSeconds(*bareSet, pieces, "ja", cores);
    for (const auto& [track, rate] : cer) state.counters["cer_" + track] = rate;
    state.counters["cores"] = cores;
    state.counters["meeting_s"] = seconds;
    state.counters["screen_open"] = screen != "closed";
    state.counters["screen_detail"] = screen == "detail";
    state.counters["pointer_on_window"] = pointer;
    state.counters["pieces"] = double(pieces.size());
    state.counters["fewest_threads_of_a_piece"] = fewestThreads;
    state.counters["stop_to_stored_transcript_s"] = stopSeconds;
    state.counters["stored_pass_decodes_s"] = decodeSeconds;
    state.counters["bare_windows_s"] = bare;
    state.counters["stop_ratio_to_bare_windows"] = bare > 0 ? stopSeconds / bare : 0;
    state.counters["decodes_ratio_to_bare_windows"] = bare > 0 ? decodeSeconds / bare : 0;
    state.counters["window_cores_during_stop"] = stopSeconds > 0 ? windowSeconds(duringFrom, duringTo, mainThread) / stopSeconds : 0;
    state.counters["peak_resident_mb"] = peakMB;
    std::error_code ignored;
    fs::remove_all(base, ignored);
    resetBaseDirectoryOverrideForTesting();
  }
}

BENCHMARK(BM_ImportInTheComposedApp)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_StopInTheComposedApp)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace
}  // namespace ostrel
