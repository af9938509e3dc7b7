#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QMetaEnum>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cctype>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/app_composition.h"
#include "app/app_shell.h"
#include "app/recording_hud_shell.h"
#include "library/index_store.h"
#include "library/library_store.h"
#include "library/model/recording_meta.h"
#include "library/model/storage_locations.h"
#include "platform/audio/sound_player.h"
#include "platform/core/thread_settings.h"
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
#include "platform/x11/testing/test_tray_host.h"
#include "ui/hud_windows.h"

namespace {

using namespace ostrel;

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

// A base folder of `recordings` summarised recordings with their index rows.
struct Library {
  platform::testing::TemporaryDirectory home;
  platform::testing::ScopedEnv dataHome{"XDG_DATA_HOME", home.path().c_str()};

  explicit Library(int recordings) {
    ensureStorageDirectories();
    // One short microphone track, linked into every folder: a folder without one is not a
    // recording the launch keeps.
    const auto track = home.path() / "mic.m4a";
    platform::media::testing::writeFile(track, platform::media::AudioFileSettings::alac(8000, 1, 16),
                                        {std::vector<float>(8000, 0.25f)});
    for (int n = 0; n < recordings; ++n) {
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
    IndexModelContext& context = container->mainContext();
    for (int n = 0; n < recordings; ++n) {
      const std::string id = idOf(n);
      context.insert(std::make_shared<Recording>(id, "定例ミーティング " + std::to_string(n),
                                                 platform::Date::fromUnixSeconds(1748736000 + n), 1800,
                                                 RecordingStatus::summarized, id));
    }
    (void)context.save();
  }
};

// From nothing to the tray icon shown: the whole composition, the shell and its launch.
void BM_StartUpToTheTrayIcon(benchmark::State& state) {
  Library library(int(state.range(0)));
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
    AppShellDependencies shellDependencies = app->shellDependencies();
    shellDependencies.windows = {};
    AppShell shell(std::move(shellDependencies), activation);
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
    if (!platform::testing::runUntilIdle(std::chrono::seconds(30)) || app->store().repair().isRecovering() ||
        !platform::testing::waitUntil(indicatorMade, std::chrono::seconds(30)) ||
        !platform::testing::runUntilIdle(std::chrono::seconds(30))) {
      state.SkipWithError("the work started by the launch did not end");
      break;
    }
    if (application->longestEventMs > longestEventMs) longestEventMs = application->longestEventMs;
    rows = double(app->store().index().recordings().size());
    rss = residentMegabytes();
    state.ResumeTiming();
  }
  state.counters["launch_block_ms"] = longestBlockMs;
  state.counters["longest_event_after_launch_ms"] = longestEventMs;
  state.counters["longest_main_thread_block_ms"] = std::max(longestBlockMs, longestEventMs);
  state.counters["resident_mb_after_start"] = rss;
  state.counters["library_rows"] = rows;
}
BENCHMARK(BM_StartUpToTheTrayIcon)->Arg(1000)->Arg(10000)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- The program started as a process

// Starts `command` with exactly `environment`, its output (both streams) into `output`,
// and `keep` as its descriptor 3 when given.
pid_t spawnProgram(const std::vector<std::string>& command, const std::vector<std::string>& environment,
                   const std::string& output, int keep = -1) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  if (keep >= 0) posix_spawn_file_actions_adddup2(&actions, keep, 3);
  std::vector<char*> argv, envp;
  for (const auto& a : command) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const auto& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Signals `pid` and reaps it; a program still running after `limit` is killed.
void endProgram(pid_t pid, int signal, std::chrono::milliseconds limit) {
  if (pid <= 0) return;
  ::kill(pid, signal);
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

std::string readAll(const std::filesystem::path& file) {
  std::ifstream in(file);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A desktop of the benchmark's own: an X server, a session bus and, in this process, the
// tray the programs dock their icons in. The bus has no status-notifier host, so the
// icons go to the X tray as on a desktop without one.
class Desktop {
 public:
  explicit Desktop(const std::filesystem::path& folder) : folder_(folder) {
    std::filesystem::create_directories(folder_ / "run");
    std::filesystem::permissions(folder_ / "run", std::filesystem::perms::owner_all);
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) return;
    xServer_ = spawnProgram({"Xvfb", "-displayfd", "3", "-screen", "0", "1280x800x24", "-nolisten", "tcp"},
                            inherited(), (folder_ / "xvfb.log").string(), pipe[1]);
    ::close(pipe[1]);
    std::string number;
    char c;
    while (::read(pipe[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(pipe[0]);
    if (number.empty()) return;
    display_ = ":" + number;
    const std::string bus = (folder_ / "run" / "bus").string();
    busDaemon_ = spawnProgram({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=unix:path=" + bus},
                              inherited(), (folder_ / "dbus.log").string());
    for (int i = 0; i < 200 && !std::filesystem::exists(bus); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!std::filesystem::exists(bus)) return;
    busAddress_ = "unix:path=" + bus;
    platform::testing::ScopedEnv onDisplay("DISPLAY", display_.c_str());
    tray_.emplace();
  }
  ~Desktop() {
    tray_.reset();
    endProgram(busDaemon_, SIGTERM, std::chrono::seconds(5));
    endProgram(xServer_, SIGTERM, std::chrono::seconds(5));
  }

  bool ok() const { return tray_ && tray_->ok(); }

  // This process's environment with the desktop's and `home`'s folders in place of its own.
  std::vector<std::string> environment() const {
    std::vector<std::string> out = inherited();
    const std::string home = folder_.string();
    for (const std::string& entry : {"DISPLAY=" + display_, "DBUS_SESSION_BUS_ADDRESS=" + busAddress_,
                                     std::string("QT_QPA_PLATFORM=xcb"), "HOME=" + home,
                                     "XDG_CONFIG_HOME=" + home + "/config", "XDG_CACHE_HOME=" + home + "/cache",
                                     "XDG_RUNTIME_DIR=" + home + "/run"}) {
      out.push_back(entry);
    }
    return out;
  }

  // From the program's start to its icon's dock request, in milliseconds; nothing when it
  // asked for none within 30 s. The program is ended once its start line is out (the
  // recorder's) or at once (the anchor's, which has none); with `idle` given, once the program
  // has run that long from its start, after `atIdle` has looked at it.
  std::optional<double> launchToTheTray(const std::vector<std::string>& command, const char* startLine,
                                        std::optional<std::chrono::seconds> idle = std::nullopt,
                                        const std::function<void(pid_t)>& atIdle = {}) {
    while (tray_->waitForDockRequest(std::chrono::milliseconds(0))) {
    }
    const std::filesystem::path output = folder_ / "launch.log";
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = spawnProgram(command, environment(), output.string());
    const auto docked = tray_->waitForDockRequest(std::chrono::seconds(30));
    if (startLine != nullptr) {
      for (int i = 0; i < 3000 && readAll(output).find(startLine) == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      // The launch's work in the background ends before the next launch.
      if (!idle) std::this_thread::sleep_for(std::chrono::seconds(2));
    }
    if (idle) {
      std::this_thread::sleep_until(start + *idle);
      if (atIdle) atIdle(pid);
    }
    endProgram(pid, SIGTERM, std::chrono::seconds(30));
    if (!docked) {
      std::fprintf(stderr, "%s docked no icon:\n%s\n", command.front().c_str(), readAll(output).c_str());
      return std::nullopt;
    }
    return std::chrono::duration<double, std::milli>(*docked - start).count();
  }

 private:
  static std::vector<std::string> inherited() {
    static const char* const kReplaced[] = {"DISPLAY=", "WAYLAND_DISPLAY=", "DBUS_SESSION_BUS_ADDRESS=",
                                            "QT_QPA_PLATFORM=", "HOME=", "XDG_CONFIG_HOME=", "XDG_CACHE_HOME=",
                                            "XDG_RUNTIME_DIR=", "SESSION_MANAGER="};
    std::vector<std::string> out;
    for (char** e = environ; *e != nullptr; ++e) {
      const bool replaced = std::any_of(std::begin(kReplaced), std::end(kReplaced),
                                        [e](const char* prefix) { return std::strncmp(*e, prefix, std::strlen(prefix)) == 0; });
      if (!replaced) out.emplace_back(*e);
    }
    return out;
  }

  std::filesystem::path folder_;
  pid_t xServer_ = -1;
  pid_t busDaemon_ = -1;
  std::string display_;
  std::string busAddress_;
  std::optional<platform::x11::testing::TestTrayHost> tray_;
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

// From the process's start to its tray icon's dock request: the recorder over a library of
// `recordings` and, in the same run, a bare Qt program with a window and a tray icon, one
// launch of each in turn. Each program is launched once before the timed launches, so the
// libraries both load are in the page cache.
void BM_ProcessStartToTheTrayIcon(benchmark::State& state) {
  Library library(int(state.range(0)));
  {
    platform::DefaultsStore defaults(library.home.path() / "config" / "OstrelRecorder" / "defaults.json");
    defaults.set(AppShell::kSetupCompletedVersionKey, platform::DefaultsStore::Value(1));
    (void)defaults.synchronize();
  }
  Desktop desktop(library.home.path());
  if (!desktop.ok()) {
    state.SkipWithError("no X server, session bus or tray");
    return;
  }
  const std::vector<std::string> recorder{OSTREL_RECORDER_EXECUTABLE};
  const std::vector<std::string> bare{OSTREL_BARE_TRAY_PROGRAM};
  if (!desktop.launchToTheTray(bare, nullptr) || !desktop.launchToTheTray(recorder, ") started")) {
    state.SkipWithError("a program docked no icon");
    return;
  }
  std::vector<double> recorderMs, bareMs;
  for (auto _ : state) {
    const auto anchor = desktop.launchToTheTray(bare, nullptr);
    const auto launched = desktop.launchToTheTray(recorder, ") started");
    if (!anchor || !launched) {
      state.SkipWithError("a program docked no icon");
      break;
    }
    bareMs.push_back(*anchor);
    recorderMs.push_back(*launched);
    state.SetIterationTime(*launched / 1e3);
  }
  state.counters["recorder_median_ms"] = median(recorderMs);
  state.counters["recorder_worst_ms"] = recorderMs.empty() ? 0 : *std::max_element(recorderMs.begin(), recorderMs.end());
  state.counters["bare_qt_median_ms"] = median(bareMs);
  state.counters["ratio_to_bare_qt"] = median(bareMs) > 0 ? median(recorderMs) / median(bareMs) : 0;
  // Target: at most twice the bare program's.
  state.counters["bar_ratio"] = 2;
  state.counters["within_bar"] = median(bareMs) > 0 && median(recorderMs) <= 2 * median(bareMs) ? 1 : 0;
}
BENCHMARK(BM_ProcessStartToTheTrayIcon)->Arg(0)->Arg(10000)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

// What a process holds resident, in MiB, from its smaps: all of it, its anonymous memory
// (heaps, stacks, allocator arenas), the file pages it maps (libraries, fonts, caches) and its
// shared memory (X and GPU buffers), and the mappings that hold the most.
struct Resident {
  double total = 0;
  double anonymous = 0;
  double file = 0;
  double shared = 0;
  std::vector<std::pair<double, std::string>> largest;
};

Resident residentOf(pid_t pid) {
  Resident resident;
  std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
  std::map<std::string, double> byMapping;
  std::string line, mapping;
  while (std::getline(smaps, line)) {
    if (line.empty()) continue;
    // A mapping's header: "start-end perms offset dev inode [path]".
    if (std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') < line.find(' ')) {
      std::istringstream fields(line);
      std::string range, perms, offset, device, inode;
      fields >> range >> perms >> offset >> device >> inode;
      std::getline(fields >> std::ws, mapping);
      if (mapping.empty()) mapping = "[anonymous]";
      continue;
    }
    std::istringstream fields(line);
    std::string key;
    double kb = 0;
    fields >> key >> kb;
    const double mb = kb / 1024.0;
    if (key == "Rss:") {
      resident.total += mb;
      byMapping[mapping] += mb;
    } else if (key == "Anonymous:") {
      resident.anonymous += mb;
    }
    if (key == "Rss:" && (mapping.rfind("/memfd:", 0) == 0 || mapping.rfind("/dev/shm", 0) == 0 ||
                          mapping.rfind("/SYSV", 0) == 0 || mapping.find("(deleted)") != std::string::npos)) {
      resident.shared += mb;
    }
  }
  resident.file = std::max(0.0, resident.total - resident.anonymous - resident.shared);
  for (const auto& [name, mb] : byMapping) resident.largest.emplace_back(mb, name);
  std::sort(resident.largest.rbegin(), resident.largest.rend());
  if (resident.largest.size() > 12) resident.largest.resize(12);
  return resident;
}

void printResident(const char* who, int recordings, const Resident& resident) {
  std::fprintf(stderr, "[resident] %s over %d recordings, 10 s after its start: %.1f MiB (anonymous %.1f, files %.1f, shared %.1f)\n",
               who, recordings, resident.total, resident.anonymous, resident.file, resident.shared);
  for (const auto& [mb, name] : resident.largest) std::fprintf(stderr, "[resident]   %8.1f MiB  %s\n", mb, name.c_str());
}

// The resident memory of the recorder, idle in the tray 10 s after its start over a library of
// `recordings`, and of the bare Qt program in the same run; each one's largest mappings are
// printed on stderr.
void BM_ResidentMemoryTenSecondsAfterLaunch(benchmark::State& state) {
  const int recordings = int(state.range(0));
  Library library(recordings);
  {
    platform::DefaultsStore defaults(library.home.path() / "config" / "OstrelRecorder" / "defaults.json");
    defaults.set(AppShell::kSetupCompletedVersionKey, platform::DefaultsStore::Value(1));
    (void)defaults.synchronize();
  }
  Desktop desktop(library.home.path());
  if (!desktop.ok()) {
    state.SkipWithError("no X server, session bus or tray");
    return;
  }
  const std::vector<std::string> recorder{OSTREL_RECORDER_EXECUTABLE};
  const std::vector<std::string> bare{OSTREL_BARE_TRAY_PROGRAM};
  for (auto _ : state) {
    Resident ofRecorder, ofBare;
    const auto tenSeconds = std::chrono::seconds(10);
    const bool docked = desktop.launchToTheTray(bare, nullptr, tenSeconds, [&](pid_t pid) { ofBare = residentOf(pid); }) &&
                        desktop.launchToTheTray(recorder, ") started", tenSeconds,
                                                [&](pid_t pid) { ofRecorder = residentOf(pid); });
    if (!docked) {
      state.SkipWithError("a program docked no icon");
      break;
    }
    printResident("bare Qt program", recordings, ofBare);
    printResident("recorder", recordings, ofRecorder);
    state.counters["recorder_resident_mb"] = ofRecorder.total;
    state.counters["recorder_anonymous_mb"] = ofRecorder.anonymous;
    state.counters["recorder_file_mb"] = ofRecorder.file;
    state.counters["recorder_shared_mb"] = ofRecorder.shared;
    state.counters["bare_qt_resident_mb"] = ofBare.total;
    state.counters["ratio_to_bare_qt"] = ofBare.total > 0 ? ofRecorder.total / ofBare.total : 0;
  }
}
BENCHMARK(BM_ResidentMemoryTenSecondsAfterLaunch)->Arg(0)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  platform::useProcessThreadSettings();
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  TimedApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
