/*
 * Runs posted jobs on a fixed set of threads that share one queue, a running count and a stop flag
 * under one mutex. Jobs start in posting order but may overlap and finish in another. The shared
 * pools are created on first use and differ in size and niceness.
 */
#include "platform/concurrency/thread_pool.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>

#include "platform/concurrency/thread_name.h"

namespace platform {

ThreadPool::ThreadPool(std::string label, unsigned threads, int niceness) : label_(std::move(label)) {
  threads = std::max(1u, threads);
  threads_.reserve(threads);
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this, niceness] { run(niceness); });
}

// Workers leave only when the queue is empty, so jobs already posted still run before the joins
// return.
ThreadPool::~ThreadPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& thread : threads_) thread.join();
}

void ThreadPool::post(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
}

// Must not be called from one of the pool's own jobs: that job counts as running, so the wait
// would not end.
void ThreadPool::waitIdle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [&] { return jobs_.empty() && running_ == 0; });
}

bool ThreadPool::isIdle() const {
  std::lock_guard lock(mutex_);
  return jobs_.empty() && running_ == 0;
}

void ThreadPool::run(int niceness) {
  setThreadName(label_);
  if (niceness != 0) {
    // Per-thread nice value: Linux applies setpriority to a thread id.
    setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), niceness);
  }
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
    if (jobs_.empty()) return;  // stopping with nothing left
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    ++running_;
    lock.unlock();
    job();
    // Destroys the job's captures without the lock and before the count falls, so their
    // destructors may post, and waitIdle returns only after they are gone.
    job = nullptr;
    lock.lock();
    --running_;
    if (jobs_.empty() && running_ == 0) idle_.notify_all();
  }
}

ThreadPool& ThreadPool::shared() {
  // hardware_concurrency() may return 0 when the count is unknown; the floor still gives two
  // threads.
  static ThreadPool pool("com.ostrel.recorder.pool", std::max(2u, std::thread::hardware_concurrency()));
  return pool;
}

ThreadPool& ThreadPool::background() {
  static ThreadPool pool("com.ostrel.recorder.background", 2, 5);
  return pool;
}

ThreadPool& ThreadPool::capture() {
  // A stop waits for two drains at once; a start or a restart prepares a source beside them.
  static ThreadPool pool("com.ostrel.recorder.capture", 4);
  return pool;
}

ThreadPool& ThreadPool::heavy() {
  static ThreadPool pool("com.ostrel.recorder.heavy", std::max(2u, std::thread::hardware_concurrency()), 5);
  return pool;
}

}  // namespace platform
