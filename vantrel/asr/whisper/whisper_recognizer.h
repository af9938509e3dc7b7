#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/concurrency/cancellation.h"
#include "platform/core/result.h"
#include "vantrel/asr/whisper/whisper_decoding.h"
#include "vantrel/asr/whisper/whisper_features.h"
#include "vantrel/asr/whisper/whisper_model.h"

namespace vantrel {

// A piece of a window's text: its tokens' bytes gathered into whole characters (a Japanese
// character often spans tokens), timed from its first token's start to the next piece's (the
// last to its segment's end), with the probability of its tokens. Seconds from the window's start.
struct WhisperPiece {
  std::string text;
  double start = 0;
  double end = 0;
  double confidence = 0;
  bool operator==(const WhisperPiece&) const = default;
};

// A stretch of a window's speech and its text. With timestamps, as the model's timestamps open
// and close it, its pieces' times held within it; without, the window's one segment runs from its
// first piece to the end of the window's audio.
struct WhisperSegment {
  double start = 0;
  double end = 0;
  std::vector<WhisperPiece> pieces;
};

struct WhisperTranscription {
  std::vector<WhisperSegment> segments;
  // The window's first decode as it was kept, for the caller that needs more than the text.
  WhisperDecoded decoded;
  // Its compression ratio (compressionRatio of its text).
  double compression = 0;
  // As the makers judge it (whisperWindowIsSilent); a silent window has no segments.
  bool silent = false;
  // The decodes the window took (again from a segment's start included), and of them those drawn
  // at a temperature above 0 because a decode before failed the safeguards.
  int decodes = 0;
  int fallbacks = 0;

  // Every segment's pieces, in order.
  std::vector<WhisperPiece> pieces() const;
};

// Whether a decoded window holds no speech, as the model's makers judge it when they transcribe:
// <|nospeech|> likelier than 0.6 and the text's mean log-probability below −1.
bool whisperWindowIsSilent(const WhisperDecoded& decoded, int endOfText);

// Whole windows give the reference's decode; a glimpse reads only the audio's own stretch of the
// encoder's positions (and a second more), for a rough look at an utterance still being spoken at
// a fraction of the cost.
enum class WhisperContext { wholeWindow, glimpse };

// On unless VANTREL_WHISPER_SAFEGUARDS says "off", for measuring what the safeguards change.
bool whisperSafeguardsByDefault();

struct WhisperTranscribeOptions {
  WhisperContext context = WhisperContext::wholeWindow;
  // The window's text in the segments its timestamps cut, a segment the decode left open decoded
  // again from its start, as the makers transcribe a long recording; without, one segment after
  // <|notimestamps|>.
  bool timestamps = false;
  // The makers' safeguards: a decode whose text compresses better than 2.4 (it repeats itself) or
  // whose mean log-probability is below −1 is drawn again at a temperature 0.2 higher, up to 1.0,
  // unless the window is silent; when none passes, the likeliest of those that do not repeat
  // themselves is kept. With timestamps the text is measured over each 30 s of the recording
  // that its segments cover (see `layout`), and one that compresses so and runs to the length
  // limit repeats itself wherever it lies. A glimpse is never drawn again: one that repeats itself
  // gives no text. Off: the greedy decode as it comes.
  bool safeguards = whisperSafeguardsByDefault();
  // Where each window's audio lies in the recording, when it is stretches of it laid end to end:
  // each stretch's start in the window and in the recording, in seconds, in order. A window
  // packed with a recording's speech holds more of it than the makers' 30 s window would, and a
  // meeting's sentences said again compress together as a loop does; measured over the makers'
  // 30 s of the recording, they do not. Without, a window is 30 s of the recording.
  std::vector<std::vector<std::pair<double, double>>> layout;
  // With timestamps, where each window holds speech ([start, end] s from its start), when the
  // caller knows: a decode that closes its last segment with a second of that speech or more
  // still after it is decoded again from there, as one left open is, so that a sentence the model
  // passed over at a window's end is not lost.
  std::vector<std::vector<std::pair<double, double>>> speech;
};

// Windows of audio (16 kHz mono, at most one model window each) to text with a Whisper set.
// Read-only once loaded: several transcriptions may run at once.
class WhisperRecognizer {
 public:
  static platform::Result<std::shared_ptr<const WhisperRecognizer>, WhisperError> load(const std::filesystem::path& folder,
                                                                                      WhisperPrecision precision);

  // How far a transcription has got: a window encoded (`window` -1) or decoded (its index), and
  // the seconds since the transcription began.
  using Progress = std::function<void(int window, double seconds)>;

  using Context = WhisperContext;
  using Options = WhisperTranscribeOptions;

  // Each window padded to the model's 30 s; the windows decoded together, so that each step
  // reads the decoder's weights once for all, after they are encoded side by side, each on one
  // of `threads` threads. A window's result is the same however many are transcribed with it.
  platform::Result<std::vector<WhisperTranscription>, WhisperError> transcribe(
      const std::vector<std::span<const float>>& windows, const std::string& language, int threads,
      const platform::CancellationToken& token, const Progress& progress = {}, const Options& options = {}) const;

  // The language of the audio (at most one window, padded to 30 s as the model was trained) as
  // the model identifies it (identifyWhisperLanguage): each language's probability by its code.
  platform::Result<std::map<std::string, double>, WhisperError> identifyLanguage(
      std::span<const float> audio, int threads, const platform::CancellationToken& token) const;

  std::int64_t windowSamples() const { return model_->config().windowSamples(); }
  // Whether the set transcribes the language ("ja", "en").
  bool speaks(const std::string& language) const { return model_->config().languageTokens.contains(language); }
  const WhisperModel& model() const { return *model_; }

 private:
  explicit WhisperRecognizer(std::shared_ptr<const WhisperModel> model);

  struct Window;
  // One round: every window encoded, then decoded together until each passes the safeguards.
  platform::Result<void, WhisperError> decodeRound(std::vector<Window*>& windows, const std::string& language,
                                                   int threads, const platform::CancellationToken& token,
                                                   const Options& options, const std::function<void()>& encoded) const;

  std::shared_ptr<const WhisperModel> model_;
  WhisperFeatures features_;
};

}  // namespace vantrel
