#pragma once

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
};

// One window's greedy decode, as the model's own generate gives it.
struct WhisperDecoded {
  // The prompt, then the generated tokens; the last is <|endoftext|> unless the window reached the
  // model's maximum length.
  std::vector<int> tokens;
  int promptLength = 0;
  // The log-probability of each generated token under the rules' scores.
  std::vector<float> logProbabilities;
  // The probability of <|nospeech|> at the start-of-transcript position.
  double noSpeechProbability = 0;
  // When asked for: the time in seconds where each token of `tokens` begins (0 for the prompt).
  std::vector<double> tokenTimes;

  std::vector<int> generated() const { return {tokens.begin() + promptLength, tokens.end()}; }
  // The mean log-probability of the text, as the reference's fallback rule computes it.
  double averageLogProbability(int endOfText) const;
};

// Greedy decoding of windows side by side: each step feeds every unfinished window its last token
// in one pass of the decoder, so that the windows share each read of the weights. The rules are
// the generation config's: the forced prompt, suppress_tokens, begin_suppress_tokens at the first
// step, the timestamp rules (pairs, no going back, the initial timestamp at most
// max_initial_timestamp_index, a timestamp whenever the timestamps together are likelier than any
// text token), and the maximum length. `audioFrames` is each window's count of feature frames that
// hold audio, for the token times.
platform::Result<std::vector<WhisperDecoded>, WhisperError> decodeGreedy(
    const WhisperModel& model, const std::vector<const std::vector<float>*>& encoded, const std::vector<int>& audioFrames,
    const WhisperDecodeOptions& options, int threads, const platform::CancellationToken& token);

// The scores of the next token after `tokens` (the prompt's `promptLength` tokens and those
// generated), with the rules applied: suppressed tokens and rule-barred ones set to −∞.
void applyWhisperRules(const WhisperConfig& config, const std::vector<int>& tokens, int promptLength, bool timestamps,
                       float* scores);

// Token start times from the alignment heads' weights: `weights[row]` holds heads × the window's
// positions of attention weights of each fed token after the prompt; frames past
// `audioFrames / 2` are cut.
std::vector<double> alignTokenTimes(const WhisperConfig& config, const std::vector<std::vector<float>>& weights,
                                    int promptLength, int tokenCount, int audioFrames);

}  // namespace vantrel
