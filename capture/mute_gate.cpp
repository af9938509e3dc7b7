/*
 * Tracks which input frames are muted and delays those whose fate may still change. process()
 * either queues a buffer or tells the caller to pass or silence it, without altering the samples
 * itself; drain() later hands out queued frames and zeroes the parts that lie in muted spans. Both
 * rest on absolute frame positions: the queue ends at the input position, and frames before the
 * finalized position can no longer change. Call configure() before processing, since it sizes the
 * queue.
 */
#include "capture/mute_gate.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace ostrel {

using platform::media::AudioFormat;
using platform::media::PcmBuffer;

// A negative or NaN hold fails the comparison and becomes 0.
MuteGate::MuteGate(double holdSeconds) : holdSeconds_(holdSeconds >= 0 ? holdSeconds : 0) {}

void MuteGate::configure(const AudioFormat& format, std::int64_t maxFrames) {
  const std::int64_t holdFrames = std::int64_t(std::llround(holdSeconds_ * format.sampleRate));
  // Room for the held stretch plus one largest input buffer: 24000 held frames and buffers of 4800
  // need 28800. Counting at least one frame keeps the ring's modulo from dividing by zero.
  const std::int64_t capacity = holdFrames + std::max<std::int64_t>(maxFrames, 1);

  std::lock_guard lock(mutex_);
  const auto kind = state_.kind;
  state_ = State{};
  state_.kind = kind;
  // A mute carried over from the previous stream needs an open span from frame 0, or the new
  // stream's muted frames would come out unzeroed.
  if (kind) state_.spans.push_back({*kind, 0, std::nullopt});
  state_.sampleRate = format.sampleRate;
  state_.holdFrames = holdFrames;
  state_.fifoCapacity = capacity;
  state_.fifo.assign(format.channelCount, std::vector<float>(size_t(capacity), 0.0f));
}

void MuteGate::closeOpenSpan(State& state, std::int64_t end) {
  if (state.spans.empty() || state.spans.back().endFrame) return;
  if (state.spans.back().startFrame < end) {
    state.spans.back().endFrame = end;
  } else {
    // A span that would end at or before its start covers nothing and is dropped, so recorded
    // spans are never empty.
    state.spans.pop_back();
  }
}

void MuteGate::setMute(std::optional<MuteKind> kind) {
  std::lock_guard lock(mutex_);
  if (kind == state_.kind) return;
  closeOpenSpan(state_, state_.inputPosition);
  state_.kind = kind;
  if (kind) state_.spans.push_back({*kind, state_.inputPosition, std::nullopt});
  // A change of kind settles every frame so far: held audio becomes releasable and a later unmute
  // cannot reach back past this point.
  state_.finalizedUpTo = state_.inputPosition;
}

void MuteGate::unmute(std::int64_t backdateFrames) {
  std::lock_guard lock(mutex_);
  if (!state_.kind) return;
  const std::int64_t p = state_.inputPosition;
  std::int64_t end = p - std::max<std::int64_t>(backdateFrames, 0);
  if (!state_.spans.empty() && !state_.spans.back().endFrame) end = std::max(end, state_.spans.back().startFrame);
  // Frames before finalizedUpTo may already have been drained as silence, so the span cannot end
  // earlier. At position 10000 with 4000 frames of back-dating and 7000 finalized, the end is
  // 7000, and frames 7000 to 9999 come out unzeroed.
  end = std::max(end, state_.finalizedUpTo);
  end = std::min(end, p);
  closeOpenSpan(state_, end);
  state_.kind.reset();
  state_.finalizedUpTo = p;
}

double MuteGate::sampleRate() const {
  std::lock_guard lock(mutex_);
  return state_.sampleRate;
}

std::optional<MuteKind> MuteGate::kind() const {
  std::lock_guard lock(mutex_);
  return state_.kind;
}

std::vector<MuteSpanRecord> MuteGate::spans() const {
  std::lock_guard lock(mutex_);
  return state_.spans;
}

MuteGate::SpanSnapshot MuteGate::spanSnapshot() const {
  std::lock_guard lock(mutex_);
  return {state_.spans, state_.sampleRate, state_.inputPosition};
}

MuteGate::ProcessResult MuteGate::process(PcmBuffer& buffer, std::int64_t frameCount) {
  std::lock_guard lock(mutex_);
  State& s = state_;
  const std::int64_t c = s.inputPosition;
  const std::int64_t n = frameCount;
  const bool meet = s.kind == MuteKind::meet;

  // Once frames are queued, new ones must queue behind them even when the mute is over, or they
  // would overtake older audio.
  const bool wantsHold = meet || s.fifoCount >= 1;
  if (wantsHold && s.fifoCapacity >= s.fifoCount + n && !s.fifo.empty()) {
    const std::int64_t writeAt = (s.fifoHead + s.fifoCount) % s.fifoCapacity;
    const std::int64_t first = std::min(n, s.fifoCapacity - writeAt);
    const size_t channels = std::min<size_t>(s.fifo.size(), buffer.channelCount());
    for (size_t ch = 0; ch < channels; ++ch) {
      const float* source = buffer.channel(std::uint32_t(ch));
      float* fifo = s.fifo[ch].data();
      std::memcpy(fifo + writeAt, source, size_t(first) * sizeof(float));
      std::memcpy(fifo, source + first, size_t(n - first) * sizeof(float));
    }
    s.fifoCount += n;
    s.inputPosition += n;
    // In a Meet mute the newest holdFrames stay open: with 24000 held and 30000 received, the
    // first 6000 are final. The max keeps the mark from moving back after setMute() or
    // releaseAll() has advanced it.
    s.finalizedUpTo = meet ? std::max(s.finalizedUpTo, s.inputPosition - s.holdFrames) : s.inputPosition;
    return {c, Disposition::held};
  }

  s.inputPosition += n;
  s.finalizedUpTo = s.inputPosition;
  return {c, s.kind ? Disposition::silenced : Disposition::pass};
}

std::int64_t MuteGate::releasableFrameCount() const {
  std::lock_guard lock(mutex_);
  return std::min(state_.finalizedUpTo - (state_.inputPosition - state_.fifoCount), state_.fifoCount);
}

MuteGate::DrainResult MuteGate::drain(PcmBuffer& into) {
  std::lock_guard lock(mutex_);
  State& s = state_;
  const std::int64_t start = s.inputPosition - s.fifoCount;
  const std::int64_t k = std::min<std::int64_t>(
      std::max<std::int64_t>(std::min(s.finalizedUpTo - start, s.fifoCount), 0), into.frameCapacity());
  if (k == 0 || s.fifo.empty()) {
    into.setFrameLength(0);
    return {};
  }

  const std::int64_t first = std::min(k, s.fifoCapacity - s.fifoHead);
  const size_t channels = std::min<size_t>(s.fifo.size(), into.channelCount());
  for (size_t ch = 0; ch < channels; ++ch) {
    const float* fifo = s.fifo[ch].data();
    float* target = into.channel(std::uint32_t(ch));
    std::memcpy(target, fifo + s.fifoHead, size_t(first) * sizeof(float));
    std::memcpy(target + first, fifo, size_t(k - first) * sizeof(float));
  }

  std::int64_t zeroed = 0;
  for (auto span = s.spans.rbegin(); span != s.spans.rend(); ++span) {
    // Spans are in time order and do not overlap, so the first one ending before this block,
    // walking from the newest, means the older ones end before it too.
    if (span->endFrame && *span->endFrame <= start) break;
    const std::int64_t from = std::max(span->startFrame, start);
    const std::int64_t to = std::min(span->endFrame.value_or(start + k), start + k);
    if (to <= from) continue;
    for (size_t ch = 0; ch < channels; ++ch) {
      std::memset(into.channel(std::uint32_t(ch)) + (from - start), 0, size_t(to - from) * sizeof(float));
    }
    zeroed += to - from;
  }

  into.setFrameLength(std::uint32_t(k));
  s.fifoHead = (s.fifoHead + k) % s.fifoCapacity;
  s.fifoCount -= k;
  // Adding up the zeroed lengths works only because spans never overlap; otherwise a frame could
  // count twice.
  return {k, zeroed == k};
}

void MuteGate::releaseAll() {
  std::lock_guard lock(mutex_);
  // Muted frames let go here are still zeroed by drain(), because their span stays in place.
  state_.finalizedUpTo = state_.inputPosition;
}

std::int64_t MuteGate::inputPosition() const {
  std::lock_guard lock(mutex_);
  return state_.inputPosition;
}

}  // namespace ostrel
