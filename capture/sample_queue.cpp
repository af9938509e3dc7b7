/*
 * Moves audio buffers to a single worker thread through a fixed ring of slots. push copies a
 * buffer into the next free slot or drops it when the ring is full; sync puts a call into the same
 * ring and waits for it, so the call runs after everything queued before it. run takes slots in
 * order from head_ and works on them with the mutex released.
 */
#include "capture/sample_queue.h"

#include <algorithm>
#include <cstring>

#include "platform/concurrency/thread_name.h"

namespace ostrel {

platform::audio::MonitorBuffer SampleQueue::Item::view() const {
  platform::audio::MonitorBuffer buffer;
  buffer.description = &description;
  buffer.planeCount = planeCount;
  // The view points into the item's own storage and is of use only as long as the item keeps it. A
  // plane's vector can be longer than its data, so the length comes from sizes.
  for (int i = 0; i < planeCount; ++i) buffer.planes[i] = {planes[i].data(), sizes[i]};
  buffer.hostTime = hostTime;
  return buffer;
}

SampleQueue::SampleQueue(std::string label, ItemHandler handler)
    : label_(std::move(label)), handler_(std::move(handler)) {
  // Started in the body, when all members are built, because run uses the mutex and the slots at
  // once.
  thread_ = std::thread([this] {
    platform::setThreadName(label_);
    run();
  });
}

SampleQueue::~SampleQueue() {
  {
    std::lock_guard guard(mutex_);
    stopping_ = true;
  }
  ready_.notify_all();
  thread_.join();
}

bool SampleQueue::push(const platform::audio::MonitorBuffer& buffer, std::uint64_t tag) {
  std::unique_lock lock(mutex_);
  if (count_ == kSlots || stopping_) {
    dropped_.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  Slot& slot = slots_[(head_ + count_) % kSlots];
  slot.call = nullptr;
  Item& item = slot.item;
  item.description = buffer.description ? *buffer.description : platform::audio::StreamDescription{};
  item.planeCount = std::clamp(buffer.planeCount, 0, platform::audio::MonitorBuffer::kMaxPlanes);
  for (int i = 0; i < item.planeCount; ++i) {
    const auto& plane = buffer.planes[i];
    const std::uint32_t size = plane.data ? plane.byteSize : 0;
    // Only a buffer larger than any before it allocates, and then for every slot at once.
    if (size > largest_[i]) {
      for (auto& other : slots_) {
        if (other.item.planes[i].size() < size) other.item.planes[i].resize(size);
      }
      largest_[i] = size;
    }
    if (size > 0) std::memcpy(item.planes[i].data(), plane.data, size);
    item.sizes[i] = size;
  }
  item.hostTime = buffer.hostTime;
  item.tag = tag;
  ++count_;
  lock.unlock();
  ready_.notify_one();
  return true;
}

void SampleQueue::sync(const std::function<void()>& call) {
  std::unique_lock lock(mutex_);
  // A call is never dropped: wait for a free slot.
  done_.wait(lock, [this] { return count_ < kSlots; });
  Slot& slot = slots_[(head_ + count_) % kSlots];
  slot.call = &call;
  // Calls finish in the order they were posted, so a count is enough to tell them apart: when call
  // 3 is done, the waiter with ticket 4 sleeps on. sync must not be called from the worker itself,
  // which would wait for its own progress.
  const std::uint64_t ticket = ++postedCalls_;
  ++count_;
  ready_.notify_one();
  done_.wait(lock, [this, ticket] { return completedCalls_ >= ticket; });
}

void SampleQueue::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ready_.wait(lock, [this] { return count_ > 0 || stopping_; });
    // Stops only on an empty ring, so what was queued before the destructor ran is still handled
    // before join returns.
    if (count_ == 0 && stopping_) return;
    Slot& slot = slots_[head_];
    lock.unlock();
    if (slot.call != nullptr) (*slot.call)();
    else handler_(slot.item);
    lock.lock();
    const bool wasCall = slot.call != nullptr;
    slot.call = nullptr;
    head_ = (head_ + 1) % kSlots;
    // The slot is given back only after its work is done; until then it counts as taken, so push
    // and sync do not choose it.
    --count_;
    if (wasCall) ++completedCalls_;
    done_.notify_all();
  }
}

}  // namespace ostrel
