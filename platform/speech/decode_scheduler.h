#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

namespace platform::speech {

// The one queue of every analyzer's decodes in the process. Decodes run `slots` at a time on
// the scheduler's own threads, each with cores / slots intra-op threads, so the decodes in
// flight never ask for more threads than the process has cores. The next decode to start is
// the first of: a final before a volatile result, then the older utterance, then the earlier
// submission; a track runs one decode at a time, so its results come out in the order it
// asked for them.
class DecodeScheduler {
 public:
  enum class Kind { final, volatileResult };

  struct Job {
    Kind kind = Kind::final;
    // The analyzer that asked: one decode of a track runs at a time.
    std::uint64_t track = 0;
    // Process-wide opening order of the utterance (nextUtterance()): the older goes first.
    std::uint64_t utterance = 0;
    // Runs on a scheduler thread with the intra-op threads it may use.
    std::function<void(int threads)> run;
  };
  using Ticket = std::uint64_t;

  // Two slots, one per live track, when there are two cores or more.
  static int slotsFor(int cores) { return cores >= 2 ? 2 : 1; }

  DecodeScheduler(int cores, int slots);
  // Waits for the decodes that run; queued ones are dropped.
  ~DecodeScheduler();
  DecodeScheduler(const DecodeScheduler&) = delete;
  DecodeScheduler& operator=(const DecodeScheduler&) = delete;

  Ticket submit(Job job);
  // Takes back a decode that has not started; false when it runs, ran or was never queued.
  bool withdraw(Ticket ticket);

  int slots() const { return slots_; }
  int threadsPerDecode() const { return threads_; }

  static std::uint64_t nextUtterance();
  static std::uint64_t nextTrack();

  // Whether job `a`, submitted as `ta`, starts before `b`, submitted as `tb`.
  static bool startsBefore(const Job& a, Ticket ta, const Job& b, Ticket tb);

 private:
  struct Queued {
    Ticket ticket;
    Job job;
  };
  void work();
  // The queued job to start next, among tracks that run nothing; end() when none may start.
  std::vector<Queued>::iterator nextStartable();

  const int slots_;
  const int threads_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Queued> queue_;
  std::set<std::uint64_t> runningTracks_;
  Ticket nextTicket_ = 1;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace platform::speech
