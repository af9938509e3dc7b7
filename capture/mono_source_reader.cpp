/*
 * Reads a source chunk by chunk, averages its channels and queues the mono samples for the caller
 * to take. At equal rates a chunk is mixed straight into the queue; otherwise the converter asks
 * for mixed chunks through a callback while it fills an output buffer. Reading ends at the
 * source's length, at an empty read or at a read error, and the last of these also marks the
 * result as truncated. Samples queued before the end stay available after the reader has finished.
 */
#include "capture/mono_source_reader.h"

#include <algorithm>
#include <cmath>

#include "capture/channel_mix.h"

namespace ostrel {

namespace {

using platform::media::AudioFormat;
using platform::media::CommonFormat;
using platform::media::FormatConverter;
using platform::media::PcmBuffer;

constexpr double kMinRate = 8000;
constexpr double kMaxRate = 384000;
constexpr std::size_t kCompactThreshold = 32768;

bool rateInRange(double rate) { return std::isfinite(rate) && rate >= kMinRate && rate <= kMaxRate; }

}  // namespace

platform::Result<AudioFormat, ExportError> checkedSourceFormat(const AudioFormat& format, std::int64_t length) {
  if (length < 1) return platform::fail(ExportError::emptyResult);
  if (format.commonFormat != CommonFormat::float32 || format.interleaved || format.channelCount == 0 ||
      !rateInRange(format.sampleRate)) {
    return platform::fail(ExportError::unsupportedFormat);
  }
  return format;
}

platform::Result<std::unique_ptr<MonoSourceReader>, AudioToolError> MonoSourceReader::open(
    const std::filesystem::path& path, double outputSampleRate) {
  auto source = AudioFileSource::open(path);
  if (!source) return platform::fail(ExportError::sourceUnreadable);
  return make(std::move(source.value()), outputSampleRate);
}

platform::Result<std::unique_ptr<MonoSourceReader>, AudioToolError> MonoSourceReader::make(
    std::unique_ptr<AudioFrameSource> source, double outputSampleRate) {
  std::unique_ptr<MonoSourceReader> reader(new MonoSourceReader());
  auto format = checkedSourceFormat(source->processingFormat(), source->length());
  // The source is checked while it is still in the parameter; it moves into the reader only once
  // both rates are accepted.
  if (!format) return platform::fail(format.error());
  if (!rateInRange(outputSampleRate)) return platform::fail(ExportError::bufferAllocationFailed);
  reader->source_ = std::move(source);
  reader->sourceFormat_ = format.value();
  reader->monoInputFormat_ = AudioFormat::floatPlanar(reader->sourceFormat_.sampleRate, 1);
  reader->outputFormat_ = AudioFormat::floatPlanar(outputSampleRate, 1);
  reader->sourceBuffer_ = PcmBuffer::make(reader->sourceFormat_, kChunkFrames);
  if (!reader->sourceBuffer_) return platform::fail(ExportError::bufferAllocationFailed);
  // Equal rates leave converter_ null, which is how pull() picks the direct path, and the two
  // resampling buffers are then never made.
  if (outputSampleRate == reader->sourceFormat_.sampleRate) return reader;

  reader->monoInputBuffer_ = PcmBuffer::make(reader->monoInputFormat_, kChunkFrames);
  if (!reader->monoInputBuffer_) return platform::fail(ExportError::bufferAllocationFailed);

  auto converter = FormatConverter::create(reader->monoInputFormat_, reader->outputFormat_);
  if (!converter) return platform::fail(ExportError::unsupportedFormat);
  reader->converter_ = std::move(converter.value());
  // Room for one whole chunk at the new rate, rounded up, plus 64 frames: going from 48000 to
  // 16000 Hz takes a third of kChunkFrames plus 64.
  const auto capacity = std::uint32_t(std::ceil(outputSampleRate * kChunkFrames / reader->sourceFormat_.sampleRate)) + 64;
  reader->convertedBuffer_ = PcmBuffer::make(reader->outputFormat_, capacity);
  if (!reader->convertedBuffer_) return platform::fail(ExportError::bufferAllocationFailed);
  return reader;
}

platform::Result<std::uint32_t, platform::media::MediaError> MonoSourceReader::readSourceChunk() {
  PcmBuffer& chunk = *sourceBuffer_;
  // A position past the reported length counts as nothing left; without the clamp a negative
  // difference would become a huge unsigned frame count.
  const std::int64_t remaining = std::max<std::int64_t>(source_->length() - source_->framePosition(), 0);
  const auto frames = std::uint32_t(std::min<std::int64_t>(remaining, kChunkFrames));
  auto read = source_->read(chunk, frames);
  if (!read) return platform::fail(read.error());
  // The count comes from the buffer after the read, not from the request, so a short read mixes
  // just the frames that arrived.
  return chunk.frameLength();
}

void MonoSourceReader::mixDown(std::uint32_t frames, float* out) const { averageChannels(*sourceBuffer_, frames, out); }

// Called by the converter from inside pull(). The returned pointer refers to monoInputBuffer_,
// which the next call overwrites.
FormatConverter::Input MonoSourceReader::nextConverterInput() {
  if (!reachedEOF_ && source_->framePosition() < source_->length()) {
    auto read = readSourceChunk();
    if (!read) {
      // A read error reaches the converter as a plain end of stream, so output made so far is kept
      // and only didTruncate_ tells the two endings apart.
      didTruncate_ = true;
      reachedEOF_ = true;
      return {FormatConverter::InputStatus::endOfStream, nullptr};
    }
    PcmBuffer& mono = *monoInputBuffer_;
    mono.setFrameLength(read.value());
    mixDown(read.value(), mono.channel(0));
    if (mono.frameLength() > 0) return {FormatConverter::InputStatus::haveData, &mono};
  }
  reachedEOF_ = true;
  return {FormatConverter::InputStatus::endOfStream, nullptr};
}

platform::Result<void, AudioToolError> MonoSourceReader::pull() {
  if (isFinished_) return {};
  if (!converter_) {
    if (source_->framePosition() >= source_->length()) {
      isFinished_ = true;
      return {};
    }
    auto read = readSourceChunk();
    if (!read) {
      isFinished_ = true;
      didTruncate_ = true;
      return {};
    }
    if (read.value() == 0) {
      isFinished_ = true;
      return {};
    }
    // Without resampling the mean goes straight into the FIFO.
    mixDown(read.value(), growFIFO(read.value()));
    return {};
  }

  PcmBuffer& converted = *convertedBuffer_;
  converted.setFrameLength(0);
  const std::int64_t positionBefore = source_->framePosition();
  auto status = converter_->convert(converted, [this] { return nextConverterInput(); });
  if (!status) return platform::fail(status.error());
  std::copy_n(converted.channel(0), converted.frameLength(), growFIFO(converted.frameLength()));
  if (*status == FormatConverter::OutputStatus::endOfStream) {
    isFinished_ = true;
    return {};
  }
  // No output, no source movement and no end reached means another call would find the same state,
  // so this fails instead of letting a caller loop.
  if (converted.frameLength() == 0 && source_->framePosition() == positionBefore && !reachedEOF_) {
    return platform::fail(ExportError::sourceUnreadable);
  }
  return {};
}

// Success does not promise `count` samples: a reader that finishes early leaves fewer, so callers
// must look at available().
platform::Result<void, AudioToolError> MonoSourceReader::fill(std::size_t count) {
  int stalls = 0;
  while (available() < count && !isFinished_) {
    const std::size_t before = available();
    const std::int64_t positionBefore = source_->framePosition();
    auto pulled = pull();
    if (!pulled) return pulled;
    if (available() != before || source_->framePosition() != positionBefore || isFinished_) {
      stalls = 0;
      continue;
    }
    // Three fruitless pulls in a row give up. Before the source's end pull() already fails on the
    // first one, so this catches a converter that yields nothing after the end yet never reports
    // it.
    if (++stalls >= 3) return platform::fail(ExportError::sourceUnreadable);
  }
  return {};
}

std::size_t MonoSourceReader::take(float* destination, std::size_t count) {
  const std::size_t n = std::min(count, available());
  std::copy_n(fifo_.data() + fifoOffset_, n, destination);
  consume(n);
  compactFIFO();
  return n;
}

void MonoSourceReader::compactFIFO() {
  // Moving samples on every take would be costly, so it waits until more than 32768 are consumed
  // or the queue is empty. With offset 32769 and size 40000, the 7231 samples left move to the
  // front; an empty queue just resets to 0. Pointers from availableSamples() no longer match
  // afterwards.
  if (fifoOffset_ <= kCompactThreshold && fifoOffset_ != fifoSize_) return;
  std::copy(fifo_.begin() + std::ptrdiff_t(fifoOffset_), fifo_.begin() + std::ptrdiff_t(fifoSize_), fifo_.begin());
  fifoSize_ -= fifoOffset_;
  fifoOffset_ = 0;
}

float* MonoSourceReader::growFIFO(std::size_t count) {
  // The resize may move the storage, so earlier pointers into the FIFO are invalid after this
  // call. The caller must write all `count` samples, as they already count as held.
  if (fifo_.size() < fifoSize_ + count) fifo_.resize(fifoSize_ + count);
  float* tail = fifo_.data() + fifoSize_;
  fifoSize_ += count;
  return tail;
}

}  // namespace ostrel
