#include "platform/concurrency/strand.h"

#include <pthread.h>

#include <condition_variable>
#include <future>
#include <thread>

#include "platform/concurrency/thread_name.h"

namespace platform {

struct Strand::State {
  std::mutex mutex;
  std::condition_variable drained;
  std::deque<std::function<void()>> jobs;
  bool scheduled = false;
  // The thread running the jobs now, so that a job dropping the owner's last reference does
  // not wait for itself.
  std::thread::id runner;
};

Strand::Strand(std::string label, ThreadPool& pool)
    : label_(std::move(label)), pool_(pool), state_(std::make_shared<State>()) {}

Strand::~Strand() {
  // Queued jobs may refer to the strand's owner: let them finish first.
  std::unique_lock lock(state_->mutex);
  if (state_->runner == std::this_thread::get_id()) return;
  state_->drained.wait(lock, [&] { return !state_->scheduled; });
}

void Strand::post(std::function<void()> job) {
  bool schedule = false;
  {
    std::lock_guard lock(state_->mutex);
    state_->jobs.push_back(std::move(job));
    if (!state_->scheduled) {
      state_->scheduled = true;
      schedule = true;
    }
  }
  if (schedule) pool_.post([state = state_, label = label_] {
    // While it runs the strand's jobs, the pool thread carries the strand's name, so that
    // stacks and profiles show which queue is busy.
    char poolName[16] = {};
    pthread_getname_np(pthread_self(), poolName, sizeof poolName);
    setThreadName(label);
    std::unique_lock lock(state->mutex);
    state->runner = std::this_thread::get_id();
    while (!state->jobs.empty()) {
      auto next = std::move(state->jobs.front());
      state->jobs.pop_front();
      lock.unlock();
      next();
      next = nullptr;
      lock.lock();
    }
    state->runner = {};
    state->scheduled = false;
    state->drained.notify_all();
    lock.unlock();
    pthread_setname_np(pthread_self(), poolName);
  });
}

void Strand::sync() {
  std::promise<void> done;
  auto future = done.get_future();
  post([&done] { done.set_value(); });
  future.wait();
}

}  // namespace platform
