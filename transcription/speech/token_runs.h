#pragma once

#include <string>
#include <vector>

#include "platform/speech/transcriber_result.h"

namespace ostrel {

// A recogniser's token (SentencePiece or byte-level, its word mark or leading space kept) with
// its time in seconds and its confidence.
struct TokenRunInput {
  std::string token;
  double start = 0;
  double end = 0;
  double confidence = 0;
};

// Runs of one decode, whatever the model family: one per token when `perWord` is false (Japanese;
// the word mark becomes a space, none before the first run nor between two Japanese characters),
// one per word otherwise (English)
// with the mean of its tokens' confidences. Times as the tokens'. A token past one of `pauses`
// (seconds, ascending) that its word's first token is not opens a word of its own: words never
// reach across the quiet between two utterances.
std::vector<platform::speech::AttributedText::Run> runsFromTokens(const std::vector<TokenRunInput>& tokens, bool perWord,
                                                                  const std::vector<double>& pauses = {});

}  // namespace ostrel
