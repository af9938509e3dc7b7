// A two-track meeting recorded by the composed app as a person records one: real capture from
// the test sound server (the microphone track played into its microphone's feed, the other
// side's into the speakers the system audio is taken from), echo cancellation, the tracks
// encoded to their files, the live path's voice-activity endpointer and Whisper decodes on the
// app's one decode scheduler, and the main window open on the live screen under Qt Quick's
// software renderer on the test X server, the floating indicator beside it.
//
// Reports the program's CPU in cores through the meeting, by part (each thread is named after
// what it runs), the X server's beside it when OSTREL_BENCH_X_SERVER_PID names it, and how far
// each final reaches the screen after the end of the turn of talk its last word lies in (mean,
// 95th percentile, worst), against the anchor timed in the same run on the same cores after the
// recording: one bare decode per turn on the threads the app gives a final that has the machine
// to itself, in the language the app's live tracks decoded the meeting in. The turns are placed on the recording's time line by matching the stored
// microphone track against the audio played into it.
//
// Needs the test sound server, an X server and the model hub's cache, and a meeting:
//   testenv --root R up pulse; testenv --root R up x11; testenv --root R up hub
//   export OSTREL_BENCH_SPEECH=<folder of ../shared/tools/meeting_speech.py>
//   testenv --root R exec --with pulse,x11,hub -- taskset -c 13-14 build/app/bench/app_live_meeting_bench
// OSTREL_BENCH_LIVE_SECONDS sets the meeting's length (600 by default), OSTREL_BENCH_LIVE_SET the
// Whisper set the live jobs use ("whisper-base"), OSTREL_BENCH_LOCALE the meeting's language
// ("en-US"; "ja-JP" for japanese_meeting_speech.py's), OSTREL_BENCH_LIVE_SCREEN=0 leaves the
// main window closed, so that the screen's cost shows as the difference, and
// OSTREL_BENCH_ECHO_CANCELLATION ("on", "off", "auto") sets the echo canceller's mode.
#include <benchmark/benchmark.h>

#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QProcess>
#include <QWindow>

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "app/app_composition.h"
#include "app/recording_hud_shell.h"
#include "app/tests/app_test_environment.h"
#include "capture/echo_cancellation_mode.h"
#include "library/model/storage_locations.h"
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
#include "platform/speech/decode_scheduler.h"
#include "platform/speech/recognition_engine.h"
#include "platform/x11/hot_key_grabber.h"
#include "session/recorder/recorder_view_model.h"
#include "session/recorder/recording_run.h"
#include "session/recorder/speaker_channel.h"
#include "transcription/live/transcription_service.h"
#include "transcription/bench/bare_whisper.h"
#include "transcription/bench/meeting.h"
#include "transcription/bench/thread_cpu.h"
#include "transcription/live/live_transcript.h"
#include "transcription/models/speech_models.h"
#include "ui/hud_windows.h"
#include "ui/library/library_list_view_model.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::speech::SpeechJob;
using Clock = std::chrono::steady_clock;

// The recorder's `main` sets the allocator up first thing; so does this program, whose decodes
// take a fifth longer without it.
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

double secondsFromEnvironment(const char* name, double fallback) {
  const double value = std::atof(environmentText(name).c_str());
  return value > 0 ? value : fallback;
}

// Processes events until `done` holds or `limit` has passed.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto until = Clock::now() + limit;
  while (!done() && Clock::now() < until) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    std::this_thread::sleep_for(20ms);
  }
  return done();
}

template <typename T>
T awaited(QCoro::Task<T> task) {
  return QCoro::waitFor(std::move(task));
}

// The CPU seconds of a process other than this one (the X server), from its stat line.
double processCpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return 0;
  std::istringstream rest(line.substr(line.rfind(')') + 2));
  std::string field;
  for (int i = 3; i <= 13; ++i) rest >> field;
  long long user = 0, system = 0;
  rest >> user >> system;
  return double(user + system) / double(::sysconf(_SC_CLK_TCK));
}

// When each sample of a played track played: the player's reports, CLOCK_MONOTONIC (the steady
// clock here), interpolated between them.
class PlayedAt {
 public:
  void add(std::int64_t sample, std::int64_t nanos) { points_.emplace_back(sample, nanos); }
  std::optional<Clock::time_point> at(double seconds) const {
    const auto sample = std::int64_t(seconds * bench::kCaptureRate);
    const auto next = std::lower_bound(points_.begin(), points_.end(), std::make_pair(sample, std::int64_t(0)));
    if (next == points_.end() || next == points_.begin()) return std::nullopt;
    const auto& [s1, t1] = *next;
    const auto& [s0, t0] = *std::prev(next);
    const double nanos = double(t0) + double(t1 - t0) * double(sample - s0) / double(std::max<std::int64_t>(1, s1 - s0));
    return Clock::time_point(std::chrono::nanoseconds(std::int64_t(nanos)));
  }
  bool empty() const { return points_.empty(); }

 private:
  std::vector<std::pair<std::int64_t, std::int64_t>> points_;
};

std::map<std::string, PlayedAt> readPlayer(const fs::path& output) {
  std::map<std::string, PlayedAt> played;
  std::ifstream in(output);
  std::string track;
  std::int64_t sample = 0, nanos = 0;
  while (in >> track >> sample >> nanos) played[track].add(sample, nanos);
  return played;
}

// Where the played audio lies on the recording's time line: the shift, in seconds, that best
// matches the stored track's 10 ms energies with the played track's.
double recordingOffset(const std::vector<float>& stored, const std::vector<float>& played) {
  constexpr std::size_t kFrame = std::size_t(bench::kCaptureRate / 100);
  const auto energies = [](const std::vector<float>& samples) {
    std::vector<double> out(samples.size() / kFrame);
    for (std::size_t f = 0; f < out.size(); ++f) {
      double sum = 0;
      for (std::size_t i = 0; i < kFrame; ++i) sum += double(samples[f * kFrame + i]) * samples[f * kFrame + i];
      out[f] = std::log(sum + 1e-6);
    }
    return out;
  };
  const auto a = energies(stored), b = energies(played);
  // The first minute of the played track, anywhere in the stored track's first 30 s of shift.
  const std::size_t span = std::min<std::size_t>(b.size(), 6000);
  std::size_t best = 0;
  double bestScore = -1e300;
  for (std::size_t shift = 0; shift < 3000 && shift + span <= a.size(); ++shift) {
    double score = 0;
    for (std::size_t f = 0; f < span; ++f) score += a[shift + f] * b[f];
    if (score > bestScore) {
      bestScore = score;
      best = shift;
    }
  }
  return double(best) / 100.0;
}

// The part of the program a thread's CPU goes to, by the thread's name.
std::string partOf(const std::string& thread, const std::string& mainThread) {
  static const std::vector<std::pair<std::string, std::string>> kParts{
      {"speech.decode", "decodes"},      {"speech.volatile", "decodes"},     {"speech.analyzer", "voice_activity"},
      {"asr.pump", "echo_cancellation"}, {"aec.reference", "echo_cancellation"}, {"asr.results", "main"},
      {"drain", "capture"},              {"pulse", "capture"},               {"sckit.audio", "capture"},
      {"alac", "encoding"},              {"aac", "encoding"},                {"writer", "encoding"},
      {"QSG", "live_screen"},            {"QXcb", "live_screen"},            {"bench.sampler", "benchmark"}};
  if (thread == mainThread) return "main";
  for (const auto& [prefix, part] : kParts) {
    if (thread.find(prefix) != std::string::npos) return part;
  }
  return "other";
}

struct Final {
  TranscriptChannel channel = TranscriptChannel::mic;
  double end = 0;
  Clock::time_point committed;
};

void BM_TwoTrackMeetingInTheComposedApp(benchmark::State& state) {
  const char* speechFolder = std::getenv("OSTREL_BENCH_SPEECH");
  if (!speechFolder) {
    state.SkipWithError("OSTREL_BENCH_SPEECH names no meeting");
    return;
  }
  const double seconds = secondsFromEnvironment("OSTREL_BENCH_LIVE_SECONDS", 600);
  const bool screen = environmentText("OSTREL_BENCH_LIVE_SCREEN") != "0";
  const std::string liveSet = environmentText("OSTREL_BENCH_LIVE_SET", "whisper-base");
  const std::string mainThread = [] {
    std::ifstream in("/proc/self/comm");
    std::string name;
    std::getline(in, name);
    return name;
  }();
  ::setenv("QT_QUICK_BACKEND", "software", 1);
  ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  static int argc = 1;
  static char name[] = "app_live_meeting_bench";
  static char* argv[] = {name, nullptr};
  // Never destroyed: Qt Quick's theme goes first at exit, and the application's end after it
  // would find it gone.
  static auto* application = new QApplication(argc, argv);
  (void)application;
  const bench::Meeting meeting = bench::Meeting::make(seconds);
  const int cores = platform::HostInfo::activeProcessorCount();

  for (auto _ : state) {
    ::setenv("XCTestConfigurationFilePath", "app-live-meeting-bench", 1);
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
    for (const auto job : {SpeechJob::japaneseLive, SpeechJob::japaneseStored, SpeechJob::english}) {
      defaults.setString(SpeechModels::setKey(job), liveSet);
    }
    if (const char* mode = std::getenv("OSTREL_BENCH_ECHO_CANCELLATION")) defaults.setString(kEchoCancellationModeKey, mode);
    auto environment = testing::testAppEnvironment(clock, defaults, keychain, notifications, sounds, grabber, confirmation,
                                                   std::make_shared<platform::permissions::FakeScreenCaptureAccess>(), base);
    // The app's own recognisers, asked here whether the sets load.
    platform::speech::EngineProvider engines;
    environment.speechEngines = [&engines](platform::speech::EngineProvider provider) {
      engines = provider;
      return provider;
    };
    auto made = AppComposition::create(std::move(environment));
    if (!made) {
      state.SkipWithError(made.error().c_str());
      return;
    }
    std::unique_ptr<AppComposition> app = std::move(made).value();
    RecorderViewModel* recorder = app->recorder();

    // The sets a recording's start installs, installed and loaded before the meeting, as for
    // every recording after a person's first.
    SpeechJobs& jobs = app->speechModels();
    for (const auto job : {SpeechJob::japaneseLive, SpeechJob::english, SpeechJob::voiceActivity}) {
      jobs.install(job);
      const auto settled = [&] {
        const auto status = jobs.status(job);
        return status.kind == SpeechJobStatus::Kind::installed || status.failed;
      };
      if (!waitFor(settled, 30min) || jobs.status(job).kind != SpeechJobStatus::Kind::installed) {
        std::fprintf(stderr, "the %s set did not install: %s\n", platform::speech::speechJobName(job),
                     jobs.status(job).why.c_str());
      }
    }
    const bool voiceActivity = app->speechAssets().installedSet(SpeechJob::voiceActivity).has_value();
    for (const auto job : {SpeechJob::japaneseLive, SpeechJob::english}) {
      if (!engines.engine(job)) {
        state.SkipWithError("the live set does not load");
        return;
      }
    }

    if (screen) {
      MainWindowShell* shell = app->mainWindow();
      shell->window().window()->show();
    }
    awaited(recorder->start(std::nullopt, SystemAudioStartMode::immediate, StartOrigin::user, false, true));
    if (recorder->phase() != RecorderPhase::recording) {
      state.SkipWithError(recorder->lastError().value_or("the recording did not start").c_str());
      return;
    }
    const std::string id = recorder->currentID().value_or("");
    if (screen) app->libraryList()->selectLive();
    waitFor([] { return false; }, 3s);

    std::vector<Final> finals;
    std::set<std::int64_t> seen;
    LiveTranscript& live = recorder->live();
    QObject::connect(&live, &LiveTranscript::committedSegmentsChanged, &live, [&] {
      const auto now = Clock::now();
      for (const auto& entry : live.committedSegments()) {
        if (!seen.insert(entry.id).second) continue;
        finals.push_back({entry.segment.channel, entry.segment.endSeconds, now});
      }
    });

    bench::ThreadCpu threads;
    std::atomic<bool> measuring{true};
    std::thread sampler([&] {
      platform::setThreadName("bench.sampler");
      while (measuring) {
        threads.sample();
        std::this_thread::sleep_for(500ms);
      }
    });
    const pid_t xServer = pid_t(std::atoi(environmentText("OSTREL_BENCH_X_SERVER_PID", "0").c_str()));
    const double xBefore = xServer > 0 ? processCpuSeconds(xServer) : 0;
    const fs::path playerOutput = base / "player.txt";
    QProcess player;
    player.setStandardOutputFile(QString::fromStdString(playerOutput.string()));
    player.setStandardErrorFile(QString::fromStdString((base / "player.log").string()));
    const auto started = Clock::now();
    player.start(OSTREL_MEETING_PLAYER, {QString::fromStdString((fs::path(speechFolder) / "mic.f32").string()), "vmicfeed",
                                         QString::fromStdString((fs::path(speechFolder) / "spk.f32").string()), "vspk",
                                         QString::number(seconds)});
    const auto playing = std::chrono::milliseconds(std::int64_t(seconds * 1000));
    waitFor([&] { return player.state() == QProcess::NotRunning; }, playing + 60s);
    // The last turn's finals.
    waitFor([] { return false; }, 6s);
    if (const char* file = std::getenv("OSTREL_BENCH_SCREENSHOT"); file && screen) {
      app->mainWindow()->window().grab().save(file);
    }
    const double wall = std::chrono::duration<double>(Clock::now() - started).count();
    measuring = false;
    sampler.join();
    threads.sample();
    const double xCores = xServer > 0 ? (processCpuSeconds(xServer) - xBefore) / wall : 0;
    QObject::disconnect(&live, nullptr, nullptr, nullptr);
    // The app's own count of how far each final came after the audio of its end was fed: the
    // live path's lag without the sound server's, the capture's and the screen's.
    std::vector<double> commitLatencies;
    for (const auto& service : {recorder->run().transcription(), recorder->speaker().transcription()}) {
      if (!service) continue;
      const auto stats = awaited(service->commitLatency());
      commitLatencies.insert(commitLatencies.end(), stats.samples.begin(), stats.samples.end());
    }
    const auto commitLatency = bench::summarize(commitLatencies);
    // The language the live tracks decoded the meeting in, which the anchor decodes it in too: a
    // meeting in another language than the app's live decodes costs them more than its own.
    const std::string decodedLocale = live.detectedLocale();
    awaited(recorder->stop(StopReason::manual, std::nullopt));
    const auto played = readPlayer(playerOutput);

    // The turns on the recording's time line, and each final's lag after its turn's end.
    const auto storedMic = platform::media::testing::readFile(recordingFileURL(id, recording_files::kMic));
    const double offset = storedMic.empty() ? 0 : recordingOffset(storedMic[0], meeting.mic);
    std::vector<double> lags;
    std::ofstream finalsLog(environmentText("OSTREL_BENCH_FINALS_LOG", "/dev/null"));
    for (const auto channel : {TranscriptChannel::mic, TranscriptChannel::speaker}) {
      const bool mic = channel == TranscriptChannel::mic;
      const auto& turns = mic ? meeting.micTurns : meeting.speakerTurns;
      const auto found = played.find(mic ? "mic" : "spk");
      if (found == played.end()) continue;
      std::vector<double> wordsEnds;
      std::vector<Clock::time_point> committed;
      for (const auto& final : finals) {
        if (final.channel != channel) continue;
        wordsEnds.push_back(final.end - offset);
        committed.push_back(final.committed);
      }
      const auto ending = bench::finalsEndingTurns(turns, wordsEnds);
      for (std::size_t turn = 0; turn < turns.size(); ++turn) {
        const auto playedAt = found->second.at(turns[turn].second);
        if (!ending[turn] || !playedAt) continue;
        lags.push_back(std::chrono::duration<double>(committed[*ending[turn]] - *playedAt).count());
        finalsLog << (mic ? "mic " : "spk ") << turns[turn].second << " " << wordsEnds[*ending[turn]] << " " << lags.back()
                  << "\n";
      }
    }
    const auto lag = bench::summarize(lags);

    std::map<std::string, double> parts;
    double total = 0;
    for (const auto& [thread, cpu] : threads.secondsByName()) {
      const std::string part = partOf(thread, mainThread);
      if (part == "benchmark") continue;
      parts[part] += cpu;
      total += cpu;
      if (cpu / wall >= 0.005) state.counters["thread_cores_" + thread] = cpu / wall;
    }
    // How long the decodes were ready but kept from a core by the program's other threads.
    double decodesWaiting = 0;
    for (const auto& [thread, waited] : threads.waitingByName()) {
      if (partOf(thread, mainThread) == "decodes") decodesWaiting += waited;
    }

    // The anchor, on the same cores once the recording is over.
    const auto liveJob = platform::speech::recognitionJob(decodedLocale, false);
    const auto set = app->speechAssets().installedSet(liveJob);
    const int finalAlone = engines.scheduler ? engines.scheduler->finalThreads({}) : 1;
    app.reset();
    engines = {};
    const std::string decodedLanguage = decodedLocale.starts_with("ja") ? "ja" : "en";
    const auto perTurn =
        set ? bench::timeOneBareDecodePerTurn(set->folder, meeting, finalAlone, decodedLanguage) : bench::PerTurn{};

    state.counters["cores"] = cores;
    state.counters["allocator_as_in_the_app"] = kAllocatorAsInTheApp;
    state.counters["screen"] = screen;
    state.counters["voice_activity_model"] = voiceActivity;
    state.counters["meeting_s"] = seconds;
    state.counters["turns"] = double(meeting.micTurns.size() + meeting.speakerTurns.size());
    state.counters["finals"] = double(finals.size());
    state.counters["turns_ended_by_a_final"] = double(lags.size());
    state.counters["recording_offset_s"] = offset;
    for (const auto& [name, value] : lag.counters("final_lag_from_turn_end")) state.counters[name] = value;
    for (const auto& [name, value] : commitLatency.counters("final_lag_from_words_fed")) state.counters[name] = value;
    state.counters["cpu_cores"] = total / wall;
    state.counters["decodes_waiting_for_a_core_s"] = decodesWaiting;
    for (const auto& [part, cpu] : parts) state.counters["cpu_cores_" + part] = cpu / wall;
    state.counters["x_server_cores"] = xCores;
    state.counters["bare_one_per_turn_cpu_s"] = perTurn.bare.cpu;
    state.counters["bare_one_per_turn_wall_mean_s"] =
        perTurn.bare.count > 0 ? perTurn.bare.wall / double(perTurn.bare.count) : 0;
    state.counters["final_threads_alone"] = finalAlone;
    // 1 where the app decoded the meeting in the language it is in (OSTREL_BENCH_LOCALE's).
    state.counters["decoded_in_the_meetings_language"] = decodedLanguage == bench::whisperLanguage();
    state.counters["decodes_cpu_ratio_to_one_bare_decode_per_turn"] =
        perTurn.bare.cpu > 0 ? parts["decodes"] / perTurn.bare.cpu : 0;
    state.counters["cpu_ratio_to_one_bare_decode_per_turn"] = perTurn.bare.cpu > 0 ? total / perTurn.bare.cpu : 0;
    state.counters["turns_longer_than_the_window"] = perTurn.turnsLongerThanTheWindow;
    std::error_code ignored;
    fs::remove_all(base, ignored);
    resetBaseDirectoryOverrideForTesting();
  }
}

BENCHMARK(BM_TwoTrackMeetingInTheComposedApp)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace
}  // namespace ostrel
