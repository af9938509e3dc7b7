/*
 * Compares successive snapshots of the audio devices and logs the differences. Starting and
 * stopping run in order on controlQueue_, while each notification from the monitor posts a
 * comparison to queue_. The two queues share state_ under mutex_, which is not held during calls
 * to the monitor or while logging. Posted jobs hold the logger weakly, so those left when it is
 * destroyed do nothing.
 */
#include "capture/audio_device_change_logger.h"

#include <algorithm>
#include <vector>

namespace ostrel {

using platform::audio::AudioDeviceKey;

std::shared_ptr<AudioDeviceChangeLogger> AudioDeviceChangeLogger::make(
    std::shared_ptr<platform::audio::AudioDeviceMonitor> monitor) {
  return std::shared_ptr<AudioDeviceChangeLogger>(new AudioDeviceChangeLogger(std::move(monitor)));
}

void AudioDeviceChangeLogger::start() {
  std::weak_ptr<AudioDeviceChangeLogger> weak = weak_from_this();
  controlQueue_.post([weak] {
    auto self = weak.lock();
    if (!self) return;
    {
      std::lock_guard guard(self->mutex_);
      // A repeated start ends here and keeps the known devices and the listener as they are.
      if (self->state_.listening) return;
    }
    const auto snapshot = self->monitor_->read();
    const bool listening = self->monitor_->startListening([weak] {
      // The sound server's thread: hand the comparison to the logger's queue.
      auto logger = weak.lock();
      if (!logger) return;
      logger->queue_.post([weak] {
        if (auto again = weak.lock()) again->handleDeviceChange();
      });
    });
    std::lock_guard guard(self->mutex_);
    // The baseline for the first comparison, so devices already present are not logged as added.
    self->state_.knownDevices = {snapshot.devices.begin(), snapshot.devices.end()};
    self->state_.defaultInput = snapshot.defaultInput;
    self->state_.defaultOutput = snapshot.defaultOutput;
    // When listening could not be started this stays false, and a later start() tries again.
    self->state_.listening = listening;
  });
}

void AudioDeviceChangeLogger::stop() {
  std::weak_ptr<AudioDeviceChangeLogger> weak = weak_from_this();
  controlQueue_.post([weak] {
    auto self = weak.lock();
    if (!self) return;
    {
      std::lock_guard guard(self->mutex_);
      if (!self->state_.listening) return;
      // Cleared before the monitor is told to stop, so a comparison still waiting on queue_ finds
      // it false and logs nothing.
      self->state_.listening = false;
    }
    self->monitor_->stopListening();
  });
}

void AudioDeviceChangeLogger::sync() {
  // The control queue goes first, because a start that runs there can lead to comparisons on
  // queue_.
  controlQueue_.sync();
  queue_.sync();
}

std::string AudioDeviceChangeLogger::describe(const std::optional<AudioDeviceKey>& device) {
  if (!device) return "none";
  return monitor_->describe(*device).logDescription();
}

void AudioDeviceChangeLogger::handleDeviceChange() {
  const auto snapshot = monitor_->read();
  const std::set<AudioDeviceKey> now(snapshot.devices.begin(), snapshot.devices.end());
  State previous;
  {
    std::lock_guard guard(mutex_);
    if (!state_.listening) return;
    // The old state is taken and replaced under one lock, so each comparison starts where the last
    // one ended. A second notification for the same change finds no difference and logs nothing.
    previous = state_;
    state_.knownDevices = now;
    state_.defaultInput = snapshot.defaultInput;
    state_.defaultOutput = snapshot.defaultOutput;
  }
  std::vector<AudioDeviceKey> added;
  std::vector<AudioDeviceKey> removed;
  // Both ranges must be sorted, which std::set ensures. With A and B known and B and C present
  // now, C is added and A is removed.
  std::set_difference(now.begin(), now.end(), previous.knownDevices.begin(), previous.knownDevices.end(),
                      std::back_inserter(added));
  std::set_difference(previous.knownDevices.begin(), previous.knownDevices.end(), now.begin(), now.end(),
                      std::back_inserter(removed));
  const auto byID = [](const AudioDeviceKey& a, const AudioDeviceKey& b) { return a.id < b.id || (a.id == b.id && a < b); };
  std::sort(added.begin(), added.end(), byID);
  std::sort(removed.begin(), removed.end(), byID);
  for (const auto& device : added) log_.notice("audio device added: " + describe(device));
  // Only the id is logged, without asking the monitor about a device that has left its list.
  for (const auto& device : removed) log_.notice("audio device removed: id=" + std::to_string(device.id));
  if (snapshot.defaultInput != previous.defaultInput) {
    log_.notice("default input changed: " + describe(previous.defaultInput) + " -> " + describe(snapshot.defaultInput));
  }
  if (snapshot.defaultOutput != previous.defaultOutput) {
    log_.notice("default output changed: " + describe(previous.defaultOutput) + " -> " +
                describe(snapshot.defaultOutput));
  }
}

}  // namespace ostrel
