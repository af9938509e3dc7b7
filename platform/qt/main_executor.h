#pragma once

#include <functional>

namespace platform {

// The main thread is the Qt event loop's thread; stores and controllers live there.
class MainExecutor {
 public:
  // Queues `fn` to run on the main thread in a later turn of its event loop; safe from
  // any thread. Dropped when there is no application object.
  static void post(std::function<void()> fn);
  static bool isMainThread();
};

// Guards main-thread-only objects in debug builds.
void assertMainThread();

}  // namespace platform
