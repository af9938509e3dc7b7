#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/concurrency/serial_executor.h"
#include "platform/concurrency/thread_pool.h"

namespace platform {

// A serial executor over a pool: jobs run one at a time, in the order posted.
// The label names the queue in logs.
class Strand : public SerialExecutor {
 public:
  explicit Strand(std::string label, ThreadPool& pool = ThreadPool::shared());
  ~Strand() override;

  void post(std::function<void()> job) override;
  // Blocks until every job posted so far has run. Never call from inside a job.
  void sync();
  const std::string& label() const { return label_; }

 private:
  struct State;

  std::string label_;
  ThreadPool& pool_;
  std::shared_ptr<State> state_;
};

}  // namespace platform
