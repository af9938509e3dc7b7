#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "platform/ml/ml_model.h"
#include "vantrel/shared/models/ane_memory.h"
#include "vantrel/shared/models/repo.h"

namespace vantrel {

// A pool of idle aligned arrays per shape and type, about 100 in all; one caller at a time.
class MLArrayCache {
 public:
  struct CacheKey {
    std::vector<std::int64_t> shape;
    MLMultiArrayDataType dataType;
    auto operator<=>(const CacheKey&) const = default;
  };

  static MLArrayCache& shared();

  platform::Result<MLMultiArrayPtr, ANEMemoryUtils::ANEMemoryError> getArray(const std::vector<std::int64_t>& shape,
                                                                             MLMultiArrayDataType dataType);
  // Zero-fills the array and keeps it, unless its key's share of the capacity is used up.
  void returnArray(const MLMultiArrayPtr& array);
  void prewarm(const std::vector<std::pair<std::vector<std::int64_t>, MLMultiArrayDataType>>& entries);

  // Drops every idle array.
  void clear();
  std::size_t bucketSize(const CacheKey& key) const;
  static constexpr int maxCacheSize = 100;

 private:
  mutable std::mutex mutex_;
  std::map<CacheKey, std::vector<MLMultiArrayPtr>> cache_;
};

namespace MLModelConfigurationUtils {
platform::ml::MLModelConfiguration defaultConfiguration(platform::ml::MLComputeUnits computeUnits);
// "Vantrel/Models" in the application-support folder, then the repository's folder.
std::filesystem::path defaultModelsDirectory(const std::optional<Repo>& repo = std::nullopt);
}  // namespace MLModelConfigurationUtils

// Writes `value` into every logical element of a float32 or int32 array by its strides;
// other data types are left unchanged.
void fill(platform::ml::MLMultiArray& array, double value);

}  // namespace vantrel
