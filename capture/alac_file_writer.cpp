/*
 * Writes float PCM buffers to a fragmented ALAC file from a queue. append() posts a pooled buffer;
 * State::write() then mixes it down if wanted, replaces non-finite samples and hands it to the
 * track writer. The first error is kept, and later writes return at once. finishWriting() posts
 * the closing step behind the appends, so it has to come after the last of them. State has fields
 * without a lock, which rely on the queue running one task at a time.
 */
#include "capture/alac_file_writer.h"

#include <atomic>
#include <cmath>
#include <mutex>

#include "capture/buffer_pool.h"
#include "capture/channel_mix.h"
#include "platform/log/logger.h"
#include "platform/media/audio_file_settings.h"
#include "platform/media/fragmented_track_writer.h"
#include "platform/media/pcm_buffer.h"
#include "platform/media/sample_depth.h"

namespace ostrel {

using platform::fail;
using platform::Result;
using platform::media::AudioFileSettings;
using platform::media::AudioFormat;
using platform::media::FragmentedTrackWriter;
using platform::media::PcmBuffer;

namespace {

// storedSample() converts through 24 bits and has to agree with this depth, hence its
// static_assert.
constexpr int kBitDepth = 24;

const char* kindName(WriterError::Kind kind) {
  switch (kind) {
    case WriterError::Kind::formatDescriptionFailed: return "formatDescriptionFailed";
    case WriterError::Kind::sampleBufferCreateFailed: return "sampleBufferCreateFailed";
    case WriterError::Kind::appendFailed: return "appendFailed";
    case WriterError::Kind::writerFailed: return "writerFailed";
    case WriterError::Kind::downmixFailed: return "downmixFailed";
  }
  // Reached only for a value outside the enum. With no default case above, compilers can warn when
  // a new kind is not handled.
  return "writerFailed";
}

// The encoder turns NaN into arbitrary integers; a broken sample becomes silence and an
// infinite one full scale.
float finiteSample(float sample) {
  if (std::isfinite(sample)) return sample;
  return std::isnan(sample) ? 0.0f : (sample > 0 ? 1.0f : -1.0f);
}

// Works in place, so without a downmix it changes the caller's pooled buffer.
void replaceNonFinite(PcmBuffer& buffer) {
  for (std::uint32_t c = 0; c < buffer.channelCount(); ++c) {
    float* samples = buffer.channel(c);
    for (std::uint32_t i = 0; i < buffer.frameLength(); ++i) samples[i] = finiteSample(samples[i]);
  }
}

}  // namespace

static std::mutex& injectedFaultMutex() {
  static std::mutex mutex;
  return mutex;
}

// Holds at most one fault for the whole process. Access it only with injectedFaultMutex() held.
static std::optional<ALACFileWriter::InjectedAppendFault>& pendingInjectedFault() {
  static std::optional<ALACFileWriter::InjectedAppendFault> fault;
  return fault;
}

// The fault waits for the next writer created with the same file name; passing no value clears one
// still waiting.
void ALACFileWriter::injectAppendFaultForTesting(std::optional<InjectedAppendFault> fault) {
  std::lock_guard guard(injectedFaultMutex());
  pendingInjectedFault() = std::move(fault);
}

std::string WriterError::description() const {
  std::string text = std::string("ALACFileWriter.WriterError.") + kindName(kind);
  if (cause) text += ": " + cause->description();
  return text;
}

bool WriterError::isDiskFull() const { return cause && cause->isDiskFull(); }

// Kept apart from the writer object so that queued tasks can refer to it by shared or weak
// pointer.
struct ALACFileWriter::State {
  std::unique_ptr<FragmentedTrackWriter> writer;
  double sampleRate = 0;
  AudioFormat writeFormat;
  bool downmixesToMono = false;
  std::optional<PcmBuffer> monoScratch;
  mutable std::mutex errorLock;
  // Set once and never cleared; later errors do not replace it.
  std::optional<WriterError> firstError;
  std::optional<ALACFileWriter::InjectedAppendFault> injectedFault;
  platform::log::Logger log{"ALACFileWriter"};
  bool started = false;
  // Atomic because framesWritten() and duration() read it without going through the queue. Relaxed
  // order is enough, as no other data is published through it.
  std::atomic<std::int64_t> framesWritten{0};

  std::optional<WriterError> error() const {
    std::lock_guard lock(errorLock);
    return firstError;
  }

  void recordAppendError(WriterError error) {
    {
      // The scope ends before logging, so firstError() callers do not wait for the log.
      std::lock_guard lock(errorLock);
      if (!firstError) firstError = error;
    }
    log.error("ALAC append failed: " + error.description());
  }

  // The result points into monoScratch and holds only until the next call. The scratch buffer is
  // replaced only when too small: after 480 and then 1024 frames, another 480 reuses the larger
  // one.
  PcmBuffer* makeMonoMix(const PcmBuffer& buffer) {
    const std::uint32_t frames = buffer.frameLength();
    if (frames == 0 || buffer.channelCount() == 0) return nullptr;
    if (!monoScratch || monoScratch->frameCapacity() < frames) {
      monoScratch = PcmBuffer::make(writeFormat, frames);
      if (!monoScratch) return nullptr;
    }
    monoScratch->setFrameLength(frames);
    averageChannels(buffer, frames, monoScratch->channel(0));
    return &*monoScratch;
  }

  void write(PcmBuffer& buffer, std::int64_t framePosition) {
    if (error()) return;
    const std::uint32_t frames = buffer.frameLength();
    if (frames == 0) return;
    started = true;

    PcmBuffer* toWrite = &buffer;
    if (downmixesToMono) {
      toWrite = makeMonoMix(buffer);
      if (!toWrite) {
        recordAppendError({WriterError::Kind::downmixFailed, std::nullopt});
        return;
      }
    }
    // Comes after the mix, because averaging +infinity with -infinity yields a new NaN.
    replaceNonFinite(*toWrite);
    // With afterFrames at 1000 and blocks of 480, the writes at 0, 480 and 960 frames pass and the
    // fourth, at 1440, fails.
    if (injectedFault && framesWritten.load(std::memory_order_relaxed) >= injectedFault->afterFrames) {
      recordAppendError({WriterError::Kind::appendFailed,
                         platform::media::MediaError{platform::media::MediaError::Kind::writeFailed,
                                                     injectedFault->errorCode, "injected write failure",
                                                     injectedFault->fileName}});
      return;
    }
    if (auto appended = writer->append(*toWrite, framePosition); !appended) {
      recordAppendError({WriterError::Kind::appendFailed, appended.error()});
      return;
    }
    // Counts only frames the writer accepted; gaps in framePosition are not included.
    framesWritten.fetch_add(frames, std::memory_order_relaxed);
  }

  Result<void, WriterError> finish() {
    if (auto stored = error()) {
      // The fragments written so far stay on disk as they are.
      return fail(*stored);
    }
    // No audio arrived, so the file is cancelled rather than finished, and this counts as success.
    if (!started) {
      writer->cancel();
      return {};
    }
    if (auto finished = writer->finish(); !finished) {
      WriterError failure{WriterError::Kind::writerFailed, finished.error()};
      // Taken only after error() has returned, since that locks the same mutex and std::mutex is
      // not recursive.
      std::lock_guard lock(errorLock);
      if (!firstError) firstError = failure;
      return fail(failure);
    }
    return {};
  }
};

Result<std::shared_ptr<ALACFileWriter>, WriterError> ALACFileWriter::create(const std::filesystem::path& path,
                                                                           const AudioFormat& format,
                                                                           bool downmixToMono) {
  if (!format.isValid() || !format.isFloatPlanar()) {
    return fail(WriterError{WriterError::Kind::formatDescriptionFailed, std::nullopt});
  }
  auto state = std::make_shared<State>();
  state->sampleRate = format.sampleRate;
  // A mono source needs no mix, so its buffers go to the writer directly.
  state->downmixesToMono = downmixToMono && format.channelCount > 1;
  state->writeFormat = state->downmixesToMono ? AudioFormat::floatPlanar(format.sampleRate, 1) : format;
  auto writer = FragmentedTrackWriter::create(
      path, AudioFileSettings::alac(format.sampleRate, state->writeFormat.channelCount, kBitDepth));
  if (!writer) return fail(WriterError{WriterError::Kind::writerFailed, writer.error()});
  state->writer = std::move(writer.value());
  {
    std::lock_guard guard(injectedFaultMutex());
    // Only a matching file name takes the fault, and taking it clears it, so it hits a single
    // writer.
    if (pendingInjectedFault() && pendingInjectedFault()->fileName == path.filename().string()) {
      state->injectedFault = pendingInjectedFault();
      pendingInjectedFault().reset();
    }
  }
  return std::shared_ptr<ALACFileWriter>(new ALACFileWriter(std::move(state)));
}

ALACFileWriter::ALACFileWriter(std::shared_ptr<State> state) : state_(std::move(state)) {}

ALACFileWriter::~ALACFileWriter() = default;

void ALACFileWriter::append(std::shared_ptr<PooledAudioBuffer> buffer, std::int64_t framePosition) {
  // The weak pointer lets appends still queued after State is gone skip the write. The buffer is
  // released on both paths, or it would never return to its pool.
  queue_.post([weak = std::weak_ptr<State>(state_), buffer = std::move(buffer), framePosition] {
    if (auto state = weak.lock()) state->write(buffer->buffer(), framePosition);
    buffer->release();
  });
}

void ALACFileWriter::finish(Finished done) {
  // Reduces the typed error to its text for callers that need no more.
  finishWriting([done = std::move(done)](Result<void, WriterError> finished) {
    if (!done) return;
    if (!finished) {
      done(fail(finished.error().description()));
      return;
    }
    done({});
  });
}

void ALACFileWriter::finishWriting(std::function<void(Result<void, WriterError>)> done) {
  // Holds State strongly, unlike append(), so the closing step can run even if the writer object
  // goes first.
  queue_.post([state = state_, done = std::move(done)] {
    auto finished = state->finish();
    // Runs on the queue, so a slow callback holds up the tasks behind it.
    if (done) done(std::move(finished));
  });
}

// Gives the value a sample has after the 24-bit conversion, with the same clean-up as write(): NaN
// becomes 0 and infinity is converted as 1.0.
float ALACFileWriter::storedSample(float sample) {
  static_assert(kBitDepth == 24);
  return platform::media::fromInt24(platform::media::toInt24(finiteSample(sample)));
}

std::int64_t ALACFileWriter::framesWritten() const { return state_->framesWritten.load(std::memory_order_relaxed); }

double ALACFileWriter::duration() const {
  // Avoids dividing by zero. Otherwise 96000 frames at 48000 Hz give 2.0 seconds.
  if (state_->sampleRate <= 0) return 0;
  return double(state_->framesWritten.load(std::memory_order_relaxed)) / state_->sampleRate;
}

std::optional<WriterError> ALACFileWriter::firstError() const { return state_->error(); }
bool ALACFileWriter::downmixesToMono() const { return state_->downmixesToMono; }
// The channel count in the file: 1 after a downmix, else that of the source.
std::uint32_t ALACFileWriter::outputChannelCount() const { return state_->writeFormat.channelCount; }

}  // namespace ostrel
