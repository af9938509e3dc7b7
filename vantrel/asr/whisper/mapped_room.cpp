/*
 * Maps anonymous private memory for a given number of floats and unmaps it in the destructor. A
 * move hands the mapping over and leaves the source empty, so one object at a time owns it.
 */
#include "vantrel/asr/whisper/mapped_room.h"

#include <sys/mman.h>

#include <new>
#include <utility>

namespace vantrel::whisper {

MappedRoom::MappedRoom(std::size_t floats) : floats_(floats) {
  // mmap rejects a length of zero, so empty room keeps a null pointer, which the destructor skips.
  if (floats == 0) return;
  void* address = ::mmap(nullptr, floats * sizeof(float), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (address == MAP_FAILED) throw std::bad_alloc();
  // Large pages would make a whole 2 MB resident for the first value written to it.
  ::madvise(address, floats * sizeof(float), MADV_NOHUGEPAGE);
  data_ = static_cast<float*>(address);
}

MappedRoom::~MappedRoom() {
  if (data_ != nullptr) ::munmap(data_, floats_ * sizeof(float));
}

MappedRoom::MappedRoom(MappedRoom&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), floats_(std::exchange(other.floats_, 0)) {}

MappedRoom& MappedRoom::operator=(MappedRoom&& other) noexcept {
  if (this != &other) {
    // The old mapping must go before its pointer is overwritten.
    if (data_ != nullptr) ::munmap(data_, floats_ * sizeof(float));
    data_ = std::exchange(other.data_, nullptr);
    floats_ = std::exchange(other.floats_, 0);
  }
  return *this;
}

}  // namespace vantrel::whisper
