/*
 * Drives the logger through a fake device monitor and checks the exact lines it writes. The test
 * swaps the fake's snapshot under its mutex, calls fire() to run the stored handler, then calls
 * sync() before reading the captured messages. fire() has to come after the lock is released,
 * because read() and describe() take the same non-recursive mutex.
 */
#include "capture/audio_device_change_logger.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "platform/log/log_sinks.h"

namespace ostrel {
namespace {

using platform::audio::AudioDeviceDescription;
using platform::audio::AudioDeviceKey;
using platform::audio::AudioDeviceKind;
using platform::audio::AudioDeviceSnapshot;

class FakeDeviceMonitor final : public platform::audio::AudioDeviceMonitor {
 public:
  AudioDeviceSnapshot read() override {
    std::lock_guard guard(mutex);
    return snapshot;
  }
  // A key absent from names gets a description that holds nothing but its id, which plays the part
  // of a device that has already gone.
  AudioDeviceDescription describe(const AudioDeviceKey& device) override {
    std::lock_guard guard(mutex);
    auto found = names.find(device);
    AudioDeviceDescription description;
    description.deviceID = device.id;
    if (found != names.end()) {
      description.name = found->second;
      description.uid = found->second;
      description.transport = "USB";
      description.nominalSampleRate = 44100;
    }
    return description;
  }
  bool startListening(std::function<void()> handler) override {
    ++starts;
    onChange = std::move(handler);
    return true;
  }
  void stopListening() override { onChange = nullptr; }
  // Every listener fires for one change.
  void fire(int times = 3) {
    for (int i = 0; i < times; ++i) {
      if (onChange) onChange();
    }
  }

  // Guards snapshot and names, which the test replaces while the logger may be reading them;
  // onChange and starts are used without it.
  std::mutex mutex;
  AudioDeviceSnapshot snapshot;
  std::map<AudioDeviceKey, std::string> names;
  std::function<void()> onChange;
  int starts = 0;
};

TEST(AudioDeviceChangeLogger, PlugAndUnplugAMicrophoneThatBecomesTheDefaultInput) {
  auto sink = std::make_shared<platform::log::CaptureSink>();
  platform::log::ScopedSink scoped(sink);
  auto monitor = std::make_shared<FakeDeviceMonitor>();
  const AudioDeviceKey builtIn{AudioDeviceKind::input, 1};
  const AudioDeviceKey usb{AudioDeviceKind::input, 73};
  const AudioDeviceKey speakers{AudioDeviceKind::output, 2};
  monitor->names = {{builtIn, "Built-in"}, {usb, "usb-mic-1"}, {speakers, "Speakers"}};
  monitor->snapshot = {{builtIn}, builtIn, std::nullopt};
  auto logger = AudioDeviceChangeLogger::make(monitor);
  logger->start();
  // The second start() must not listen again, so starts stays at 1.
  logger->start();
  logger->sync();
  EXPECT_EQ(monitor->starts, 1);
  // Devices present at the start are the baseline and are not logged as added.
  EXPECT_TRUE(sink->messages().empty());

  {
    std::lock_guard guard(monitor->mutex);
    monitor->snapshot = {{builtIn, usb, speakers}, usb, speakers};
  }
  monitor->fire();
  logger->sync();
  const std::string usbText = "id=73 name=usb-mic-1 uid=usb-mic-1 transport=USB nominal=44100Hz";
  // Three firings give one set of lines. Additions come first, id 2 ahead of id 73 although the
  // snapshot lists the microphone first, then the default changes; an absent default reads "none".
  EXPECT_EQ(sink->messages(),
            (std::vector<std::string>{
                "audio device added: id=2 name=Speakers uid=Speakers transport=USB nominal=44100Hz",
                "audio device added: " + usbText,
                "default input changed: id=1 name=Built-in uid=Built-in transport=USB nominal=44100Hz -> " + usbText,
                "default output changed: none -> id=2 name=Speakers uid=Speakers transport=USB nominal=44100Hz"}));

  // Unplugged: the device has gone when it is described.
  sink->clear();
  {
    std::lock_guard guard(monitor->mutex);
    monitor->snapshot = {{builtIn, speakers}, builtIn, speakers};
    monitor->names.erase(usb);
  }
  monitor->fire();
  logger->sync();
  // With id 73 erased from names, the removal line carries the id alone, while the default change
  // prints nil for the fields that can no longer be read.
  EXPECT_EQ(sink->messages(),
            (std::vector<std::string>{"audio device removed: id=73",
                                      "default input changed: id=73 name=nil uid=nil transport=nil nominal=nil -> "
                                      "id=1 name=Built-in uid=Built-in transport=USB nominal=44100Hz"}));

  // Stopped, nothing more is logged.
  logger->stop();
  logger->sync();
  // Drops whatever was logged up to the stop, so the final check covers the later change alone.
  sink->clear();
  {
    std::lock_guard guard(monitor->mutex);
    monitor->snapshot = {{builtIn}, builtIn, std::nullopt};
  }
  monitor->fire();
  logger->sync();
  EXPECT_TRUE(sink->messages().empty());
}

}  // namespace
}  // namespace ostrel
