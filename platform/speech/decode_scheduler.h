#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <thread>
#include <vector>

namespace platform::speech {

// The one queue of every analyzer's decodes in the process. Finals run `slots` at a time on
// the scheduler's own threads, each with cores / slots intra-op threads, so the finals in
// flight never ask for more threads than the process has cores. Volatile decodes run on as
// many threads of their own beside them, so a final never queues behind one, not even behind
// its own track's. Of each kind the next to start is the older
// utterance's, then the earlier submission; a track runs one final and one volatile decode at
// a time, so its finals come out in the order it asked for them.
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

  // Two slots of each kind, one per live track, when there are two cores or more.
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
  // The most decodes in flight at once: a final and a volatile one per slot.
  int decodesInFlight() const { return 2 * slots_; }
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
  void work(Kind kind);
  // The queued job of `kind` to start next, among tracks that run none of that kind; end()
  // when none may start.
  std::vector<Queued>::iterator nextStartable(Kind kind);

  const int slots_;
  const int threads_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Queued> queue_;
  std::set<std::pair<Kind, std::uint64_t>> running_;
  Ticket nextTicket_ = 1;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace platform::speech
