#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "platform/concurrency/cancellation.h"
#include "platform/core/result.h"
#include "vantrel/asr/whisper/whisper_decoding.h"
#include "vantrel/asr/whisper/whisper_features.h"
#include "vantrel/asr/whisper/whisper_model.h"
#include "vantrel/asr/whisper/whisper_segment.h"
#include "vantrel/asr/whisper/whisper_windows.h"

namespace vantrel {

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
  // The encodes the window took (again from a segment's start included), of which its first is
  // left out when it took the encoding a language question kept (identifyLanguage).
  int encodes = 0;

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
  // that its segments cover (a window packed from a piece holds more of it than the makers' 30 s
  // window would, and a meeting's sentences said again compress together as a loop does; measured
  // over the makers' 30 s of the recording, they do not), and one that compresses so and runs to
  // the length limit repeats itself wherever it lies. A glimpse is never drawn again: one that
  // repeats itself gives no text. Off: the greedy decode as it comes.
  bool safeguards = true;
};

// Windows of audio (16 kHz mono, at most one model window each) to text with a Whisper set.
// Read-only once loaded: several transcriptions may run at once.
class WhisperRecognizer {
 public:
  static platform::Result<std::shared_ptr<const WhisperRecognizer>, WhisperError> load(const std::filesystem::path& folder,
                                                                                      WhisperPrecision precision);
  ~WhisperRecognizer();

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

  // The windows of speech a piece of `samples` packs into for this set (whisperWindows).
  std::vector<WhisperWindow> windowsOf(std::int64_t samples, std::span<const WhisperUtterance> utterances) const {
    return whisperWindows(samples, utterances, windowSamples());
  }

  // A piece of a recording in the windows of its speech (windowsOf its `utterances`),
  // decoded together with timestamps, each window's segments and pieces timed on the piece. A
  // decode that closes its last segment with a second of the window's speech or more still after
  // it is decoded again from there, as one left open is, so that a sentence the model passed over
  // at a window's end is not lost.
  platform::Result<std::vector<WhisperTranscription>, WhisperError> transcribe(
      std::span<const float> piece, std::span<const WhisperWindow> windows,
      std::span<const WhisperUtterance> utterances, const std::string& language, int threads,
      const platform::CancellationToken& token, const Progress& progress = {}, Options options = {}) const;

  // The language of the audio (at most one window, padded to 30 s as the model was trained) as
  // the model identifies it (identifyWhisperLanguage): each language's probability by its code.
  // `keep`: its encoding, as the cross-attention's keys and values made of it, is kept for the
  // next transcription of a piece, whose window that holds exactly this audio, encoded on as many
  // threads, takes it rather than encode it and make them again (what a lane computes is what
  // `threads` threads compute). That transcription lets it go, taken or not; one kept at a time.
  platform::Result<std::map<std::string, double>, WhisperError> identifyLanguage(
      std::span<const float> audio, int threads, const platform::CancellationToken& token, bool keep = false) const;
  // Lets go of what a language question kept, for a transcription that will not come.
  void forgetKeptEncoding() const;

  std::int64_t windowSamples() const { return model_->config().windowSamples(); }
  // Whether the set transcribes the language ("ja", "en").
  bool speaks(const std::string& language) const { return model_->config().languageTokens.contains(language); }

 private:
  explicit WhisperRecognizer(std::shared_ptr<const WhisperModel> model);

  struct Window;
  // The windows' transcription; those packed from a piece with where each lies on it and where
  // it holds speech.
  platform::Result<std::vector<WhisperTranscription>, WhisperError> transcribeWindows(
      const std::vector<std::span<const float>>& windows, std::span<const WhisperWindow> packed,
      const std::vector<std::vector<WhisperUtterance>>& speech, const std::string& language, int threads,
      const platform::CancellationToken& token, const Progress& progress, const Options& options) const;
  // One round: every window encoded, then decoded together until each passes the safeguards.
  // `kept`: the encoding a language question kept, which the window of its very audio takes; let go
  // of at once when no window does.
  struct KeptEncoding;
  platform::Result<void, WhisperError> decodeRound(std::vector<Window*>& windows, const std::string& language,
                                                   int threads, const platform::CancellationToken& token,
                                                   const Options& options, const std::function<void()>& encoded,
                                                   KeptEncoding* kept) const;
  // The encoding kept for the next piece's transcription, handed over to it (none when none is).
  std::unique_ptr<KeptEncoding> takeKeptEncoding() const;

  std::shared_ptr<const WhisperModel> model_;
  WhisperFeatures features_;
  // Read-only but for the one kept encoding, which a piece's transcription takes.
  mutable std::mutex keptMutex_;
  mutable std::unique_ptr<KeptEncoding> kept_;
};

}  // namespace vantrel
