#include "platform/speech/decode_scheduler.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <optional>
#include <string>
#include <tuple>

#include "platform/concurrency/thread_name.h"
#include "platform/core/memory.h"

namespace platform::speech {

DecodeScheduler::Threads DecodeScheduler::threadsFor(int cores, int slots) {
  cores = std::max(1, cores);
  slots = std::max(1, slots);
  if (cores < 2 * slots) return {};
  const int volatileResult = cores / (2 * slots);
  return {(cores - slots * volatileResult) / slots, volatileResult};
}

namespace {

const char* kindName(DecodeScheduler::Kind kind) {
  return kind == DecodeScheduler::Kind::final ? "final" : "volatile";
}

std::string timing(const char* what, int threads, Nanos waited, std::optional<Nanos> ran) {
  char line[160];
  const char* plural = threads == 1 ? "" : "s";
  if (ran) {
    std::snprintf(line, sizeof line, "%s decode: %d thread%s, waited %.3f s, ran %.3f s", what, threads, plural,
                  toSeconds(waited), toSeconds(*ran));
  } else {
    std::snprintf(line, sizeof line, "%s: %d thread%s, waited %.3f s", what, threads, plural, toSeconds(waited));
  }
  return line;
}

}  // namespace

DecodeScheduler::DecodeScheduler(int cores, int slots, Clock& clock)
    : cores_(std::max(1, cores)),
      slots_(std::max(1, std::min(slots, cores_))),
      threads_(threadsFor(cores_, slots_)),
      clock_(clock) {
  for (int i = 0; i < slots_; ++i) {
    workers_.emplace_back([this] {
      setThreadName("speech.decode");
      work(Kind::final);
    });
    workers_.emplace_back([this] {
      setThreadName("speech.volatile");
      work(Kind::volatileResult);
    });
  }
}

DecodeScheduler::~DecodeScheduler() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    queue_.clear();
  }
  changed_.notify_all();
  for (auto& worker : workers_) worker.join();
}

std::uint64_t DecodeScheduler::nextUtterance() {
  static std::atomic<std::uint64_t> counter{0};
  return ++counter;
}

std::uint64_t DecodeScheduler::nextTrack() {
  static std::atomic<std::uint64_t> counter{0};
  return ++counter;
}

bool DecodeScheduler::startsBefore(const Job& a, Ticket ta, const Job& b, Ticket tb) {
  const auto rank = [](const Job& job, Ticket ticket) {
    return std::make_tuple(job.kind == Kind::final ? 0 : 1, job.heardAt, job.utterance, ticket);
  };
  return rank(a, ta) < rank(b, tb);
}

DecodeScheduler::Ticket DecodeScheduler::submit(Job job) {
  Ticket ticket = 0;
  {
    std::lock_guard lock(mutex_);
    ticket = nextTicket_++;
    if (stopping_) return ticket;
    const bool final = job.kind == Kind::final;
    const std::uint64_t track = job.track;
    const bool alone = final && job.alone;
    queue_.push_back({ticket, std::move(job), clock_.now(ClockKind::uptime)});
    if (final) giveWayLocked(track, alone);
  }
  changed_.notify_all();
  return ticket;
}

void DecodeScheduler::askToGiveWayLocked(RunningVolatile& running) {
  // One that cannot end early runs on to its end.
  if (running.asked || !running.giveWay) return;
  running.asked = true;
  givingWayThreads_ += threads_.volatileResult;
  running.giveWay();
}

void DecodeScheduler::giveWayLocked(std::uint64_t track, bool alone) {
  for (auto& [ticket, running] : runningVolatiles_) {
    if (running.track == track || alone) askToGiveWayLocked(running);
  }
  const Load load = loadLocked();
  if (!load.finalWaits) return;
  // The threads the waiting final lacks beside those already on their way back; the newest
  // volatile decodes go first.
  int lacking = load.threads - givingWayThreads_ + threads_.final - cores_;
  for (auto it = runningVolatiles_.rbegin(); lacking > 0 && it != runningVolatiles_.rend(); ++it) {
    if (it->second.asked || !it->second.giveWay) continue;
    askToGiveWayLocked(it->second);
    lacking -= threads_.volatileResult;
  }
}

bool DecodeScheduler::withdraw(Ticket ticket) {
  std::lock_guard lock(mutex_);
  const auto found = std::find_if(queue_.begin(), queue_.end(), [ticket](const Queued& q) { return q.ticket == ticket; });
  if (found == queue_.end()) return false;
  queue_.erase(found);
  return true;
}

bool DecodeScheduler::fits(Kind kind, const Load& load) const {
  // The background's turn: the threads freed next are its own.
  if (load.backgroundDue) return false;
  if (load.threads + threads(kind) > cores_) return false;
  if (kind == Kind::final) return load.finals < slots_;
  // Finals first: no volatile decode starts while a final waits that its track lets start.
  if (load.finalWaits) return false;
  // While a final could still start, a volatile decode leaves its threads free beside
  // everything in flight, unless the cores hold no more than the volatile decode itself.
  if (load.finals >= slots_) return true;
  return load.threads + threads_.volatileResult + std::min(threads_.final, cores_ - threads_.volatileResult) <= cores_;
}

int DecodeScheduler::finalThreads(const Load& load) const {
  return load.threads == 0 && !load.finalWaits ? cores_ : threads_.final;
}

int DecodeScheduler::backgroundThreads(int wanted, const Load& load) const {
  int free = cores_ - load.threads;
  // Its turn: whatever is free, up to what it wants.
  if (load.backgroundDue) return std::max(0, std::min(std::max(1, wanted), free));
  // Live decodes first: nothing for the background while one of them waits.
  if (load.finalWaits || load.volatileWaits) return 0;
  // While a live track may ask for a final, one final's threads stay free for it.
  if (load.liveTracks > 0 && load.finals < slots_) free -= threads_.final;
  // Nothing live: the one-thread pieces beside it share its cores for their moment.
  if (wanted > 1 && load.liveTracks == 0 && load.threads == load.pieceThreads) free += load.oneThreadPieces;
  return std::max(0, std::min(std::max(1, wanted), free));
}

DecodeScheduler::Load DecodeScheduler::loadLocked() const {
  Load load{threadsInFlight_,
            finalsInFlight_,
            false,
            false,
            liveTracks_,
            backgroundWaiting_ > 0 && liveStartsWhileBackgroundWaits_ >= kLiveStartsPerBackgroundTurn,
            pieceThreads_,
            oneThreadPieces_};
  for (const auto& q : queue_) {
    if (q.job.kind == Kind::final) load.finalWaits = load.finalWaits || finalsInFlight_ < slots_;
    if (q.job.kind == Kind::volatileResult) {
      load.volatileWaits = load.volatileWaits || !runningVolatile_.count(q.job.track);
    }
  }
  return load;
}

void DecodeScheduler::openLiveTrack() {
  std::lock_guard lock(mutex_);
  ++liveTracks_;
}

void DecodeScheduler::closeLiveTrack() {
  std::function<void()> closed;
  {
    std::lock_guard lock(mutex_);
    liveTracks_ = std::max(0, liveTracks_ - 1);
    if (liveTracks_ == 0) closed = liveTracksClosed_;
  }
  changed_.notify_all();
  if (closed) closed();
}

void DecodeScheduler::whenLiveTracksClose(std::function<void()> closed) {
  std::lock_guard lock(mutex_);
  liveTracksClosed_ = std::move(closed);
}

int DecodeScheduler::acquire(int wanted, const CancellationToken& token) {
  const auto wake = token.onCancel([this] {
    std::lock_guard lock(mutex_);
    changed_.notify_all();
  });
  const Nanos asked = clock_.now(ClockKind::uptime);
  std::unique_lock lock(mutex_);
  int threads = 0;
  ++backgroundWaiting_;
  changed_.wait(lock, [&] {
    if (stopping_ || token.isCancelled()) return true;
    threads = backgroundThreads(wanted, loadLocked());
    return threads > 0;
  });
  --backgroundWaiting_;
  if (stopping_ || token.isCancelled()) {
    // A turn it leaves unused goes on to the next waiter; with none, the count starts again.
    if (backgroundWaiting_ == 0) liveStartsWhileBackgroundWaits_ = 0;
    return 0;
  }
  threadsInFlight_ += threads;
  pieceThreads_ += threads;
  oneThreadPieces_ += threads == 1;
  liveStartsWhileBackgroundWaits_ = 0;
  lock.unlock();
  log_.debug(timing("background piece", threads, clock_.now(ClockKind::uptime) - asked, std::nullopt));
  return threads;
}

void DecodeScheduler::release(int threads) {
  bool idle = false;
  {
    std::lock_guard lock(mutex_);
    threadsInFlight_ -= threads;
    pieceThreads_ -= threads;
    oneThreadPieces_ -= threads == 1;
    idle = liveTracks_ == 0 && finalsInFlight_ == 0 && runningVolatile_.empty();
  }
  changed_.notify_all();
  // The piece's buffers, kept by the allocator for the next allocation, would otherwise stay
  // resident beside every later piece's until the run ends: a stored recording's batches then
  // peak at the sum of their leftovers, each thread's in its own arena. Handed back only while no
  // live decode runs and no live track is open, so that live decodes keep their buffers and never
  // wait on the allocator's locks; another piece beside it only maps what it reuses again.
  if (idle) releaseFreeMemory();
}

bool DecodeScheduler::aloneWaitsLocked() const {
  return std::any_of(queue_.begin(), queue_.end(), [](const Queued& q) { return q.job.kind == Kind::final && q.job.alone; });
}

std::vector<DecodeScheduler::Queued>::iterator DecodeScheduler::nextStartable(Kind kind) {
  auto best = queue_.end();
  if (!fits(kind, loadLocked())) return best;
  // Nothing starts while a final that runs alone waits for the machine to itself.
  if (kind == Kind::volatileResult && aloneWaitsLocked()) return best;
  // Everything in flight is giving way and ends in a moment: the final then has every core.
  if (kind == Kind::final && givingWayThreads_ > 0 && givingWayThreads_ == threadsInFlight_) return best;
  for (auto it = queue_.begin(); it != queue_.end(); ++it) {
    if (it->job.kind != kind) continue;
    if (kind == Kind::volatileResult && runningVolatile_.count(it->job.track)) continue;
    if (best == queue_.end() || startsBefore(it->job, it->ticket, best->job, best->ticket)) best = it;
  }
  // File work in flight it does not wait for: a piece may hold its threads for a whole batch.
  if (best != queue_.end() && best->job.alone && threadsInFlight_ > pieceThreads_) return queue_.end();
  return best;
}

void DecodeScheduler::work(Kind kind) {
  std::unique_lock lock(mutex_);
  while (true) {
    changed_.wait(lock, [this, kind] { return stopping_ || nextStartable(kind) != queue_.end(); });
    if (stopping_) return;
    const auto next = nextStartable(kind);
    const std::uint64_t track = next->job.track;
    const Ticket ticket = next->ticket;
    const Nanos queuedAt = next->queuedAt;
    int threads = this->threads(kind);
    Nanos started{};
    {
      Job job = std::move(next->job);
      queue_.erase(next);
      // Off the queue first, so that it does not count as a final waiting beside itself.
      if (kind == Kind::final) threads = job.alone ? std::max(1, cores_ - pieceThreads_) : finalThreads(loadLocked());
      if (kind == Kind::volatileResult) {
        runningVolatile_.insert(track);
        runningVolatiles_[ticket] = {track, std::move(job.giveWay)};
      }
      threadsInFlight_ += threads;
      finalsInFlight_ += kind == Kind::final;
      if (backgroundWaiting_ > 0) ++liveStartsWhileBackgroundWaits_;
      lock.unlock();
      // Whatever waited on a final taken off the queue may start too.
      changed_.notify_all();
      started = clock_.now(ClockKind::uptime);
      // The job and what it holds go before the lock is taken again.
      if (job.run) job.run(threads);
    }
    log_.debug(timing(kindName(kind), threads, started - queuedAt, clock_.now(ClockKind::uptime) - started));
    lock.lock();
    if (kind == Kind::volatileResult) {
      runningVolatile_.erase(track);
      if (const auto running = runningVolatiles_.find(ticket); running != runningVolatiles_.end()) {
        if (running->second.asked) givingWayThreads_ -= threads;
        runningVolatiles_.erase(running);
      }
    }
    threadsInFlight_ -= threads;
    finalsInFlight_ -= kind == Kind::final;
    // The track's next volatile decode may now start, and the threads and the slot freed may
    // let a decode of either kind start.
    changed_.notify_all();
  }
}

}  // namespace platform::speech
