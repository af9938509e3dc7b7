#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/audio/input_engine.h"
#include "platform/clock/clock.h"
#include "platform/concurrency/serial_executor.h"

namespace platform::audio {

// A scripted input engine on the injected clock. Every engine made by one script shares
// it, so a test scripts the engines a bounce will create as well. While an engine runs
// with a tap, the tap delivers one buffer per buffer length of clock time (on the clock's
// dispatcher) until its frame budget is spent; then it goes silent.
class FakeInputEngine final : public InputEngine {
 public:
  class Script {
   public:
    Script(Clock& clock, SerialExecutor& queue) : clock_(clock), queue_(queue) {}

    // Each read of the input format takes the next one; the last one repeats.
    void setInputFormats(std::vector<media::AudioFormat> formats);
    // Each read of the hardware side takes the next; empty means the input format.
    void setHardwareFormats(std::vector<media::AudioFormat> formats);
    // Frames each new tap delivers before going silent; nothing means no limit.
    void setTapFrameBudget(std::optional<std::uint64_t> frames);
    // The next `count` calls of an operation raise PlatformException: "start",
    // "installTap", "removeTap".
    void failNext(const std::string& operation, int count);
    void setDefaultInputDevice(std::optional<std::uint32_t> id);
    void setDevice(AudioDeviceDescription description);
    // The next call of `operation` blocks until release().
    void blockNext(const std::string& operation);
    void release();
    bool isBlocked() const;
    // Posts `count` configuration changes to every observer of every live engine.
    void postConfigurationChanges(int count = 1);

    // What the engines were asked to do, in order ("installTap 48000.0Hz/1ch", "start").
    std::vector<std::string> calls() const;
    int engineCount() const;
    // The live engine made last, or null.
    FakeInputEngine* latest() const;

   private:
    friend class FakeInputEngine;
    void record(const std::string& call);
    bool takeFailure(const std::string& operation);
    void waitIfBlocked(const std::string& operation);
    media::AudioFormat nextInputFormat();
    media::AudioFormat nextHardwareFormat();

    Clock& clock_;
    SerialExecutor& queue_;
    mutable std::mutex mutex_;
    std::condition_variable released_;
    std::deque<media::AudioFormat> inputFormats_{media::AudioFormat::floatPlanar(48000, 1)};
    std::deque<media::AudioFormat> hardwareFormats_;
    std::optional<std::uint64_t> tapFrameBudget_;
    std::map<std::string, int> failures_;
    std::optional<std::uint32_t> defaultDevice_ = 1;
    std::map<std::uint32_t, AudioDeviceDescription> devices_;
    std::set<std::string> blockNext_;
    std::string blockedIn_;
    bool releasedFlag_ = false;
    std::vector<std::string> calls_;
    std::vector<FakeInputEngine*> engines_;
    int made_ = 0;
  };

  static InputEngineFactory factory(std::shared_ptr<Script> script);

  FakeInputEngine(std::shared_ptr<Script> script);
  ~FakeInputEngine() override;

  media::AudioFormat inputFormat() override;
  media::AudioFormat hardwareInputFormat() override;
  void installTap(std::uint32_t bufferSize, const media::AudioFormat& format, TapBlock block) override;
  void removeTap() override;
  void prepare() override;
  void start() override;
  void stop() override;
  bool isRunning() override;
  ObserverId addConfigurationChangeObserver(std::function<void()> handler) override;
  void removeConfigurationChangeObserver(ObserverId id) override;
  std::optional<std::uint32_t> defaultInputDeviceID() override;
  AudioDeviceDescription describeDevice(std::uint32_t deviceID) override;

  bool hasTap() const;
  std::uint64_t deliveredFrames() const;
  // Delivers one buffer now, outside the schedule (when a tap is installed).
  void deliverOne(std::uint64_t hostTime);

 private:
  struct Tap;
  void scheduleDelivery();
  void deliver(std::uint64_t generation);

  std::shared_ptr<Script> script_;
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace platform::audio
