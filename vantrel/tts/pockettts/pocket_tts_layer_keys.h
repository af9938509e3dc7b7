#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/core/result.h"
#include "platform/ml/ml_model_description.h"

namespace vantrel {

// Which outputs of a conditioning or flow-LM step model carry each layer's updated cache and
// position, and the step model's hidden state and end-of-speech logit.
struct PocketTtsLayerKeys {
  std::vector<std::string> cacheKeys;
  // Only the fixed-name layout has separate value caches.
  std::optional<std::vector<std::string>> vCacheKeys;
  std::vector<std::string> positionKeys;
  std::optional<std::string> transformerOut;
  std::optional<std::string> eosLogit;

  struct DiscoveryError {
    enum class Case { shapeMismatch, positionMismatch, missingFlowLMOutputs };
    Case kind = Case::shapeMismatch;
    std::string modelName;
    long long expectedLayers = 0;  // shapeMismatch
    long long actualCaches = 0;    // shapeMismatch
    long long cacheCount = 0;      // positionMismatch
    long long positionCount = 0;   // positionMismatch
    bool hasTransformer = false;   // missingFlowLMOutputs
    bool hasEos = false;           // missingFlowLMOutputs

    static DiscoveryError shapeMismatch(std::string modelName, long long expectedLayers, long long actualCaches) {
      DiscoveryError error{Case::shapeMismatch, std::move(modelName)};
      error.expectedLayers = expectedLayers;
      error.actualCaches = actualCaches;
      return error;
    }
    static DiscoveryError positionMismatch(std::string modelName, long long cacheCount, long long positionCount) {
      DiscoveryError error{Case::positionMismatch, std::move(modelName)};
      error.cacheCount = cacheCount;
      error.positionCount = positionCount;
      return error;
    }
    static DiscoveryError missingFlowLMOutputs(std::string modelName, bool hasTransformer, bool hasEos) {
      DiscoveryError error{Case::missingFlowLMOutputs, std::move(modelName)};
      error.hasTransformer = hasTransformer;
      error.hasEos = hasEos;
      return error;
    }
    std::string errorDescription() const;
    bool operator==(const DiscoveryError&) const = default;
  };

  // Finds the outputs by shape; reads the description only, never runs the model.
  static platform::Result<PocketTtsLayerKeys, DiscoveryError> discover(
      const platform::ml::MLModelDescription& description, bool requireFlowLMOutputs, int expectedLayers,
      const std::string& modelName);
  // The Neural Engine builds' fixed names; `layers` must not be negative.
  static PocketTtsLayerKeys fixedNames(int layers, bool includeFlowLMOutputs);

  bool operator==(const PocketTtsLayerKeys&) const = default;
};

// Sort keys of generated output names, shared by the layer and Mimi discoveries.
namespace PocketTtsOutputNames {
// "new_cache_<N>_..." -> (N - 1) / 2.
std::optional<long long> cacheIndex(const std::string& name);
// The decimal number the name ends in.
std::optional<long long> trailingNumber(const std::string& name);
// Indexed names first, by index; then by text.
bool indexedBefore(const std::optional<long long>& leftIndex, const std::string& left,
                   const std::optional<long long>& rightIndex, const std::string& right);
}  // namespace PocketTtsOutputNames

}  // namespace vantrel
