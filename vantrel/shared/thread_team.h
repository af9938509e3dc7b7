#pragma once

#include <sched.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace vantrel {

// The worker threads of one calling thread, kept from region to region, with the caller working
// among them. A region's range is cut into small chunks that each thread takes as it comes free,
// so that no one waits for a thread that has not started, or whose core another program holds:
// a thread that comes late finds the chunks taken and the region done. Waits spin for a few
// microseconds, the gap between two regions of a decode, and then sleep.
//
// The team also measures what its workers give: in each region the caller's own share of the
// chunks and the processor time it spent on them tell how long the caller alone would have taken,
// against what the region took. Where the last thread gives less than it costs (its core is
// another program's, or there are more threads than cores) the team runs with one thread fewer,
// and tries the full count again later, less often while it keeps costing. Which threads run a
// chunk never changes what the chunk computes: the chunks depend only on the range, its grain and
// the threads asked for.
//
// While the team has no more threads than the cores its caller was allowed when the team was
// made, the workers are kept off the core the caller runs on. Left to the system, a worker woken
// by its caller beside a program that holds the other core is laid on the caller's core, so the
// two share one core while the other core's spare time goes unused.
class ThreadTeam {
 public:
  using Chunk = void (*)(const void* body, int first, int last);

  // The calling thread's own team, made on its first region and ended with the thread.
  static ThreadTeam& ofThisThread();

  ThreadTeam();
  ~ThreadTeam();
  ThreadTeam(const ThreadTeam&) = delete;
  ThreadTeam& operator=(const ThreadTeam&) = delete;

  // Runs body(first, last) over chunks of [0, count) on up to `threads` threads (the caller
  // among them); chunks are at least `grain` long. Returns when every chunk has run. Inside a
  // region, and with one thread, the caller runs it whole.
  template <typename Body>
  void run(int count, int threads, int grain, const Body& body) {
    run(count, threads, grain, [](const void* b, int first, int last) { (*static_cast<const Body*>(b))(first, last); },
        &body);
  }
  void run(int count, int threads, int grain, Chunk chunk, const void* body);

  // How many threads a region that asks for `threads` runs on now.
  int threadsFor(int threads) const;

  // Holds the calling thread's regions to at most `threads` threads while it lives, their chunks
  // still those of the threads asked, so that what they compute stays the same: for a caller
  // that runs several pieces of work side by side, each on a thread of its own.
  class Held {
   public:
    explicit Held(int threads);
    ~Held();
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

   private:
    int previous_;
  };

  // The lanes of a caller's side-by-side work, each a thread whose regions are held to it (as
  // Held(1)) and open to the others: a lane left without work of its own takes chunks of the
  // regions the others still run, so its core keeps working while a lane on a core another
  // program shares goes slowly. A region waits only for the chunks it has handed out, never for
  // a lane to come by, and its chunks stay those of the threads asked, so what it computes does
  // not change.
  class Lanes {
   public:
    // Every lane counted from the start, so that none leaves before another has begun.
    explicit Lanes(int lanes);
    Lanes(const Lanes&) = delete;
    Lanes& operator=(const Lanes&) = delete;

    // Lanes that will not come (their threads could not be made).
    void absent(int lanes);

    // One lane's hold on its thread, made on that thread for the length of its work.
    class Lane {
     public:
      Lane(Lanes& lanes, int index);
      // Takes the others' chunks until every lane has ended its own work, then waits until no
      // lane looks at another's regions, so that no lane's team ends while one is helping it.
      ~Lane();
      Lane(const Lane&) = delete;
      Lane& operator=(const Lane&) = delete;

     private:
      Lanes& lanes_;
      int index_;
      Held held_;
      bool pinned_ = false;
      cpu_set_t before_{};
    };

   private:
    friend class ThreadTeam;
    void opened();
    bool helpOnce(const ThreadTeam* own);
    std::vector<std::atomic<ThreadTeam*>> teams_;
    std::vector<int> cores_;  // the core each lane keeps, when there are as many as lanes
    std::atomic<std::uint32_t> working_;  // lanes with work of their own left
    std::atomic<std::uint32_t> helping_;  // lanes that may still take from another's team
    // Counts the regions opened and the lanes ended, for a lane asleep with nothing to take.
    alignas(64) std::atomic<std::uint32_t> news_{0};
    std::atomic<std::uint32_t> sleepers_{0};
  };

  // What the team did since it was made.
  struct Counts {
    std::uint64_t regions = 0;          // regions that asked for more than one thread
    std::uint64_t narrowedRegions = 0;  // of those, the ones run on fewer threads than asked
    std::uint64_t narrowings = 0;       // times the team took one thread fewer
    std::uint64_t probes = 0;           // times it tried the full count again
  };
  Counts counts() const;
  // The same, of every team of the process.
  static Counts processCounts();

  // The decision rule, for tests: given the caller's estimate of its time alone and the regions'
  // time on `threads` threads, whether the last of them costs more than it gives.
  static bool lastThreadCosts(double aloneSeconds, double teamSeconds, int threads);

  // The placement rule, for tests: the cores a team of `threads` threads (the caller among them)
  // lets its workers run on while the caller runs on `callerCore`, of the cores it was allowed;
  // empty where they are left to the system (more threads than cores, one core, or a caller on a
  // core outside them).
  static std::vector<int> workerCores(const std::vector<int>& allowed, int callerCore, int threads);

 private:
  struct Worker;
  void grow(int workers);
  void work(std::uint32_t generation, int& chunksDone);
  // Runs one chunk of the region now open, if one is left to take; whether it did.
  bool takeOne();
  bool takeChunk(std::uint64_t& claim);
  void waitForChunks(int total);
  void measure(int threads, int asked, double wall, double callerCpu, int callerChunks, int chunks);
  void workerLoop(Worker& worker);
  // Keeps the workers off the caller's core, where the team fits its cores.
  void place();

  // The chunk to take next: the region's generation (high 32 bits), the next chunk (16 bits)
  // and the region's chunks (low 16 bits). A thread takes a chunk only while the generation is
  // its region's, so one that comes late never touches the next region.
  alignas(64) std::atomic<std::uint64_t> claim_{0};
  alignas(64) std::atomic<std::uint32_t> done_{0};
  std::atomic<std::uint32_t> callerSleeping_{0};
  // The region's body, written before its generation is published and read only by a thread
  // that took one of its chunks, so never while another region's are written.
  Chunk chunk_ = nullptr;
  const void* body_ = nullptr;
  int count_ = 0;
  std::uint32_t generation_ = 0;
  std::vector<std::unique_ptr<Worker>> workers_;
  // The cores the caller was allowed when the team was made, and the caller's core and the count
  // of workers the workers' cores were last set for (-1: none set).
  std::vector<int> allowed_;
  int placedFor_ = -1;
  int placedWorkers_ = 0;

  // The regions measured on each count of threads, kept apart since a region too small for
  // every thread runs on fewer.
  struct Window {
    double wall = 0;
    double alone = 0;
    int regions = 0;
  };
  std::vector<Window> windows_;
  int limit_ = 0;  // the most threads a region runs on now; 0: as many as asked
  int held_ = 0;   // the most the caller lets a region run on (Held); 0: no bound
  Lanes* lanes_ = nullptr;  // the side-by-side lanes whose idle ones take this team's chunks
  std::int64_t probeAtNanos_ = 0;
  std::int64_t probeDelayNanos_ = 0;
  bool probing_ = false;
  std::atomic<std::uint64_t> regions_{0}, narrowedRegions_{0}, narrowings_{0}, probes_{0};
};

}  // namespace vantrel
