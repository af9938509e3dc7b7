/*
 * Runs the microphone and sound tests of the settings and reports them through observable
 * properties. The microphone test asks for permission, starts an engine whose tap stores a level
 * in a shared, locked box, and polls that box into a property. The sound test plays a chime and
 * meanwhile starts and at once stops a real capture session to see whether it can start. Neither
 * test begins while a recording runs. Coroutines and callbacks may outlive the controller, so they
 * hold a QPointer and look at it after a wait.
 */
#include "diagnostics/device_test_controller.h"

#include <QPointer>

#include <system_error>

#include "capture/session/system_audio_capture_session.h"
#include "diagnostics/core/device_test_signals.h"
#include "platform/concurrency/completion.h"
#include "platform/concurrency/strand.h"
#include "platform/concurrency/thread_pool.h"
#include "platform/core/platform_exception.h"
#include "platform/crypto/random.h"
#include "platform/qt/awaitables.h"
#include "platform/qt/main_executor.h"
#include "platform/qt/observable.h"

namespace ostrel {

using platform::permissions::CaptureAuthorizationStatus;

// Answers false once the owner is gone. The probe is a bare pointer read only while the owner
// lives, so it must live at least as long as the owner.
std::function<bool()> recordingProvider(QObject* owner, const RecordingPhaseProbe* probe) {
  QPointer<QObject> guard(owner);
  return [guard, probe] { return guard && probe != nullptr && probe->isRecording(); };
}

DeviceTestController::Dependencies DeviceTestController::systemDependencies(platform::Clock& clock,
                                                                           std::function<bool()> browserMicActive) {
  Dependencies dependencies;
  dependencies.clock = &clock;
  dependencies.authorization = platform::permissions::CaptureAuthorization::system();
  // The strand is static, so every engine made here shares it and it outlives each of them.
  dependencies.makeMicEngine = [] {
    // Configuration changes arrive here and are passed on to the main thread.
    static platform::Strand queue("com.ostrel.recorder.devicetest.mic");
    return platform::audio::makePulseInputEngine(queue);
  };
  dependencies.makeToneEngine = [] { return platform::audio::makePulseToneEngine(); };
  // The clock is captured by reference and must outlive these dependencies. browserMicActive is
  // copied into each session, not moved, because the factory can be called again.
  dependencies.makeSystemAudioSession = [&clock, browserMicActive = std::move(browserMicActive)] {
    return std::make_unique<SystemAudioCaptureSession>(clock, platform::audio::MonitorSource::system(), browserMicActive);
  };
  return dependencies;
}

DeviceTestController::DeviceTestController(Dependencies dependencies, QObject* parent)
    : QObject(parent), dependencies_(std::move(dependencies)) {
  // Sets the member directly: no one can be connected to the change signal during construction.
  if (dependencies_.authorization) micAuthorization_ = static_cast<int>(dependencies_.authorization->status());
}

DeviceTestController::~DeviceTestController() {
  // The screens stop the tests first; what is left must not call back into a dead object.
  if (micEngine_) {
    if (micConfigObserver_) micEngine_->removeConfigurationChangeObserver(*micConfigObserver_);
    try {
      micEngine_->removeTap();
      if (micEngine_->isRunning()) micEngine_->stop();
    } catch (const platform::PlatformException&) {
    }
  }
  if (toneEngine_) toneEngine_->stop();
}

void DeviceTestController::setMicAuthorization(int value) {
  platform::assignIfChanged(this, micAuthorization_, value, &DeviceTestController::micAuthorizationChanged);
}
void DeviceTestController::setMicTestActive(bool value) {
  platform::assignIfChanged(this, micTestActive_, value, &DeviceTestController::micTestActiveChanged);
}
void DeviceTestController::setMicLevel(float value) {
  platform::assignIfChanged(this, micLevel_, value, &DeviceTestController::micLevelChanged);
}
void DeviceTestController::setSpeakerTestActive(bool value) {
  platform::assignIfChanged(this, speakerTestActive_, value, &DeviceTestController::speakerTestActiveChanged);
}
void DeviceTestController::setSystemAudioTestResult(SystemAudioTestResult value) {
  platform::assignIfChanged(this, systemAudioTestResult_, value, &DeviceTestController::systemAudioTestResultChanged);
}

// The delayed tap retry keeps no handle and is not counted. The sound check's handle counts even
// after the check has ended, until stopAllTests clears it.
bool DeviceTestController::hasKeptTasks() const {
  return micPollTask_.has_value() || toneStopTask_.has_value() || speakerTestTask_.has_value() ||
         micConfigObserver_.has_value();
}

void DeviceTestController::toggleMicTest() {
  // Comes before the active check, so during a recording a toggle does not stop a running test
  // either.
  if (isRecordingProvider()) return;
  if (micTestActive_) {
    stopMicTest();
    return;
  }
  platform::spawn(this, [this](platform::CancellationToken) -> QCoro::Task<void> {
    auto starting = startMicTest();
    co_await starting;
  });
}

QCoro::Task<void> DeviceTestController::startMicTest() {
  if (micTestActive_ || isRecordingProvider()) co_return;
  QPointer<DeviceTestController> self(this);

  const auto status = dependencies_.authorization->status();
  switch (status) {
    case CaptureAuthorizationStatus::notDetermined: {
      // Turns the permission callback into something the coroutine can await. The callback holds
      // its own copies of both objects, so a late answer still finds them when the coroutine is
      // gone.
      platform::Completion answered;
      auto granted = std::make_shared<bool>(false);
      dependencies_.authorization->requestAccess([answered, granted](bool value) {
        *granted = value;
        // Completed only after the answer is stored, since the waiting coroutine reads it as soon
        // as it resumes.
        answered.complete();
      });
      auto waiting = platform::CompletionAwaiter(answered);
      co_await waiting;
      if (!self) co_return;
      setMicAuthorization(static_cast<int>(*granted ? CaptureAuthorizationStatus::authorized
                                                    : CaptureAuthorizationStatus::denied));
      if (!*granted) co_return;
      // A second toggle may have started the test while the question was open.
      if (micTestActive_) co_return;
      break;
    }
    case CaptureAuthorizationStatus::authorized:
      setMicAuthorization(static_cast<int>(CaptureAuthorizationStatus::authorized));
      break;
    // Any other status is shown as it is, and the test ends without creating an engine.
    default:
      setMicAuthorization(static_cast<int>(status));
      co_return;
  }

  micEngine_ = dependencies_.makeMicEngine ? dependencies_.makeMicEngine() : nullptr;
  if (!micEngine_) co_return;
  // Set before the engine starts, so that a toggle from here on stops the test; a failed start
  // takes it back through stopMicTest.
  setMicTestActive(true);
  // A configuration change can alter the input format, so the tap is installed afresh. The notice
  // is posted to the main thread, where the controller's members may be used.
  micConfigObserver_ = micEngine_->addConfigurationChangeObserver([self] {
    platform::MainExecutor::post([self] {
      if (self) self->installLevelTap();
    });
  });
  installLevelTap();

  try {
    micEngine_->prepare();
    micEngine_->start();
  } catch (const platform::PlatformException&) {
    // Undoes all that was set up above: observer, tap, engine and active flag.
    stopMicTest();
    co_return;
  }

  // One more try for an input that had no usable format at the start. stopMicTest cannot cancel
  // this task, so it checks the active flag after the pause.
  platform::spawn(this, [self](platform::CancellationToken token) -> QCoro::Task<void> {
    auto pause = platform::sleep(*self->dependencies_.clock, platform::ClockKind::continuous,
                                 platform::seconds(kTapRetrySeconds), token);
    co_await pause;
    // Also when the sleep was cut short.
    if (self && self->micTestActive_) self->installLevelTap();
  });

  if (micPollTask_) micPollTask_->cancel();
  // The box is shared by the tap and the poll task, so it stays valid for whichever lasts longer.
  auto box = micLevelLock_;
  micPollTask_ = platform::spawn(this, [self, box](platform::CancellationToken token) -> QCoro::Task<void> {
    for (;;) {
      // Checked at the top of every round, thus also directly after a sleep that was cut short and
      // before the controller is touched.
      if (token.isCancelled() || !self) co_return;
      float level = 0;
      {
        std::lock_guard lock(box->mutex);
        level = box->level;
      }
      // Called after the lock is released, so that handlers of the change signal do not hold up
      // the tap.
      self->setMicLevel(level);
      auto pause = platform::sleep(*self->dependencies_.clock, platform::ClockKind::continuous,
                                   platform::seconds(kPollIntervalSeconds), token);
      co_await pause;
    }
  });
}

void DeviceTestController::installLevelTap() {
  if (!micEngine_) return;
  try {
    const auto format = micEngine_->inputFormat();
    // Without channels or a positive rate no tap can be installed, and the present one is left
    // alone. The negated comparison also catches NaN.
    if (format.channelCount == 0 || !(format.sampleRate > 0)) return;
    // This method runs at the start, on the retry and on each configuration change, so an earlier
    // tap may still be there.
    micEngine_->removeTap();
    auto box = micLevelLock_;
    // Captures only the box, not the controller. The level is worked out before the lock is taken,
    // which keeps the lock short.
    micEngine_->installTap(kTapBufferFrames, format, [box](const platform::media::PcmBuffer& buffer, std::uint64_t) {
      const float level = microphoneTestLevel(buffer);
      std::lock_guard lock(box->mutex);
      box->level = level;
    });
  } catch (const platform::PlatformException&) {
    // The next configuration change or the retry tries again.
  }
}

void DeviceTestController::stopMicTest() {
  // The poll goes first, so that it cannot write an old level over the zero set at the end. The
  // whole method also works when no test is running.
  if (micPollTask_) micPollTask_->cancel();
  micPollTask_.reset();
  if (micConfigObserver_ && micEngine_) micEngine_->removeConfigurationChangeObserver(*micConfigObserver_);
  micConfigObserver_.reset();
  if (micEngine_) {
    try {
      micEngine_->removeTap();
      if (micEngine_->isRunning()) micEngine_->stop();
    } catch (const platform::PlatformException&) {
    }
    // Released even when removing the tap or stopping threw, so the next test begins with a new
    // engine.
    micEngine_.reset();
  }
  setMicTestActive(false);
  setMicLevel(0);
}

void DeviceTestController::startSystemAudioTest() {
  if (isRecordingProvider() || speakerTestActive_) return;
  setSpeakerTestActive(true);
  // Clears the last outcome, so the screen does not show it during the new check. The check runs
  // whether or not the chime can be played.
  setSystemAudioTestResult(SystemAudioTestResult::none);
  playChime();
  if (speakerTestTask_) speakerTestTask_->cancel();
  QPointer<DeviceTestController> self(this);
  speakerTestTask_ = platform::spawn(this, [self](platform::CancellationToken token) -> QCoro::Task<void> {
    if (!self) co_return;
    auto check = self->runSystemAudioCheck(token);
    co_await check;
  });
}

void DeviceTestController::playChime() {
  auto engine = dependencies_.makeToneEngine ? dependencies_.makeToneEngine() : nullptr;
  if (!engine) return;
  const auto format = engine->outputFormat();
  auto buffer = makeTestToneBuffer(format);
  if (!buffer) return;
  // The new engine has to start before the old one is given up; every return up to here leaves a
  // chime already playing untouched.
  if (!engine->start()) return;
  if (toneEngine_) toneEngine_->stop();
  toneEngine_ = std::move(engine);

  QPointer<DeviceTestController> self(this);
  // The normal end of the chime. The callback only posts, so the engine is taken down on the main
  // thread and not inside its own callback.
  toneEngine_->scheduleBuffer(*buffer, [self] {
    platform::MainExecutor::post([self] {
      if (self) self->stopChime();
    });
  });
  toneEngine_->play();

  if (toneStopTask_) toneStopTask_->cancel();
  const double rate = buffer->format().sampleRate;
  // A second way to end the chime, should the callback not come. 48,000 frames at 48,000 Hz wait 1
  // s plus the tail.
  const double length = double(buffer->frameLength()) / rate + kChimeTailSeconds;
  toneStopTask_ = platform::spawn(this, [self, length](platform::CancellationToken token) -> QCoro::Task<void> {
    auto pause = platform::sleep(*self->dependencies_.clock, platform::ClockKind::continuous,
                                 platform::seconds(length), token);
    co_await pause;
    // stopChime cancels this task, and a new chime replaces it. Without the token check, a sleep
    // cut short that way could stop the newer chime.
    if (!token.isCancelled() && self) self->stopChime();
  });
}

void DeviceTestController::stopChime() {
  if (toneStopTask_) toneStopTask_->cancel();
  toneStopTask_.reset();
  if (toneEngine_) {
    toneEngine_->stopPlayer();
    if (toneEngine_->isRunning()) toneEngine_->stop();
    toneEngine_.reset();
  }
}

QCoro::Task<void> DeviceTestController::runSystemAudioCheck(platform::CancellationToken token) {
  QPointer<DeviceTestController> self(this);
  std::filesystem::path folder = dependencies_.temporaryDirectory;
  if (folder.empty()) {
    std::error_code error;
    folder = std::filesystem::temp_directory_path(error);
  }
  // A random name keeps checks apart when an older one is still cleaning up.
  const auto url = folder / (std::string(kTemporaryPrefix) + platform::crypto::randomUUIDString() + ".m4a");
  // The session lives in this frame, so a controller that goes away mid-check leaves it whole.
  std::unique_ptr<SystemAudioCaptureSession> session =
      dependencies_.makeSystemAudioSession ? dependencies_.makeSystemAudioSession() : nullptr;
  // Assumed failed until a start succeeds, so a missing session is reported as failed too.
  bool threw = true;
  if (session) {
    auto starting = session->startWithBackendFallback(
        url, nullptr, nullptr, [] { return std::optional<std::uint64_t>(); }, [] {});
    auto started = co_await starting;
    threw = !started.hasValue();
    if (!threw) {
      // The stop is requested at once: the check needs a successful start, not any recorded sound.
      session->requestStop();
      bool finished = true;
      if (auto pipeline = session->pipeline()) {
        // awaitCompletion blocks for up to kPipelineWaitSeconds, so it runs on the thread pool.
        // The lambda holds its own copy of the pipeline handle.
        auto waiting = platform::runOn(platform::ThreadPool::shared(),
                                       [pipeline] { return pipeline->awaitCompletion(kPipelineWaitSeconds); });
        finished = co_await waiting;
      }
      // Only whether the capture could start matters; its writer's error does not.
      (void)session->finishPipeline(finished);
    }
  }
  std::error_code ignored;
  // Comes before the cancellation check, so a cancelled check removes its temporary file as well.
  // A file that was never created is no concern.
  std::filesystem::remove(url, ignored);
  // A cancelled check must not write its result or clear the active flag, since a newer test may
  // own them by now.
  if (token.isCancelled() || !self) co_return;
  self->setSystemAudioTestResult(threw ? SystemAudioTestResult::failed : SystemAudioTestResult::ok);
  self->setSpeakerTestActive(false);
}

void DeviceTestController::stopAllTests() {
  stopMicTest();
  if (speakerTestTask_) speakerTestTask_->cancel();
  speakerTestTask_.reset();
  stopChime();
  // Cleared here because the cancelled check returns without doing it.
  setSpeakerTestActive(false);
}

}  // namespace ostrel
