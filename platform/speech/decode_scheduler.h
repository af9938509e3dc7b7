#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <thread>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/clock/system_clock.h"
#include "platform/concurrency/thread_budget.h"
#include "platform/log/logger.h"

namespace platform::speech {

// The one queue of every analyzer's decodes in the process. The decodes in flight share the
// process's cores: each takes its kind's intra-op threads when it starts, and starts only when
// they fit beside the threads already in flight, so that together they never ask for more
// threads than there are cores. Finals go first: up to `slots` run at once, no volatile decode
// starts while a final waits, and one starts only where it leaves a final's threads free beside
// everything in flight, so that the next final finds its threads free whatever volatile
// decodes run, its own track's included. A final that would have the machine to itself (nothing in
// flight, no other final waiting) takes every core instead of its share: on a small computer a
// turn's final then comes in about half the time, and only volatile decodes wait behind it. Of
// each kind the next to start is the one of the speech heard first, then of the older utterance,
// then the earlier submission. A track runs one volatile decode at a time, but its next final
// starts beside its previous one wherever a slot and the threads are free: the finals of one
// track may end in any order, and the analyzer that asked puts them back in order.
// Volatile decodes give way. A final has its own track's running volatile decode end early: the
// final stands for the same speech, so what that decode would show is already stale, and a
// final that would then have the machine to itself waits the moment it takes to end. And where
// the machine cannot keep up, a final that waits for threads has running volatile decodes end
// early until it fits, so that finals keep going however long a volatile decode would take.
//
// It is also the budget that file transcription takes its threads from, a piece at a time
// and mostly behind the live decodes: a piece starts while no live decode that could start
// waits, takes no more threads than are free, and while a live track is open leaves a final's
// threads free beside it. One-thread file work (an echo canceller, a waveform's peaks) runs
// for a moment where a decode keeps the count it was given for a whole batch of windows: with
// nothing live, a decode that asks while such work holds a core takes that core too, rather
// than running the batch on what the work left for as long as the work would have held it. It never starves behind them, on one core either: once
// kLiveStartsPerBackgroundTurn live decodes have started while a piece waits, no live decode
// starts until the piece has the next threads freed.
//
// A piece that ends with no live decode in flight and no live track open hands the memory the
// allocator kept back to the system, beside another piece too.
//
// Each decode, and each piece's threads, are logged at debug level as they end or are given:
// the kind, the threads, how long it waited for them and how long it ran, on `clock`.
class DecodeScheduler final : public ThreadBudget {
 public:
  enum class Kind { final, volatileResult };

  struct Job {
    Kind kind = Kind::final;
    // The analyzer that asked: one volatile decode of a track runs at a time.
    std::uint64_t track = 0;
    // Process-wide opening order of the utterance (nextUtterance()): the older goes first among
    // those heard at the same time.
    std::uint64_t utterance = 0;
    // Runs on a scheduler thread with the intra-op threads it may use.
    std::function<void(int threads)> run;
    // Asks a running volatile decode to end early, its result unused, so that a final waiting
    // for threads gets them; called at most once, on a scheduler thread, with the scheduler's
    // lock held.
    std::function<void()> giveWay;
    // Where its speech begins on its track's time line, in seconds: the speech heard earlier goes
    // first, whenever its utterance was opened, so that speech decoded again (the prelude of a
    // track replayed in the language identified) keeps its place rather than wait behind the
    // speech heard since. Work of no track's speech (a language's identification) goes first.
    double heardAt = 0;
    // Work that the rest of its track waits on (a language's identification, on whose answer the
    // track's speech is decoded again): a final that starts once no other live decode runs and
    // takes every core that file work leaves, the volatile decodes in flight giving way to it.
    // Beside a program that keeps a core busy it then answers in about half the time it takes
    // beside another final.
    bool alone = false;
  };
  using Ticket = std::uint64_t;

  // Two slots of each kind, one per live track, when there are two cores or more.
  static int slotsFor(int cores) { return cores >= 2 ? 2 : 1; }
  // The intra-op threads of one decode of each kind with `slots` of each kind on `cores`: where
  // every slot can have a core, the volatile decodes get equal shares and the finals what they
  // leave; otherwise one each, and the cores bound how many run at once.
  struct Threads {
    int final = 1;
    int volatileResult = 1;
    bool operator==(const Threads&) const = default;
  };
  static Threads threadsFor(int cores, int slots);

  // What is in flight when a decode would start.
  struct Load {
    int threads = 0;
    int finals = 0;
    // A final is queued while a final's slot is free.
    bool finalWaits = false;
    // A volatile decode is queued whose track runs none.
    bool volatileWaits = false;
    // The live tracks open (openLiveTrack()).
    int liveTracks = 0;
    // A piece of background work waits whose turn has come: it takes the next free threads.
    bool backgroundDue = false;
    // Of `threads`, those the pieces of background work hold, and how many of those pieces
    // hold one thread each.
    int pieceThreads = 0;
    int oneThreadPieces = 0;
  };
  // The live decodes that may start while a piece of background work waits before it goes
  // first: its guaranteed share of the cores beside live tracks that keep every thread busy.
  static constexpr int kLiveStartsPerBackgroundTurn = 4;
  // Whether a decode of `kind` may start beside `load`.
  bool fits(Kind kind, const Load& load) const;
  // The intra-op threads a final that fits takes beside `load`: every core when nothing is in
  // flight and no other final waits, else its share.
  int finalThreads(const Load& load) const;
  // The threads a piece of background work that wants `wanted` may take beside `load`; 0 when
  // it has to wait. With nothing live in flight or open, a piece that wants more than one is
  // not cut down by pieces of one thread beside it: those threads share the cores with it.
  int backgroundThreads(int wanted, const Load& load) const;

  DecodeScheduler(int cores, int slots, Clock& clock = SystemClock::shared());
  // Waits for the decodes that run; queued ones are dropped.
  ~DecodeScheduler();
  DecodeScheduler(const DecodeScheduler&) = delete;
  DecodeScheduler& operator=(const DecodeScheduler&) = delete;

  Ticket submit(Job job);
  // Takes back a decode that has not started; false when it runs, ran or was never queued.
  bool withdraw(Ticket ticket);

  // A live track's analyzer, from its start to its end: while one is open, background work
  // leaves a final's threads free.
  void openLiveTrack();
  void closeLiveTrack();
  // Called, on the closing thread and off the scheduler's lock, each time the last open live
  // track closes. Set once, before any track opens.
  void whenLiveTracksClose(std::function<void()> closed);

  int cores() const override { return cores_; }
  int acquire(int wanted, const CancellationToken& token) override;
  void release(int threads) override;

  int slots() const { return slots_; }
  // The most decodes in flight at once: a final and a volatile one per slot, as the cores allow.
  int decodesInFlight() const { return std::min(2 * slots_, cores_); }
  // Each kind's share; a final alone takes more (finalThreads()).
  int threads(Kind kind) const { return kind == Kind::final ? threads_.final : threads_.volatileResult; }

  static std::uint64_t nextUtterance();
  static std::uint64_t nextTrack();

  // Whether job `a`, submitted as `ta`, starts before `b`, submitted as `tb`.
  static bool startsBefore(const Job& a, Ticket ta, const Job& b, Ticket tb);

 private:
  struct Queued {
    Ticket ticket;
    Job job;
    // When it was submitted, on the uptime clock.
    Nanos queuedAt{};
  };
  struct RunningVolatile {
    std::uint64_t track = 0;
    std::function<void()> giveWay;
    bool asked = false;
  };
  void work(Kind kind);
  // The queued job of `kind` to start next (a volatile one among tracks that run none); end()
  // when none may start, or its threads do not fit beside those in flight.
  std::vector<Queued>::iterator nextStartable(Kind kind);
  Load loadLocked() const;
  // Has the running volatile decode of `track` give way to its final, and running volatile
  // decodes while a final waits for their threads (every one, for a final that runs alone).
  void giveWayLocked(std::uint64_t track, bool alone);
  // Whether a final that runs alone is queued.
  bool aloneWaitsLocked() const;
  void askToGiveWayLocked(RunningVolatile& running);

  const int cores_;
  const int slots_;
  const Threads threads_;
  Clock& clock_;
  log::Logger log_{"DecodeScheduler"};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Queued> queue_;
  // The tracks that run a volatile decode.
  std::set<std::uint64_t> runningVolatile_;
  // The running volatile decodes by ticket, and the threads of those asked to give way.
  std::map<Ticket, RunningVolatile> runningVolatiles_;
  int givingWayThreads_ = 0;
  // The intra-op threads of the decodes in flight, and how many of those decodes are finals.
  int threadsInFlight_ = 0;
  int finalsInFlight_ = 0;
  int liveTracks_ = 0;
  std::function<void()> liveTracksClosed_;
  // Background acquires waiting, and the live decodes started since one was last served
  // while any waited.
  int backgroundWaiting_ = 0;
  int liveStartsWhileBackgroundWaits_ = 0;
  // The threads the background pieces in flight hold, and those pieces that hold one.
  int pieceThreads_ = 0;
  int oneThreadPieces_ = 0;
  Ticket nextTicket_ = 1;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace platform::speech
