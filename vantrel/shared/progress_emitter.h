#pragma once

#include <exception>
#include <memory>
#include <mutex>

#include "platform/concurrency/channel.h"

namespace vantrel {

// One stream of progress fractions per long transcription: 0.0 at the start, then 1.0 and
// the end after success, or the error as the end.
class ProgressEmitter {
 public:
  using Stream = std::shared_ptr<platform::Channel<double>>;

  // The current session's stream, or a new one that starts with 0.0.
  Stream ensureSession();
  // Hands a fraction, clamped to [0, 1], to an active session; starts none.
  void yield(double fraction);
  // Completes an active session: 1.0, then the normal end.
  void report();
  // Ends the session, with the error when one is given.
  void finishSession(std::exception_ptr error = nullptr);
  bool isActive() const;

 private:
  mutable std::mutex mutex_;
  Stream stream_;
  bool isActive_ = false;
};

}  // namespace vantrel
