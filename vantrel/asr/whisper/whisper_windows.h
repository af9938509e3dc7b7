#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace vantrel {

// The rate of the audio Whisper hears.
inline constexpr double kWhisperSampleRate = 16000;

// The audio a window keeps before and after each utterance: the model reads the onset and the
// end of speech from it, and places its timestamps there.
inline constexpr double kWhisperSpeechPaddingSeconds = 0.4;

// A stretch of speech in a piece of a recording, as its endpointer found it: seconds from the
// piece's start.
struct WhisperUtterance {
  double start = 0;
  double end = 0;
  bool operator==(const WhisperUtterance&) const = default;
};

// A stretch of a piece, in samples from its first.
struct WhisperSpan {
  std::int64_t start = 0;
  std::int64_t length = 0;
  std::int64_t end() const { return start + length; }
  bool operator==(const WhisperSpan&) const = default;
};

// What one model window holds of a piece: its spans, laid end to end. Between two spans lies
// quiet the window leaves out.
struct WhisperWindow {
  std::vector<WhisperSpan> spans;
  std::int64_t length() const;
  // The window's audio: its spans of the piece's, end to end.
  std::vector<float> audioOf(std::span<const float> piece) const;
  // Where it holds the piece's utterances, in seconds from its start.
  std::vector<WhisperUtterance> speechOf(std::span<const WhisperUtterance> utterances) const;
  // Where a time of the window (seconds from its start) lies on the piece: in the span that holds
  // it; a time at the join of two spans is the end of the first `towardsEnd`, else the start of
  // the second.
  double onPiece(double seconds, bool towardsEnd) const;
  bool operator==(const WhisperWindow&) const = default;
};

// The windows of a piece of `samples`, for a model of `window` samples: as few as hold its
// utterances whole (in order, each with a little of the audio around it), so that no stretch
// without speech is encoded. A pause between two utterances of one window stays whole when it is
// short, as a sentence's pauses are; a longer one is left out but for the audio next to its
// utterances. An utterance longer than the window goes on in the next.
std::vector<WhisperWindow> whisperWindows(std::int64_t samples, std::span<const WhisperUtterance> utterances,
                                          std::int64_t window);

}  // namespace vantrel
