/*
 * Serves ranges of float samples from a vector or a mapped file. Both sources pass requests
 * through clampedRange, so a copy stays within the samples held.
 */
#include "vantrel/shared/audio_sample_source.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <system_error>

namespace vantrel {
namespace {

// The number of samples to copy, and the clamped offset.
std::pair<size_t, size_t> clampedRange(size_t available, int64_t offset, int64_t count) {
  // The pair is {start, count}: 100 samples, offset 90 and count 20 give {90, 10}. A negative
  // offset moves to 0 without shortening the count.
  if (count <= 0 || available == 0) return {0, 0};
  size_t start = offset < 0 ? 0 : static_cast<size_t>(offset);
  // Also keeps the unsigned subtraction below from wrapping.
  if (start >= available) return {0, 0};
  return {start, std::min(static_cast<size_t>(count), available - start)};
}

}  // namespace

void ArrayAudioSampleSource::copySamples(float* destination, int64_t offset, int64_t count) const {
  auto [start, n] = clampedRange(samples.size(), offset, count);
  if (n > 0) std::memcpy(destination, samples.data() + start, n * sizeof(float));
}

DiskBackedAudioSampleSource::Mapping::~Mapping() {
  // Runs when the last source sharing the mapping goes away.
  if (data != nullptr && size > 0) munmap(const_cast<void*>(data), size);
}

DiskBackedAudioSampleSource::DiskBackedAudioSampleSource(std::shared_ptr<const Mapping> mappedData,
                                                         std::filesystem::path fileURL)
    : mappedData_(std::move(mappedData)), fileURL_(std::move(fileURL)),
      sampleCount_(mappedData_ ? mappedData_->size / floatStride : 0) {}

void DiskBackedAudioSampleSource::copySamples(float* destination, int64_t offset, int64_t count) const {
  auto [start, n] = clampedRange(sampleCount_, offset, count);
  // Covers a null mapping too, since its sample count is 0.
  if (n == 0) return;
  const auto* bytes = static_cast<const unsigned char*>(mappedData_->data);
  std::memcpy(destination, bytes + start * floatStride, n * floatStride);
}

void DiskBackedAudioSampleSource::cleanup() const {
  std::error_code ignored;
  // The name goes, but on POSIX an existing mapping stays readable.
  std::filesystem::remove(fileURL_, ignored);
}

}  // namespace vantrel
