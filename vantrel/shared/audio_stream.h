#pragma once

#include <functional>
#include <optional>
#include <shared_mutex>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "platform/core/error.h"
#include "platform/core/result.h"
#include "vantrel/shared/audio_converter.h"

namespace vantrel {

enum class AudioStreamChunkingStrategy { useFixedSkip = 0, useMostRecent = 1 };
enum class AudioStreamStartupStrategy { startSilent = 0, rampUpChunkSize = 1, waitForFullChunk = 2 };
enum class AudioStreamError { bufferTooSmall, invalidChunkSkip, invalidChunkDuration };

// A write fails with a conversion error or with the error of the bound consumer.
using AudioStreamWriteError = std::variant<AudioConverterError, platform::Error>;

// Cuts audio arriving in blocks of any size into overlapping fixed-length chunks, each with
// the stream time of its first sample. Any thread may write, pull, bind or unbind.
class AudioStream {
 public:
  struct Chunk {
    std::vector<float> samples;
    double time = 0;
  };
  using Callback = std::function<platform::Result<void, platform::Error>(const std::vector<float>&, double)>;
  using AsyncCallback = std::function<void(std::vector<float>, double)>;
  // Runs a job later on some other thread.
  using Executor = std::function<void(std::function<void()>)>;

  struct Options {
    double chunkDuration = 1.0;
    std::optional<double> chunkSkip;
    double streamStartTime = 0;
    AudioStreamChunkingStrategy chunkingStrategy = AudioStreamChunkingStrategy::useFixedSkip;
    AudioStreamStartupStrategy startupStrategy = AudioStreamStartupStrategy::waitForFullChunk;
    // Seconds; chunkDuration + chunkSkip when absent.
    std::optional<double> bufferCapacity;
    double sampleRate = 16000;
  };

  static platform::Result<std::unique_ptr<AudioStream>, AudioStreamError> create(const Options& options);

  double sampleRate() const { return sampleRate_; }
  double chunkDuration() const { return chunkDuration_; }
  double chunkSkip() const { return chunkSkip_; }
  int chunkSize() const { return chunkSize_; }
  int skipSize() const { return skipSize_; }
  double overlapDuration() const { return chunkDuration_ - chunkSkip_; }
  int overlapSize() const { return chunkSize_ - skipSize_; }

  // Each bind replaces the consumer bound before. Callbacks run on the writing thread.
  void bind(Callback callback);
  template <typename Collection>
  void bindAs(std::function<platform::Result<void, platform::Error>(const Collection&, double)> callback) {
    bind([callback = std::move(callback)](const std::vector<float>& samples, double time) {
      return callback(Collection(samples.begin(), samples.end()), time);
    });
  }
  // Each chunk runs in a job of its own; the write does not wait for it. Without an
  // executor every chunk gets a detached thread.
  void bindAsync(AsyncCallback callback, Executor executor = {});
  void unbind();

  // `time` is the stream time at the end of the block; gaps become silence, overlaps are
  // overwritten.
  platform::Result<void, AudioStreamWriteError> write(std::span<const float> samples,
                                                      std::optional<double> time = std::nullopt);
  // Converted to mono float at the stream's rate first (copied when already so).
  platform::Result<void, AudioStreamWriteError> write(const PcmBuffer& buffer,
                                                      std::optional<double> time = std::nullopt);

  bool hasChunk() const;
  std::optional<Chunk> readChunk();
  template <typename Collection, typename Body>
  auto withNextChunk(Body&& body) -> std::optional<decltype(body(std::declval<Collection>(), 0.0))> {
    auto chunk = readChunk();
    if (!chunk) return std::nullopt;
    return body(Collection(chunk->samples.begin(), chunk->samples.end()), chunk->time);
  }

 private:
  explicit AudioStream(const Options& options, int chunkSize, int skipSize, size_t capacity);

  bool readyLocked() const { return writeIndex_ >= temporaryChunkSize_; }
  void appendLocked(std::span<const float> samples, std::optional<double> time);
  // Makes room for n samples within capacity and limit; returns how many of them fit.
  long long makeRoomLocked(long long n, long long capacity, long long limit);
  void dropOldestLocked(long long d);
  long long limitLocked() const;
  std::optional<Chunk> takeChunkLocked();

  const double sampleRate_;
  const double chunkDuration_;
  const double chunkSkip_;
  const int chunkSize_;
  const int skipSize_;
  const AudioStreamChunkingStrategy chunkingStrategy_;
  AudioConverter converter_;

  mutable std::shared_mutex mutex_;
  long long writeIndex_ = 0;
  Callback callback_;
  long long temporaryChunkSize_ = 0;
  double bufferStartTime_ = 0;
  std::vector<float> buffer_;
};

}  // namespace vantrel
