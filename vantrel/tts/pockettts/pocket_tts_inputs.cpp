/*
 * Stores the named arrays for a model call and hands them back through the feature-provider
 * interface, in name order, from one sorted map.
 */
#include "vantrel/tts/pockettts/pocket_tts_inputs.h"

namespace vantrel {

void PocketTtsInputs::set(const std::string& name, platform::ml::MLMultiArrayPtr array) {
  auto found = values_.find(name);
  // Assigning in place keeps the map node and its key string, so only a new name adds an entry.
  if (found != values_.end()) {
    found->second = platform::ml::MLFeatureValue(std::move(array));
  } else {
    values_.emplace(name, platform::ml::MLFeatureValue(std::move(array)));
  }
}

std::vector<std::string> PocketTtsInputs::featureNames() const {
  std::vector<std::string> names;
  names.reserve(values_.size());
  for (const auto& entry : values_) names.push_back(entry.first);
  return names;
}

std::optional<platform::ml::MLFeatureValue> PocketTtsInputs::featureValue(const std::string& name) const {
  auto found = values_.find(name);
  if (found == values_.end()) return std::nullopt;
  return found->second;
}

}  // namespace vantrel
