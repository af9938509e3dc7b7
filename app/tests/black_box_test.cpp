// The program as a person meets it: on the test X server with a tray host of its own and the
// test sound server, Super+Shift+J starts and stops a real recording, a signal or a logout
// during a recording saves it before the process ends, and the system's sleep reaches the
// microphone.
#include <gtest/gtest.h>
#include <pulse/simple.h>
#include <signal.h>

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>
#include <utility>

#include "capture/tests/speech_fixture.h"
#include "app/tests/spooled_events.h"
#include "platform/system/testing/fake_session_services.h"
#include "library/model/recording_meta.h"
#include "library/model/storage_locations.h"
#include "platform/media/testing/media_test_support.h"
#include "platform/ui/testing/fake_session_manager.h"

// Xlib last: its macros clash with Qt's names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace ostrel {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kRate = 48000;

// Plays `samples` into `sink` again and again until stopped.
class LoopPlayer {
 public:
  LoopPlayer(const char* sink, std::vector<float> samples) : thread_([this, sink, samples = std::move(samples)] {
    pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, kRate, 1};
    int error = 0;
    pa_simple* out = pa_simple_new(nullptr, "black-box", PA_STREAM_PLAYBACK, sink, "speech", &spec, nullptr, nullptr, &error);
    if (!out) return;
    const std::size_t chunk = kRate / 10;
    while (!stop_) {
      for (std::size_t at = 0; at < samples.size() && !stop_; at += chunk) {
        const std::size_t n = std::min(chunk, samples.size() - at);
        pa_simple_write(out, samples.data() + at, n * sizeof(float), &error);
      }
    }
    pa_simple_drain(out, &error);
    pa_simple_free(out);
  }) {}
  ~LoopPlayer() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Whether the loudest quarter second in the middle of a track's first channel is, sample
// for sample, a stretch of `loop` played over and over. The test's microphone carries
// 16-bit samples: each may differ from the played one by up to one 16-bit step.
bool holdsStretchOf(const std::vector<std::vector<float>>& track, const std::vector<float>& loop) {
  if (track.empty() || loop.empty()) return false;
  const std::vector<float>& samples = track[0];
  const std::size_t window = kRate / 4;
  if (samples.size() < 3 * window) return false;
  std::size_t loudest = window;
  double loudestEnergy = -1;
  for (std::size_t at = window; at + 2 * window <= samples.size(); at += window / 4) {
    double energy = 0;
    for (std::size_t i = 0; i < window; ++i) energy += double(samples[at + i]) * double(samples[at + i]);
    if (energy > loudestEnergy) {
      loudestEnergy = energy;
      loudest = at;
    }
  }
  for (std::size_t start = 0; start < loop.size(); ++start) {
    std::size_t i = 0;
    while (i < window && std::abs(samples[loudest + i] - loop[(start + i) % loop.size()]) <= 1.0f / 32768) ++i;
    if (i == window) return true;
  }
  return false;
}

// Processes events while waiting, so that QProcess keeps its pipes drained.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    std::this_thread::sleep_for(20ms);
  }
  return done();
}

void runFor(std::chrono::milliseconds duration) {
  waitFor([] { return false; }, duration);
}

class BlackBoxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr) << "no X server";
    tray.start(QStringLiteral("trayer"), {"--edge", "top", "--align", "right", "--widthtype", "request", "--height", "24"});
    ASSERT_TRUE(tray.waitForStarted(5000));
    ASSERT_TRUE(waitFor([&] { return trayOwner() != 0; }, 10s)) << "the tray host took no selection";
    const stdfs::path folder = stdfs::temp_directory_path() / "black-box-speech";
    stdfs::create_directories(folder);
    far = testing::speech(folder, "far", "The quarterly numbers look good and we should ship next week.", "en-us");
    near = testing::speech(folder, "near", "I agree, let us plan the release for Tuesday morning.", "en-gb");
  }

  void TearDown() override {
    if (recorder.state() != QProcess::NotRunning) {
      ::kill(static_cast<pid_t>(recorder.processId()), SIGKILL);
      recorder.waitForFinished(5000);
    }
    tray.terminate();
    if (!tray.waitForFinished(5000)) tray.kill();
    tray.waitForFinished(2000);
    if (display) XCloseDisplay(display);
  }

  Window trayOwner() const {
    const Atom selection = XInternAtom(display, "_NET_SYSTEM_TRAY_S0", False);
    return XGetSelectionOwner(display, selection);
  }

  // With a session manager's address the program joins that desktop session.
  void launch(const std::string& sessionManager = {}) {
    auto variables = QProcessEnvironment::systemEnvironment();
    variables.insert("QT_QPA_PLATFORM", "xcb");
    variables.remove("XCTestConfigurationFilePath");
    variables.remove("SESSION_MANAGER");
    if (!sessionManager.empty()) variables.insert("SESSION_MANAGER", QString::fromStdString(sessionManager));
    recorder.setProcessEnvironment(variables);
    recorder.setProcessChannelMode(QProcess::MergedChannels);
    recorder.setStandardOutputFile(QString::fromStdString((stdfs::temp_directory_path() / "recorder.log").string()),
                                   QIODevice::Truncate);
    recorder.start(OSTREL_RECORDER_EXECUTABLE, {});
    ASSERT_TRUE(recorder.waitForStarted(10000));
  }

  std::string log() const {
    std::ifstream in(stdfs::temp_directory_path() / "recorder.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Red pixels of the status icon's recording dot in the tray at the top right.
  int redPixelsInTray() const {
    const int screenWidth = DisplayWidth(display, DefaultScreen(display));
    const int width = 400, height = 30;
    XImage* image = XGetImage(display, DefaultRootWindow(display), screenWidth - width, 0, width, height, AllPlanes, ZPixmap);
    if (!image) return -1;
    int red = 0;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const unsigned long pixel = XGetPixel(image, x, y);
        const int r = (pixel >> 16) & 0xff, g = (pixel >> 8) & 0xff, b = pixel & 0xff;
        if (r > 190 && g < 120 && b < 110) ++red;
      }
    }
    XDestroyImage(image);
    return red;
  }

  // Some pixels of the tray differ from its background: the icon is there.
  bool trayShowsAnIcon() const {
    const int screenWidth = DisplayWidth(display, DefaultScreen(display));
    XImage* image = XGetImage(display, DefaultRootWindow(display), screenWidth - 200, 0, 200, 24, AllPlanes, ZPixmap);
    if (!image) return false;
    const unsigned long background = XGetPixel(image, 0, 0);
    int different = 0;
    for (int y = 0; y < 24; ++y) {
      for (int x = 0; x < 200; ++x) different += XGetPixel(image, x, y) != background;
    }
    XDestroyImage(image);
    return different > 20;
  }

  // The middle of what the tray shows at the top right, where the icon sits.
  std::optional<std::pair<int, int>> trayIconCentre() const {
    const int screenWidth = DisplayWidth(display, DefaultScreen(display));
    XImage* image = XGetImage(display, DefaultRootWindow(display), screenWidth - 200, 0, 200, 24, AllPlanes, ZPixmap);
    if (!image) return std::nullopt;
    const unsigned long background = XGetPixel(image, 0, 0);
    int left = 200, right = -1, top = 24, bottom = -1;
    for (int y = 0; y < 24; ++y) {
      for (int x = 0; x < 200; ++x) {
        if (XGetPixel(image, x, y) == background) continue;
        left = std::min(left, x), right = std::max(right, x), top = std::min(top, y), bottom = std::max(bottom, y);
      }
    }
    XDestroyImage(image);
    if (right < 0) return std::nullopt;
    return std::make_pair(screenWidth - 200 + (left + right) / 2, (top + bottom) / 2);
  }

  void pressKey(KeySym symbol) {
    const KeyCode key = XKeysymToKeycode(display, symbol);
    XTestFakeKeyEvent(display, key, True, 0);
    XTestFakeKeyEvent(display, key, False, 0);
    XSync(display, False);
  }

  // The tray icon's menu and its one item, the quit, as a person chooses them.
  void quitFromTheTrayMenu() {
    const auto centre = trayIconCentre();
    ASSERT_TRUE(centre) << "no tray icon";
    XTestFakeMotionEvent(display, -1, centre->first, centre->second, 0);
    XTestFakeButtonEvent(display, 3, True, 0);
    XTestFakeButtonEvent(display, 3, False, 0);
    XSync(display, False);
    runFor(1s);
    pressKey(XK_Down);
    pressKey(XK_Return);
  }

  void pressHotKey() {
    const KeyCode super = XKeysymToKeycode(display, XK_Super_L), shift = XKeysymToKeycode(display, XK_Shift_L),
                  j = XKeysymToKeycode(display, XK_j);
    XTestFakeKeyEvent(display, super, True, 0);
    XTestFakeKeyEvent(display, shift, True, 0);
    XTestFakeKeyEvent(display, j, True, 0);
    XTestFakeKeyEvent(display, j, False, 0);
    XTestFakeKeyEvent(display, shift, False, 0);
    XTestFakeKeyEvent(display, super, False, 0);
    XSync(display, False);
  }

  // Started, with its icon in the tray.
  void launchToTheTray(const std::string& sessionManager = {}) {
    launch(sessionManager);
    ASSERT_TRUE(waitFor([&] { return log().find(") started") != std::string::npos; }, 60s)) << log();
    ASSERT_TRUE(waitFor([&] { return trayShowsAnIcon(); }, 10s)) << "no tray icon\n" << log();
  }

  // The hot key starts a recording; its identifier.
  std::string startRecording() {
    const std::size_t before = recordingIDs().size();
    pressHotKey();
    EXPECT_TRUE(waitFor([&] { return recordingIDs().size() == before + 1; }, 15s)) << log();
    EXPECT_TRUE(waitFor([&] { return redPixelsInTray() > 0; }, 15s)) << log();
    return recordingIDs().empty() ? std::string() : recordingIDs().back();
  }

  // The process ends with 0 after it saved the recording with the reason "appQuit".
  void expectEndsHavingSaved(const std::string& id) {
    ASSERT_TRUE(waitFor([&] { return recorder.state() == QProcess::NotRunning; }, 30s)) << log();
    EXPECT_EQ(recorder.exitStatus(), QProcess::NormalExit) << log();
    EXPECT_EQ(recorder.exitCode(), 0) << log();
    const auto meta = readRecordingMeta(id);
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->stopReason, std::optional<std::string>("appQuit"));
    EXPECT_GT(seconds(recordingFileURL(id, recording_files::kMic)), 2.5);
  }

  static std::vector<std::string> recordingIDs() {
    std::vector<std::string> ids;
    std::error_code ignored;
    for (const auto& entry : stdfs::directory_iterator(recordingsDirectory(), ignored)) {
      if (stdfs::exists(entry.path() / recording_files::kMeta)) ids.push_back(entry.path().filename().string());
    }
    std::sort(ids.begin(), ids.end());
    return ids;
  }

  static double seconds(const stdfs::path& track) {
    const auto channels = platform::media::testing::readFile(track);
    return channels.empty() ? 0 : double(channels[0].size()) / kRate;
  }

  Display* display = nullptr;
  QProcess tray;
  QProcess recorder;
  std::vector<float> far, near;
};

TEST_F(BlackBoxTest, TheHotKeyRecordsAndSigtermSavesTheRecordingInProgress) {
  launch();
  // A start-up on a loaded machine with two cores can take many seconds.
  ASSERT_TRUE(waitFor([&] { return log().find(") started") != std::string::npos; }, 60s)) << log();
  ASSERT_TRUE(waitFor([&] { return trayShowsAnIcon(); }, 10s)) << "no tray icon\n" << log();
  EXPECT_EQ(redPixelsInTray(), 0);

  LoopPlayer speaker("vspk", far);
  LoopPlayer microphone("vmicfeed", near);

  // First press: a recording starts and the icon gets its red dot.
  using Clock = std::chrono::steady_clock;
  const auto firstPress = Clock::now();
  pressHotKey();
  ASSERT_TRUE(waitFor([&] { return redPixelsInTray() > 0; }, 15s)) << log();
  const auto dotSeen = Clock::now();
  ASSERT_EQ(recordingIDs().size(), 1u) << log();
  const std::string first = recordingIDs()[0];
  runFor(10s);
  // Second press, 10 s later: it stops with the reason "manual".
  const auto secondPress = Clock::now();
  pressHotKey();
  ASSERT_TRUE(waitFor([&] {
    auto meta = readRecordingMeta(first);
    return meta && meta->stopReason == std::optional<std::string>("manual");
  }, 20s)) << log();
  const auto stopSeen = Clock::now();
  EXPECT_TRUE(waitFor([&] { return redPixelsInTray() == 0; }, 10s));
  const auto meta = readRecordingMeta(first);
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->status, "recorded");
  const double mic = seconds(recordingFileURL(first, recording_files::kMic));
  const double spk = seconds(recordingFileURL(first, recording_files::kSpeaker));
  // The microphone recorded from the first press's start to the second press's stop: at least
  // from the dot to the second press, at most from the first press to the stop seen, however
  // long the app took to answer each press on a loaded machine.
  const auto secondsBetween = [](Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
  };
  EXPECT_GE(mic, secondsBetween(dotSeen, secondPress) - 0.2);
  EXPECT_LE(mic, secondsBetween(firstPress, stopSeen) + 0.2);
  // What was said into the microphone is in its track unchanged.
  EXPECT_TRUE(holdsStretchOf(platform::media::testing::readFile(recordingFileURL(first, recording_files::kMic)), near));
  // The other side's track begins once system audio has started; on the recording's time line
  // it ends with the microphone's.
  ASSERT_TRUE(meta->speakerOffsetSeconds);
  EXPECT_GT(spk, 8.0);
  EXPECT_NEAR(*meta->speakerOffsetSeconds + spk, mic, 0.2)
      << "offset " << *meta->speakerOffsetSeconds << " s, speaker " << spk << " s, microphone " << mic << " s";

  // A second recording, ended by SIGTERM: the process ends with 0 and the recording is kept.
  pressHotKey();
  ASSERT_TRUE(waitFor([&] { return recordingIDs().size() == 2; }, 15s)) << log();
  ASSERT_TRUE(waitFor([&] { return redPixelsInTray() > 0; }, 15s)) << log();
  runFor(3s);
  ::kill(static_cast<pid_t>(recorder.processId()), SIGTERM);
  expectEndsHavingSaved(recordingIDs()[1]);
}

// What ends the process from outside: a signal, or with none the user's logout through the
// desktop's session manager.
struct SessionEnd {
  const char* name;
  int signal;
};

void PrintTo(const SessionEnd& end, std::ostream* out) { *out << end.name; }

class BlackBoxSessionEndTest : public BlackBoxTest, public ::testing::WithParamInterface<SessionEnd> {};

TEST_P(BlackBoxSessionEndTest, WhileTheQuitQuestionIsOpenSavesTheRecording) {
  const SessionEnd end = GetParam();
  std::optional<platform::ui::testing::FakeSessionManager> manager;
  if (end.signal == 0) {
    manager.emplace();
    ASSERT_TRUE(manager->listening());
  }
  launchToTheTray(manager ? manager->address() : std::string());
  if (manager) {
    ASSERT_TRUE(waitFor([&] { return manager->registeredClients() == 1; }, 10s)) << log();
  }
  LoopPlayer speaker("vspk", far);
  LoopPlayer microphone("vmicfeed", near);
  const std::string id = startRecording();
  ASSERT_FALSE(id.empty());
  runFor(3s);
  if (manager) {
    // A save of the session that goes on leaves the recording running.
    manager->checkpoint();
    ASSERT_TRUE(waitFor([&] { return manager->savesDone() == 1; }, 10s)) << log();
    runFor(1s);
    ASSERT_EQ(recorder.state(), QProcess::Running) << log();
    EXPECT_FALSE(readRecordingMeta(id).has_value() && readRecordingMeta(id)->stopReason.has_value()) << log();
  }

  // "録音中です" is open and nobody answers it; then the session ends the process.
  quitFromTheTrayMenu();
  ASSERT_TRUE(waitFor([&] { return log().find("asking before a quit stops the recording") != std::string::npos; }, 10s))
      << log();
  runFor(1s);
  ASSERT_EQ(recorder.state(), QProcess::Running) << log();
  if (manager) {
    manager->endSession();
  } else {
    ::kill(static_cast<pid_t>(recorder.processId()), end.signal);
  }
  expectEndsHavingSaved(id);
  EXPECT_GT(seconds(recordingFileURL(id, recording_files::kSpeaker)), 1.0);
  if (manager) {
    // The logout went on: the save was reported done and nothing cancelled; the manager's
    // Die, which came at once, did not end the process before the recording was saved.
    EXPECT_EQ(manager->savesDone(), 2);
    EXPECT_EQ(manager->savesFailed(), 0);
    EXPECT_EQ(manager->cancelRequests(), 0);
    EXPECT_EQ(manager->diesSent(), 1);
  }
}

INSTANTIATE_TEST_SUITE_P(SignalsAndLogout, BlackBoxSessionEndTest,
                         ::testing::Values(SessionEnd{"Sigterm", SIGTERM}, SessionEnd{"Sigint", SIGINT},
                                           SessionEnd{"Sighup", SIGHUP}, SessionEnd{"Logout", 0}),
                         [](const ::testing::TestParamInfo<SessionEnd>& info) { return std::string(info.param.name); });

TEST_F(BlackBoxTest, TheSystemsSleepDuringARecordingSuspendsTheMicrophoneUntilTheWake) {
  // logind on the test system bus; the program takes its sleep inhibitor there.
  platform::system::testing::FakeLogind logind;
  ASSERT_TRUE(logind.registered());
  launchToTheTray();
  ASSERT_TRUE(waitFor([&] { return logind.inhibitorHeld(); }, 10s)) << log();
  LoopPlayer speaker("vspk", far);
  LoopPlayer microphone("vmicfeed", near);
  const std::string id = startRecording();
  ASSERT_FALSE(id.empty());
  runFor(3s);

  logind.prepareForSleep(true);
  ASSERT_TRUE(waitFor([&] { return log().find("mic suspended (sleep") != std::string::npos; }, 10s)) << log();
  runFor(3s);
  logind.prepareForSleep(false);
  ASSERT_TRUE(waitFor([&] { return log().find("mic resumed after") != std::string::npos; }, 20s)) << log();
  runFor(2s);
  pressHotKey();
  ASSERT_TRUE(waitFor([&] {
    auto meta = readRecordingMeta(id);
    return meta && meta->stopReason == std::optional<std::string>("manual");
  }, 20s)) << log();

  // The stop's report counts the sleep and the silence filled in while the microphone waited.
  std::optional<TelemetryEvent> stop;
  ASSERT_TRUE(waitFor([&] {
    for (const auto& event : spooledEvents()) {
      if (event.type == telemetry_event_type::kStopOutcome && event.recordingId == id) stop = event;
    }
    return stop.has_value();
  }, 10s)) << log();
  ASSERT_TRUE(stop->payload.count("micStall")) << log();
  const JSONValue::Object* stall = stop->payload.at("micStall").asObject();
  ASSERT_NE(stall, nullptr);
  EXPECT_EQ(stall->at("sleepCount"), 1);
  EXPECT_GE(*stall->at("sleepSeconds").asNumber(), 2.0);
  EXPECT_GT(*stall->at("filledSeconds").asNumber(), 0.0);
  // The silence filled in keeps the track as long as the recording.
  EXPECT_GT(seconds(recordingFileURL(id, recording_files::kMic)), 9.0);
}

}  // namespace
}  // namespace ostrel
