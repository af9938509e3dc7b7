#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace platform {

// A fixed set of worker threads taking jobs in order.
class ThreadPool {
 public:
  ThreadPool(std::string label, unsigned threads, int niceness = 0);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  void post(std::function<void()> job);
  // Blocks until no job is queued or running.
  void waitIdle();
  bool isIdle() const;
  unsigned threadCount() const { return unsigned(threads_.size()); }

  // The pool for ordinary background work, one thread per core (at least two): short jobs,
  // mostly reads and writes, that must not wait behind long ones for a core.
  static ThreadPool& shared();
  // Two threads at nice +5 for utility and background priorities: short jobs, and the reader
  // that feeds a stored file's decode, which that decode paces.
  static ThreadPool& background();
  // The capture and stop steps of a recording (the drain waits, the system audio's start and
  // its restarts) and nothing else, so that no background work can queue before them.
  static ThreadPool& capture();
  // Long jobs over stored recordings (speaker labels, offline echo cancellation, merges,
  // imports, exports, trims, transcodes and the peaks of a saved recording), one thread per
  // core (at least two) at nice +5; each takes its cores from the process's thread budget while
  // it computes, so that the live path and capture keep theirs.
  static ThreadPool& heavy();

 private:
  void run(int niceness);

  std::string label_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> jobs_;
  unsigned running_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace platform
