/*
 * Plays one stretch of an audio file into a mixer's output planes. The control side schedules a
 * segment and gives it a start time; mixInto, on the render side, works out the overlap with the
 * requested window and pulls frames through take. That empties a buffer of converted frames and
 * calls refill for more, which reads the file through the format converter. One mutex guards the
 * segment, and mixInto holds it for the whole render, so control calls wait until a render is
 * done.
 */
#include "platform/audio/segment_renderer.h"

#include <algorithm>

#include "platform/log/logger.h"
#include "platform/media/audio_file_reader.h"
#include "platform/media/format_converter.h"
#include "platform/media/pcm_buffer.h"

namespace platform::audio {
namespace {

// Capacity in frames of the input and converted buffers, and so the largest single file read.
constexpr std::uint32_t kChunk = 4096;

const log::Logger& segmentRendererLog() {
  static const log::Logger instance("PlaybackEngine");
  return instance;
}

}  // namespace

struct SegmentRenderer::Segment {
  std::shared_ptr<media::AudioFileReader> reader;
  std::int64_t startFrame = 0;
  std::int64_t framesLeft = 0;  // still to read from the file
  // Output frame at which the segment begins, on the same timeline as mixInto's position; empty
  // until play is called.
  std::optional<std::int64_t> startAt;
  bool finished = false;
  // Built on the render thread at the first render, for the output's format.
  std::unique_ptr<media::FormatConverter> converter;
  std::optional<media::PcmBuffer> input;
  std::optional<media::PcmBuffer> converted;
  // Frames of `converted` already consumed; refill is due once it reaches the buffer's length.
  std::uint32_t convertedOffset = 0;
  double preparedRate = 0;
  // Set after the one seek to startFrame. A converter rebuilt for another rate then carries on
  // from the reader's current place instead of going back to the start.
  bool positioned = false;
  bool started = false;
};

SegmentRenderer::SegmentRenderer() = default;
SegmentRenderer::~SegmentRenderer() = default;

// Replaces any earlier segment, playing or not. The new one has no start time, so play must
// follow. Negative positions and counts become 0.
void SegmentRenderer::scheduleSegment(std::shared_ptr<media::AudioFileReader> reader, std::int64_t startFrame,
                                      std::int64_t frameCount) {
  auto segment = std::make_unique<Segment>();
  segment->reader = std::move(reader);
  segment->startFrame = std::max<std::int64_t>(startFrame, 0);
  segment->framesLeft = std::max<std::int64_t>(frameCount, 0);
  std::lock_guard lock(mutex_);
  segment_ = std::move(segment);
}

void SegmentRenderer::play(std::int64_t sampleTime) {
  std::lock_guard lock(mutex_);
  if (segment_) segment_->startAt = sampleTime;
}

void SegmentRenderer::stop() {
  std::lock_guard lock(mutex_);
  segment_.reset();
}

// True from the call to play, even before the start frame is reached, until the segment has run
// out or failed.
bool SegmentRenderer::isPlaying() const {
  std::lock_guard lock(mutex_);
  return segment_ && segment_->startAt && !segment_->finished;
}

bool SegmentRenderer::prepare(Segment& segment, double outputRate, std::uint32_t channels) {
  // The usual path on each render; the converter is built on the first one and again only when the
  // output rate changes.
  if (segment.converter && segment.preparedRate == outputRate) return true;
  auto input = segment.reader->processingFormat();
  auto output = media::AudioFormat::floatPlanar(outputRate, channels);
  auto converter = media::FormatConverter::create(input, output);
  if (!converter) {
    segmentRendererLog().error("cannot convert for playback: " + converter.error().message);
    return false;
  }
  segment.converter = std::move(converter).value();
  segment.input = media::PcmBuffer::make(input, kChunk);
  segment.converted = media::PcmBuffer::make(output, kChunk);
  segment.preparedRate = outputRate;
  if (!segment.positioned) {
    if (!segment.reader->setFramePosition(segment.startFrame)) return false;
    segment.positioned = true;
  }
  return segment.input && segment.converted;
}

bool SegmentRenderer::refill(Segment& segment) {
  auto& out = *segment.converted;
  out.setFrameLength(0);
  segment.convertedOffset = 0;
  // The converter may ask for input several times per call. A segment of 10000 frames is requested
  // as 4096, 4096 and 1808, then the end of the stream is reported. A failed or empty read ends
  // the segment early.
  auto status = segment.converter->convert(out, [&]() -> media::FormatConverter::Input {
    if (segment.framesLeft <= 0) return {media::FormatConverter::InputStatus::endOfStream, nullptr};
    auto want = static_cast<std::uint32_t>(std::min<std::int64_t>(segment.framesLeft, kChunk));
    if (!segment.reader->read(*segment.input, want) || segment.input->frameLength() == 0) {
      segment.framesLeft = 0;
      return {media::FormatConverter::InputStatus::endOfStream, nullptr};
    }
    // Counts the frames actually read, which may be fewer than requested.
    segment.framesLeft -= segment.input->frameLength();
    return {media::FormatConverter::InputStatus::haveData, &*segment.input};
  });
  if (!status) segmentRendererLog().error("playback conversion failed: " + status.error().message);
  // Finished only when nothing came out, not when the file part is used up: the converter may
  // still hold frames to hand over after its input ends.
  if (out.frameLength() == 0) segment.finished = true;
  return out.frameLength() > 0;
}

// Takes up to `frames` converted frames; adds them at `target` unless it is empty.
std::uint32_t SegmentRenderer::take(Segment& segment, std::uint32_t frames,
                                    std::vector<std::vector<float>>* target, std::uint32_t at) {
  std::uint32_t done = 0;
  while (done < frames && !segment.finished) {
    auto& converted = *segment.converted;
    if (segment.convertedOffset >= converted.frameLength() && !refill(segment)) break;
    std::uint32_t n = std::min(frames - done, converted.frameLength() - segment.convertedOffset);
    if (target != nullptr) {
      for (std::uint32_t c = 0; c < target->size(); ++c) {
        // When the target has more planes than the converted buffer, the last converted channel
        // fills the rest.
        const float* source = converted.channel(std::min<std::uint32_t>(c, converted.channelCount() - 1)) +
                              segment.convertedOffset;
        float* out = (*target)[c].data() + at + done;
        // Added rather than assigned, so that several players can share the same planes.
        for (std::uint32_t i = 0; i < n; ++i) out[i] += source[i];
      }
    }
    segment.convertedOffset += n;
    done += n;
  }
  return done;
}

void SegmentRenderer::mixInto(std::vector<std::vector<float>>& planar, std::int64_t position, std::uint32_t frames,
                              double outputRate) {
  std::lock_guard lock(mutex_);
  if (!segment_ || !segment_->startAt || segment_->finished) return;
  Segment& segment = *segment_;
  // With position 1000, 512 frames and a start at 1200, the overlap is 1200 to 1512: 312 frames
  // written from offset 200. A window that ends at or before the start gives begin >= end and
  // leaves the segment waiting.
  std::int64_t begin = std::max(position, *segment.startAt);
  std::int64_t end = position + frames;
  if (begin >= end) return;
  if (!prepare(segment, outputRate, static_cast<std::uint32_t>(planar.size()))) {
    // Ends the segment, so the failure is not repeated on every render and isPlaying turns false.
    segment.finished = true;
    return;
  }
  if (!segment.started) {
    segment.started = true;
    // Started late (the lead was too short): drop what should already have played so
    // that the tracks stay in step.
    std::int64_t late = position - *segment.startAt;
    // Being 5000 frames late drops 4096, then 904. A start inside the window makes `late` negative
    // and drops nothing. Should the segment run out first, `finished` ends the loop.
    while (late > 0 && !segment.finished) {
      late -= take(segment, static_cast<std::uint32_t>(std::min<std::int64_t>(late, kChunk)), nullptr, 0);
    }
  }
  take(segment, static_cast<std::uint32_t>(end - begin), &planar, static_cast<std::uint32_t>(begin - position));
}

}  // namespace platform::audio
