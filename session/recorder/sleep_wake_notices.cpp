/*
 * Turns the sleep monitor's two signals into observations that are added and removed by token,
 * with the connections kept in a map until removal or destruction.
 */
#include "session/recorder/sleep_wake_notices.h"

namespace ostrel {

SleepWakeNotices::~SleepWakeNotices() {
  for (auto& [token, pair] : connections_) {
    QObject::disconnect(pair.first);
    QObject::disconnect(pair.second);
  }
}

std::uint64_t SleepWakeNotices::observe(std::function<void()> willSleep, std::function<void()> didWake) {
  const std::uint64_t token = nextToken_++;
  // Without a monitor the caller still gets a token of its own, but nothing is stored, and
  // remove() ignores it. A missing handler merely leaves its half of the pair unconnected.
  if (!monitor_) return token;
  std::pair<QMetaObject::Connection, QMetaObject::Connection> pair;
  if (willSleep) {
    pair.first = QObject::connect(monitor_.data(), &platform::system::SleepWakeMonitor::willSleep, monitor_.data(),
                                  [fn = std::move(willSleep)] { fn(); });
  }
  if (didWake) {
    pair.second = QObject::connect(monitor_.data(), &platform::system::SleepWakeMonitor::didWake, monitor_.data(),
                                   [fn = std::move(didWake)] { fn(); });
  }
  connections_.emplace(token, std::move(pair));
  return token;
}

void SleepWakeNotices::remove(std::uint64_t token) {
  const auto found = connections_.find(token);
  if (found == connections_.end()) return;
  // Disconnecting the half that was never connected has no effect.
  QObject::disconnect(found->second.first);
  QObject::disconnect(found->second.second);
  connections_.erase(found);
}

}  // namespace ostrel
