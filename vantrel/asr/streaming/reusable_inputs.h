#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/ml/ml_feature_provider.h"

namespace vantrel {

// Model inputs kept from call to call: a fixed set of named arrays whose slots are swapped
// in place, so a streaming loop builds no provider per prediction.
class ReusableInputs : public platform::ml::MLFeatureProvider {
 public:
  explicit ReusableInputs(std::vector<std::string> names) {
    slots_.reserve(names.size());
    for (auto& name : names) slots_.emplace_back(std::move(name), nullptr);
  }

  void set(std::size_t slot, platform::ml::MLMultiArrayPtr array) { slots_[slot].second = std::move(array); }

  std::vector<std::string> featureNames() const override {
    std::vector<std::string> names;
    for (const auto& slot : slots_) {
      if (slot.second) names.push_back(slot.first);
    }
    return names;
  }
  std::optional<platform::ml::MLFeatureValue> featureValue(const std::string& name) const override {
    for (const auto& slot : slots_) {
      if (slot.first == name && slot.second) return platform::ml::MLFeatureValue(slot.second);
    }
    return std::nullopt;
  }

 private:
  std::vector<std::pair<std::string, platform::ml::MLMultiArrayPtr>> slots_;
};

}  // namespace vantrel
