/*
 * Shortens dotted labels to names that Linux accepts for a thread.
 */
#include "platform/concurrency/thread_name.h"

#include <pthread.h>

namespace platform {

std::string shortThreadName(std::string_view label) {
  // The longer prefix comes first, since the shorter one matches the same labels and would leave
  // "recorder." in front.
  for (std::string_view prefix : {"com.ostrel.recorder.", "com.ostrel."}) {
    if (label.starts_with(prefix) && label.size() > prefix.size()) {
      label.remove_prefix(prefix.size());
      break;
    }
  }
  return std::string(label.substr(0, 15));
}

void setThreadName(std::string_view label) {
  pthread_setname_np(pthread_self(), shortThreadName(label).c_str());
}

}  // namespace platform
