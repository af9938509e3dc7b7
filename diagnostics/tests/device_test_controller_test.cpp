/*
 * Checks the device test controller, which tries out the microphone, the speaker chime and system
 * audio capture, together with the signal functions it rests on. The signal cases compare the
 * chime and the level with values worked out independently. The controller cases run on scripted
 * engines and monitor streams, a manual clock and a temporary directory of their own: a case
 * scripts the devices, calls the controller, then moves time on with advance or only lets pending
 * work run with settle. Many then look for leftovers such as engines, tasks or files.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "capture/session/system_audio_capture_session.h"
#include "diagnostics/core/device_test_signals.h"
#include "diagnostics/device_test_controller.h"
#include "platform/audio/testing/fake_input_engine.h"
#include "platform/audio/testing/fake_monitor_source.h"
#include "platform/clock/manual_clock.h"
#include "platform/permissions/testing/fake_capture_authorization.h"
#include "platform/testing/qt/run_until_idle.h"
#include "platform/testing/support/temporary_directory.h"

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using platform::audio::FakeInputEngine;
using platform::audio::FakeMonitorSource;
using platform::audio::FakeToneEngine;
using platform::audio::MonitorError;
using platform::media::AudioFormat;
using platform::media::PcmBuffer;
using platform::permissions::CaptureAuthorizationStatus;
using platform::permissions::FakeCaptureAuthorization;
using Result = DeviceTestController::SystemAudioTestResult;

// The chime written out from its description, in double precision, for one frame.
double referenceChime(std::uint32_t j, double rate) {
  // Each pair is a frequency in hertz and a start time in seconds. The result is the bare chime,
  // without the closing fade and without clamping; callers add these where they need them.
  const double notes[][2] = {{523.25, 0.00}, {659.25, 0.14}, {783.99, 0.28}, {1046.5, 0.42}};
  double sample = 0;
  for (const auto& note : notes) {
    const auto start = std::uint32_t(rate * note[1]);
    // Besides silencing a note before its start, this keeps the unsigned j - start from wrapping
    // round.
    if (j < start) continue;
    const double t = double(j - start) / rate;
    const double w = 2 * M_PI * note[0];
    // A linear rise over 6 ms, 288 frames at 48 kHz, times an exponential decay, shapes the base
    // tone and its second and third harmonics.
    sample += std::exp(-4.5 * t) * std::min(t / 0.006, 1.0) *
              (std::sin(w * t) + 0.35 * std::sin(2 * w * t) + 0.12 * std::sin(3 * w * t)) * 0.18;
  }
  return sample;
}

TEST(TestToneBuffer, AtFortyEightKilohertzItMatchesTheChimeFrameByFrameOnEveryChannel) {
  auto buffer = makeTestToneBuffer(AudioFormat::floatPlanar(48000, 2));
  ASSERT_TRUE(buffer);
  const std::uint32_t frames = buffer->frameLength();
  // 1.17 s at 48,000 frames per second. The fade below covers the last 2,400 of them, or 50 ms.
  ASSERT_EQ(frames, 56160u);
  const std::uint32_t fade = 2400;
  double worst = 0;
  for (std::uint32_t j = 0; j < frames; ++j) {
    double expected = referenceChime(j, 48000);
    if (j > frames - fade) expected *= double(frames - j) / fade;
    expected = std::clamp(expected, -1.0, 1.0);
    // Only the largest error is kept, so a mismatch shows up as one failure instead of thousands.
    // The tolerance allows for single precision samples.
    worst = std::max(worst, std::fabs(buffer->channel(0)[j] - expected));
    ASSERT_EQ(buffer->channel(1)[j], buffer->channel(0)[j]) << "frame " << j;
  }
  EXPECT_LT(worst, 1e-5);

  // Note 4 enters at frame 20,160: before it the first three notes alone make the chime.
  const auto threeNotes = [](std::uint32_t j) {
    double sum = 0;
    const double notes[][2] = {{523.25, 0.00}, {659.25, 0.14}, {783.99, 0.28}};
    for (const auto& note : notes) {
      // There is no guard for notes that have not started, so this may be called only for frames
      // at which all three are sounding.
      const auto start = std::uint32_t(48000 * note[1]);
      const double t = double(j - start) / 48000;
      const double w = 2 * M_PI * note[0];
      sum += std::exp(-4.5 * t) * std::min(t / 0.006, 1.0) *
             (std::sin(w * t) + 0.35 * std::sin(2 * w * t) + 0.12 * std::sin(3 * w * t)) * 0.18;
    }
    return sum;
  };
  // At its first frame the fourth note still adds nothing, since both its rise and its sines are
  // zero there. Ten frames later it adds about 0.006, well above the 0.001 asked for below.
  EXPECT_NEAR(buffer->channel(0)[20160], threeNotes(20160), 1e-6);
  EXPECT_GT(std::fabs(buffer->channel(0)[20170] - threeNotes(20170)), 1e-3);

  // The fade: frame 53,760 is whole, 53,761 on are scaled down, the last by 1/2,400.
  EXPECT_NEAR(buffer->channel(0)[53760], referenceChime(53760, 48000), 1e-6);
  EXPECT_NEAR(buffer->channel(0)[53761], referenceChime(53761, 48000) * 2399 / 2400, 1e-6);
  EXPECT_NEAR(buffer->channel(0)[56159], referenceChime(56159, 48000) / 2400, 1e-7);
}

TEST(TestToneBuffer, OtherRatesSizeTheBufferAndAFormatWithoutChannelsGivesNothing) {
  auto at44 = makeTestToneBuffer(AudioFormat::floatPlanar(44100, 1));
  ASSERT_TRUE(at44);
  // 1.17 s at 44,100 frames per second.
  EXPECT_EQ(at44->frameLength(), 51597u);
  EXPECT_FALSE(makeTestToneBuffer(AudioFormat::floatPlanar(48000, 0)));
  EXPECT_FALSE(makeTestToneBuffer(AudioFormat{}));
}

TEST(MicrophoneTestLevel, IsTheRootMeanSquareOfChannelZeroOnly) {
  struct Case {
    const char* name;
    std::function<float(std::uint32_t)> channel0;
    std::function<float(std::uint32_t)> channel1;
    std::uint32_t frames;
    float expected;
    float tolerance;
  };
  // One period is 48 frames, so 4,800 frames hold exactly 100 periods and the mean square is one
  // half, giving 0.7071.
  const auto sine = [](std::uint32_t i) { return float(std::sin(2 * M_PI * 1000 * double(i) / 48000)); };
  const auto silence = [](std::uint32_t) { return 0.0f; };
  // Alternates between 1 and -1 every 24 frames; each square is 1, so the level is 1.
  const auto square = [](std::uint32_t i) { return (i / 24) % 2 == 0 ? 1.0f : -1.0f; };
  const std::vector<Case> cases = {
      {"full-scale sine", sine, silence, 4800, 0.7071f, 1e-3f},
      {"silence", silence, silence, 4096, 0.0f, 0.0f},
      {"full-scale square", square, silence, 4800, 1.0f, 1e-6f},
      {"only channel 1 is loud", silence, square, 4096, 0.0f, 0.0f},
      {"no frames", sine, sine, 0, 0.0f, 0.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto buffer = PcmBuffer::make(AudioFormat::floatPlanar(48000, 2), 4800);
    ASSERT_TRUE(buffer);
    // The buffer has room for 4,800 frames, but only the frame length counts. With 0 frames the
    // level must be 0 and not the result of a division by zero.
    buffer->setFrameLength(c.frames);
    for (std::uint32_t i = 0; i < c.frames; ++i) {
      buffer->channel(0)[i] = c.channel0(i);
      buffer->channel(1)[i] = c.channel1(i);
    }
    EXPECT_NEAR(microphoneTestLevel(*buffer), c.expected, c.tolerance);
  }
}

// A controller over scripted engines, the manual clock and a capture session on scripted
// monitor streams.
class DeviceTestControllerTest : public ::testing::Test {
 protected:
  platform::ManualClock clock;
  platform::testing::TemporaryDirectory temporary;
  std::shared_ptr<FakeCaptureAuthorization> authorization = std::make_shared<FakeCaptureAuthorization>();
  struct ImmediateQueue final : platform::SerialExecutor {
    // Runs each job at once on the calling thread, so the scripted microphone needs no thread of
    // its own.
    void post(std::function<void()> job) override { job(); }
  } queue;
  std::shared_ptr<FakeInputEngine::Script> mic = std::make_shared<FakeInputEngine::Script>(clock, queue);
  std::shared_ptr<FakeToneEngine::Log> tones = std::make_shared<FakeToneEngine::Log>();
  AudioFormat toneFormat = AudioFormat::floatPlanar(48000, 2);
  bool toneStartFails = false;
  std::shared_ptr<FakeMonitorSource> monitors = std::make_shared<FakeMonitorSource>();
  int sessionsMade = 0;
  bool screenRecordingGranted = false;
  std::vector<std::filesystem::path> captureFiles;
  // Declared last and so destroyed first, while the clock, the scripts and the directory it works
  // with still exist.
  std::unique_ptr<DeviceTestController> controller;

  void SetUp() override {
    platform::testing::pumpPostedEvents(clock);
    DeviceTestController::Dependencies dependencies;
    dependencies.clock = &clock;
    dependencies.authorization = authorization;
    // The factory is given the script held at this moment. A case that puts another script in
    // `mic` has to call SetUp again to reach the controller.
    dependencies.makeMicEngine = FakeInputEngine::factory(mic);
    dependencies.makeToneEngine = [this] {
      // Read through the fixture when an engine is made, not when SetUp runs.
      return std::make_unique<FakeToneEngine>(tones, toneFormat, toneStartFails);
    };
    dependencies.makeSystemAudioSession = [this] {
      ++sessionsMade;
      auto session = std::make_unique<SystemAudioCaptureSession>(clock, monitors, nullptr);
      session->screenRecordingGranted = [this] { return screenRecordingGranted; };
      return session;
    };
    dependencies.temporaryDirectory = temporary.path();
    controller = std::make_unique<DeviceTestController>(std::move(dependencies));
  }
  void TearDown() override {
    // Stops the tests and then lets cancelled work finish while the fixture's members are still
    // alive.
    controller->stopAllTests();
    platform::testing::runUntilIdle(1s);
  }

  void settle() { ASSERT_TRUE(platform::testing::runUntilIdle()); }
  void advance(platform::Nanos by) {
    // Time moves in steps of 20 ms with pending work run after each, so a timer set by one step
    // can fire in a later one. Spans are rounded up to whole steps: 50 ms moves the clock by 60
    // ms.
    for (auto step = 0ms; step < by; step += 20ms) {
      clock.advance(20ms);
      settle();
    }
  }
  std::vector<std::filesystem::path> temporaryFiles() const {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(temporary.path())) files.push_back(entry.path());
    return files;
  }
};

TEST_F(DeviceTestControllerTest, NoTestStartsWhileTheRecorderRecords) {
  controller->isRecordingProvider = [] { return true; };
  controller->toggleMicTest();
  controller->startSystemAudioTest();
  settle();
  EXPECT_FALSE(controller->micTestActive());
  EXPECT_FALSE(controller->speakerTestActive());
  EXPECT_EQ(mic->engineCount(), 0);
  EXPECT_EQ(tones->starts, 0);
  EXPECT_EQ(sessionsMade, 0);
  // The refusal comes before the permission question, so the user is not prompted either.
  EXPECT_EQ(authorization->requests(), 0);
}

TEST_F(DeviceTestControllerTest, TheAuthorisationDecidesWhetherAnEngineIsMade) {
  struct Case {
    const char* name;
    CaptureAuthorizationStatus status;
    bool grantOnRequest;
    int expectedRequests;
    bool active;
    int authorization;
  };
  // The last number is the authorisation the controller shows afterwards: 1 restricted, 2 denied,
  // 3 authorized. An undecided status moves to 3 or 2 with the answer, and only that status leads
  // to a request.
  const std::vector<Case> cases = {
      {"denied", CaptureAuthorizationStatus::denied, true, 0, false, 2},
      {"restricted", CaptureAuthorizationStatus::restricted, true, 0, false, 1},
      {"undecided, granted", CaptureAuthorizationStatus::notDetermined, true, 1, true, 3},
      {"undecided, refused", CaptureAuthorizationStatus::notDetermined, false, 1, false, 2},
      {"authorized", CaptureAuthorizationStatus::authorized, true, 0, true, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    authorization = std::make_shared<FakeCaptureAuthorization>(c.status);
    authorization->answerOnRequest = c.grantOnRequest;
    mic = std::make_shared<FakeInputEngine::Script>(clock, queue);
    // Called again by hand, so that a fresh controller picks up this case's authorisation and
    // microphone script.
    SetUp();
    controller->toggleMicTest();
    settle();
    EXPECT_EQ(authorization->requests(), c.expectedRequests);
    EXPECT_EQ(controller->micTestActive(), c.active);
    EXPECT_EQ(controller->hasMicEngine(), c.active);
    EXPECT_EQ(mic->engineCount(), c.active ? 1 : 0);
    EXPECT_EQ(controller->micAuthorization(), c.authorization);
    controller->stopAllTests();
  }
}

TEST_F(DeviceTestControllerTest, TheLevelFollowsTheTapAtThePollRateAndStoppingResetsIt) {
  controller->toggleMicTest();
  settle();
  ASSERT_TRUE(controller->micTestActive());
  ASSERT_NE(mic->latest(), nullptr);
  EXPECT_TRUE(mic->latest()->hasTap());
  // The level is fetched by a poll on the clock, so it changes only once time has moved on.
  advance(200ms);
  EXPECT_NEAR(controller->micLevel(), 0.25f, 1e-6) << "the scripted engine delivers a constant 0.25";

  controller->toggleMicTest();
  settle();
  EXPECT_FALSE(controller->micTestActive());
  // Without the reset the last level would stay on display after the test has ended.
  EXPECT_EQ(controller->micLevel(), 0.0f);
  EXPECT_FALSE(controller->hasMicEngine());
  EXPECT_EQ(mic->latest(), nullptr) << "the engine is released";
}

TEST_F(DeviceTestControllerTest, AnInputWithoutChannelsInstallsNoTapUntilTheRetryFindsOne) {
  // The first look at the input finds no channels, the second finds one. The test stays active in
  // between.
  mic->setInputFormats({AudioFormat::floatPlanar(48000, 0), AudioFormat::floatPlanar(48000, 1)});
  controller->toggleMicTest();
  settle();
  ASSERT_TRUE(controller->micTestActive());
  EXPECT_FALSE(mic->latest()->hasTap());
  advance(300ms);
  EXPECT_FALSE(mic->latest()->hasTap());
  EXPECT_EQ(controller->micLevel(), 0.0f);
  // 500 ms in all since the start, past the retry at 400 ms; the check before it was at 300 ms.
  advance(200ms);
  EXPECT_TRUE(mic->latest()->hasTap()) << "the 0.4 s retry installs the tap";
  advance(200ms);
  EXPECT_GT(controller->micLevel(), 0.0f);
}

TEST_F(DeviceTestControllerTest, AConfigurationChangeInstallsTheTapAgain) {
  mic->setInputFormats({AudioFormat::floatPlanar(48000, 0), AudioFormat::floatPlanar(48000, 0),
                        AudioFormat::floatPlanar(44100, 1)});
  controller->toggleMicTest();
  settle();
  EXPECT_FALSE(mic->latest()->hasTap());
  // The clock is not advanced in this case, so it is the configuration change and not the timed
  // retry that looks at the input again. The first change still finds no channels, the second
  // finds one.
  mic->postConfigurationChanges(1);
  settle();
  EXPECT_FALSE(mic->latest()->hasTap());
  mic->postConfigurationChanges(1);
  settle();
  EXPECT_TRUE(mic->latest()->hasTap());
}

TEST_F(DeviceTestControllerTest, AnEngineThatDoesNotStartEndsTheTest) {
  mic->failNext("start", 1);
  controller->toggleMicTest();
  settle();
  EXPECT_FALSE(controller->micTestActive());
  EXPECT_FALSE(controller->hasMicEngine());
  // A failed start must leave no poll or retry behind that would work on an engine that is gone.
  EXPECT_FALSE(controller->hasKeptTasks());
}

TEST_F(DeviceTestControllerTest, TheSpeakerTestPlaysTheChimeAndReportsACaptureThatStarts) {
  // The screen-capture stream is refused and the tap takes over: it hands frames straight on.
  screenRecordingGranted = true;
  // Two scripted openings: the first fails and the second, with default values, succeeds.
  monitors->push({.openError = MonitorError{MonitorError::Step::resolveMonitor, 5, "no display"}});
  monitors->push({});
  controller->startSystemAudioTest();
  EXPECT_TRUE(controller->speakerTestActive());
  ASSERT_EQ(tones->scheduled.size(), 1u);
  // The whole chime at the 48 kHz of the tone format, scheduled as a single buffer.
  EXPECT_EQ(tones->scheduled[0].size(), 56160u);
  EXPECT_EQ(tones->plays, 1);
  controller->startSystemAudioTest();  // ignored while the first one runs
  EXPECT_EQ(tones->starts, 1);

  // Audio reaches the check's capture before it is stopped, so its file is really written.
  // One turn of the event loop at a time: the stream starts on a pool thread, and the check
  // stops it only when its next turn runs on this thread.
  const auto started = [&] { return monitors->last() && monitors->last()->isStarted(); };
  // Waits in real time, up to about 4 s, because the manual clock does not drive the pool thread.
  for (int i = 0; i < 2000 && !started(); ++i) {
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(2ms);
  }
  ASSERT_TRUE(started());
  std::vector<float> audio(9600, 0.25f);
  ASSERT_TRUE(monitors->last()->deliverInterleaved(audio, std::uint64_t(1000)));
  // Up to 4 s of manual time; the loop ends as soon as the check is over.
  for (int i = 0; i < 200 && controller->speakerTestActive(); ++i) advance(20ms);
  EXPECT_FALSE(controller->speakerTestActive());
  EXPECT_EQ(controller->systemAudioTestResult(), Result::ok);
  EXPECT_EQ(sessionsMade, 1);
  EXPECT_TRUE(temporaryFiles().empty()) << "the check's capture is removed";
  // One request for the refused opening and one for the opening that took over.
  ASSERT_EQ(monitors->requests().size(), 2u);

  // The chime plays on after the check and stops at its end: 1.17 s + 0.3 s.
  EXPECT_TRUE(controller->hasToneEngine());
  // Longer than the whole 1.47 s, so the engine must be gone wherever in the chime the check
  // ended.
  advance(1500ms);
  EXPECT_FALSE(controller->hasToneEngine());
  EXPECT_EQ(tones->alive, 0);
}

TEST_F(DeviceTestControllerTest, TheChimeStopsWhenItsBufferHasPlayedOut) {
  controller->startSystemAudioTest();
  ASSERT_TRUE(controller->hasToneEngine());
  // Reports the end of the buffer without moving the clock, so the engine is released by that
  // report and not by the timed stop.
  FakeToneEngine::finishPlaying(*tones);
  settle();
  EXPECT_FALSE(controller->hasToneEngine());
}

TEST_F(DeviceTestControllerTest, ACaptureThatCannotStartFailsAndAnOutputThatCannotStartStillChecks) {
  monitors->push({.openError = MonitorError{MonitorError::Step::resolveMonitor, 5, "no default sink"}});
  toneStartFails = true;
  SetUp();
  controller->startSystemAudioTest();
  // The failed output leaves no engine behind, but the check goes on, and its result depends on
  // the capture alone.
  EXPECT_FALSE(controller->hasToneEngine());
  for (int i = 0; i < 200 && controller->speakerTestActive(); ++i) advance(20ms);
  EXPECT_EQ(controller->systemAudioTestResult(), Result::failed);
  EXPECT_FALSE(controller->speakerTestActive());
  EXPECT_TRUE(temporaryFiles().empty());

  // The next test begins from none again.
  controller->startSystemAudioTest();
  // The old result is cleared within the call itself, before any event runs, so a new test never
  // shows the failure of the one before.
  EXPECT_EQ(controller->systemAudioTestResult(), Result::none);
}

TEST_F(DeviceTestControllerTest, StoppingEverythingDuringTheCheckKeepsTheResultAndLeavesNothingBehind) {
  controller->toggleMicTest();
  settle();
  controller->startSystemAudioTest();
  ASSERT_TRUE(controller->speakerTestActive());
  controller->stopAllTests();
  // Both flags drop at once, without waiting for the cancelled tasks to end.
  EXPECT_FALSE(controller->speakerTestActive());
  EXPECT_FALSE(controller->micTestActive());
  // Three seconds of manual time, in which a check that ignored the cancellation could still
  // finish and set a result.
  for (int i = 0; i < 150; ++i) advance(20ms);
  // A cancelled check counts as neither ok nor failed.
  EXPECT_EQ(controller->systemAudioTestResult(), Result::none);
  EXPECT_FALSE(controller->speakerTestActive());
  EXPECT_FALSE(controller->hasMicEngine());
  EXPECT_FALSE(controller->hasToneEngine());
  EXPECT_FALSE(controller->hasKeptTasks());
  EXPECT_EQ(tones->alive, 0);
  EXPECT_TRUE(temporaryFiles().empty()) << "the cancelled check still removes its capture";
}

TEST(RecordingProvider, AsksTheProbeWhileItsOwnerLivesAndSaysNoAfterwards) {
  struct Recorder : QObject, RecordingPhaseProbe {
    bool recording = true;
    bool isRecording() const override { return recording; }
  };
  auto recorder = std::make_unique<Recorder>();
  // The same object is passed as the owner whose lifetime counts and as the probe that is asked.
  auto provider = recordingProvider(recorder.get(), recorder.get());
  EXPECT_TRUE(provider());
  recorder->recording = false;
  EXPECT_FALSE(provider());
  // Set back to true before the recorder is destroyed, so the final false can come only from the
  // owner being gone and not from the last answer.
  recorder->recording = true;
  recorder.reset();
  EXPECT_FALSE(provider());
}

}  // namespace
}  // namespace ostrel
