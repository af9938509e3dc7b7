#pragma once

#include <QObject>
#include <qcoro/qcorotask.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/audio/input_engine.h"
#include "platform/audio/tone_engine.h"
#include "platform/clock/clock.h"
#include "platform/permissions/capture_authorization.h"
#include "platform/qt/task_handle.h"

namespace ostrel {

class SystemAudioCaptureSession;

// What the device tests ask of the recorder: whether it is recording now.
class RecordingPhaseProbe {
 public:
  virtual ~RecordingPhaseProbe() = default;
  // Only the recording phase counts; idle and finalizing do not.
  virtual bool isRecording() const = 0;
};

// The closure the screens hand to a device-test controller: asks the probe while `owner`
// (the object that implements it) exists, and answers false once it is gone.
std::function<bool()> recordingProvider(QObject* owner, const RecordingPhaseProbe* probe);

// The audio device checks before a recording: a live microphone level, a chime on the
// output and a try of the system-audio capture that recordings use. Never while the
// recorder records. Main thread.
class DeviceTestController : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool micTestActive READ micTestActive NOTIFY micTestActiveChanged)
  Q_PROPERTY(float micLevel READ micLevel NOTIFY micLevelChanged)
  Q_PROPERTY(bool speakerTestActive READ speakerTestActive NOTIFY speakerTestActiveChanged)
  Q_PROPERTY(int systemAudioTestResult READ systemAudioTestResultValue NOTIFY systemAudioTestResultChanged)
  Q_PROPERTY(int micAuthorization READ micAuthorization WRITE setMicAuthorization NOTIFY micAuthorizationChanged)

 public:
  enum class SystemAudioTestResult { none, ok, failed };

  static constexpr std::uint32_t kTapBufferFrames = 4096;
  static constexpr double kPollIntervalSeconds = 0.066;
  static constexpr double kTapRetrySeconds = 0.4;
  static constexpr double kChimeTailSeconds = 0.3;
  static constexpr double kPipelineWaitSeconds = 2.0;
  static constexpr const char* kTemporaryPrefix = "ostrel-spk-test-";

  using SessionFactory = std::function<std::unique_ptr<SystemAudioCaptureSession>()>;

  struct Dependencies {
    platform::Clock* clock = nullptr;
    std::shared_ptr<platform::permissions::CaptureAuthorization> authorization;
    platform::audio::InputEngineFactory makeMicEngine;
    platform::audio::ToneEngineFactory makeToneEngine;
    SessionFactory makeSystemAudioSession;
    // Where the system-audio check writes its capture; empty means the user's temporary
    // directory.
    std::filesystem::path temporaryDirectory;
  };

  // The engines of the sound server, the system's authorisation and a real capture session,
  // whose bounce waits while `browserMicActive` says a browser holds the microphone.
  static Dependencies systemDependencies(platform::Clock& clock, std::function<bool()> browserMicActive);

  explicit DeviceTestController(Dependencies dependencies, QObject* parent = nullptr);
  ~DeviceTestController() override;

  // Asked before a test starts; the screens set it (false when the recorder is gone).
  std::function<bool()> isRecordingProvider = [] { return false; };

  void toggleMicTest();
  void startSystemAudioTest();
  void stopAllTests();

  bool micTestActive() const { return micTestActive_; }
  float micLevel() const { return micLevel_; }
  bool speakerTestActive() const { return speakerTestActive_; }
  SystemAudioTestResult systemAudioTestResult() const { return systemAudioTestResult_; }
  int systemAudioTestResultValue() const { return static_cast<int>(systemAudioTestResult_); }
  // The capture authorisation's raw value (0 not determined, 1 restricted, 2 denied,
  // 3 authorized).
  int micAuthorization() const { return micAuthorization_; }
  void setMicAuthorization(int value);

  // For the screens' tests and for diagnosis.
  bool hasMicEngine() const { return micEngine_ != nullptr; }
  bool hasToneEngine() const { return toneEngine_ != nullptr; }
  bool hasKeptTasks() const;

 Q_SIGNALS:
  void micTestActiveChanged();
  void micLevelChanged();
  void speakerTestActiveChanged();
  void systemAudioTestResultChanged();
  void micAuthorizationChanged();

 private:
  // Hands the level from the audio thread to the poll loop.
  struct LevelBox {
    std::mutex mutex;
    float level = 0;
  };

  QCoro::Task<void> startMicTest();
  void installLevelTap();
  void stopMicTest();
  void playChime();
  void stopChime();
  QCoro::Task<void> runSystemAudioCheck(platform::CancellationToken token);

  void setMicTestActive(bool value);
  void setMicLevel(float value);
  void setSpeakerTestActive(bool value);
  void setSystemAudioTestResult(SystemAudioTestResult value);

  Dependencies dependencies_;
  bool micTestActive_ = false;
  float micLevel_ = 0;
  bool speakerTestActive_ = false;
  SystemAudioTestResult systemAudioTestResult_ = SystemAudioTestResult::none;
  int micAuthorization_ = 0;
  std::unique_ptr<platform::audio::InputEngine> micEngine_;
  std::shared_ptr<LevelBox> micLevelLock_ = std::make_shared<LevelBox>();
  std::optional<platform::TaskHandle> micPollTask_;
  std::optional<platform::audio::InputEngine::ObserverId> micConfigObserver_;
  std::unique_ptr<platform::audio::ToneEngine> toneEngine_;
  std::optional<platform::TaskHandle> toneStopTask_;
  std::optional<platform::TaskHandle> speakerTestTask_;
};

}  // namespace ostrel
