#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/concurrency/thread_budget.h"
#include "platform/speech/recognition_engine.h"
#include "vantrel/asr/whisper/whisper_windows.h"
#include "vantrel/asr/whisper/whisper_segment.h"

namespace vantrel {
class WhisperRecognizer;
}

namespace ostrel {

// The rows of a piece's window from its segments (timed on the piece): a row ending where a
// sentence ends or at a pause between two utterances of `speech` (halfway across its quiet, the
// tokens going by their starts), never at a boundary the model set between two segments
// elsewhere; a token that ends a text (punctuation) stays with the text it ends and, in words, a
// word stays whole. Each row is held to the speech of the utterance it overlaps (one that
// overlaps none is made of quiet and gives nothing).
platform::speech::RecognitionEngine::Finals whisperFinals(const std::vector<vantrel::WhisperSegment>& segments,
                                                          const platform::speech::PieceSpeech& speech, bool perWord);

// Which of the utterances `held` (indices into `speech`, each held whole by one packed window
// among others) read worse in that window than the model reads a stretch it trusts, from the
// window's segments (timed on the piece; a piece goes to the utterance between the pauses around
// its start): no words (the window passed over its speech) or words that compress better than
// 2.4 (they loop). The makers redo such a stretch of a long recording; here each is decoded
// again alone. A window's likelihoods and timings were tried as well: on meetings they picked
// sentences the window read right, and cost a meeting up to 1.7x the pass's time.
std::vector<std::size_t> whisperUtterancesToDecodeAlone(const std::vector<vantrel::WhisperSegment>& segments,
                                                        const platform::speech::PieceSpeech& speech,
                                                        const std::vector<std::size_t>& held);

// An utterance of a packed window decoded again in the window it would have alone: `window` and
// `utterance` index the piece's windows and its speech.
struct WhisperRedo {
  std::size_t window;
  std::size_t utterance;
  vantrel::WhisperWindow alone;
};

// The utterances of a piece's packed windows to decode again alone, from each window's segments
// (whisperUtterancesToDecodeAlone), in the windows' order: what the engine decodes after a piece's
// packed windows, and what a measure of its windows decoded bare decodes as well.
std::vector<WhisperRedo> whisperRedosOf(const vantrel::WhisperRecognizer& recognizer, std::int64_t samples,
                                        std::span<const vantrel::WhisperWindow> windows,
                                        const std::vector<std::vector<vantrel::WhisperSegment>>& segments,
                                        const platform::speech::PieceSpeech& speech);

// Whether the makers' safeguards run (WhisperTranscribeOptions::safeguards): on unless
// VANTREL_WHISPER_SAFEGUARDS says "off", for measuring what they change. An engine reads it once,
// when it is made.
bool whisperSafeguardsChosen();

// A Whisper set loaded once, for the engines of every language it serves. Nothing when it does
// not load (`why` says why).
std::shared_ptr<const vantrel::WhisperRecognizer> loadWhisperSet(const std::filesystem::path& folder, std::string& why);

// The set's engine for one language ("ja", "en"): an utterance is one window, padded to 30 s as
// the model was trained, decoded with the makers' safeguards against a decode that repeats itself;
// a stored recording's piece is packed into windows of speech (the recogniser's windowsOf) decoded
// with timestamps, in batches that share each read of the decoder's weights, their threads taken
// from `budget`, an utterance that reads worse in its window than alone decoded again by itself
// (whisperUtterancesToDecodeAlone), and cut into rows at sentence ends and pauses (whisperFinals). Japanese runs are
// whole characters, English runs words; a window the model judges to hold no speech gives none. Nothing when the set does
// not speak the language (`why` says so).
std::shared_ptr<platform::speech::RecognitionEngine> makeWhisperEngine(
    std::shared_ptr<const vantrel::WhisperRecognizer> set, const std::string& language,
    std::shared_ptr<platform::ThreadBudget> budget, std::string& why);

}  // namespace ostrel
