#include "vantrel/shared/thread_team.h"

#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <system_error>
#include <thread>

namespace vantrel {

namespace {

// Chunks per thread of a region: enough that a thread held up costs the others one small chunk,
// few enough that taking one costs nothing beside its work.
constexpr int kChunksPerThread = 4;
constexpr int kMostChunks = 0xffff;
// How long a waiting thread spins before it sleeps: about the gap between two regions of a
// decoder step, so that a worker takes the next region without being woken, and never longer.
constexpr std::int64_t kSpinNanos = 30'000;
// The regions one count of threads is judged on: long enough to see a core that another program
// holds (the system gives a busy program its core for a few milliseconds at a time), short
// enough that trying the full count again beside it costs little.
constexpr double kWindowSeconds = 0.01;
constexpr int kWindowRegions = 8;
// What the last thread has to give beyond the others, in threads, to be worth its waits.
constexpr double kWorthwhile = 0.05;
// After taking fewer threads, the full count is tried again after this, doubling while it
// keeps costing.
constexpr std::int64_t kFirstProbeDelayNanos = 500'000'000;
constexpr std::int64_t kLongestProbeDelayNanos = 16'000'000'000;
constexpr int kMeasuredThreads = 64;

thread_local bool insideRegion = false;

std::atomic<std::uint64_t> processRegions{0}, processNarrowedRegions{0}, processNarrowings{0}, processProbes{0};

void tally(std::atomic<std::uint64_t>& own, std::atomic<std::uint64_t>& process) {
  own.fetch_add(1, std::memory_order_relaxed);
  process.fetch_add(1, std::memory_order_relaxed);
}

std::int64_t nowNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::int64_t threadCpuNanos() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return std::int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

void relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));

void futexWait(std::atomic<std::uint32_t>& word, std::uint32_t expected) {
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

void futexWake(std::atomic<std::uint32_t>& word, int sleepers = 1) {
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE_PRIVATE, sleepers, nullptr, nullptr, 0);
}

constexpr int kEverySleeper = 0x7fffffff;

std::vector<int> coresOf(const cpu_set_t& set) {
  std::vector<int> cores;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &set)) cores.push_back(cpu);
  }
  return cores;
}

void keepOn(std::thread& thread, const std::vector<int>& cores) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (const int core : cores) CPU_SET(core, &set);
  pthread_setaffinity_np(thread.native_handle(), sizeof(set), &set);
}

// Spins until ready() for at most kSpinNanos; whether it became ready.
template <typename Ready>
bool spinUntil(const Ready& ready) {
  const std::int64_t start = nowNanos();
  for (int i = 1;; ++i) {
    if (ready()) return true;
    relax();
    if ((i & 63) == 0 && nowNanos() - start > kSpinNanos) return ready();
  }
}

// Sleeps on `word` until it is no longer `unchanged`, `sleeping` telling the waker to wake it.
void sleepWhile(std::atomic<std::uint32_t>& word, std::uint32_t unchanged, std::atomic<std::uint32_t>& sleeping) {
  for (;;) {
    sleeping.store(1, std::memory_order_seq_cst);
    if (word.load(std::memory_order_seq_cst) != unchanged) break;
    futexWait(word, unchanged);
  }
  sleeping.store(0, std::memory_order_relaxed);
}

}  // namespace

struct ThreadTeam::Worker {
  alignas(64) std::atomic<std::uint32_t> go{0};
  std::atomic<std::uint32_t> sleeping{0};
  std::atomic<bool> stop{false};
  std::thread thread;
};

ThreadTeam& ThreadTeam::ofThisThread() {
  thread_local ThreadTeam team;
  return team;
}

ThreadTeam::ThreadTeam() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof(allowed), &allowed) == 0) allowed_ = coresOf(allowed);
}

ThreadTeam::~ThreadTeam() {
  for (auto& worker : workers_) {
    worker->stop.store(true, std::memory_order_release);
    worker->go.fetch_add(1, std::memory_order_seq_cst);
    futexWake(worker->go);
  }
  for (auto& worker : workers_) worker->thread.join();
}

void ThreadTeam::grow(int workers) {
  while (int(workers_.size()) < workers) {
    auto worker = std::make_unique<Worker>();
    Worker& made = *worker;
    try {
      made.thread = std::thread([this, &made] { workerLoop(made); });
    } catch (const std::system_error&) {
      return;  // the system gives no more threads: the team runs on those it has
    }
    pthread_setname_np(made.thread.native_handle(), "vantrel team");
    workers_.push_back(std::move(worker));
  }
}

void ThreadTeam::workerLoop(Worker& worker) {
  insideRegion = true;
  std::uint32_t seen = 0;
  for (;;) {
    std::uint32_t generation = 0;
    const auto arrived = [&] { return (generation = worker.go.load(std::memory_order_acquire)) != seen; };
    if (!spinUntil(arrived)) {
      sleepWhile(worker.go, seen, worker.sleeping);
      generation = worker.go.load(std::memory_order_acquire);
    }
    seen = generation;
    if (worker.stop.load(std::memory_order_acquire)) return;
    int chunks = 0;
    work(generation, chunks);
  }
}

void ThreadTeam::work(std::uint32_t generation, int& chunksDone) {
  chunksDone = 0;
  std::uint64_t claim = claim_.load(std::memory_order_acquire);
  while (std::uint32_t(claim >> 32) == generation && takeChunk(claim)) {
    ++chunksDone;
    claim = claim_.load(std::memory_order_acquire);
  }
}

bool ThreadTeam::takeChunk(std::uint64_t& claim) {
  for (;;) {
    const int next = int((claim >> 16) & 0xffff);
    const int total = int(claim & 0xffff);
    if (next >= total) return false;
    // The whole word, generation and all, so a chunk is taken only of the region it was read of;
    // that region cannot end before the chunk is done, so its body stays as read below.
    if (!claim_.compare_exchange_weak(claim, claim + (std::uint64_t(1) << 16), std::memory_order_acq_rel,
                                      std::memory_order_acquire)) {
      continue;
    }
    const int first = int(std::int64_t(count_) * next / total);
    const int last = int(std::int64_t(count_) * (next + 1) / total);
    chunk_(body_, first, last);
    if (done_.fetch_add(1, std::memory_order_seq_cst) + 1 == std::uint32_t(total) &&
        callerSleeping_.load(std::memory_order_seq_cst) != 0) {
      futexWake(done_);
    }
    return true;
  }
}

bool ThreadTeam::takeOne() {
  std::uint64_t claim = claim_.load(std::memory_order_acquire);
  // Inside another's region: one inside its chunk runs whole, as on its own workers.
  const bool outside = !insideRegion;
  insideRegion = true;
  const bool took = takeChunk(claim);
  if (outside) insideRegion = false;
  return took;
}

void ThreadTeam::waitForChunks(int total) {
  const auto finished = [&] { return done_.load(std::memory_order_acquire) == std::uint32_t(total); };
  if (spinUntil(finished)) return;
  for (;;) {
    callerSleeping_.store(1, std::memory_order_seq_cst);
    const std::uint32_t done = done_.load(std::memory_order_seq_cst);
    if (done == std::uint32_t(total)) break;
    futexWait(done_, done);
  }
  callerSleeping_.store(0, std::memory_order_relaxed);
}

int ThreadTeam::threadsFor(int threads) const {
  if (held_ > 0) threads = std::min(threads, held_);
  return limit_ > 0 ? std::min(threads, limit_) : threads;
}

ThreadTeam::Held::Held(int threads) : previous_(ThreadTeam::ofThisThread().held_) {
  ThreadTeam::ofThisThread().held_ = std::max(1, threads);
}

ThreadTeam::Held::~Held() { ThreadTeam::ofThisThread().held_ = previous_; }

std::vector<int> ThreadTeam::workerCores(const std::vector<int>& allowed, int callerCore, int threads) {
  if (allowed.size() < 2 || threads < 2 || std::size_t(threads) > allowed.size()) return {};
  if (std::find(allowed.begin(), allowed.end(), callerCore) == allowed.end()) return {};
  std::vector<int> cores;
  for (const int core : allowed) {
    if (core != callerCore) cores.push_back(core);
  }
  return cores;
}

void ThreadTeam::place() {
  const int workers = int(workers_.size());
  // Checked before asking for the caller's core, which a team with more threads than cores
  // would otherwise ask for on every region.
  std::vector<int> cores;
  const bool fits = allowed_.size() >= 2 && std::size_t(workers) < allowed_.size();
  const int core = fits ? sched_getcpu() : -1;
  if (fits && core == placedFor_ && workers == placedWorkers_) return;
  if (fits) cores = workerCores(allowed_, core, workers + 1);
  if (cores.empty()) {
    // Left to the system: given back the cores they were kept from, if any.
    if (placedFor_ >= 0) {
      for (auto& worker : workers_) keepOn(worker->thread, allowed_);
    }
    placedFor_ = -1;
    return;
  }
  for (auto& worker : workers_) keepOn(worker->thread, cores);
  placedFor_ = core;
  placedWorkers_ = workers;
}

bool ThreadTeam::lastThreadCosts(double aloneSeconds, double teamSeconds, int threads) {
  if (threads <= 1 || teamSeconds <= 0) return false;
  return aloneSeconds / teamSeconds < double(threads - 1) + kWorthwhile;
}

void ThreadTeam::run(int count, int threads, int grain, Chunk chunk, const void* body) {
  if (count <= 0) return;
  const int parts = std::max(1, std::min({threads, count / std::max(1, grain), count}));
  if (parts == 1 || insideRegion) {
    chunk(body, 0, count);
    return;
  }
  const int total = std::max(parts, std::min({count / std::max(1, grain), parts * kChunksPerThread, kMostChunks}));
  if (limit_ > 0 && nowNanos() >= probeAtNanos_) {
    limit_ = 0;
    probing_ = true;
    std::fill(windows_.begin(), windows_.end(), Window{});
    tally(probes_, processProbes);
  }
  const int wanted = threadsFor(parts);
  if (wanted > 1) grow(wanted - 1);
  const int helpers = std::min(wanted - 1, int(workers_.size()));
  if (helpers > 0) place();
  if (helpers == 0 && lanes_ == nullptr) {
    tally(regions_, processRegions);
    // Held to one thread by its caller, it is not the team's narrowing.
    if (held_ != 1) tally(narrowedRegions_, processNarrowedRegions);
    // The same chunks as on many threads, so that the result is the same.
    for (int i = 0; i < total; ++i) {
      chunk(body, int(std::int64_t(count) * i / total), int(std::int64_t(count) * (i + 1) / total));
    }
    return;
  }

  insideRegion = true;
  const std::int64_t start = nowNanos();
  if (++generation_ == 0) ++generation_;  // a new worker has seen 0
  const std::uint32_t generation = generation_;
  chunk_ = chunk;
  body_ = body;
  count_ = count;
  done_.store(0, std::memory_order_relaxed);
  claim_.store((std::uint64_t(generation) << 32) | std::uint64_t(total), std::memory_order_release);
  for (int i = 0; i < helpers; ++i) {
    Worker& worker = *workers_[std::size_t(i)];
    worker.go.store(generation, std::memory_order_seq_cst);
    if (worker.sleeping.load(std::memory_order_seq_cst) != 0) futexWake(worker.go);
  }
  if (lanes_ != nullptr) lanes_->opened();
  const std::int64_t cpuStart = threadCpuNanos();
  int mine = 0;
  work(generation, mine);
  const std::int64_t cpu = threadCpuNanos() - cpuStart;
  waitForChunks(total);
  insideRegion = false;
  if (helpers == 0) {
    // A lane's region, helped by the lanes that came free: not the team's to judge.
    tally(regions_, processRegions);
    if (held_ != 1) tally(narrowedRegions_, processNarrowedRegions);
    return;
  }
  measure(helpers + 1, parts, double(nowNanos() - start) * 1e-9, double(cpu) * 1e-9, mine, total);
}

void ThreadTeam::measure(int threads, int asked, double wall, double callerCpu, int callerChunks, int chunks) {
  tally(regions_, processRegions);
  if (threads < asked) tally(narrowedRegions_, processNarrowedRegions);
  if (callerChunks == 0 || wall <= 0 || threads > kMeasuredThreads) return;
  if (windows_.empty()) windows_.resize(kMeasuredThreads + 1);
  auto& window = windows_[std::size_t(threads)];
  window.wall += wall;
  // What the caller alone would have taken: its own chunks' processor time, for all of them.
  window.alone += callerCpu * double(chunks) / double(callerChunks);
  if (++window.regions < kWindowRegions || window.wall < kWindowSeconds) return;
  const bool costs = lastThreadCosts(window.alone, window.wall, threads);
  window = {};
  if (costs) {
    limit_ = threads - 1;
    std::fill(windows_.begin(), windows_.end(), Window{});
    tally(narrowings_, processNarrowings);
    probeDelayNanos_ = probing_ ? std::min(2 * probeDelayNanos_, kLongestProbeDelayNanos)
                                : std::max(probeDelayNanos_, kFirstProbeDelayNanos);
    probeAtNanos_ = nowNanos() + probeDelayNanos_;
    probing_ = false;
  } else if (probing_ && threads == asked) {
    probing_ = false;
    probeDelayNanos_ = kFirstProbeDelayNanos;
  }
}

ThreadTeam::Lanes::Lanes(int lanes)
    : teams_(std::size_t(std::max(1, lanes))), working_(std::uint32_t(teams_.size())), helping_(working_.load()) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof(allowed), &allowed) != 0) return;
  // As many lanes as the cores the process may run on: each lane keeps one of them. Left to the
  // system, a lane started while every core is taken (one by another program) joins the lane
  // that started it, and stays there, so the two share one core while the other program has one
  // to itself.
  if (CPU_COUNT(&allowed) != int(teams_.size())) return;
  cores_ = coresOf(allowed);
}

void ThreadTeam::Lanes::opened() {
  news_.fetch_add(1, std::memory_order_seq_cst);
  if (sleepers_.load(std::memory_order_seq_cst) != 0) futexWake(news_, kEverySleeper);
}

bool ThreadTeam::Lanes::helpOnce(const ThreadTeam* own) {
  for (auto& slot : teams_) {
    ThreadTeam* team = slot.load(std::memory_order_seq_cst);
    if (team != nullptr && team != own && team->takeOne()) return true;
  }
  return false;
}

void ThreadTeam::Lanes::absent(int lanes) {
  working_.fetch_sub(std::uint32_t(lanes), std::memory_order_seq_cst);
  if (helping_.fetch_sub(std::uint32_t(lanes), std::memory_order_seq_cst) == std::uint32_t(lanes)) {
    futexWake(helping_, kEverySleeper);
  }
  opened();
}

ThreadTeam::Lanes::Lane::Lane(Lanes& lanes, int index) : lanes_(lanes), index_(index), held_(1) {
  ThreadTeam& team = ThreadTeam::ofThisThread();
  team.lanes_ = &lanes_;
  lanes_.teams_[std::size_t(index_)].store(&team, std::memory_order_seq_cst);
  if (std::size_t(index_) < lanes_.cores_.size() &&
      pthread_getaffinity_np(pthread_self(), sizeof(cpu_set_t), &before_) == 0) {
    cpu_set_t own;
    CPU_ZERO(&own);
    CPU_SET(lanes_.cores_[std::size_t(index_)], &own);
    pinned_ = pthread_setaffinity_np(pthread_self(), sizeof(own), &own) == 0;
  }
}

ThreadTeam::Lanes::Lane::~Lane() {
  ThreadTeam& team = ThreadTeam::ofThisThread();
  team.lanes_ = nullptr;
  lanes_.teams_[std::size_t(index_)].store(nullptr, std::memory_order_seq_cst);
  lanes_.working_.fetch_sub(1, std::memory_order_seq_cst);
  lanes_.opened();
  for (;;) {
    // Read before looking, so that a region opened after the look is news.
    const std::uint32_t seen = lanes_.news_.load(std::memory_order_seq_cst);
    if (lanes_.working_.load(std::memory_order_seq_cst) == 0) break;
    if (lanes_.helpOnce(&team)) continue;
    const auto news = [&] {
      return lanes_.news_.load(std::memory_order_acquire) != seen || lanes_.working_.load(std::memory_order_acquire) == 0;
    };
    if (spinUntil(news)) continue;
    // Nothing to take until a lane opens a region or ends. Counted, since several may sleep.
    lanes_.sleepers_.fetch_add(1, std::memory_order_seq_cst);
    if (lanes_.news_.load(std::memory_order_seq_cst) == seen) futexWait(lanes_.news_, seen);
    lanes_.sleepers_.fetch_sub(1, std::memory_order_seq_cst);
  }
  if (pinned_) pthread_setaffinity_np(pthread_self(), sizeof(before_), &before_);
  if (lanes_.helping_.fetch_sub(1, std::memory_order_seq_cst) == 1) {
    futexWake(lanes_.helping_, kEverySleeper);
    return;
  }
  for (std::uint32_t left; (left = lanes_.helping_.load(std::memory_order_seq_cst)) != 0;) futexWait(lanes_.helping_, left);
}

ThreadTeam::Counts ThreadTeam::counts() const {
  return {regions_.load(std::memory_order_relaxed), narrowedRegions_.load(std::memory_order_relaxed),
          narrowings_.load(std::memory_order_relaxed), probes_.load(std::memory_order_relaxed)};
}

ThreadTeam::Counts ThreadTeam::processCounts() {
  return {processRegions.load(std::memory_order_relaxed), processNarrowedRegions.load(std::memory_order_relaxed),
          processNarrowings.load(std::memory_order_relaxed), processProbes.load(std::memory_order_relaxed)};
}

}  // namespace vantrel
