#pragma once

#include <filesystem>
#include <memory>

#include "platform/speech/asset_inventory.h"
#include "platform/speech/recognition_engine.h"

namespace ostrel {

// The speech package's voice-activity detector as an endpointer, over the model in a
// verified "silero-vad" folder. One detector per process, shared by every endpointer; each
// endpointer keeps its own stream state. Nothing when the model does not load; a model that
// fails a prediction hands the rest of the stream to the energy gate. Either failure marks the
// folder unusable in `inventory`.
std::unique_ptr<platform::speech::Endpointer> makeVoiceActivityEndpointer(
    const std::filesystem::path& folder, std::shared_ptr<platform::speech::AssetInventory> inventory);

}  // namespace ostrel
