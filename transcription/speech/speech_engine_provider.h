#pragma once

#include <memory>

#include "platform/speech/asset_inventory.h"
#include "platform/speech/decode_scheduler.h"
#include "platform/speech/recognition_engine.h"

namespace ostrel {

// The engines of the installed sets, by job: the family of the set that serves a job chooses
// its engine (the TDT recogniser, or Whisper), loaded once per set with the speech package
// offline (a multilingual Whisper set's languages share its one load). A TDT engine is warmed up
// at its load, so that the first utterance's final does not pay its graphs' one-time costs; a
// Whisper engine has no graphs to build and is not warmed up. Only a set that passes the install
// check of `inventory` is ever read; a set whose models do not load is reported unusable there
// and gives nothing. Decodes run on `scheduler`, whose budget a stored recording's windows take
// their threads from. The endpointer is the voice-activity set's model when it is installed and
// runs, else the energy gate.
platform::speech::EngineProvider makeSpeechEngineProvider(std::shared_ptr<platform::speech::AssetInventory> inventory,
                                                          std::shared_ptr<platform::speech::DecodeScheduler> scheduler);

}  // namespace ostrel
