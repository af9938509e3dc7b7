#pragma once

#include <QMetaObject>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <map>
#include <utility>

#include "capture/mic_capture_session.h"
#include "platform/system/sleep_wake_monitor.h"

namespace ostrel {

// The system's sleep and wake notices as observers take them: each observation is a pair of
// connections to the monitor, removed by its token. Main thread; the handlers run there.
class SleepWakeNotices final : public MicSleepWakeSource {
 public:
  explicit SleepWakeNotices(platform::system::SleepWakeMonitor* monitor) : monitor_(monitor) {}
  ~SleepWakeNotices() override;

  std::uint64_t observe(std::function<void()> willSleep, std::function<void()> didWake) override;
  void remove(std::uint64_t token) override;

 private:
  QPointer<platform::system::SleepWakeMonitor> monitor_;
  std::uint64_t nextToken_ = 1;
  std::map<std::uint64_t, std::pair<QMetaObject::Connection, QMetaObject::Connection>> connections_;
};

}  // namespace ostrel
