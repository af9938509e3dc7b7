/*
 * Classifies stored exceptions by rethrowing them, and ties a callback to a stop token for as long
 * as its registration lives.
 */
#include "platform/concurrency/cancellation.h"

namespace platform {

bool isCancellationError(const std::exception_ptr& error) {
  // Rethrowing a null exception_ptr is undefined, so null is answered first.
  if (!error) return false;
  try {
    std::rethrow_exception(error);
  } catch (const CancellationError&) {
    return true;
  } catch (...) {
    return false;
  }
}

CancellationRegistration CancellationToken::onCancel(std::function<void()> fn) const {
  using Callback = std::stop_callback<std::function<void()>>;
  return CancellationRegistration(std::make_shared<Callback>(token_, std::move(fn)));
}

}  // namespace platform
