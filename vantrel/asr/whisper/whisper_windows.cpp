/*
 * Packs the utterances of a piece into model windows and translates between the two timelines. One
 * pass over the utterances keeps a single open window, adding padded stretches to it and closing
 * it when it is full or when the next stretch would overflow it. The spans left in a window are
 * all its methods need: audioOf copies their samples, speechOf carries times from piece to window,
 * and onPiece carries them back. The last two walk the spans with a running offset, because window
 * time skips the quiet between spans.
 */
#include "vantrel/asr/whisper/whisper_windows.h"

#include <algorithm>
#include <cmath>

namespace vantrel {

namespace {

// A pause up to this long between two utterances of a window stays whole, as the model reads it
// in a recording; a longer one is left out but for the padding.
constexpr double kKeptPauseSeconds = 2.0;

std::int64_t samplesOf(double seconds) { return std::int64_t(std::llround(seconds * kWhisperSampleRate)); }

}  // namespace

std::int64_t WhisperWindow::length() const {
  std::int64_t total = 0;
  for (const auto& span : spans) total += span.length;
  return total;
}

std::vector<float> WhisperWindow::audioOf(std::span<const float> piece) const {
  std::vector<float> samples;
  samples.reserve(std::size_t(length()));
  // The spans index this piece directly, so it must be the one they were cut from, reaching at
  // least to the last span's end.
  for (const auto& span : spans) samples.insert(samples.end(), piece.begin() + span.start, piece.begin() + span.end());
  return samples;
}

std::vector<WhisperUtterance> WhisperWindow::speechOf(std::span<const WhisperUtterance> utterances) const {
  std::vector<WhisperUtterance> inside;
  std::int64_t offset = 0;
  for (const auto& span : spans) {
    const double from = double(span.start) / kWhisperSampleRate, to = double(span.end()) / kWhisperSampleRate;
    const double at = double(offset) / kWhisperSampleRate;
    for (const auto& [start, end] : utterances) {
      // Strict comparisons drop an utterance that merely touches a span. With a span starting at
      // 1.0 s that sits 2.0 s into the window, speech from 1.4 s lands at 1.4 - 1.0 + 2.0 = 2.4 s.
      // Speech that crosses two spans gives one entry for each.
      if (end > from && start < to) inside.push_back({std::max(start, from) - from + at, std::min(end, to) - from + at});
    }
    offset += span.length;
  }
  return inside;
}

double WhisperWindow::onPiece(double seconds, bool towardsEnd) const {
  const std::int64_t at = std::clamp<std::int64_t>(samplesOf(seconds), 0, length());
  std::int64_t offset = 0;
  for (std::size_t k = 0; k < spans.size(); ++k) {
    const auto& span = spans[k];
    const bool inside = towardsEnd ? at <= offset + span.length : at < offset + span.length;
    // With spans of samples 0 to 16000 and 48000 to 64000, window time 1.0 s gives 1.0 s towards
    // the end and 3.0 s otherwise. The last span also takes the window's very end, which the
    // strict test would leave without a span.
    if (inside || k + 1 == spans.size()) return double(span.start + std::min(at - offset, span.length)) / kWhisperSampleRate;
    offset += span.length;
  }
  return 0.0;
}

std::vector<WhisperWindow> whisperWindows(std::int64_t samples, std::span<const WhisperUtterance> utterances,
                                          std::int64_t window) {
  const std::int64_t pad = samplesOf(kWhisperSpeechPaddingSeconds);
  const std::int64_t keptPause = samplesOf(kKeptPauseSeconds);
  std::vector<WhisperWindow> windows;
  WhisperWindow current;
  std::int64_t previousEnd = 0;  // where the last utterance's padded stretch ended
  std::int64_t previousSpeechEnd = -1;
  for (const auto& [from, to] : utterances) {
    const std::int64_t speechStart = std::clamp<std::int64_t>(samplesOf(from), 0, samples);
    const std::int64_t speechEnd = std::clamp<std::int64_t>(samplesOf(to), speechStart, samples);
    if (speechEnd <= speechStart) continue;
    std::int64_t start = std::max(speechStart - pad, previousEnd);
    const std::int64_t end = std::min(speechEnd + pad, samples);
    // A short pause after the last utterance of the window stays whole.
    const bool joins = !current.spans.empty() && previousSpeechEnd >= 0 && speechStart - previousSpeechEnd <= keptPause;
    // Starting at the open window's end pulls the whole pause in and lets the loop below lengthen
    // the last span instead of adding one.
    if (joins) start = current.spans.back().end();
    previousEnd = end;
    previousSpeechEnd = speechEnd;
    if (end <= start) continue;
    if (current.length() + (end - start) > window && !current.spans.empty()) {
      windows.push_back(std::move(current));
      current = {};
      // The new window holds none of the earlier audio, so the padding is taken afresh and may
      // repeat samples the closed window already has.
      start = std::max(speechStart - pad, std::int64_t(0));
    }
    // What does not fit one window goes on in the next.
    for (std::int64_t at = start; at < end;) {
      // Full windows are closed at once, so room stays above zero and the loop advances, provided
      // that the window size itself is positive.
      const std::int64_t room = window - current.length();
      const std::int64_t take = std::min(end - at, room);
      if (!current.spans.empty() && current.spans.back().end() == at) {
        current.spans.back().length += take;
      } else {
        current.spans.push_back({at, take});
      }
      at += take;
      if (current.length() >= window) {
        windows.push_back(std::move(current));
        current = {};
      }
    }
  }
  if (!current.spans.empty()) windows.push_back(std::move(current));
  return windows;
}

}  // namespace vantrel
