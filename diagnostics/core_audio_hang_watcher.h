#pragma once

#include <optional>

#include "platform/log/logger.h"
#include "platform/qt/task_handle.h"

namespace ostrel {

// Watches the sound server while system audio runs; its poll task is the recorder's to cancel.
class CoreAudioHangWatcher {
 public:
  platform::log::Logger log{"CoreAudioHangWatcher"};
  std::optional<platform::TaskHandle> task;

  void cancel() {
    if (task) task->cancel();
    task.reset();
  }
};

}  // namespace ostrel
