/*
 * Holds the names that let a caller run the decoder frame by frame: read the audio output, then
 * copy each mapped output into its state input. discover() fills it from a model description or
 * reports why it cannot.
 */
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/result.h"
#include "platform/ml/ml_model_description.h"

namespace vantrel {

// The streaming Mimi decoder's audio output and which output feeds which state input on the
// next frame.
struct PocketTtsMimiKeys {
  struct StatePair {
    std::string input;
    std::string output;
    bool operator==(const StatePair&) const = default;
  };

  std::string audioOutput;
  // Follows stateInputOrder, leaving out inputs the model lacks.
  std::vector<StatePair> stateMapping;
  // Every multi-array input but "latent", by name.
  std::map<std::string, std::vector<std::int64_t>> stateShapes;

  static const std::array<const char*, 24> stateInputOrder;

  // For missingAudioOutput, name and shape stay empty.
  struct DiscoveryError {
    enum class Case { unmatchedStateInput, missingAudioOutput };
    Case kind = Case::missingAudioOutput;
    std::string name;
    std::vector<std::int64_t> shape;

    static DiscoveryError unmatchedStateInput(std::string name, std::vector<std::int64_t> shape) {
      return {Case::unmatchedStateInput, std::move(name), std::move(shape)};
    }
    static DiscoveryError missingAudioOutput() { return {Case::missingAudioOutput, {}, {}}; }
    std::string errorDescription() const;
    bool operator==(const DiscoveryError&) const = default;
  };

  // Fails if a listed state input finds neither an output of its own name nor an unused one of its
  // shape.
  static platform::Result<PocketTtsMimiKeys, DiscoveryError> discover(
      const platform::ml::MLModelDescription& description);
};

// "[1, 2, 3]".
std::string shapeListText(const std::vector<std::int64_t>& values);

}  // namespace vantrel
