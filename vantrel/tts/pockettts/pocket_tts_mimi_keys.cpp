/*
 * Works out, from the decoder's description alone, which output is the audio and which output
 * feeds each state input on the next frame. Outputs that share a state input's name are paired
 * directly; the rest are pooled by shape, sorted by their trailing number and dealt out in the
 * fixed input order. The result therefore depends on that order as well as on the shapes.
 */
#include "vantrel/tts/pockettts/pocket_tts_mimi_keys.h"

#include <algorithm>
#include <deque>

#include "vantrel/tts/pockettts/pocket_tts_layer_keys.h"

namespace vantrel {

using platform::ml::MLFeatureType;

// The order is significant: inputs of equal shape take their outputs from one pool in this
// sequence, so moving an entry can silently swap two states.
const std::array<const char*, 24> PocketTtsMimiKeys::stateInputOrder{
    "upsample_partial", "attn0_cache",      "attn0_offset",     "attn1_cache",      "attn1_offset",
    "conv0_prev",       "conv0_first",      "convtr0_partial",  "res0_conv0_prev",  "res0_conv0_first",
    "res0_conv1_prev",  "res0_conv1_first", "convtr1_partial",  "res1_conv0_prev",  "res1_conv0_first",
    "res1_conv1_prev",  "res1_conv1_first", "convtr2_partial",  "res2_conv0_prev",  "res2_conv0_first",
    "res2_conv1_prev",  "res2_conv1_first", "conv_final_prev",  "conv_final_first",
};

std::string shapeListText(const std::vector<std::int64_t>& values) {
  std::string text = "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) text += ", ";
    text += std::to_string(values[i]);
  }
  return text + "]";
}

// The audio shape is spelled out in the text, so it has to change together with audioShape in
// discover().
std::string PocketTtsMimiKeys::DiscoveryError::errorDescription() const {
  switch (kind) {
    case Case::unmatchedStateInput:
      return "PocketTTS Mimi decoder: no output of shape " + shapeListText(shape) + " for state input '" + name + "'";
    case Case::missingAudioOutput:
      return "PocketTTS Mimi decoder is missing a [1, 1, 1920] audio output";
  }
  return {};
}

platform::Result<PocketTtsMimiKeys, PocketTtsMimiKeys::DiscoveryError> PocketTtsMimiKeys::discover(
    const platform::ml::MLModelDescription& description) {
  // Static storage lets the lambda below use it without a capture.
  static const std::vector<std::int64_t> audioShape{1, 1, 1920};
  PocketTtsMimiKeys keys;
  const auto& outputs = description.outputDescriptionsByName;
  auto audio = std::find_if(outputs.begin(), outputs.end(), [](const auto& entry) {
    return entry.second.type == MLFeatureType::multiArray && entry.second.shape == audioShape;
  });
  if (audio == outputs.end()) return platform::fail(DiscoveryError::missingAudioOutput());
  keys.audioOutput = audio->first;

  for (const auto& [name, feature] : description.inputDescriptionsByName) {
    // The latent is fresh input for each frame, not carried state.
    if (feature.type != MLFeatureType::multiArray || name == "latent") continue;
    keys.stateShapes.emplace(name, feature.shape);
  }

  std::map<std::string, std::string> direct;
  std::map<std::vector<std::int64_t>, std::vector<std::string>> pools;
  for (const auto& [name, feature] : outputs) {
    if (name == keys.audioOutput) continue;
    // A name match wins without comparing shapes, and keeping it out of the pools stops it from
    // being dealt to another input.
    if (keys.stateShapes.count(name) != 0) {
      direct.emplace(name, name);
    } else if (feature.type == MLFeatureType::multiArray) {
      pools[feature.shape].push_back(name);
    }
  }
  std::map<std::vector<std::int64_t>, std::deque<std::string>> sortedPools;
  for (auto& [shape, names] : pools) {
    // Sorting by number puts "x_7" before "x_12", which plain text order would reverse.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
      return PocketTtsOutputNames::indexedBefore(PocketTtsOutputNames::trailingNumber(a), a,
                                                 PocketTtsOutputNames::trailingNumber(b), b);
    });
    sortedPools.emplace(shape, std::deque<std::string>(names.begin(), names.end()));
  }

  for (const char* input : stateInputOrder) {
    auto recorded = keys.stateShapes.find(input);
    // An input this model does not declare is skipped without an error.
    if (recorded == keys.stateShapes.end()) continue;
    if (direct.count(input) != 0) {
      keys.stateMapping.push_back({input, input});
      continue;
    }
    auto pool = sortedPools.find(recorded->second);
    if (pool == sortedPools.end() || pool->second.empty()) {
      return platform::fail(DiscoveryError::unmatchedStateInput(input, recorded->second));
    }
    // Taking the front uses each output once: if attn0_cache and attn1_cache share a shape with
    // pool x_7, x_12, they get x_7 and x_12 in turn.
    keys.stateMapping.push_back({input, pool->second.front()});
    pool->second.pop_front();
  }
  return keys;
}

}  // namespace vantrel
