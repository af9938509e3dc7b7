#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QMetaEnum>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "app/app_composition.h"
#include "app/app_shell.h"
#include "app/recording_hud_shell.h"
#include "ui/hud_windows.h"
#include "library/index_store.h"
#include "library/library_store.h"
#include "library/model/recording_meta.h"
#include "library/model/storage_locations.h"
#include "platform/audio/sound_player.h"
#include "platform/media/testing/media_test_support.h"
#include "platform/notify/notification_center.h"
#include "platform/permissions/testing/fake_screen_capture_access.h"
#include "platform/qt/qt_clock.h"
#include "platform/secrets/keychain.h"
#include "platform/settings/defaults_store.h"
#include "platform/testing/qt/run_until_idle.h"
#include "platform/testing/support/temporary_directory.h"
#include "platform/ui/activation_policy.h"
#include "platform/ui/status_item_host.h"
#include "platform/x11/hot_key_grabber.h"

namespace {

using namespace ostrel;

constexpr int kRecordings = 1000;

std::string idOf(int n) {
  char id[32];
  std::snprintf(id, sizeof id, "202506%02d-%02d%02d%02d-BNCH", 1 + n / 3600 % 28, n / 3600 % 24, n / 60 % 60, n % 60);
  return id;
}

double residentMegabytes() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return double(resident) * double(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// OSTREL_BENCH_LONG_EVENT_MS=N prints, on stderr, every main-thread event that takes more
// than N ms (its receiver and type) and the time of each step of the launch.
double longEventThresholdMs() {
  const char* value = std::getenv("OSTREL_BENCH_LONG_EVENT_MS");
  return value == nullptr ? -1 : std::atof(value);
}

const double kLongEventMs = longEventThresholdMs();

// The main thread's own processor time: against the wall time it tells waiting (a bus, a
// lock, another thread on the same core) from work.
double threadCpuMs() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// The main thread's context switches so far: waits it went into itself (a bus, a lock) and
// times it was put off its core.
struct Switches {
  long waits = 0;
  long preempted = 0;
};

Switches threadSwitches() {
  rusage usage{};
  ::getrusage(RUSAGE_THREAD, &usage);
  return {usage.ru_nvcsw, usage.ru_nivcsw};
}

void printLaunchStep(int iteration, const char* step, double ms, double cpuMs, Switches from, Switches to) {
  if (kLongEventMs < 0) return;
  std::fprintf(stderr, "[launch %d] %-16s %8.1f ms (cpu %6.1f, waits %ld, preempted %ld)\n", iteration, step, ms, cpuMs,
               to.waits - from.waits, to.preempted - from.preempted);
}

// Times every event the main thread handles outside the launch itself: each is one stretch
// in which the main thread does nothing else.
class TimedApplication : public QApplication {
 public:
  using QApplication::QApplication;

  bool notify(QObject* receiver, QEvent* event) override {
    if (depth_++ > 0) {
      const bool handled = QApplication::notify(receiver, event);
      --depth_;
      return handled;
    }
    // The receiver may be gone once its event is handled (a deferred delete), so what is
    // printed of it is taken before.
    const QEvent::Type type = event->type();
    std::string receiverName;
    if (kLongEventMs >= 0 && receiver != nullptr) {
      receiverName = std::string(receiver->metaObject()->className()) + " \"" +
                     receiver->objectName().toStdString() + "\"";
    }
    QElapsedTimer timer;
    timer.start();
    const double cpuBefore = kLongEventMs >= 0 ? threadCpuMs() : 0;
    const bool handled = QApplication::notify(receiver, event);
    --depth_;
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    if (ms > longestEventMs) longestEventMs = ms;
    if (kLongEventMs >= 0 && ms > kLongEventMs) {
      const char* typeName = QMetaEnum::fromType<QEvent::Type>().valueToKey(type);
      std::fprintf(stderr, "[event %d] %8.1f ms (cpu %6.1f)  %-20s %s\n", iteration, ms, threadCpuMs() - cpuBefore,
                   typeName ? typeName : "?", receiverName.c_str());
    }
    return handled;
  }

  double longestEventMs = 0;
  int iteration = 0;

 private:
  int depth_ = 0;
};

class NoQuestion : public QuitConfirmation {
 public:
  bool confirmStopAndQuit() override { return true; }
};

// A base folder of 1,000 summarised recordings with their index rows.
struct Library {
  platform::testing::TemporaryDirectory home;
  platform::testing::ScopedEnv dataHome{"XDG_DATA_HOME", home.path().c_str()};

  Library() {
    ensureStorageDirectories();
    // One short microphone track, linked into every folder: a folder without one is not a
    // recording the launch keeps.
    const auto track = home.path() / "mic.m4a";
    platform::media::testing::writeFile(track, platform::media::AudioFileSettings::alac(8000, 1, 16),
                                        {std::vector<float>(8000, 0.25f)});
    for (int n = 0; n < kRecordings; ++n) {
      RecordingMeta meta;
      meta.id = idOf(n);
      meta.title = "定例ミーティング " + std::to_string(n);
      meta.createdAt = platform::Date::fromUnixSeconds(1748736000 + n);
      meta.duration = 1800;
      meta.status = "summarized";
      std::filesystem::create_directories(recordingFolderURL(meta.id));
      (void)writeRecordingMeta(meta);
      std::filesystem::create_hard_link(track, recordingFolderURL(meta.id) / recording_files::kMic);
    }
    auto container = std::move(makeIndexModelContainer(appBaseDirectory() / recording_files::kIndexStore)).value();
    platform::QtClock clock;
    LibraryStore store(container->mainContext(), clock);
    for (int n = 0; n < kRecordings; ++n) {
      const std::string id = idOf(n);
      container->mainContext().insert(std::make_shared<Recording>(id, "定例ミーティング " + std::to_string(n),
                                                                  platform::Date::fromUnixSeconds(1748736000 + n),
                                                                  1800, RecordingStatus::summarized, id));
    }
    store.saveIndex();
  }
};

// From nothing to the tray icon shown: the whole composition, the shell and its launch.
void BM_StartUpToTheTrayIcon(benchmark::State& state) {
  Library library;
  platform::QtClock clock;
  platform::secrets::InMemoryKeychain keychain;
  platform::notify::FakeNotificationCenter notifications;
  platform::audio::RecordingSoundPlayer sounds;
  platform::x11::HotKeyGrabber grabber;
  NoQuestion confirmation;
  auto* application = static_cast<TimedApplication*>(QCoreApplication::instance());
  double longestBlockMs = 0;
  double longestEventMs = 0;
  double rss = 0;
  double rows = 0;
  for (auto _ : state) {
    platform::DefaultsStore defaults;
    defaults.set(AppShell::kSetupCompletedVersionKey, platform::DefaultsStore::Value(1));
    AppEnvironment environment;
    environment.clock = &clock;
    environment.defaults = &defaults;
    environment.keychain = &keychain;
    environment.notifications = &notifications;
    environment.sounds = &sounds;
    environment.hotKeyGrabber = &grabber;
    environment.quitConfirmation = &confirmation;
    environment.screenCapture = std::make_shared<platform::permissions::FakeScreenCaptureAccess>();
    environment.captionPort = 0;
    environment.micUsageProbe = [] { return MicUsageSnapshot{}; };
    environment.processID = static_cast<std::int32_t>(::getpid());
    ++application->iteration;
    QElapsedTimer block;
    block.start();
    const double cpuStart = threadCpuMs();
    const Switches switchesStart = threadSwitches();
    auto app = std::move(AppComposition::create(std::move(environment))).value();
    const double composedMs = double(block.nsecsElapsed()) / 1e6;
    const double composedCpu = threadCpuMs();
    const Switches composedSwitches = threadSwitches();
    platform::ui::ActivationPolicy activation;
    AppShell shell(*app, activation, AppShell::WindowFactories{});
    const double shellMs = double(block.nsecsElapsed()) / 1e6;
    const double shellCpu = threadCpuMs();
    const Switches shellSwitches = threadSwitches();
    shell.finishLaunching();
    const double blockMs = double(block.nsecsElapsed()) / 1e6;
    const double blockCpu = threadCpuMs();
    const Switches blockSwitches = threadSwitches();
    printLaunchStep(application->iteration, "composition", composedMs, composedCpu - cpuStart, switchesStart,
                    composedSwitches);
    printLaunchStep(application->iteration, "shell", shellMs - composedMs, shellCpu - composedCpu, composedSwitches,
                    shellSwitches);
    printLaunchStep(application->iteration, "finishLaunching", blockMs - shellMs, blockCpu - shellCpu, shellSwitches,
                    blockSwitches);
    if (blockMs > longestBlockMs) longestBlockMs = blockMs;
    // The tasks the launch started run once the main thread is free: the library's repair
    // and the launch recovery, each event of them timed.
    state.PauseTiming();
    application->longestEventMs = 0;
    // The indicator's QML is made on the side; its window waits for its first show.
    const auto indicatorMade = [&] { return app->recordingHud().indicatorPanel().isPrepared(); };
    if (!platform::testing::runUntilIdle(std::chrono::seconds(30)) || app->store().isRecovering() ||
        !platform::testing::waitUntil(indicatorMade, std::chrono::seconds(30)) ||
        !platform::testing::runUntilIdle(std::chrono::seconds(30))) {
      state.SkipWithError("the work started by the launch did not end");
      break;
    }
    if (application->longestEventMs > longestEventMs) longestEventMs = application->longestEventMs;
    rows = double(app->store().recordings().size());
    rss = residentMegabytes();
    state.ResumeTiming();
  }
  state.counters["launch_block_ms"] = longestBlockMs;
  state.counters["longest_event_after_launch_ms"] = longestEventMs;
  state.counters["longest_main_thread_block_ms"] = std::max(longestBlockMs, longestEventMs);
  state.counters["resident_mb_after_start"] = rss;
  state.counters["library_rows"] = rows;
}
BENCHMARK(BM_StartUpToTheTrayIcon)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  TimedApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
