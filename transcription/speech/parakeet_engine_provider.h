#pragma once

#include <memory>
#include <vector>

#include "platform/concurrency/thread_budget.h"
#include "platform/speech/asset_inventory.h"
#include "platform/speech/recognition_engine.h"

namespace ostrel {

// Runs of one decode: one per token for Japanese (the word marker removed), one per word for
// English with the mean of its tokens' confidences. Times count from the utterance start. A
// token past one of `pauses` (seconds, ascending) that its word's first token is not opens a
// word of its own: words never reach across the quiet between two utterances.
struct TokenRunInput {
  std::string token;
  double start = 0;
  double end = 0;
  double confidence = 0;
};
std::vector<platform::speech::AttributedText::Run> runsFromTokens(const std::vector<TokenRunInput>& tokens, bool perWord,
                                                                  const std::vector<double>& pauses = {});

// The TDT recogniser of an installed set for a job (its Japanese or English model version),
// loaded with the speech package offline. Its engines decode as many utterances at once as
// `recognisers`, and lay a stored recording's windows out as the install's timing on this
// machine says (LongAudioLayout), timing the installed revision at its first recording when the
// install holds no timing yet. Nothing when the models do not load (`why` says why).
std::shared_ptr<platform::speech::RecognitionEngine> loadParakeetEngine(const platform::speech::InstalledModelSet& set,
                                                                        platform::speech::SpeechJob job, int recognisers,
                                                                        std::shared_ptr<platform::ThreadBudget> budget,
                                                                        int warmUpThreads, std::string& why);

}  // namespace ostrel
