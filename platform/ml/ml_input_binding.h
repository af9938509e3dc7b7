#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/core/result.h"
#include "platform/ml/ml_model_description.h"
#include "platform/ml/ml_model_error.h"

namespace platform::ml {

// What a caller needs of one dimension of a model input.
struct MLDimensionNeed {
  enum class Kind {
    // The caller can give this size and no other.
    exactly,
    // The caller prefers `size` and can cut or zero-pad: the admitted size itself, else the
    // largest admitted size below it, else the smallest above it.
    nearest,
    // Only the model knows the size: the description's default shape, or the one size it admits.
    modelDefined,
    // Rows of a batch, at most `size` real ones per call; calls use admitted sizes only.
    batch,
  };

  Kind kind = Kind::exactly;
  std::int64_t size = 1;

  static MLDimensionNeed exactly(std::int64_t size) { return {Kind::exactly, size}; }
  static MLDimensionNeed nearest(std::int64_t size) { return {Kind::nearest, size}; }
  static MLDimensionNeed modelDefined() { return {Kind::modelDefined, 0}; }
  static MLDimensionNeed batch(std::int64_t largest) { return {Kind::batch, largest}; }
};

// One model input's shape, resolved once from its description when the model is bound, so
// that a real export either works at every batch size the caller uses or fails at load time.
//
// The description's rules: a dimension of `shape` of at least 1 is its default (and, without
// a range for it, the only size); a dimension below 1 without a range admits any size; a range
// [low, high] (high -1 = open) admits the sizes within it; enumerated shapes admit exactly those
// shapes. Nothing is guessed: a size the description cannot give is a load error.
class MLInputBinding {
 public:
  // `needs` has one entry per dimension; at most one may be a batch.
  static Result<MLInputBinding, MLModelError> resolve(const MLFeatureDescription& feature,
                                                      const std::vector<MLDimensionNeed>& needs,
                                                      const std::string& modelName);

  // The resolved shape, with the batch dimension (if any) set to `batchSize`.
  std::vector<std::int64_t> shape(std::int64_t batchSize) const;
  // The resolved shape with the smallest admitted batch.
  std::vector<std::int64_t> shape() const { return shape(smallestBatch()); }
  std::int64_t dimension(std::size_t index) const { return shape_[index]; }
  std::size_t rank() const { return shape_.size(); }

  struct BatchStep {
    std::int64_t rows;       // real rows of this call
    std::int64_t modelRows;  // rows of the array handed to the model; the rest is padding
  };
  // The next call for `remaining` rows: the largest admitted batch that fits both `remaining`
  // and the caller's limit, else the smallest admitted batch, padded.
  BatchStep nextBatch(std::int64_t remaining) const;
  std::int64_t smallestBatch() const;
  // The smallest admitted batch of at least `rows` rows; 0 when there is none.
  std::int64_t batchHolding(std::int64_t rows) const;
  bool hasBatch() const { return batchIndex_ >= 0; }
  // The admitted batch sizes as text ("1...32", "{1, 8, 32}"), for log lines.
  std::string batchSizesText() const;

  const std::string& name() const { return name_; }

 private:
  std::string name_;
  std::vector<std::int64_t> shape_;
  int batchIndex_ = -1;
  std::int64_t batchLimit_ = 1;
  // Either an explicit ascending list or the interval [batchLow_, batchHigh_] (high -1 = open).
  std::vector<std::int64_t> batchSizes_;
  std::int64_t batchLow_ = 1;
  std::int64_t batchHigh_ = 1;
};

std::string shapeListText(const std::vector<std::int64_t>& shape);

}  // namespace platform::ml
