#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/concurrency/thread_budget.h"
#include "platform/speech/recognition_engine.h"
#include "transcription/speech/token_runs.h"

namespace vantrel {
class WhisperRecognizer;
}

namespace ostrel {

// A stretch of a stored recording's piece, in samples from its first.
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
  std::vector<std::pair<double, double>> speechOf(const platform::speech::PieceSpeech& speech) const;
  // Each span's start in the window and in the piece, in seconds.
  std::vector<std::pair<double, double>> layout() const;
  bool operator==(const WhisperWindow&) const = default;
};

// The windows of a piece of `samples`, for a model of `window` samples: as few as hold its
// utterances whole (in order, each with a little of the audio around it), so that no stretch
// without speech is encoded. A pause between two utterances of one window stays whole when it is
// short, as a sentence's pauses are; a longer one is left out but for the audio next to its
// utterances. An utterance longer than the window goes on in the next.
std::vector<WhisperWindow> whisperWindows(std::int64_t samples, const platform::speech::PieceSpeech& speech,
                                          std::int64_t window);

// One segment of a window's text as the model timed it: seconds from the window's start, its
// tokens (whole characters, or word pieces with their spaces) timed within it.
struct WhisperTimedSegment {
  double start = 0;
  double end = 0;
  std::vector<TokenRunInput> tokens;
};

// The rows of a window's segments on the piece's time line: its tokens' times mapped back through
// the window's spans, a row ending where a sentence ends or at a pause between two utterances of
// `speech` (halfway across its quiet, the tokens going by their starts), never at a boundary the
// model set between two segments elsewhere; a token that ends a text (punctuation) stays with the
// text it ends and, in words, a word stays whole. Each row is held to the speech of the utterance
// it overlaps (one that overlaps none is made of quiet and gives nothing).
platform::speech::RecognitionEngine::Finals whisperFinals(const WhisperWindow& window,
                                                          const std::vector<WhisperTimedSegment>& segments,
                                                          const platform::speech::PieceSpeech& speech, bool perWord);

// A Whisper set loaded once, for the engines of every language it serves. Nothing when it does
// not load (`why` says why).
std::shared_ptr<const vantrel::WhisperRecognizer> loadWhisperSet(const std::filesystem::path& folder, std::string& why);

// The set's engine for one language ("ja", "en"): an utterance is one window, padded to 30 s as
// the model was trained, decoded with the makers' safeguards against a decode that repeats itself;
// a stored recording's piece is packed into windows of speech (whisperWindows) decoded with
// timestamps, in batches that share each read of the decoder's weights, their threads taken from
// `budget`, and cut into rows at sentence ends and pauses (whisperFinals). Japanese runs are whole characters, English
// runs words; a window the model judges to hold no speech gives none. Nothing when the set does
// not speak the language (`why` says so).
std::shared_ptr<platform::speech::RecognitionEngine> makeWhisperEngine(
    std::shared_ptr<const vantrel::WhisperRecognizer> set, const std::string& language,
    std::shared_ptr<platform::ThreadBudget> budget, std::string& why);

}  // namespace ostrel
