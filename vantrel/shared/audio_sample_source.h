#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace vantrel {

// The two origins of live input.
enum class AudioSource { microphone, system };

struct AudioSourceError {
  // The only case: processingFailed with its message.
  std::string message;
  std::string description() const { return "Processing failed: " + message; }
};

// Random access to mono 32-bit float samples at the model rate.
class AudioSampleSource {
 public:
  virtual ~AudioSampleSource() = default;
  virtual size_t sampleCount() const = 0;
  // Copies min(count, sampleCount - offset) samples from `offset` (a negative offset reads
  // as 0) to the start of `destination`; memory past the copied samples is left alone.
  virtual void copySamples(float* destination, int64_t offset, int64_t count) const = 0;
};

class ArrayAudioSampleSource : public AudioSampleSource {
 public:
  explicit ArrayAudioSampleSource(std::vector<float> samples) : samples(std::move(samples)) {}
  size_t sampleCount() const override { return samples.size(); }
  void copySamples(float* destination, int64_t offset, int64_t count) const override;

  std::vector<float> samples;
};

// Samples in a temporary raw file mapped into memory. Copies share the mapping and the file;
// whoever made the source calls cleanup() once nothing reads it any more.
class DiskBackedAudioSampleSource : public AudioSampleSource {
 public:
  struct Mapping {
    Mapping(const void* data, size_t size) : data(data), size(size) {}
    ~Mapping();
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;
    const void* data;
    size_t size;
  };

  DiskBackedAudioSampleSource(std::shared_ptr<const Mapping> mappedData, std::filesystem::path fileURL);

  size_t sampleCount() const override { return sampleCount_; }
  void copySamples(float* destination, int64_t offset, int64_t count) const override;
  // Removes the file; a failure is ignored.
  void cleanup() const;

  const std::filesystem::path& fileURL() const { return fileURL_; }
  static constexpr size_t floatStride = 4;

 private:
  std::shared_ptr<const Mapping> mappedData_;
  std::filesystem::path fileURL_;
  size_t sampleCount_ = 0;
};

}  // namespace vantrel
