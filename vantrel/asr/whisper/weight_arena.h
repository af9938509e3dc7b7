#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace vantrel::whisper {

// The memory of a model's weights, mapped from the system in chunks of its own rather than taken
// from the heap: the weights never share the allocator's pages with a decode's buffers, so what
// the allocator keeps of those never includes them, and every byte goes back to the system the
// moment the model is freed. Pages are only resident once written.
class WeightArena {
 public:
  WeightArena() = default;
  ~WeightArena();
  WeightArena(const WeightArena&) = delete;
  WeightArena& operator=(const WeightArena&) = delete;

  // `count` elements aligned for vector loads; empty when the system has no memory to give.
  template <typename T>
  std::span<T> allocate(std::size_t count) {
    if (count == 0) return {};
    auto* bytes = take(count * sizeof(T));
    return bytes == nullptr ? std::span<T>() : std::span<T>(reinterpret_cast<T*>(bytes), count);
  }

  // The bytes handed out.
  std::size_t bytes() const { return handedOut_; }

 private:
  std::byte* take(std::size_t bytes);

  struct Chunk {
    std::byte* address = nullptr;
    std::size_t length = 0;
  };
  std::vector<Chunk> chunks_;
  std::size_t used_ = 0;  // of the last chunk
  std::size_t handedOut_ = 0;
};

}  // namespace vantrel::whisper
