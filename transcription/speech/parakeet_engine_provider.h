#pragma once

#include <memory>
#include <string>

#include "platform/concurrency/thread_budget.h"
#include "platform/speech/asset_inventory.h"
#include "platform/speech/recognition_engine.h"

namespace ostrel {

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
