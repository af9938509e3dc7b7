/*
 * Reads typed values out of MLFeatureValue and implements the map-backed provider. The accessors
 * do not fail on a type mismatch: numbers convert into each other, and other mismatches give null
 * or 0, so callers who must tell the difference check type() first.
 */
#include "platform/ml/ml_feature_provider.h"

namespace platform::ml {

const MLMultiArrayPtr& MLFeatureValue::multiArrayValue() const {
  // The accessor returns a reference, so the null pointer it may refer to needs static lifetime.
  static const MLMultiArrayPtr none;
  if (const auto* array = std::get_if<MLMultiArrayPtr>(&value_)) return *array;
  return none;
}

double MLFeatureValue::doubleValue() const {
  if (const auto* d = std::get_if<double>(&value_)) return *d;
  if (const auto* i = std::get_if<std::int64_t>(&value_)) return static_cast<double>(*i);
  return 0;
}

std::int64_t MLFeatureValue::int64Value() const {
  if (const auto* i = std::get_if<std::int64_t>(&value_)) return *i;
  // The cast drops the fraction towards zero: 2.9 gives 2 and -2.9 gives -2.
  if (const auto* d = std::get_if<double>(&value_)) return static_cast<std::int64_t>(*d);
  return 0;
}

Result<std::shared_ptr<MLDictionaryFeatureProvider>, MLModelError>
MLDictionaryFeatureProvider::make(const std::map<std::string, Loose>& values) {
  std::map<std::string, MLFeatureValue> features;
  for (const auto& [name, value] : values) {
    if (const auto* array = std::get_if<MLMultiArrayPtr>(&value)) {
      features.emplace(name, MLFeatureValue(*array));
    } else if (const auto* d = std::get_if<double>(&value)) {
      features.emplace(name, MLFeatureValue::fromDouble(*d));
    } else if (const auto* i = std::get_if<std::int64_t>(&value)) {
      features.emplace(name, MLFeatureValue::fromInt64(*i));
    } else {
      // Only the string alternative gets here. One such value fails the whole call, and the
      // features gathered so far are dropped.
      return fail(MLModelError{MLModelErrorCode::featureType,
                               "Unsupported feature type for feature " + name});
    }
  }
  return std::make_shared<MLDictionaryFeatureProvider>(std::move(features));
}

std::vector<std::string> MLDictionaryFeatureProvider::featureNames() const {
  std::vector<std::string> names;
  // The map is ordered, so names come out sorted, not in the order they were added.
  for (const auto& entry : features_) names.push_back(entry.first);
  return names;
}

std::optional<MLFeatureValue> MLDictionaryFeatureProvider::featureValue(
    const std::string& name) const {
  auto it = features_.find(name);
  if (it == features_.end()) return std::nullopt;
  return it->second;
}

}  // namespace platform::ml
