/*
 * Defines the values that go into and out of a model and the interface through which they are
 * looked up by name. MLFeatureValue wraps a variant, and MLDictionaryFeatureProvider serves such
 * values from a map it owns.
 */
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/core/result.h"
#include "platform/ml/ml_model_error.h"
#include "platform/ml/ml_multi_array.h"

namespace platform::ml {

// The order must match the alternatives of MLFeatureValue::Storage, because type() casts the
// variant's index to this enumeration.
enum class MLFeatureType { multiArray, doubleValue, int64Value };

// One input or output value: a multi-array (shared, not copied), a double or an int64.
class MLFeatureValue {
 public:
  // Not explicit, so an array pointer converts to a feature value by itself; numbers go through
  // the named factories, which fix the stored type.
  MLFeatureValue(MLMultiArrayPtr array) : value_(std::move(array)) {}
  static MLFeatureValue fromDouble(double value) { return MLFeatureValue(Storage(value)); }
  static MLFeatureValue fromInt64(std::int64_t value) { return MLFeatureValue(Storage(value)); }

  MLFeatureType type() const { return static_cast<MLFeatureType>(value_.index()); }
  const MLMultiArrayPtr& multiArrayValue() const;  // null unless a multi-array
  double doubleValue() const;
  std::int64_t int64Value() const;

 private:
  using Storage = std::variant<MLMultiArrayPtr, double, std::int64_t>;
  explicit MLFeatureValue(Storage value) : value_(std::move(value)) {}
  Storage value_;
};

class MLFeatureProvider {
 public:
  // Lets an implementation be destroyed through a pointer to this interface.
  virtual ~MLFeatureProvider() = default;
  virtual std::vector<std::string> featureNames() const = 0;
  // The dictionary implementation returns nullopt for a name it does not hold.
  virtual std::optional<MLFeatureValue> featureValue(const std::string& name) const = 0;
};

class MLDictionaryFeatureProvider : public MLFeatureProvider {
 public:
  // Takes values that are already typed, so unlike make it has nothing to refuse.
  explicit MLDictionaryFeatureProvider(std::map<std::string, MLFeatureValue> features)
      : features_(std::move(features)) {}

  // Creation from loosely typed values fails on anything that is not a feature value.
  using Loose = std::variant<MLMultiArrayPtr, double, std::int64_t, std::string>;
  static Result<std::shared_ptr<MLDictionaryFeatureProvider>, MLModelError> make(
      const std::map<std::string, Loose>& values);

  std::vector<std::string> featureNames() const override;
  std::optional<MLFeatureValue> featureValue(const std::string& name) const override;
  // The reference is good only while the provider lives.
  const std::map<std::string, MLFeatureValue>& features() const { return features_; }

 private:
  std::map<std::string, MLFeatureValue> features_;
};

}  // namespace platform::ml
