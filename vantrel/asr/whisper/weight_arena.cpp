#include "vantrel/asr/whisper/weight_arena.h"

#include <sys/mman.h>

#include <algorithm>

namespace vantrel::whisper {

namespace {

// Large enough that a model takes a few dozen mappings, small enough that the unused end of the
// last one (mapped, never touched, so never resident) is little address space.
constexpr std::size_t kChunkBytes = 64u << 20;
constexpr std::size_t kAlignment = 64;

}  // namespace

WeightArena::~WeightArena() {
  for (const auto& chunk : chunks_) ::munmap(chunk.address, chunk.length);
}

std::byte* WeightArena::take(std::size_t bytes) {
  const std::size_t rounded = (bytes + kAlignment - 1) / kAlignment * kAlignment;
  if (rounded < bytes) return nullptr;
  if (chunks_.empty() || chunks_.back().length - used_ < rounded) {
    const std::size_t length = std::max(kChunkBytes, rounded);
    void* address = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (address == MAP_FAILED) return nullptr;
    // Weights are read in long runs: large pages, where the system has them, cost fewer faults
    // and fewer misses in the translation cache.
    ::madvise(address, length, MADV_HUGEPAGE);
    chunks_.push_back({static_cast<std::byte*>(address), length});
    used_ = 0;
  }
  std::byte* at = chunks_.back().address + used_;
  used_ += rounded;
  handedOut_ += bytes;
  return at;
}

}  // namespace vantrel::whisper
