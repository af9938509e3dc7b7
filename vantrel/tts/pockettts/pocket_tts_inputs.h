#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/ml/ml_feature_provider.h"

namespace vantrel {

// A model's input map that is filled anew for every call but keeps its entries, so that a
// generation loop that sets the same names each frame allocates nothing after the first one.
class PocketTtsInputs final : public platform::ml::MLFeatureProvider {
 public:
  void set(const std::string& name, platform::ml::MLMultiArrayPtr array);
  bool contains(const std::string& name) const { return values_.count(name) != 0; }
  std::size_t size() const { return values_.size(); }

  std::vector<std::string> featureNames() const override;
  std::optional<platform::ml::MLFeatureValue> featureValue(const std::string& name) const override;

 private:
  std::map<std::string, platform::ml::MLFeatureValue, std::less<>> values_;
};

}  // namespace vantrel
