#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/concurrency/cancellation.h"
#include "platform/core/result.h"
#include "vantrel/asr/whisper/whisper_model.h"

namespace vantrel {

struct WhisperDecodeOptions {
  // The language token forced after <|startoftranscript|>, by its code ("ja", "en").
  std::string language = "ja";
  // With timestamp tokens (the timestamp rules apply), or after <|notimestamps|>.
  bool timestamps = false;
  // Each token's time from the alignment heads' cross-attention (dynamic time warping).
  bool tokenTimes = false;
  // 0: greedy, the likeliest token at each step, as the model's own generate gives it. Above 0:
  // each token drawn from the rules' scores divided by it, from a stream of its own per window
  // that `seed` starts, so that a decode is repeatable and a window's draw does not depend on the
  // windows beside it.
  double temperature = 0;
  std::uint64_t seed = 0;
};

// One window's decode.
struct WhisperDecoded {
  // The prompt, then the generated tokens; the last is <|endoftext|> unless the window reached the
  // model's maximum length.
  std::vector<int> tokens;
  int promptLength = 0;
  // The temperature it was decoded at.
  double temperature = 0;
  // The log-probability of each generated token under the rules' scores (at temperature 1).
  std::vector<float> logProbabilities;
  // The probability of <|nospeech|> at the start-of-transcript position.
  double noSpeechProbability = 0;
  // When asked for: the time in seconds where each token of `tokens` begins (0 for the prompt).
  std::vector<double> tokenTimes;

  std::vector<int> generated() const { return {tokens.begin() + promptLength, tokens.end()}; }
  // The mean log-probability of the text, as the reference's fallback rule computes it.
  double averageLogProbability(int endOfText) const;
};

// How well the text compresses: its UTF-8 bytes over what zlib makes of them, as the makers'
// transcription measures a decode that repeats itself. 0 for an empty text.
double compressionRatio(const std::string& text);

// A decode with timestamps cut where its timestamps cut it, as the makers' long-form transcription
// cuts a window: each stretch of text between the timestamp that opens it and the one that closes
// it. A decode that ends on text leaves its last stretch open, from its opening timestamp on: the
// makers decode the window again from there. A decode that ends on a lone timestamp, or holds no
// pair at all, closes its last stretch there; one without any timestamp past its first is one
// stretch to `audioSeconds`. Stretches without text or without length are left out.
struct WhisperTimedSpan {
  // The stretch's tokens in the decode's `tokens`, [first, last), its timestamps included.
  int first = 0;
  int last = 0;
  // Seconds from the window's start.
  double start = 0;
  double end = 0;
  bool operator==(const WhisperTimedSpan&) const = default;
};
struct WhisperTimedText {
  std::vector<WhisperTimedSpan> spans;
  // The stretch left open, when it holds text: `end` is `audioSeconds`.
  std::optional<WhisperTimedSpan> open;
};
WhisperTimedText cutAtTimestamps(const WhisperConfig& config, const WhisperTokenizer& tokenizer,
                                 const WhisperDecoded& decoded, double audioSeconds);

// Decoding of windows side by side: each step feeds every unfinished window its last token
// in one pass of the decoder, so that the windows share each read of the weights. The rules are
// the generation config's: the forced prompt, suppress_tokens, begin_suppress_tokens at the first
// step, the timestamp rules (pairs, no going back, the initial timestamp at most
// max_initial_timestamp_index, a timestamp whenever the timestamps together are likelier than any
// text token), and the maximum length. `audioFrames` is each window's count of feature frames that
// hold audio, for the token times.
platform::Result<std::vector<WhisperDecoded>, WhisperError> decodeWindows(
    const WhisperModel& model, const std::vector<const std::vector<float>*>& encoded, const std::vector<int>& audioFrames,
    const WhisperDecodeOptions& options, int threads, const platform::CancellationToken& token);

// Handed each draw of a window as it ends (the window's index in the batch, the draw): true asks
// for another draw of the window, at the next temperature.
using WhisperDrawn = std::function<bool(std::size_t item, WhisperDecoded draw)>;

// The windows of a batch (startBatch's) decoded as decodeWindows decodes them, each drawn at
// `temperatures[0]` and then at each next one for as long as `drawn` asks, the draw of index k
// from a stream that `options.seed` + k starts (`options.temperature` is not read). A window
// drawn again is fed its prompt beside the others' next tokens, from the keys and values of its
// audio it holds, rather than wait for the longest of its batch and then have them made again
// from an encoder's output kept for it; after its last draw its caches go.
platform::Result<void, WhisperError> decodeDraws(const WhisperModel& model, WhisperModel::Batch& batch,
                                                const std::vector<int>& audioFrames,
                                                const WhisperDecodeOptions& options,
                                                const std::vector<double>& temperatures, const WhisperDrawn& drawn,
                                                int threads, const platform::CancellationToken& token);

// The language of the one window of `batch` (nothing fed yet) as the model identifies it, the way
// its makers' transcription detects it: the decoder's scores after <|startoftranscript|> alone,
// the softmax over the language tokens' scores only. Each language's probability by its code
// ("ja", "en").
platform::Result<std::map<std::string, double>, WhisperError> identifyWhisperLanguage(
    const WhisperModel& model, WhisperModel::Batch& batch, int threads, const platform::CancellationToken& token);

// The scores of the next token after `tokens` (the prompt's `promptLength` tokens and those
// generated), with the rules applied: suppressed tokens and rule-barred ones set to −∞.
void applyWhisperRules(const WhisperConfig& config, const std::vector<int>& tokens, int promptLength, bool timestamps,
                       float* scores);

// Token start times from the alignment heads' weights: `weights[row]` holds heads × the window's
// positions (or as many of the first of them as hold audio) of attention weights of each fed
// token after the prompt; frames past `audioFrames / 2` are cut.
std::vector<double> alignTokenTimes(const WhisperConfig& config, const std::vector<std::vector<float>>& weights,
                                    int promptLength, int tokenCount, int audioFrames);

}  // namespace vantrel
