/*
 * Cancels echo in live audio on two threads that meet in apm_. A detached thread pops system-audio
 * boxes from refStream_, converts them to mono at the processing rate and feeds them on as 10 ms
 * reverse blocks. The transcription side sends microphone boxes through processNearEnd in the same
 * block size and gets cleaned audio back at the microphone rate. Each side keeps the samples that
 * do not yet fill a block in its own FIFO. create must finish formats and converters before it
 * starts the thread, which then holds the object until refStream_ is finished.
 */
#include "capture/reference_aec.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

#include "capture/aec/aec3_processor.h"
#include "platform/concurrency/thread_name.h"

namespace ostrel {

using platform::media::AudioFormat;
using platform::media::FormatConverter;
using platform::media::PcmBuffer;

namespace {

// The first channel's samples, through the converter when there is one. The converter
// keeps its state between calls: each call hands over one buffer and then reports that
// no more data is available for now.
std::optional<std::vector<float>> toSamples(FormatConverter* converter, const PcmBuffer& buffer) {
  const std::uint32_t frames = buffer.frameLength();
  // An empty buffer gives an empty vector, not nullopt; nullopt means that the conversion failed
  // or yielded no samples this time.
  if (frames == 0) return std::vector<float>{};
  if (!converter) return std::vector<float>(buffer.channel(0), buffer.channel(0) + frames);

  const auto& outputFormat = converter->outputFormat();
  const std::uint32_t capacity = convertedFrameCapacity(frames, buffer.format().sampleRate, outputFormat.sampleRate);
  if (capacity == 0) return std::nullopt;
  auto output = PcmBuffer::make(outputFormat, capacity);
  if (!output) return std::nullopt;
  bool handedOver = false;
  auto status = converter->convert(*output, [&] {
    // The converter may call this more than once per convert; without the flag it would receive
    // the same buffer again and repeat the audio.
    if (handedOver) return FormatConverter::Input{FormatConverter::InputStatus::noDataNow, nullptr};
    handedOver = true;
    return FormatConverter::Input{FormatConverter::InputStatus::haveData, &buffer};
  });
  if (!status || output->frameLength() == 0) return std::nullopt;
  return std::vector<float>(output->channel(0), output->channel(0) + output->frameLength());
}

// Stereo at 48 kHz gives "48000.0-2". Only rate and channel count enter the key, the same two
// values that decide whether a converter is needed.
std::string formatKey(const AudioFormat& format) {
  char key[64];
  std::snprintf(key, sizeof key, "%.1f-%u", format.sampleRate, format.channelCount);
  return key;
}

}  // namespace

std::shared_ptr<ReferenceAEC> ReferenceAEC::create(const AudioFormat& micFormat, std::function<double()> offsetHint,
                                                   ProcessorFactory factory) {
  const double m = micFormat.sampleRate;
  if (!(m > 0) || micFormat.channelCount == 0) return nullptr;
  if (!factory) {
    factory = [](std::int32_t rate) -> std::unique_ptr<AEC3Processing> { return AEC3Processor::create(rate, 1); };
  }
  std::shared_ptr<ReferenceAEC> aec(new ReferenceAEC());
  // Other rates are processed at 48 kHz. A 44,100 Hz microphone gets 480-frame blocks and
  // converters both ways; 16,000 Hz stereo gets 160-frame blocks and only the inward converter, to
  // reach one channel; 48,000 Hz mono needs neither.
  aec->apmSampleRate_ = (m == 32000 || m == 16000) ? m : 48000;
  aec->apm_ = factory(std::int32_t(aec->apmSampleRate_));
  if (!aec->apm_) return nullptr;
  aec->processingFormat_ = AudioFormat::floatPlanar(aec->apmSampleRate_, 1);
  aec->outputFormat_ = AudioFormat::floatPlanar(m, 1);
  aec->framesPer10ms_ = std::int64_t(aec->apmSampleRate_) / 100;
  aec->hwSampleRate_ = m;
  aec->offsetHint_ = std::move(offsetHint);

  if (m != aec->apmSampleRate_ || micFormat.channelCount != 1) {
    auto converter = FormatConverter::create(micFormat, aec->processingFormat_);
    if (!converter) return nullptr;
    aec->nearInConverter_ = std::move(converter.value());
  }
  if (m != aec->apmSampleRate_) {
    auto converter = FormatConverter::create(aec->processingFormat_, aec->outputFormat_);
    if (!converter) return nullptr;
    aec->nearOutConverter_ = std::move(converter.value());
  }

  // The thread starts from a weak pointer, so it does not revive an object that was dropped before
  // it ran. Once locked, self keeps the object alive until the task returns, so an owner must
  // finish refStream_ to let it go.
  std::weak_ptr<ReferenceAEC> weak = aec;
  std::thread([weak] {
    platform::setThreadName("com.ostrel.recorder.aec.reference");
    auto self = weak.lock();
    if (!self) return;
    self->runReferenceTask();
  }).detach();
  return aec;
}

ReferenceAEC::~ReferenceAEC() = default;

void ReferenceAEC::runReferenceTask() {
  while (auto box = refStream_.pop()) {
    // A null box is skipped and does not end the task; only the end of the stream does.
    if (*box) feedReference(**box);
  }
  refTaskDone_.release();
}

bool ReferenceAEC::awaitReferenceTask(double timeoutSeconds) {
  const auto timeout = std::chrono::duration<double>(timeoutSeconds < 0 ? 0 : timeoutSeconds);
  // The task releases the semaphore once and a successful wait takes that release, so one wait per
  // object can return true. A negative timeout polls without blocking.
  return refTaskDone_.try_acquire_for(std::chrono::duration_cast<std::chrono::nanoseconds>(timeout));
}

std::optional<std::string> ReferenceAEC::refInSourceFormatHash() const {
  std::lock_guard lock(hashLock_);
  return refInSourceFormatHash_;
}

void ReferenceAEC::feedReference(const AudioCopyBox& box) {
  const AudioFormat& format = box.buffer.format();
  const std::string key = formatKey(format);
  {
    // The lock is for refInSourceFormatHash, which other threads may call; the converter and the
    // FIFO are used by the reference thread alone.
    std::lock_guard lock(hashLock_);
    // A new source format replaces the converter along with its state. When creation failed,
    // refInConverter_ is still null, so the next box tries again; a source that needs no converter
    // also passes here each time, at little cost.
    if (!refInConverter_ || !refInSourceFormatHash_ || *refInSourceFormatHash_ != key) {
      refInConverter_.reset();
      if (format.sampleRate != apmSampleRate_ || format.channelCount != 1) {
        auto converter = FormatConverter::create(format, processingFormat_);
        if (converter) refInConverter_ = std::move(converter.value());
      }
      refInSourceFormatHash_ = key;
    }
  }
  const bool needsConverter = format.sampleRate != apmSampleRate_ || format.channelCount != 1;
  if (needsConverter && !refInConverter_) return;

  auto samples = toSamples(refInConverter_.get(), box.buffer);
  if (!samples) return;
  refInFIFO_.insert(refInFIFO_.end(), samples->begin(), samples->end());
  size_t offset = 0;
  while (refInFIFO_.size() - offset >= size_t(framesPer10ms_)) {
    apm_->processReverse(refInFIFO_.data() + offset, std::int32_t(framesPer10ms_));
    offset += size_t(framesPer10ms_);
  }
  // Erased once after the loop instead of per block, so the remainder is moved only once. The
  // remainder is shorter than a block and goes in front of the next box.
  refInFIFO_.erase(refInFIFO_.begin(), refInFIFO_.begin() + std::ptrdiff_t(offset));
}

void ReferenceAEC::applyStreamDelayOnce() {
  if (didSetStreamDelay_ || !offsetHint_) return;
  const double offset = offsetHint_();
  // 0 is the hint's starting value and counts as not known yet: nothing is set and the next block
  // asks again. The first other value is final for this object.
  if (offset == 0) return;
  // Only the size of the offset is used, in whole milliseconds: 0.0426 s and -0.0426 s both give
  // 43.
  const auto delay = std::int32_t(std::max(0.0, std::round(std::fabs(offset) * 1000)));
  apm_->setStreamDelayMs(delay);
  didSetStreamDelay_ = true;
  char line[128];
  std::snprintf(line, sizeof line, "stream_delay_ms set to %d (offset=%fs)", delay, offset);
  log_.info(line);
}

// The canceller works on the block in place, so block holds cleaned samples after the call. If the
// way back to the microphone rate fails or yields nothing, this block adds nothing to output.
void ReferenceAEC::processBlock(float* block, std::vector<float>& output) {
  applyStreamDelayOnce();
  apm_->processNearEnd(block, std::int32_t(framesPer10ms_));
  if (!nearOutConverter_) {
    output.insert(output.end(), block, block + framesPer10ms_);
    return;
  }
  auto processed = PcmBuffer::make(processingFormat_, std::uint32_t(framesPer10ms_));
  if (!processed) return;
  processed->setFrameLength(std::uint32_t(framesPer10ms_));
  std::copy(block, block + framesPer10ms_, processed->channel(0));
  auto back = toSamples(nearOutConverter_.get(), *processed);
  if (!back) return;
  output.insert(output.end(), back->begin(), back->end());
}

std::optional<AudioCopyBox> ReferenceAEC::makeOutput(const std::vector<float>& samples) {
  if (samples.empty()) return std::nullopt;
  auto buffer = PcmBuffer::make(outputFormat_, std::uint32_t(samples.size()));
  if (!buffer) return std::nullopt;
  buffer->setFrameLength(std::uint32_t(samples.size()));
  std::copy(samples.begin(), samples.end(), buffer->channel(0));
  // Positions count delivered samples, not received ones: after 960 samples stamped 1,000 the next
  // output is stamped 1,960, even if the box behind it starts elsewhere.
  const std::int64_t position = outputFramePosition_.value_or(0);
  outputFramePosition_ = position + std::int64_t(samples.size());
  return AudioCopyBox{std::move(*buffer), position, hwSampleRate_};
}

std::optional<AudioCopyBox> ReferenceAEC::processNearEnd(const AudioCopyBox& box) {
  // Only the first box sets the position; later ones continue the count until restartNearEnd sets
  // a new one.
  if (!outputFramePosition_) outputFramePosition_ = box.framePosition;
  auto samples = toSamples(nearInConverter_.get(), box.buffer);
  if (!samples) return std::nullopt;
  nearInFIFO_.insert(nearInFIFO_.end(), samples->begin(), samples->end());

  std::vector<float> output;
  size_t offset = 0;
  // A 1,024-sample box at 48 kHz gives two blocks of 480 and leaves 64 samples for the next call.
  // A box too small to complete a block returns nullopt, which is no error.
  while (nearInFIFO_.size() - offset >= size_t(framesPer10ms_)) {
    processBlock(nearInFIFO_.data() + offset, output);
    offset += size_t(framesPer10ms_);
  }
  nearInFIFO_.erase(nearInFIFO_.begin(), nearInFIFO_.begin() + std::ptrdiff_t(offset));
  return makeOutput(output);
}

// Pending samples from before the gap would otherwise be joined to those after it in one block.
// The converters and the stream delay stay as they are.
void ReferenceAEC::restartNearEnd(std::int64_t framePosition) {
  nearInFIFO_.clear();
  outputFramePosition_ = framePosition;
}

std::optional<AudioCopyBox> ReferenceAEC::flushNearEnd() {
  if (nearInFIFO_.empty()) return std::nullopt;
  std::vector<float> block = std::move(nearInFIFO_);
  nearInFIFO_.clear();
  // The FIFO holds less than a block between calls, so this only pads: 64 pending samples get 416
  // zeros. The output covers the whole block, padding included.
  block.resize(size_t(framesPer10ms_), 0.0f);
  std::vector<float> output;
  processBlock(block.data(), output);
  return makeOutput(output);
}

void AECReferenceObserver::consume(const PcmBuffer& buffer, std::int64_t framePosition) {
  // The box is used later on the reference thread, after this call has returned, so it needs its
  // own copy of the samples. If the copy fails, this buffer is left out of the reference.
  auto copy = copyBuffer(buffer);
  if (!copy) return;
  aec_->refContinuation().push(std::make_shared<AudioCopyBox>(AudioCopyBox{std::move(*copy), framePosition, hwSampleRate_}));
}

}  // namespace ostrel
