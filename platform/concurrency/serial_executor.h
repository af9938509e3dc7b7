#pragma once

#include <functional>

namespace platform {

// Runs jobs one at a time in the order posted. Strand is the real one; tests of code that
// lives on a queue may drain one by hand.
class SerialExecutor {
 public:
  virtual ~SerialExecutor() = default;
  virtual void post(std::function<void()> job) = 0;
};

}  // namespace platform
