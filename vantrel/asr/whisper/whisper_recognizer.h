#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/concurrency/cancellation.h"
#include "platform/core/result.h"
#include "vantrel/asr/whisper/whisper_decoding.h"
#include "vantrel/asr/whisper/whisper_features.h"
#include "vantrel/asr/whisper/whisper_model.h"

namespace vantrel {

// A piece of a window's text: its tokens' bytes gathered into whole characters (a Japanese
// character often spans tokens), timed from its first token's start to the next piece's (the
// last to the window's audio), with the probability of its tokens. Seconds from the window's start.
struct WhisperPiece {
  std::string text;
  double start = 0;
  double end = 0;
  double confidence = 0;
  bool operator==(const WhisperPiece&) const = default;
};

struct WhisperTranscription {
  std::vector<WhisperPiece> pieces;
  // The decode as the model gave it, for the caller that needs more than the text.
  WhisperDecoded decoded;
  // As whisperWindowIsSilent judges it; a silent window's pieces are empty.
  bool silent = false;
};

// Whether a decoded window holds no speech, as the model's makers judge it when they transcribe:
// <|nospeech|> likelier than 0.6 and the text's mean log-probability below −1.
bool whisperWindowIsSilent(const WhisperDecoded& decoded, int endOfText);

// Windows of audio (16 kHz mono, at most one model window each) to text with a Whisper set.
// Read-only once loaded: several transcriptions may run at once.
class WhisperRecognizer {
 public:
  static platform::Result<std::shared_ptr<const WhisperRecognizer>, WhisperError> load(const std::filesystem::path& folder,
                                                                                      WhisperPrecision precision);

  // How far a transcription has got: a window encoded (`window` -1) or decoded (its index), and
  // the seconds since the transcription began.
  using Progress = std::function<void(int window, double seconds)>;

  // Whole windows give the reference's decode; a glimpse reads only the audio's own stretch of the
  // encoder's positions (and a second more), for a rough look at an utterance still being spoken
  // at a fraction of the cost.
  enum class Context { wholeWindow, glimpse };

  // Each window padded to the model's 30 s; the windows decoded together, so that each step
  // reads the decoder's weights once for all.
  platform::Result<std::vector<WhisperTranscription>, WhisperError> transcribe(
      const std::vector<std::span<const float>>& windows, const std::string& language, int threads,
      const platform::CancellationToken& token, const Progress& progress = {},
      Context context = Context::wholeWindow) const;

  std::int64_t windowSamples() const { return model_->config().windowSamples(); }
  const WhisperModel& model() const { return *model_; }

 private:
  explicit WhisperRecognizer(std::shared_ptr<const WhisperModel> model);

  std::shared_ptr<const WhisperModel> model_;
  WhisperFeatures features_;
};

}  // namespace vantrel
