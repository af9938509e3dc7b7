#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/core/result.h"
#include "platform/ml/ml_feature_provider.h"
#include "platform/ml/ml_multi_array.h"

namespace vantrel {

using platform::ml::MLFeatureValue;
using platform::ml::MLMultiArrayDataType;
using platform::ml::MLMultiArrayPtr;

// Allocation and layout of model inputs: 64-byte aligned, row-major, innermost rows
// padded to a multiple of 16 elements.
class ANEMemoryUtils {
 public:
  enum class ANEMemoryError { allocationFailed, invalidShape, unsupportedDataType };

  static constexpr std::int64_t aneAlignment = 64;
  static constexpr std::int64_t aneTileSize = 16;

  static platform::Result<MLMultiArrayPtr, ANEMemoryError> createAlignedArray(
      const std::vector<std::int64_t>& shape, MLMultiArrayDataType dataType, bool zeroClear);
  static std::vector<std::int64_t> calculateOptimalStrides(const std::vector<std::int64_t>& shape);
  // float16 2, double 8, everything else 4, as the layout rules count them.
  static std::int64_t elementSize(MLMultiArrayDataType dataType);
  // Shares the source's memory; the source must outlive the view.
  static platform::Result<MLMultiArrayPtr, ANEMemoryError> createView(
      const MLMultiArrayPtr& source, std::int64_t offset, const std::vector<std::int64_t>& shape,
      const std::optional<std::vector<std::int64_t>>& strides = std::nullopt);
  // Arrays of other shapes or types are refused instead of copied partly.
  static platform::Result<void, ANEMemoryError> copyMultiArray(const MLMultiArrayPtr& from, const MLMultiArrayPtr& to);
  static platform::Result<MLMultiArrayPtr, ANEMemoryError> convertToFloat16(const MLMultiArrayPtr& source);
};

// A per-engine pool of aligned buffers and a few copy and view helpers.
class ANEMemoryOptimizer {
 public:
  enum class Error { memoryAllocationFailed, invalidArrayBounds };

  static constexpr std::int64_t aneAlignment = ANEMemoryUtils::aneAlignment;
  static constexpr std::int64_t aneTileSize = ANEMemoryUtils::aneTileSize;

  platform::Result<MLMultiArrayPtr, Error> createAlignedArray(const std::vector<std::int64_t>& shape,
                                                              MLMultiArrayDataType dataType);
  // The same array for the same key while shape and type fit; not cleared between callers.
  platform::Result<MLMultiArrayPtr, Error> getPooledBuffer(const std::string& key, const std::vector<std::int64_t>& shape,
                                                           MLMultiArrayDataType dataType);
  platform::Result<void, Error> preallocateBuffer(const std::string& key, const std::vector<std::int64_t>& shape,
                                                  MLMultiArrayDataType dataType);
  void clearBufferPool();
  void prefetchToNeuralEngine(const MLMultiArrayPtr& array);
  // Writes logical elements from `offset` on; a non-float32 destination is left alone.
  void optimizedCopy(const std::vector<float>& source, const MLMultiArrayPtr& destination, std::int64_t offset,
                     bool zeroRemainder);
  platform::Result<MLMultiArrayPtr, Error> createArrayView(const MLMultiArrayPtr& source,
                                                           const std::vector<std::int64_t>& shape, std::int64_t offset);

 private:
  std::map<std::string, MLMultiArrayPtr> bufferPool_;
  std::mutex bufferLock_;
};

// Hands ready feature values to a model without copying them.
class ZeroCopyFeatureProvider : public platform::ml::MLFeatureProvider {
 public:
  explicit ZeroCopyFeatureProvider(std::map<std::string, MLFeatureValue> features) : features_(std::move(features)) {}
  std::vector<std::string> featureNames() const override;
  std::optional<MLFeatureValue> featureValue(const std::string& name) const override;
  const std::map<std::string, MLFeatureValue>& features() const { return features_; }

  static std::shared_ptr<ZeroCopyFeatureProvider> chained(const platform::ml::MLFeatureProvider& from,
                                                          const std::string& outputName, const std::string& inputName);

 private:
  std::map<std::string, MLFeatureValue> features_;
};

class ZeroCopyDiarizerFeatureProvider final : public platform::ml::MLFeatureProvider {
 public:
  explicit ZeroCopyDiarizerFeatureProvider(std::map<std::string, MLFeatureValue> features)
      : features_(std::move(features)) {}
  std::vector<std::string> featureNames() const override;
  std::optional<MLFeatureValue> featureValue(const std::string& name) const override;

  static std::shared_ptr<ZeroCopyDiarizerFeatureProvider> chained(const platform::ml::MLFeatureProvider& from,
                                                                  const std::string& outputName,
                                                                  const std::string& inputName,
                                                                  std::map<std::string, MLFeatureValue> features);
  static std::vector<std::shared_ptr<ZeroCopyDiarizerFeatureProvider>> batchProviders(
      const std::vector<MLMultiArrayPtr>& waveforms, const std::vector<MLMultiArrayPtr>& masks);

 private:
  std::map<std::string, MLFeatureValue> features_;
};

}  // namespace vantrel
