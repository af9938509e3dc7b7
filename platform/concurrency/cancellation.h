#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <stop_token>

namespace platform {

// Thrown by package code when a cancelled token ends an operation.
class CancellationError : public std::exception {
 public:
  const char* what() const noexcept override { return "The operation was cancelled."; }
};

// True for our own CancellationError; callers that also see URL or Cocoa errors check
// their codes (-999, 3072) beside this.
bool isCancellationError(const std::exception_ptr& error);

// A registered cancellation callback; dropping it unregisters the callback.
class CancellationRegistration {
 public:
  CancellationRegistration() = default;
  explicit CancellationRegistration(std::shared_ptr<void> state) : state_(std::move(state)) {}
  void reset() { state_.reset(); }

 private:
  std::shared_ptr<void> state_;
};

class CancellationToken {
 public:
  CancellationToken() = default;
  explicit CancellationToken(std::stop_token token) : token_(std::move(token)) {}

  bool isCancelled() const { return token_.stop_requested(); }
  bool canBeCancelled() const { return token_.stop_possible(); }
  void throwIfCancelled() const {
    if (isCancelled()) throw CancellationError();
  }
  // Runs `fn` once when cancellation is requested (at once if it already was), on the
  // cancelling thread. Keep the registration alive for as long as `fn` may run.
  [[nodiscard]] CancellationRegistration onCancel(std::function<void()> fn) const;

  const std::stop_token& stopToken() const { return token_; }

 private:
  std::stop_token token_;
};

class CancellationSource {
 public:
  CancellationToken token() const { return CancellationToken(source_.get_token()); }
  void cancel() { source_.request_stop(); }
  bool isCancelled() const { return source_.stop_requested(); }

 private:
  std::stop_source source_;
};

}  // namespace platform
