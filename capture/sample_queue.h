#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/monitor_source.h"

namespace ostrel {

// A serial queue on its own named thread for buffers that a real-time callback hands
// over. The callback copies into one of a fixed set of slots, which keep their storage and
// all grow together, so after the first buffer only a larger one allocates on its side;
// with every slot busy it drops the buffer and counts it. Calls posted by other threads
// run in order with the buffers.
class SampleQueue {
 public:
  struct Item {
    platform::audio::StreamDescription description;
    int planeCount = 0;
    std::array<std::vector<unsigned char>, platform::audio::MonitorBuffer::kMaxPlanes> planes;
    std::array<std::uint32_t, platform::audio::MonitorBuffer::kMaxPlanes> sizes{};
    std::optional<std::uint64_t> hostTime;
    std::uint64_t tag = 0;
    // The same buffer as the callback saw it, pointing into the slot.
    platform::audio::MonitorBuffer view() const;
  };
  using ItemHandler = std::function<void(const Item&)>;

  static constexpr std::size_t kSlots = 64;

  SampleQueue(std::string label, ItemHandler handler);
  ~SampleQueue();
  SampleQueue(const SampleQueue&) = delete;
  SampleQueue& operator=(const SampleQueue&) = delete;

  // Real-time side. False when every slot was busy.
  bool push(const platform::audio::MonitorBuffer& buffer, std::uint64_t tag);
  // Runs `call` on the queue after everything pushed before it, and waits for it. Never
  // from the queue's own thread.
  void sync(const std::function<void()>& call);
  std::uint64_t droppedBuffers() const { return dropped_.load(std::memory_order_relaxed); }
  const std::string& label() const { return label_; }

 private:
  struct Slot {
    Item item;
    const std::function<void()>* call = nullptr;
  };
  void run();

  std::string label_;
  ItemHandler handler_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable done_;
  std::array<Slot, kSlots> slots_;
  std::array<std::uint32_t, platform::audio::MonitorBuffer::kMaxPlanes> largest_{};
  std::size_t head_ = 0;
  std::size_t count_ = 0;
  std::uint64_t completedCalls_ = 0;
  std::uint64_t postedCalls_ = 0;
  bool stopping_ = false;
  std::atomic<std::uint64_t> dropped_{0};
  std::thread thread_;
};

}  // namespace ostrel
