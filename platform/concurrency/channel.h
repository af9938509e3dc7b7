#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>

#include "platform/concurrency/cancellation.h"

namespace platform {

struct BufferPolicy {
  // 0 keeps everything; otherwise at most `limit` elements, the oldest dropped first.
  size_t limit = 0;
  static BufferPolicy unbounded() { return {}; }
  static BufferPolicy newest(size_t n) { return {n}; }
};

// A multi-producer queue with an end: push never blocks; pop blocks until an element,
// the end, or cancellation. finish(error) makes pop rethrow once the queue is drained.
template <typename T>
class Channel {
 public:
  explicit Channel(BufferPolicy policy = BufferPolicy::unbounded()) : policy_(policy) {}
  ~Channel() { terminate(); }

  enum class PushOutcome { queued, queuedDroppingOldest, finished };

  // Never blocks beyond the queue's own lock; tells whether the bound dropped an element.
  PushOutcome offer(T value) {
    PushOutcome outcome = PushOutcome::queued;
    {
      std::lock_guard lock(mutex_);
      if (finished_) return PushOutcome::finished;
      if (policy_.limit > 0 && items_.size() >= policy_.limit) {
        items_.pop_front();
        ++dropped_;
        outcome = PushOutcome::queuedDroppingOldest;
      }
      items_.push_back(std::move(value));
    }
    ready_.notify_one();
    return outcome;
  }

  // Returns false when the channel is already finished.
  bool push(T value) { return offer(std::move(value)) != PushOutcome::finished; }

  void finish(std::exception_ptr error = nullptr) {
    {
      std::lock_guard lock(mutex_);
      if (finished_) return;
      finished_ = true;
      error_ = error;
    }
    ready_.notify_all();
    taken_.notify_all();
    terminate();
  }

  // For a producer that keeps itself from running far ahead of its consumer: blocks while
  // `limit` or more elements wait, until the consumer takes one, the channel finishes or the
  // token is cancelled. Whether the channel still takes elements.
  bool awaitRoom(size_t limit, const CancellationToken& token = {}) {
    auto registration = token.onCancel([this] {
      std::lock_guard lock(mutex_);
      taken_.notify_all();
    });
    std::unique_lock lock(mutex_);
    taken_.wait(lock, [&] { return items_.size() < limit || finished_ || token.isCancelled(); });
    return !finished_;
  }

  // nullopt at the end or on cancellation.
  std::optional<T> pop(const CancellationToken& token = {}) {
    auto registration = token.onCancel([this] {
      std::lock_guard lock(mutex_);
      ready_.notify_all();
    });
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return !items_.empty() || finished_ || token.isCancelled(); });
    if (!items_.empty()) {
      T value = std::move(items_.front());
      items_.pop_front();
      taken_.notify_all();
      return value;
    }
    if (finished_ && error_) {
      auto error = error_;
      error_ = nullptr;
      std::rethrow_exception(error);
    }
    return std::nullopt;
  }

  std::optional<T> tryPop() {
    std::lock_guard lock(mutex_);
    if (items_.empty()) return std::nullopt;
    T value = std::move(items_.front());
    items_.pop_front();
    taken_.notify_all();
    return value;
  }

  // Called once, when the producer finishes or the channel is destroyed.
  void onTermination(std::function<void()> fn) {
    std::lock_guard lock(mutex_);
    onTermination_ = std::move(fn);
  }

  size_t droppedCount() const {
    std::lock_guard lock(mutex_);
    return dropped_;
  }
  size_t size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
  }
  bool isFinished() const {
    std::lock_guard lock(mutex_);
    return finished_;
  }

 private:
  void terminate() {
    std::function<void()> fn;
    {
      std::lock_guard lock(mutex_);
      fn = std::move(onTermination_);
      onTermination_ = nullptr;
    }
    if (fn) fn();
  }

  BufferPolicy policy_;
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable taken_;
  std::deque<T> items_;
  bool finished_ = false;
  std::exception_ptr error_;
  size_t dropped_ = 0;
  std::function<void()> onTermination_;
};

}  // namespace platform
