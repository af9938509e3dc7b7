#pragma once

#include <atomic>
#include <cstdint>

namespace ostrel {

// Lets tap callbacks on the audio thread be shut out safely when capture stops, is
// suspended or gets a new tap. The audio thread only adds to and reads the counters; the
// engine queue waits on them with short sleeps, so closing never blocks the audio thread.
// Every counter is sequentially consistent.
class MicAcceptGate {
 public:
  enum State : std::int64_t { accepting = 0, suspended = 1, closed = 2 };

  std::atomic<std::int64_t> state{accepting};
  std::atomic<std::int64_t> inFlight{0};
  std::atomic<std::uint64_t> epoch{0};
  std::atomic<std::int64_t> counting{0};

  // Adds 1 to the epoch, then waits until no callback is counting or `timeout` seconds
  // have passed; the new tap keeps the returned epoch.
  std::uint64_t bumpEpoch(double timeout);
  // Waits until no callback is inside the accepting section; false when `timeout`
  // seconds passed first. A timeout of 0 still checks once.
  bool drainInFlight(double timeout);

  // The state changes; each is followed by a drain by the caller.
  bool suspend() {
    std::int64_t expected = accepting;
    return state.compare_exchange_strong(expected, suspended);
  }
  bool resume() {
    std::int64_t expected = suspended;
    return state.compare_exchange_strong(expected, accepting);
  }
  void close() { state.store(closed); }

  // The callback's side, for a callback that kept epoch `e`.
  // Step 1: counts `frames` into `counter` only while `e` is still the current epoch.
  void count(std::uint64_t e, std::uint64_t frames, std::atomic<std::uint64_t>& counter) {
    counting.fetch_add(1);
    if (e == epoch.load()) counter.fetch_add(frames);
    counting.fetch_sub(1);
  }
  // Step 2: true when the buffer may be written; the caller then calls leave() after the
  // write. False means the buffer is dropped (and nothing is left to undo).
  bool enter(std::uint64_t e) {
    inFlight.fetch_add(1);
    if (state.load() != accepting || e != epoch.load()) {
      inFlight.fetch_sub(1);
      return false;
    }
    return true;
  }
  void leave() { inFlight.fetch_sub(1); }
};

}  // namespace ostrel
