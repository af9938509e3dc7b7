/*
 * Lines two sample streams up and runs them through the canceller block by block. The add calls
 * only queue samples; process() drops what is still to be skipped, checks that both sides can fill
 * a block, builds the far end, cancels and appends. leadSilence_ and skip_ count down as the
 * streams advance, while the two offsets mark how much of each queue is spent. Once speakerDone_
 * is set it stays set, and every later far end is silence. Nothing here locks, so calls must not
 * overlap.
 */
#include "capture/aligned_echo_canceller.h"

#include <algorithm>
#include <cmath>

namespace ostrel {

namespace {

// Held samples are moved to the front once this many are spent.
constexpr std::size_t kSpentBeforeCompacting = 32768;

}  // namespace

// At 48000 Hz an offset of 0.25 s shifts to 0.20 s and gives 9600 samples of lead silence; an
// offset of 0 shifts to -0.05 s and gives a skip of 2400.
std::optional<AlignedEchoCanceller::Alignment> AlignedEchoCanceller::align(double speakerOffsetSeconds,
                                                                          std::int32_t rate) {
  const double shifted = speakerOffsetSeconds - kFarEndLeadSeconds;
  const double aligning = std::round(std::fabs(shifted) * rate);
  // Written as a negated comparison so that NaN is refused too; what passes fits the 64-bit cast.
  if (!(aligning < 9.2e18)) return std::nullopt;
  const auto n = std::int64_t(aligning);
  return shifted > 0 ? Alignment{n, 0} : Alignment{0, n};
}

AlignedEchoCanceller::AlignedEchoCanceller(std::unique_ptr<AEC3Processing> processor, std::int32_t rate,
                                           Alignment alignment)
    : processor_(std::move(processor)),
      frames_(std::size_t(rate / 100)),
      alignment_(alignment),
      leadSilence_(alignment.leadSilence),
      skip_(alignment.skip),
      block_(frames_),
      farEnd_(frames_) {}

void AlignedEchoCanceller::addMicrophone(std::span<const float> samples) {
  mic_.insert(mic_.end(), samples.begin(), samples.end());
  micSamples_ += std::int64_t(samples.size());
}

void AlignedEchoCanceller::addSpeaker(std::span<const float> samples) {
  // Counted before the early return, so the total covers samples that are no longer queued.
  speakerSamples_ += std::int64_t(samples.size());
  if (speakerDone_) return;
  speaker_.insert(speaker_.end(), samples.begin(), samples.end());
}

void AlignedEchoCanceller::skipSpeaker() {
  if (skip_ > 0) {
    // The skip may take several calls: with 2400 to skip and 1000 pending, 1400 remain for later
    // samples.
    const auto dropped = std::min<std::int64_t>(skip_, std::int64_t(pendingSpeaker()));
    speakerOffset_ += std::size_t(dropped);
    skip_ -= dropped;
  }
  // The system audio ended before its start on the microphone's time line.
  if (skip_ > 0 && speakerEnded_) speakerDone_ = true;
}

bool AlignedEchoCanceller::farEndReady() const {
  if (speakerDone_) return true;
  if (skip_ > 0) return false;
  if (leadSilence_ >= std::int64_t(frames_)) return true;
  const std::size_t want = frames_ - std::size_t(leadSilence_);
  return pendingSpeaker() >= want || speakerEnded_;
}

std::size_t AlignedEchoCanceller::speakerWanted() const {
  if (speakerDone_ || speakerEnded_) return 0;
  const std::int64_t lead = std::min<std::int64_t>(leadSilence_, std::int64_t(frames_));
  const std::int64_t forBlock = leadSilence_ < std::int64_t(frames_) ? std::int64_t(frames_) - lead : 0;
  // With 2400 still to skip, blocks of 480 and 1000 samples pending, 2880 are needed and 1880 are
  // wanted.
  const std::int64_t need = skip_ + forBlock;
  const auto have = std::int64_t(pendingSpeaker());
  return need > have ? std::size_t(need - have) : 0;
}

void AlignedEchoCanceller::process(std::vector<float>& out) {
  while (true) {
    skipSpeaker();
    const std::size_t micHave = pendingMicrophone();
    // A short block waits until the microphone has ended; otherwise block borders would depend on
    // how the samples were handed in.
    if (micHave == 0 || (micHave < frames_ && !micEnded_)) break;
    if (!farEndReady()) break;

    // The last block of the microphone is padded with silence.
    const std::size_t got = std::min(micHave, frames_);
    std::copy_n(mic_.data() + micOffset_, got, block_.data());
    std::fill(block_.begin() + std::ptrdiff_t(got), block_.end(), 0.0f);
    micOffset_ += got;

    std::fill(farEnd_.begin(), farEnd_.end(), 0.0f);
    const std::int64_t lead = std::min<std::int64_t>(leadSilence_, std::int64_t(frames_));
    if (leadSilence_ < std::int64_t(frames_) && !speakerDone_) {
      const std::size_t want = frames_ - std::size_t(lead);
      const std::size_t far = std::min(want, pendingSpeaker());
      std::copy_n(speaker_.data() + speakerOffset_, far, farEnd_.data() + lead);
      speakerOffset_ += far;
      // farEndReady() lets a short far end through only after the speaker track has ended, so
      // nothing can follow.
      if (far < want) speakerDone_ = true;
    }
    leadSilence_ -= lead;

    // The far end goes in first, so the canceller has the reference before it cleans block_ in
    // place.
    processor_->processReverse(farEnd_.data(), std::int32_t(frames_));
    processor_->processNearEnd(block_.data(), std::int32_t(frames_));
    out.insert(out.end(), block_.begin(), block_.begin() + std::ptrdiff_t(got));
  }
  if (speakerDone_) {
    speaker_.clear();
    speakerOffset_ = 0;
  }
  compact(mic_, micOffset_);
  compact(speaker_, speakerOffset_);
}

void AlignedEchoCanceller::compact(std::vector<float>& samples, std::size_t& offset) {
  // A fully spent queue is emptied at once; otherwise the unspent tail is moved only now and then,
  // not on each call.
  if (offset != samples.size() && offset <= kSpentBeforeCompacting) return;
  samples.erase(samples.begin(), samples.begin() + std::ptrdiff_t(offset));
  offset = 0;
}

}  // namespace ostrel
