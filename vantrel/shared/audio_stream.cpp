/*
 * Slides one buffer over the incoming audio and cuts chunks from it. A write appends under the
 * lock, then hands ready chunks to the bound callback with the lock released; without a callback
 * they stay buffered until pulled. writeIndex_ counts the valid samples at the front of buffer_
 * and bufferStartTime_ is the stream time of sample 0, so code that shifts samples has to update
 * both. Methods ending in Locked expect the caller to hold mutex_, which is not recursive.
 */
#include "vantrel/shared/audio_stream.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>

namespace vantrel {
namespace {

using platform::fail;

}  // namespace

platform::Result<std::unique_ptr<AudioStream>, AudioStreamError> AudioStream::create(const Options& options) {
  // Without a skip the chunks do not overlap. Sizes are checked after rounding to samples: 1.0 s
  // with a skip of 0.25 s at 16000 Hz gives 16000 and 4000, and a default capacity of 20000.
  const double skip = options.chunkSkip.value_or(options.chunkDuration);
  const long long chunkSize = std::llround(options.chunkDuration * options.sampleRate);
  const long long skipSize = std::llround(skip * options.sampleRate);
  if (chunkSize < 1) return fail(AudioStreamError::invalidChunkDuration);
  if (skipSize < 1 || skipSize > chunkSize) return fail(AudioStreamError::invalidChunkSkip);
  const long long capacity =
      std::llround(options.sampleRate * options.bufferCapacity.value_or(options.chunkDuration + skip));
  // A buffer shorter than one chunk could never fill up to a full chunk.
  if (capacity < chunkSize) return fail(AudioStreamError::bufferTooSmall);
  Options resolved = options;
  // The constructor dereferences chunkSkip, so the default must be filled in here.
  resolved.chunkSkip = skip;
  return std::unique_ptr<AudioStream>(new AudioStream(resolved, static_cast<int>(chunkSize),
                                                      static_cast<int>(skipSize), static_cast<size_t>(capacity)));
}

AudioStream::AudioStream(const Options& options, int chunkSize, int skipSize, size_t capacity)
    : sampleRate_(options.sampleRate), chunkDuration_(options.chunkDuration), chunkSkip_(*options.chunkSkip),
      chunkSize_(chunkSize), skipSize_(skipSize), chunkingStrategy_(options.chunkingStrategy),
      converter_(AudioFormat::monoFloat(options.sampleRate)), buffer_(capacity, 0.0f) {
  switch (options.startupStrategy) {
    case AudioStreamStartupStrategy::startSilent:
      // The buffer starts zeroed, so counting the overlap as already written puts silence ahead of
      // the audio. With chunk 16000 and skip 4000, 12000 zeros are in place and the first chunk
      // needs 4000 samples; the start time moves back 0.75 s so that real audio still begins at
      // streamStartTime.
      writeIndex_ = chunkSize_ - skipSize_;
      temporaryChunkSize_ = chunkSize_;
      bufferStartTime_ = options.streamStartTime - (chunkDuration_ - chunkSkip_);
      break;
    case AudioStreamStartupStrategy::rampUpChunkSize:
      writeIndex_ = 0;
      // Early chunks are short and grow by one skip up to the full size: 4000, 8000, 12000, 16000.
      temporaryChunkSize_ = skipSize_;
      bufferStartTime_ = options.streamStartTime;
      break;
    case AudioStreamStartupStrategy::waitForFullChunk:
      writeIndex_ = 0;
      temporaryChunkSize_ = chunkSize_;
      bufferStartTime_ = options.streamStartTime;
      break;
  }
}

void AudioStream::bind(Callback callback) {
  std::unique_lock lock(mutex_);
  callback_ = std::move(callback);
}

void AudioStream::bindAsync(AsyncCallback callback, Executor executor) {
  if (!executor) executor = [](std::function<void()> job) { std::thread(std::move(job)).detach(); };
  bind([callback = std::move(callback), executor = std::move(executor)](const std::vector<float>& samples,
                                                                        double time) {
    // The job owns copies because the samples reference lasts only for this call and the binding
    // may change before the job runs. Success is returned at once, so a job's outcome never
    // reaches write.
    executor([callback, samples, time] { callback(samples, time); });
    return platform::Result<void, platform::Error>();
  });
}

void AudioStream::unbind() {
  std::unique_lock lock(mutex_);
  callback_ = nullptr;
}

bool AudioStream::hasChunk() const {
  std::shared_lock lock(mutex_);
  return readyLocked();
}

std::optional<AudioStream::Chunk> AudioStream::readChunk() {
  std::unique_lock lock(mutex_);
  return takeChunkLocked();
}

platform::Result<void, AudioStreamWriteError> AudioStream::write(const PcmBuffer& buffer, std::optional<double> time) {
  auto samples = converter_.resampleBuffer(buffer);
  if (!samples) return fail(AudioStreamWriteError(samples.error()));
  return write(std::span<const float>(*samples), time);
}

platform::Result<void, AudioStreamWriteError> AudioStream::write(std::span<const float> samples,
                                                                 std::optional<double> time) {
  if (samples.empty()) return {};
  {
    std::unique_lock lock(mutex_);
    appendLocked(samples, time);
  }
  Callback callback;
  {
    std::shared_lock lock(mutex_);
    // The copy keeps the callable alive while it runs, even if another thread unbinds it. Running
    // it unlocked also lets it call back into the stream without deadlock.
    callback = callback_;
  }
  while (callback) {
    std::optional<Chunk> chunk;
    {
      std::unique_lock lock(mutex_);
      chunk = takeChunkLocked();
    }
    if (!chunk) break;
    // An error ends delivery. The chunk just handed over is already consumed; later ones stay
    // buffered for the next write or pull.
    if (auto delivered = callback(chunk->samples, chunk->time); !delivered) {
      return fail(AudioStreamWriteError(delivered.error()));
    }
    std::shared_lock lock(mutex_);
    // A callback may unbind, or bind another consumer, while it runs.
    if (!callback_) break;
    callback = callback_;
  }
  return {};
}

long long AudioStream::limitLocked() const {
  // Decides how much survives an overflow: the whole buffer for fixed skip, just enough for the
  // next chunk otherwise.
  return chunkingStrategy_ == AudioStreamChunkingStrategy::useFixedSkip ? static_cast<long long>(buffer_.size())
                                                                        : temporaryChunkSize_;
}

// d may exceed writeIndex_. Nothing is moved then, and the negative index left behind tells
// makeRoomLocked how many incoming samples to skip.
void AudioStream::dropOldestLocked(long long d) {
  if (d < writeIndex_) {
    std::memmove(buffer_.data(), buffer_.data() + d, static_cast<size_t>(writeIndex_ - d) * sizeof(float));
  }
  writeIndex_ -= d;
  bufferStartTime_ += static_cast<double>(d) / sampleRate_;
}

long long AudioStream::makeRoomLocked(long long n, long long capacity, long long limit) {
  // With capacity and limit 20000 and 15000 samples buffered, a block of 8000 drops 3000 and lands
  // at 12000. A block of 25000 drops 20000, leaving the index at -5000, so its newest 20000
  // samples are kept.
  if (writeIndex_ + n > capacity) dropOldestLocked(writeIndex_ + n - limit);
  if (writeIndex_ >= 0) return n;
  // The block alone is longer than the limit: only its newest part stays.
  long long kept = n + writeIndex_;
  writeIndex_ = 0;
  return kept;
}

void AudioStream::appendLocked(std::span<const float> samples, std::optional<double> time) {
  const long long n = static_cast<long long>(samples.size());
  const long long capacity = static_cast<long long>(buffer_.size());
  if (time) {
    // This is where the block would end if it followed the buffered audio directly. With start 0,
    // 16000 samples buffered, a block of 1600 and time 1.2 at 16000 Hz, the gap is 19200 - 17600 =
    // 1600 samples of silence.
    const long long expected = std::llround(bufferStartTime_ * sampleRate_) + writeIndex_ + n;
    const long long gap = std::llround(sampleRate_ * *time) - expected;
    const long long limit = limitLocked();
    if (gap > 0 && (capacity - n <= 0 || limit - n <= 0)) {
      // No room for silence ahead of a block this long: everything buffered would be pushed
      // out anyway, so the buffer restarts where the block starts.
      bufferStartTime_ += static_cast<double>(writeIndex_ + gap) / sampleRate_;
      writeIndex_ = 0;
    } else if (gap > 0) {
      // Lowering both bounds by n reserves space for the block itself, so the second
      // makeRoomLocked call below has nothing to drop.
      long long zeros = makeRoomLocked(gap, capacity - n, limit - n);
      std::fill_n(buffer_.begin() + writeIndex_, zeros, 0.0f);
      writeIndex_ += zeros;
    } else if (gap < 0) {
      // Stepping back makes the block overwrite what it overlaps. If it begins before the buffer
      // does, the start time moves earlier instead: start 1.0 s, index 1600 and gap -3200 at 16000
      // Hz give start 0.9 s and index 0.
      writeIndex_ += gap;
      if (writeIndex_ < 0) {
        bufferStartTime_ += static_cast<double>(writeIndex_) / sampleRate_;
        writeIndex_ = 0;
      }
    }
  }
  const long long kept = makeRoomLocked(n, capacity, limitLocked());
  std::copy(samples.end() - kept, samples.end(), buffer_.begin() + writeIndex_);
  writeIndex_ += kept;
}

std::optional<AudioStream::Chunk> AudioStream::takeChunkLocked() {
  if (!readyLocked()) return std::nullopt;
  Chunk chunk;
  const long long size = temporaryChunkSize_;
  if (chunkingStrategy_ == AudioStreamChunkingStrategy::useFixedSkip) {
    chunk.samples.assign(buffer_.begin(), buffer_.begin() + size);
    chunk.time = bufferStartTime_;
  } else {
    // With 20000 samples buffered and size 16000, this takes samples 4000 to 19999, and the chunk
    // time is 0.25 s after the buffer start at 16000 Hz.
    chunk.samples.assign(buffer_.begin() + (writeIndex_ - size), buffer_.begin() + writeIndex_);
    chunk.time = bufferStartTime_ + static_cast<double>(writeIndex_ - size) / sampleRate_;
  }
  // Only a full-size chunk removes audio, leaving the overlap for the next one. A ramp-up chunk
  // removes nothing, so the longer chunk after it can include the same samples again.
  if (temporaryChunkSize_ == chunkSize_) {
    if (chunkingStrategy_ == AudioStreamChunkingStrategy::useFixedSkip) dropOldestLocked(skipSize_);
    else dropOldestLocked(writeIndex_ - (chunkSize_ - skipSize_));
  } else {
    temporaryChunkSize_ = std::min<long long>(chunkSize_, temporaryChunkSize_ + skipSize_);
  }
  return chunk;
}

}  // namespace vantrel
