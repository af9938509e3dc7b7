#pragma once

#include <cstddef>

namespace vantrel::whisper {

// Room for floats that a cache fills from the front up to a known bound, mapped from the system
// on its own: a page is resident only once a value is written to it. Room taken from the heap
// would not be, where the allocator keeps what it frees: the pages it hands out again are
// resident already, all of them, however little of the room is ever written.
class MappedRoom {
 public:
  MappedRoom() = default;
  // Throws std::bad_alloc when the system has no memory to give.
  explicit MappedRoom(std::size_t floats);
  ~MappedRoom();
  MappedRoom(MappedRoom&& other) noexcept;
  MappedRoom& operator=(MappedRoom&& other) noexcept;
  MappedRoom(const MappedRoom&) = delete;
  MappedRoom& operator=(const MappedRoom&) = delete;

  float* data() { return data_; }
  const float* data() const { return data_; }
  std::size_t size() const { return floats_; }

 private:
  float* data_ = nullptr;
  std::size_t floats_ = 0;
};

}  // namespace vantrel::whisper
