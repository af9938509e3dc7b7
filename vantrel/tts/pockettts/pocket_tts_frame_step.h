#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/ml/ml_model.h"
#include "vantrel/tts/pockettts/pocket_tts_constants.h"
#include "vantrel/tts/pockettts/pocket_tts_failure.h"
#include "vantrel/tts/pockettts/pocket_tts_inputs.h"
#include "vantrel/tts/pockettts/pocket_tts_kv_cache.h"
#include "vantrel/tts/pockettts/pocket_tts_mimi_keys.h"
#include "vantrel/tts/pockettts/seeded_rng.h"

namespace vantrel::PocketTtsSynthesizer {

// The streaming Mimi decoder's state tensors by input name; one per generation path, never
// reset between chunks or utterances.
struct MimiState {
  std::map<std::string, MLMultiArrayPtr> tensors;
};

// A whole-text synthesis.
struct SynthesisResult {
  std::vector<std::uint8_t> audio;  // WAV at 24000 Hz
  std::vector<float> samples;
  std::int64_t frameCount = 0;
  std::optional<std::int64_t> eosStep;
};

using Latent = std::array<float, PocketTtsConstants::latentDim>;

struct FlowLMStepOutput {
  MLMultiArrayPtr hidden;
  float eosLogit = 0;
};

// The small input arrays and input maps that one generation path fills anew every frame,
// made once so that a frame allocates nothing outside its model calls.
struct FrameWorkspace {
  PocketTtsInputs flowLMInputs;
  PocketTtsInputs flowDecoderInputs;
  PocketTtsInputs mimiInputs;
  MLMultiArrayPtr sequence;        // [1, 1, 32]: the next flow-LM step's input
  MLMultiArrayPtr transformerOut;  // [1, 1024]
  MLMultiArrayPtr latentInit;      // [1, 32]
  MLMultiArrayPtr latent;          // [1, 32]

  static PocketTtsResult<FrameWorkspace> make();
  // Writes the latent into `sequence` for the next step.
  void setSequence(const Latent& latent);
};

// The previous latent (or the chunk's start value) and the cache in; the hidden state and
// end-of-speech logit out, the cache advanced by one position.
PocketTtsResult<FlowLMStepOutput> runFlowLMStep(const MLMultiArrayPtr& sequence, const MLMultiArrayPtr& bosEmb,
                                                KVCacheState& state, const MLModel& model,
                                                const PocketTtsLayerKeys& keys, FrameWorkspace& workspace);
// The hidden state and seeded noise in; the frame's 32-value latent out.
PocketTtsResult<void> runFlowDecoder(const platform::ml::MLMultiArray& hidden, const MLModel& model, SeededRNG& rng,
                                     float temperature, FrameWorkspace& workspace, Latent& latent);
// The latent and the decoder state in; 1920 samples into `samples` and the state advanced.
PocketTtsResult<void> decodeMimiFrame(const Latent& latent, MimiState& mimiState, const MLModel& model,
                                      const std::string& audioOutput,
                                      const std::vector<PocketTtsMimiKeys::StatePair>& stateMapping,
                                      FrameWorkspace& workspace, std::vector<float>& samples);

// Zeros, or constants_bin/mimi_init_state/<name>.bin when it holds exactly the tensor's floats.
PocketTtsResult<std::map<std::string, MLMultiArrayPtr>> loadMimiInitialState(
    const std::filesystem::path& languageRoot, const std::map<std::string, std::vector<std::int64_t>>& stateShapes);

// A new [1, count] array of the source's first count values.
PocketTtsResult<MLMultiArrayPtr> makeFlatArray(const platform::ml::MLMultiArray& source, std::int64_t count);

}  // namespace vantrel::PocketTtsSynthesizer
