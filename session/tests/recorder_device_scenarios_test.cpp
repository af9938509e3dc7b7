// Recordings through device changes on the test sound server: the far end speaks into the
// default sink, the near end into vmicfeed (which vmic hears). What each track holds is found
// by cross-correlation with what was played.
#include <gtest/gtest.h>
#include <pulse/simple.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <thread>

#include "capture/echo_cancellation_mode.h"
#include "capture/mic_capture_session.h"
#include "capture/native_format_monitor_source.h"
#include "capture/session/system_audio_capture_session.h"
#include "capture/tests/speech_fixture.h"
#include "library/model/recording_meta.h"
#include "library/model/storage_locations.h"
#include "platform/clock/system_clock.h"
#include "platform/json/json_reading.h"
#include "platform/media/testing/media_test_support.h"
#include "platform/qt/main_executor.h"
#include "platform/qt/qt_clock.h"
#include "platform/testing/qt/await_task.h"
#include "session/control/make_mic_engine_controller.h"
#include "session/recorder/mic_supervision.h"
#include "session/recorder/recorder_notices.h"
#include "session/recorder/recorder_telemetry.h"
#include "session/recorder/recording_run.h"
#include "session/recorder/speaker_channel.h"
#include "session/tests/recorder_test_support.h"
#include "session/tests/signal_analysis.h"
#include "transcription/live/transcription_service.h"

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using testing::bestWindow;
using testing::locate;
using testing::lostSeconds;
using testing::windowsFound;

constexpr int kRate = 48000;
constexpr const char* kNoMicrophoneText =
    "録音デバイスの音声フォーマットを取得できませんでした。マイクの接続と許可をご確認ください。";
constexpr const char* kMicSuspendedText = "マイクの音声が途切れています（復旧を試行中）";

bool sh(const std::string& command) { return std::system(command.c_str()) == 0; }

// Plays mono tracks into sinks from one moment on: sample i goes out at start + i / rate (the
// server's buffer keeps a writer that is held up from falling behind). A connection the
// server drops is made again at the current position, as a real player would.
class Players {
 public:
  struct Track {
    std::string sink;
    const std::vector<float>* samples;
    std::string name;  // the stream's media.name
  };
  Players(std::string server, std::vector<Track> tracks) : server_(std::move(server)) {
    start_ = std::chrono::steady_clock::now();
    for (auto& track : tracks) threads_.emplace_back([this, track] { play(track); });
  }
  ~Players() {
    stop_ = true;
    for (auto& thread : threads_) thread.join();
  }

 private:
  void play(const Track& track) {
    pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, kRate, 1};
    const std::size_t chunk = kRate / 100;
    const auto& samples = *track.samples;
    std::size_t at = 0;
    while (at < samples.size() && !stop_) {
      int error = 0;
      pa_simple* out = pa_simple_new(server_.empty() ? nullptr : server_.c_str(), "scenario", PA_STREAM_PLAYBACK,
                                     track.sink.c_str(), track.name.c_str(), &spec, nullptr, nullptr, &error);
      if (out == nullptr) {
        std::this_thread::sleep_for(50ms);
        at = position();
        continue;
      }
      bool failed = false;
      while (at < samples.size() && !failed && !stop_) {
        const std::size_t n = std::min(chunk, samples.size() - at);
        failed = pa_simple_write(out, samples.data() + at, n * sizeof(float), &error) < 0;
        if (!failed) at += n;
      }
      if (!failed && !stop_) pa_simple_drain(out, &error);
      pa_simple_free(out);
      if (failed) at = position();
    }
  }
  std::size_t position() const {
    return std::size_t(std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count() * kRate);
  }

  std::string server_;
  std::atomic<bool> stop_{false};
  std::chrono::steady_clock::time_point start_;
  std::vector<std::thread> threads_;
};

// A sound server of the test's own, for scenarios that end or freeze the server; ended by
// the PID it wrote.
class PrivateServer {
 public:
  explicit PrivateServer(std::filesystem::path folder) : folder_(std::move(folder)) {
    std::filesystem::create_directories(folder_);
    std::filesystem::permissions(folder_, std::filesystem::perms::owner_all);
    start();
  }
  ~PrivateServer() {
    end();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  std::string address() const { return "unix:" + (folder_ / "pulse" / "native").string(); }
  bool start() {
    const std::string env = "XDG_RUNTIME_DIR='" + folder_.string() + "' HOME='" + folder_.string() + "' ";
    const bool launched = sh(env + "pulseaudio --daemonize=yes -n --exit-idle-time=-1 --log-target=file:'" +
                             (folder_ / "pa.log").string() + "' -L module-native-protocol-unix " +
                             "-L 'module-null-sink sink_name=vspk rate=48000 channels=1 norewinds=1' " +
                             "-L 'module-null-sink sink_name=vmicfeed rate=48000 channels=1 norewinds=1' " +
                             "-L 'module-remap-source source_name=vmic master=vmicfeed.monitor' 2>/dev/null");
    if (!launched) {
      std::ifstream log(folder_ / "pa.log");
      std::cerr << "the test's sound server did not start:\n" << log.rdbuf();
      return false;
    }
    for (int i = 0; i < 200; ++i) {
      if (sh("PULSE_SERVER='" + address() + "' pactl info > /dev/null 2>&1")) break;
      std::this_thread::sleep_for(20ms);
    }
    std::ifstream(folder_ / "pulse" / "pid") >> pid_;
    const bool ready = sh("PULSE_SERVER='" + address() + "' pactl set-default-sink vspk && PULSE_SERVER='" +
                          address() + "' pactl set-default-source vmic");
    if (!ready) {
      std::ifstream log(folder_ / "pa.log");
      std::cerr << "the test's sound server did not answer:\n" << log.rdbuf();
    }
    return ready;
  }
  void end() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    for (int i = 0; i < 500 && ::kill(pid_, 0) == 0; ++i) std::this_thread::sleep_for(20ms);
    if (::kill(pid_, 0) == 0) ::kill(pid_, SIGKILL);
    pid_ = 0;
  }

 private:
  std::filesystem::path folder_;
  pid_t pid_ = 0;
};

// A server that takes connections and never answers them.
class SilentServer {
 public:
  explicit SilentServer(const std::filesystem::path& path) : path_(path) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(fd_, 64), 0);
  }
  ~SilentServer() {
    ::close(fd_);
    std::filesystem::remove(path_);
  }
  std::string address() const { return "unix:" + path_.string(); }

 private:
  std::filesystem::path path_;
  int fd_ = -1;
};

// A system-audio source that never starts: the session goes on to the sink-monitor tap.
class UnavailableSource final : public SystemAudioCapture {
 public:
  platform::Result<platform::media::AudioFormat, SystemAudioError> prepare() override {
    return platform::fail(SystemAudioError{MonitorSourceError{MonitorSourceError::Kind::streamUnavailable}});
  }
  platform::Result<void, SystemAudioError> startProducing(std::shared_ptr<AudioRingBuffer>,
                                                          std::shared_ptr<WakeupSemaphore>) override {
    return platform::fail(SystemAudioError{MonitorSourceError{MonitorSourceError::Kind::streamUnavailable}});
  }
  void stop() override {}
  std::optional<std::uint64_t> firstHostTime() const override { return std::nullopt; }
};

// Sleep and wake as the desktop reports them, fired by the test on the main thread.
class SleepWakeStandIn final : public MicSleepWakeSource {
 public:
  std::uint64_t observe(std::function<void()> willSleep, std::function<void()> didWake) override {
    observers_[next_] = {std::move(willSleep), std::move(didWake)};
    return next_++;
  }
  void remove(std::uint64_t token) override { observers_.erase(token); }
  void sleep() { fire(true); }
  void wake() { fire(false); }

 private:
  void fire(bool willSleep) {
    auto observers = observers_;
    for (auto& [token, handlers] : observers) {
      auto& handler = willSleep ? handlers.first : handlers.second;
      if (handler) handler();
    }
  }
  std::map<std::uint64_t, std::pair<std::function<void()>, std::function<void()>>> observers_;
  std::uint64_t next_ = 1;
};

// The far end talks throughout, the near end too; different voices, different words.
struct Voices {
  std::vector<float> far;
  std::vector<float> near;
};

std::vector<float> repeated(const std::vector<float>& sentence, double seconds) {
  std::vector<float> out;
  const std::vector<float> pause(kRate / 5, 0.0f);
  while (!sentence.empty() && out.size() < std::size_t(seconds * kRate)) {
    out.insert(out.end(), sentence.begin(), sentence.end());
    out.insert(out.end(), pause.begin(), pause.end());
  }
  out.resize(std::size_t(seconds * kRate));
  return out;
}

const Voices& voices() {
  static const Voices made = [] {
    static platform::testing::TemporaryDirectory folder;
    Voices v;
    v.far = repeated(testing::speech(folder.path(), "far",
                                     "the quarterly numbers look good and we should ship the release next week", "en-us"),
                     20);
    v.near = repeated(testing::speech(folder.path(), "near", "はい、承知しました。来週で大丈夫です。", "ja"), 20);
    return v;
  }();
  return made;
}

class DeviceScenarioTest : public testing::RecorderTest {
 protected:
  void SetUp() override {
    RecorderTest::SetUp();
    environment.clock = &realClock;
    makeRecorder();
    defaults.set(kEchoCancellationModeKey, platform::DefaultsStore::Value(std::string("off")));
    recorder->run().recordingsAvailableBytes = [] { return std::optional<std::int64_t>(); };
    recorder->speaker().browserMicActive = [] { return false; };
    recorder->micSupervision().inputBundleIDsScan = [] { return std::set<std::string>(); };
    recorder->finalizeHandler = [this](FinalizeHandOff handOff) {
      handOffs.push_back(std::move(handOff));
    };
    recorder->run().makeTranscribingSession = [](const std::string&, TranscriptChannel,
                                           std::function<void(const TranscribingUpdate&)>) {
      return std::shared_ptr<TranscribingSession>();
    };
    ASSERT_FALSE(voices().far.empty());
    ASSERT_FALSE(voices().near.empty());
  }

  void TearDown() override {
    for (auto& handOff : handOffs) {
      if (handOff.micTranscription) (void)platform::testing::awaitTask(handOff.micTranscription->finish());
      if (handOff.speakerTranscription) (void)platform::testing::awaitTask(handOff.speakerTranscription->finish());
    }
    handOffs.clear();
    RecorderTest::TearDown();
    if (server) ::setenv("PULSE_SERVER", server->c_str(), 1);
    if (!sh("pactl list short sources | grep -q '\\bvmic\\b'")) {
      sh("pactl load-module module-remap-source source_name=vmic master=vmicfeed.monitor > /dev/null");
    }
    sh("pactl set-default-source vmic");
    sh("pactl set-default-sink vspk");
  }

  // Switches the recorder, and pactl, to another server.
  void useServer(const std::string& address) {
    if (!server) server = std::getenv("PULSE_SERVER") ? std::getenv("PULSE_SERVER") : "";
    ::setenv("PULSE_SERVER", address.c_str(), 1);
  }

  void startRecording() {
    QCoro::waitFor(recorder->start(std::nullopt, SystemAudioStartMode::immediate, StartOrigin::user, false, true));
  }

  // Processes events until the microphone track has reached `seconds`, noting the notices.
  void runUntilTrack(double seconds) {
    while (recorder->run().session() && recorder->run().session()->currentAudioSeconds() < seconds) {
      if (recorder->notices().micSuspendedNotice()) micSuspendedNoticeSeen = *recorder->notices().micSuspendedNotice();
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      std::this_thread::sleep_for(1ms);
    }
  }

  struct Tracks {
    std::vector<float> mic;
    std::vector<float> speaker;
    std::optional<RecordingMeta> meta;
    // The stop report's account of the system-audio capture.
    std::string speakerBackend;
    std::int64_t speakerFaultRecoveries = -1;
    // The microphone track's time when the stop was asked for, the recording's elapsed time
    // then (a track that missed audio is filled to it at the stop), and how long the stop
    // took: capture ends in between, later on a loaded machine.
    double stopRequestedAt = 0;
    double elapsedAtStop = 0;
    double stopSeconds = 0;
  };

  Tracks stopAndRead(const std::string& id) {
    Tracks tracks;
    if (recorder->run().session()) tracks.stopRequestedAt = recorder->run().session()->currentAudioSeconds();
    tracks.elapsedAtStop = recorder->elapsed();
    const auto stopBegan = std::chrono::steady_clock::now();
    QCoro::waitFor(recorder->stop(StopReason::manual, std::nullopt));
    tracks.stopSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - stopBegan).count();
    recorder->telemetry().spoolStore->strand().sync();
    auto mic = platform::media::testing::readFile(recordingFileURL(id, recording_files::kMic));
    auto speaker = platform::media::testing::readFile(recordingFileURL(id, recording_files::kSpeaker));
    if (!mic.empty()) tracks.mic = std::move(mic[0]);
    if (!speaker.empty()) tracks.speaker = std::move(speaker[0]);
    tracks.meta = readRecordingMeta(id);
    for (const auto& line : recorder->telemetry().spoolStore->readLines()) {
      const auto event = platform::json::parseDocument(line);
      if (event && event.value().value("type", std::string()) == "stop-outcome") {
        const auto& speaker = event.value()["payload"]["speaker"];
        tracks.speakerBackend = speaker.value("backend", std::string());
        tracks.speakerFaultRecoveries = speaker.value("faultRecoveries", std::int64_t(-1));
      }
    }
    return tracks;
  }

  static bool noRecordingFolders() {
    return !std::filesystem::exists(recordingsDirectory()) || std::filesystem::is_empty(recordingsDirectory());
  }

  platform::QtClock realClock;
  std::vector<FinalizeHandOff> handOffs;
  std::optional<std::string> server;
  std::optional<std::string> micSuspendedNoticeSeen;
  platform::testing::TemporaryDirectory scratch;

 public:
  // The test's own server, for the scenarios that end it.
  std::unique_ptr<PrivateServer> own;
  // How long a scenario had the sound server away, from its end until it answered again.
  double serverDownSeconds = 0;
};

// One scenario: what happens before the start and at `changeAt` on the microphone track, and
// what the tracks then hold.
struct Scenario {
  const char* name;
  double changeAt;
  double stopAt;
  // On a server of the test's own, with the screen-capture stream unavailable.
  bool ownServerOnFallback;
  std::function<void(DeviceScenarioTest&)> change;
  // The far end as the system-audio track must hold it: all of it, save at most this much.
  double maxSpeakerLoss;
  // The near end on the microphone track after the change: present, or not at all.
  bool nearAfterChange;
  bool expectsSuspendedNotice;
  std::int64_t minFaultRecoveries;
  const char* backend;
};

class DeviceScenarios : public DeviceScenarioTest, public ::testing::WithParamInterface<Scenario> {};

TEST_P(DeviceScenarios, TheTracksHoldWhatWasPlayedAroundTheChange) {
  const Scenario& scenario = GetParam();
  std::string address;
  if (scenario.ownServerOnFallback) {
    // A short path: the server's socket path must fit a socket address.
    char folder[] = "/tmp/ostrel-pa-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    own = std::make_unique<PrivateServer>(folder);
    address = own->address();
    useServer(address);
    recorder->speaker().makeSystemAudioSession = [this] {
      auto session = std::make_shared<SystemAudioCaptureSession>(recorder->clock(),
                                                                 platform::audio::MonitorSource::system(), nullptr);
      session->screenRecordingGranted = [] { return true; };
      auto primary = session->makeSource;
      session->makeSource = [primary](SystemAudioBackend backend) -> std::shared_ptr<SystemAudioCapture> {
        if (backend == SystemAudioBackend::fixedFormat) return std::make_shared<UnavailableSource>();
        return primary(backend);
      };
      return session;
    };
  }

  startRecording();
  ASSERT_EQ(recorder->phase(), RecorderPhase::recording) << recorder->lastError().value_or("");
  ASSERT_TRUE(recorder->speaker().hasSpeaker()) << recorder->notices().systemAudioNotice().value_or("");
  const std::string id = *recorder->currentID();

  const auto& v = voices();
  auto players = std::make_unique<Players>(
      address, std::vector<Players::Track>{{"vspk", &v.far, "far"}, {"vmicfeed", &v.near, "near"}});
  runUntilTrack(scenario.changeAt);
  scenario.change(*this);
  runUntilTrack(scenario.stopAt);
  const Tracks tracks = stopAndRead(id);
  players.reset();

  ASSERT_FALSE(tracks.mic.empty());
  ASSERT_FALSE(tracks.speaker.empty());
  ASSERT_TRUE(tracks.meta);
  EXPECT_EQ(tracks.meta->stopReason, "manual");
  const double offset = tracks.meta->speakerOffsetSeconds.value_or(0);

  // Nothing captured before the change is lost, on either track.
  const double changeAt = scenario.changeAt;
  const auto micBefore = bestWindow(tracks.mic, v.near, 0.5 * kRate, (changeAt - 0.5) * kRate);
  EXPECT_GT(micBefore.score, 0.8) << "the near end before the change";
  const auto speakerBefore = bestWindow(tracks.speaker, v.far, 0.5 * kRate, (changeAt - 0.5) * kRate);
  EXPECT_GT(speakerBefore.score, 0.8) << "the far end before the change";

  // A monitor never stands in for the microphone: the far end never reaches mic.m4a. The near
  // end's voice matches the far end's in a single half second now and then (up to 0.48 in the
  // restart's 33 windows); a monitor in the microphone's place would hold it in every window
  // after the change.
  const std::size_t end = tracks.mic.size();
  EXPECT_LE(windowsFound(tracks.mic, v.far, 0.5 * kRate, (scenario.stopAt - 1.0) * kRate, 0.5), 1)
      << "the far end on the microphone track";
  const auto micAfter = bestWindow(tracks.mic, v.near, (scenario.stopAt - 3.0) * kRate, (scenario.stopAt - 1.0) * kRate);
  if (scenario.nearAfterChange) {
    EXPECT_GT(micAfter.score, 0.8) << "the near end after the change";
    // Whatever the microphone missed during the change is silence in its place, so what
    // follows sits where it was said.
    const double micShift = double(micAfter.lag - micBefore.lag) / kRate;
    std::cout << "[ mic ] " << scenario.name << ": the near end moved " << micShift * 1000
              << " ms on the microphone track across the change\n";
    EXPECT_NEAR(micShift, 0.0, 0.25) << "the microphone track aligned across the change";
  } else {
    EXPECT_LT(micAfter.score, 0.5) << "nothing is recorded into the microphone track without a microphone";
  }
  // The system-audio track lasts the whole recording; the microphone track keeps the
  // recording's length whatever it went through.
  const double micShort = offset + double(tracks.speaker.size()) / kRate - double(end) / kRate;
  std::cout << "[ mic ] " << scenario.name << ": the microphone track is " << micShort
            << " s shorter than the system-audio track's end\n";
  EXPECT_GE(double(end) / kRate, tracks.stopRequestedAt - 0.3);
  EXPECT_LE(double(end) / kRate, std::max(tracks.stopRequestedAt, tracks.elapsedAtStop) + tracks.stopSeconds + 0.3);
  EXPECT_NEAR(micShort, 0.0, 0.3);
  // The far end after the change sits where the far end before it says it must.
  const auto speakerAfter =
      bestWindow(tracks.speaker, v.far, (scenario.stopAt - 3.0) * kRate, (scenario.stopAt - 1.0) * kRate);
  EXPECT_GT(speakerAfter.score, 0.8) << "the far end after the change";
  // A quarter of a second: a loaded machine delays the re-anchoring after a restart by about a
  // tenth of that, and a track that lost its place would be off by the whole outage.
  EXPECT_NEAR(double(speakerAfter.lag - speakerBefore.lag) / kRate, 0.0, 0.25) << "aligned across the change";
  const double lost = lostSeconds(tracks.speaker, v.far, speakerBefore.lag, 0.5 * kRate, (scenario.stopAt - 1.0) * kRate);
  std::cout << "[ gap ] " << scenario.name << ": far end missing from the system-audio track " << lost
            << " s; shift across the change " << double(speakerAfter.lag - speakerBefore.lag) / kRate * 1000
            << " ms\n";
  EXPECT_LT(lost, scenario.maxSpeakerLoss);
  if (serverDownSeconds > 0) std::cout << "[ down ] the sound server was away " << serverDownSeconds << " s\n";

  if (scenario.expectsSuspendedNotice) EXPECT_EQ(micSuspendedNoticeSeen.value_or(""), kMicSuspendedText);
  else EXPECT_FALSE(micSuspendedNoticeSeen);
  EXPECT_EQ(tracks.speakerBackend, scenario.backend);
  EXPECT_GE(tracks.speakerFaultRecoveries, scenario.minFaultRecoveries);
}

INSTANTIATE_TEST_SUITE_P(
    OnTheTestSoundServer, DeviceScenarios,
    ::testing::Values(
        Scenario{"microphoneRemovedMidRecording", 3.0, 11.0, false,
                 [](DeviceScenarioTest&) {
                   // As the server does when the headset goes: the speaker's monitor becomes the default.
                   ASSERT_TRUE(sh("pactl unload-module $(pactl list short modules | awk '/source_name=vmic /{print $1}')"));
                   ASSERT_TRUE(sh("pactl set-default-source vspk.monitor"));
                 },
                 0.2, false, true, 0, "sckit"},
        Scenario{"defaultSinkSwitchedMidRecording", 4.0, 9.0, false,
                 [](DeviceScenarioTest&) {
                   // The far end's player follows the new default, as players do; the near
                   // end's is put back onto the microphone's feed.
                   ASSERT_TRUE(sh("pactl set-default-sink vspk2 && pactl move-sink-input $(pactl list sink-inputs | "
                                  "awk '/^Sink Input #/ {id = substr($3, 2)} /media.name = \"near\"/ {print id}') "
                                  "vmicfeed"));
                 },
                 1.0, true, false, 1, "sckit"},
        Scenario{"serverRestartedOnTheFallbackBackend", 3.0, 18.0, true,
                 [](DeviceScenarioTest& test) {
                   // Off the main thread, as a restart is: the recorder goes on meanwhile.
                   std::atomic<bool> done{false};
                   bool started = false;
                   std::thread restart([&] {
                     const auto began = std::chrono::steady_clock::now();
                     test.own->end();
                     started = test.own->start();
                     test.serverDownSeconds =
                         std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
                     done = true;
                   });
                   while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
                   restart.join();
                   ASSERT_TRUE(started);
                 },
                 // What the server is down for, the far end cannot play either. The microphone
                 // is retapped once the server is back, without a suspension.
                 6.0, true, false, 1, "coreAudioTap"}),
    [](const ::testing::TestParamInfo<Scenario>& info) { return std::string(info.param.name); });

// Without any real source the sound server offers only monitors: the start is refused with
// the missing-device error, and nothing is left on disk.
TEST_F(DeviceScenarioTest, WithOnlyMonitorsTheStartIsRefusedAndNoFolderIsLeft) {
  ASSERT_TRUE(sh("pactl unload-module $(pactl list short modules | awk '/source_name=vmic /{print $1}')"));
  startRecording();
  EXPECT_EQ(recorder->phase(), RecorderPhase::idle);
  EXPECT_EQ(recorder->lastError().value_or(""), kNoMicrophoneText);
  EXPECT_TRUE(noRecordingFolders());
}

// A server that takes the connection and then never answers fails the start within a few
// seconds, with the same error, instead of hanging the start.
TEST_F(DeviceScenarioTest, AServerThatNeverAnswersFailsTheStartInAFewSeconds) {
  SilentServer silent(scratch.path() / "silent");
  useServer(silent.address());
  const auto began = std::chrono::steady_clock::now();
  startRecording();
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  std::cout << "[ wait ] a start against a silent server took " << took << " s\n";
  EXPECT_LT(took, 20.0);
  EXPECT_EQ(recorder->phase(), RecorderPhase::idle);
  EXPECT_EQ(recorder->lastError().value_or(""), kNoMicrophoneText);
  EXPECT_TRUE(noRecordingFolders());
}

// A suspend and resume mid-recording: the microphone is torn down and rebuilt, the silence
// of the sleep stands in its track, and the two tracks still share one timeline.
TEST_F(DeviceScenarioTest, ASleepAndWakeLeaveBothTracksReadableAndAligned) {
  auto sleepWake = std::make_shared<SleepWakeStandIn>();
  recorder->workspaceSleepWake = sleepWake;
  recorder->run().makeMicCaptureSession = [sleepWake] {
    MicCaptureSession::Dependencies dependencies;
    dependencies.clock = &platform::SystemClock::shared();
    dependencies.postToMain = [](std::function<void()> fn) { platform::MainExecutor::post(std::move(fn)); };
    dependencies.sleepWake = sleepWake;
    return MicCaptureSession::make(makeMicEngineController(), std::move(dependencies));
  };
  startRecording();
  ASSERT_EQ(recorder->phase(), RecorderPhase::recording) << recorder->lastError().value_or("");
  ASSERT_TRUE(recorder->speaker().hasSpeaker());
  const std::string id = *recorder->currentID();
  const auto& v = voices();
  auto players = std::make_unique<Players>("", std::vector<Players::Track>{{"vspk", &v.far, "far"}, {"vmicfeed", &v.near, "near"}});
  runUntilTrack(3.0);
  sleepWake->sleep();
  runUntilTrack(6.0);
  sleepWake->wake();
  runUntilTrack(13.0);
  const Tracks tracks = stopAndRead(id);
  players.reset();

  ASSERT_FALSE(tracks.mic.empty());
  ASSERT_FALSE(tracks.speaker.empty());
  ASSERT_TRUE(tracks.meta);
  const double offset = tracks.meta->speakerOffsetSeconds.value_or(0);
  EXPECT_NEAR(offset + double(tracks.speaker.size()) / kRate, double(tracks.mic.size()) / kRate, 0.3);
  // Before the sleep and well after the wake, the near end on the microphone track and the
  // far end on the system-audio track keep the distance they had.
  const auto nearBefore = bestWindow(tracks.mic, v.near, 0.5 * kRate, 2.5 * kRate);
  const auto farBefore = bestWindow(tracks.speaker, v.far, 0.5 * kRate, 2.5 * kRate);
  const auto nearAfter = bestWindow(tracks.mic, v.near, 9.0 * kRate, 12.0 * kRate);
  const auto farAfter = bestWindow(tracks.speaker, v.far, 9.0 * kRate, 12.0 * kRate);
  for (const auto* match : {&nearBefore, &farBefore, &nearAfter, &farAfter}) EXPECT_GT(match->score, 0.8);
  const double shift = double((nearAfter.lag - farAfter.lag) - (nearBefore.lag - farBefore.lag)) / kRate;
  std::cout << "[ shift ] the tracks moved " << shift * 1000 << " ms apart across the sleep\n";
  EXPECT_NEAR(shift, 0.0, 0.05);
  // The sleep itself is silence on the microphone track, not audio from elsewhere.
  EXPECT_LT(locate(tracks.mic, v.far, 4.0 * kRate, 1.5 * kRate).score, 0.3);
}

}  // namespace
}  // namespace ostrel
