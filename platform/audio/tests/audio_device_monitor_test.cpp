/*
 * Reads the device list of a live sound server, then loads a null sink and expects the listener to
 * hear of it. The server must have "vmic" as its default source and "vspk" as its default sink.
 */
#include "platform/audio/audio_device_monitor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace platform::audio {
namespace {

TEST(AudioDeviceMonitor, ListsSinksAndSourcesButNoMonitorsAndHearsANewDevice) {
  auto monitor = AudioDeviceMonitor::system();
  const auto snapshot = monitor->read();
  ASSERT_TRUE(snapshot.defaultInput.has_value());
  ASSERT_TRUE(snapshot.defaultOutput.has_value());
  EXPECT_EQ(monitor->describe(*snapshot.defaultInput).uid, "vmic");
  EXPECT_EQ(monitor->describe(*snapshot.defaultOutput).uid, "vspk");
  for (const auto& device : snapshot.devices) {
    const auto uid = monitor->describe(device).uid.value_or("");
    EXPECT_EQ(uid.find(".monitor"), std::string::npos) << uid;
  }
  EXPECT_TRUE(std::find(snapshot.devices.begin(), snapshot.devices.end(), *snapshot.defaultInput) !=
              snapshot.devices.end());

  std::atomic<int> changes{0};
  ASSERT_TRUE(monitor->startListening([&] { ++changes; }));
  // pactl prints the index of the new module, which is kept in a file for the unload at the end.
  ASSERT_EQ(std::system("pactl load-module module-null-sink sink_name=devmon > /tmp/devmon.module"), 0);
  // Waits up to 200 times 10 ms, so about 2 seconds, for the first change.
  for (int i = 0; i < 200 && changes == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_GT(changes, 0);
  // A null sink brings its own monitor source along, so growth by exactly one also shows that the
  // monitor is filtered out.
  EXPECT_EQ(monitor->read().devices.size(), snapshot.devices.size() + 1);
  monitor->stopListening();
  ASSERT_EQ(std::system("pactl unload-module $(cat /tmp/devmon.module)"), 0);
}

}  // namespace
}  // namespace platform::audio
