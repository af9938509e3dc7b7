/*
 * Matches what a caller needs of each input dimension with what the model's description admits,
 * and plans batches from the result. resolve does the matching once: it turns each dimension into
 * an Admitted set, lets choose pick a size, and records the batch dimension's sizes separately.
 * The const methods then only read that state. An empty batchSizes_ means that the interval from
 * batchLow_ to batchHigh_ applies, and the batch methods all branch on this.
 */
#include "platform/ml/ml_input_binding.h"

#include <algorithm>
#include <optional>
#include <set>

namespace platform::ml {

namespace {

// The sizes one dimension admits: an ascending list, or an interval (high -1 = open).
struct Admitted {
  // Must be ascending, since admits and choose use binary searches on it.
  std::vector<std::int64_t> values;
  bool interval = false;
  // With the two defaults, an interval admits any size from 1 up.
  std::int64_t low = 1;
  std::int64_t high = -1;
  // The description's own size, if it gives one. It may lie outside the admitted sizes, so choose
  // tests it before use.
  std::optional<std::int64_t> defaultSize;

  bool admits(std::int64_t size) const {
    if (!interval) return std::binary_search(values.begin(), values.end(), size);
    return size >= low && (high < 0 || size <= high);
  }
  std::string text() const {
    if (!interval) {
      std::string list = "{";
      for (std::size_t i = 0; i < values.size(); ++i) list += (i ? ", " : "") + std::to_string(values[i]);
      return list + "}";
    }
    return std::to_string(low) + "..." + (high < 0 ? std::string("any") : std::to_string(high));
  }
};

MLModelError contractError(const std::string& modelName, const std::string& input, const std::string& what) {
  return MLModelError{MLModelErrorCode::featureType, "Model " + modelName + ": input " + input + " " + what};
}

Result<std::int64_t, MLModelError> choose(const Admitted& admitted, const MLDimensionNeed& need, std::size_t index,
                                          const std::string& modelName, const std::string& input) {
  const std::string where = "dimension " + std::to_string(index);
  switch (need.kind) {
    case MLDimensionNeed::Kind::exactly:
      if (admitted.admits(need.size)) return need.size;
      return fail(contractError(modelName, input,
                                "needs size " + std::to_string(need.size) + " at " + where +
                                    ", but its description admits " + admitted.text()));
    case MLDimensionNeed::Kind::nearest: {
      if (admitted.admits(need.size)) return need.size;
      if (!admitted.interval) {
        // upper_bound finds the first size above the need, and the one before it is the largest
        // below. With {64, 128, 256}, a need of 200 gives 128, and a need of 32 has nothing below
        // and gives 64. The list must not be empty; both callers put in at least one size.
        auto above = std::upper_bound(admitted.values.begin(), admitted.values.end(), need.size);
        if (above != admitted.values.begin()) return *std::prev(above);
        return *above;
      }
      if (admitted.high >= 0 && admitted.high < need.size) return admitted.high;
      // The size is not admitted and not above the high end, so it lies below the low end. For
      // 16...128, a need of 4 gives 16 and 200 gives 128.
      return admitted.low;
    }
    case MLDimensionNeed::Kind::modelDefined:
      // The default wins; without a usable one, the size is settled only if a single size is
      // admitted.
      if (admitted.defaultSize && admitted.admits(*admitted.defaultSize)) return *admitted.defaultSize;
      if (!admitted.interval && admitted.values.size() == 1) return admitted.values.front();
      if (admitted.interval && admitted.high == admitted.low) return admitted.low;
      return fail(contractError(modelName, input,
                                "leaves " + where + " open (" + admitted.text() +
                                    ") without a default size; its description must give the size"));
    case MLDimensionNeed::Kind::batch:
      // resolve handles batch dimensions itself and does not send them here; one that came would
      // end in the error below.
      break;
  }
  return fail(contractError(modelName, input, "has no size for " + where));
}

}  // namespace

std::string shapeListText(const std::vector<std::int64_t>& shape) {
  std::string text = "[";
  for (std::size_t i = 0; i < shape.size(); ++i) text += (i ? ", " : "") + std::to_string(shape[i]);
  return text + "]";
}

Result<MLInputBinding, MLModelError> MLInputBinding::resolve(const MLFeatureDescription& feature,
                                                             const std::vector<MLDimensionNeed>& needs,
                                                             const std::string& modelName) {
  const std::string& input = feature.name;
  if (feature.type != MLFeatureType::multiArray) {
    return fail(contractError(modelName, input, "is not a multi-array"));
  }
  MLInputBinding binding;
  binding.name_ = input;
  // The batch dimension keeps this 1 as a placeholder until shape() puts the real batch size in.
  binding.shape_.assign(needs.size(), 1);
  for (std::size_t i = 0; i < needs.size(); ++i) {
    if (needs[i].kind != MLDimensionNeed::Kind::batch) continue;
    binding.batchIndex_ = static_cast<int>(i);
    // A limit below 1 is raised to 1, so a step always has room for a row.
    binding.batchLimit_ = std::max<std::int64_t>(1, needs[i].size);
  }
  const std::string rankText = std::to_string(needs.size()) + " dimensions";

  // A description marked enumerated but with an empty list is handled by the general path further
  // down.
  if (feature.constraintType == ShapeConstraintType::enumerated && !feature.enumeratedShapes.empty()) {
    std::vector<std::vector<std::int64_t>> candidates;
    for (const auto& shape : feature.enumeratedShapes) {
      if (shape.size() == needs.size()) candidates.push_back(shape);
    }
    if (candidates.empty()) {
      return fail(contractError(modelName, input, "has no enumerated shape of " + rankText));
    }
    for (std::size_t i = 0; i < needs.size(); ++i) {
      if (needs[i].kind == MLDimensionNeed::Kind::batch) continue;
      Admitted admitted;
      std::set<std::int64_t> values;
      // Only shapes that agree with the sizes chosen so far are left, so the sizes offered here
      // can be combined with them.
      for (const auto& shape : candidates) values.insert(shape[i]);
      admitted.values.assign(values.begin(), values.end());
      if (feature.shape.size() == needs.size() && feature.shape[i] >= 1) admitted.defaultSize = feature.shape[i];
      auto chosen = choose(admitted, needs[i], i, modelName, input);
      if (!chosen) return fail(chosen.error());
      binding.shape_[i] = *chosen;
      // Narrows the list so that the final sizes form one listed shape. With [64, 80] and [128,
      // 40], a nearest need of 100 takes 64, which leaves 80 as the only second size. The chosen
      // size comes from the list, so at least one shape remains.
      std::erase_if(candidates, [&](const auto& shape) { return shape[i] != *chosen; });
    }
    // Batch sizes are collected last, when every other dimension is fixed, so each of them belongs
    // to a listed shape with exactly those sizes.
    if (binding.hasBatch()) {
      std::set<std::int64_t> sizes;
      for (const auto& shape : candidates) {
        if (shape[static_cast<std::size_t>(binding.batchIndex_)] >= 1) sizes.insert(shape[binding.batchIndex_]);
      }
      if (sizes.empty()) {
        return fail(contractError(modelName, input, "enumerates no batch size for the shape " +
                                                        shapeListText(binding.shape_)));
      }
      // The set iterates in ascending order, which the searches in nextBatch and batchHolding
      // need.
      binding.batchSizes_.assign(sizes.begin(), sizes.end());
    }
    return binding;
  }

  // With neither sizes nor ranges there is no rank to compare, and each dimension admits any size
  // from 1.
  const bool anyShape = feature.shape.empty() && feature.sizeRangeForDimension.empty();
  const bool ranged = feature.constraintType == ShapeConstraintType::range;
  if (!anyShape) {
    const std::size_t rank = feature.shape.empty() ? feature.sizeRangeForDimension.size() : feature.shape.size();
    if (rank != needs.size()) {
      return fail(contractError(modelName, input,
                                "has " + std::to_string(rank) + " dimensions where " + rankText + " are needed"));
    }
  }
  for (std::size_t i = 0; i < needs.size(); ++i) {
    Admitted admitted;
    // 0 stands for a size the description does not give.
    const std::int64_t declared = i < feature.shape.size() ? feature.shape[i] : 0;
    if (anyShape) {
      admitted.interval = true;
    } else if (ranged && i < feature.sizeRangeForDimension.size()) {
      admitted.interval = true;
      // A range may start at 0, but a size below 1 is not usable here.
      admitted.low = std::max<std::int64_t>(1, feature.sizeRangeForDimension[i].first);
      admitted.high = feature.sizeRangeForDimension[i].second;
      if (declared >= 1) admitted.defaultSize = declared;
    } else if (declared >= 1) {
      admitted.values = {declared};
      admitted.defaultSize = declared;
    } else {
      // A declared size below 1 without a range leaves the dimension open.
      admitted.interval = true;
    }
    if (needs[i].kind == MLDimensionNeed::Kind::batch) {
      if (admitted.interval) {
        binding.batchLow_ = admitted.low;
        binding.batchHigh_ = admitted.high;
      } else {
        // A fixed size becomes a list of one, so batches smaller than it are padded.
        binding.batchSizes_ = admitted.values;
      }
      continue;
    }
    auto chosen = choose(admitted, needs[i], i, modelName, input);
    if (!chosen) return fail(chosen.error());
    binding.shape_[i] = *chosen;
  }
  return binding;
}

std::vector<std::int64_t> MLInputBinding::shape(std::int64_t batchSize) const {
  auto shape = shape_;
  // The batch size is taken as given; callers get an admitted one from nextBatch, batchHolding or
  // smallestBatch.
  if (hasBatch()) shape[static_cast<std::size_t>(batchIndex_)] = batchSize;
  return shape;
}

std::int64_t MLInputBinding::smallestBatch() const {
  if (!hasBatch()) return 1;
  return batchSizes_.empty() ? batchLow_ : batchSizes_.front();
}

std::int64_t MLInputBinding::batchHolding(std::int64_t rows) const {
  // An input without a batch dimension holds one row, so more rows do not fit.
  if (!hasBatch()) return rows <= 1 ? 1 : 0;
  if (!batchSizes_.empty()) {
    auto found = std::lower_bound(batchSizes_.begin(), batchSizes_.end(), rows);
    return found == batchSizes_.end() ? 0 : *found;
  }
  // Fewer rows than the low end still need a batch of that size: for 4...16, 2 rows give 4 and 17
  // rows give 0.
  const std::int64_t size = std::max(rows, batchLow_);
  return batchHigh_ >= 0 && size > batchHigh_ ? 0 : size;
}

MLInputBinding::BatchStep MLInputBinding::nextBatch(std::int64_t remaining) const {
  // At least one row is asked for even when none remain, so the caller has to stop its loop at
  // zero itself.
  const std::int64_t want = std::max<std::int64_t>(1, std::min(remaining, batchLimit_));
  if (!hasBatch()) return {1, 1};
  if (!batchSizes_.empty()) {
    // With {8, 32} and a limit of 32, 50 rows go as 32, 8 and 8, and the last 2 rows as a padded
    // batch of 8.
    auto above = std::upper_bound(batchSizes_.begin(), batchSizes_.end(), want);
    if (above != batchSizes_.begin()) {
      const std::int64_t size = *std::prev(above);
      return {size, size};
    }
    // Even the smallest batch is larger than the rows wanted, so the array is padded up to it.
    return {want, batchSizes_.front()};
  }
  if (want < batchLow_) return {want, batchLow_};
  // An open range takes the wanted rows as they are; a closed one caps them, and the rest waits
  // for later calls.
  const std::int64_t size = batchHigh_ < 0 ? want : std::min(want, batchHigh_);
  return {size, size};
}

std::string MLInputBinding::batchSizesText() const {
  if (!hasBatch()) return "1";
  // Rebuilds an Admitted so that this text has the same form as the sizes in resolve's errors.
  Admitted admitted;
  if (batchSizes_.empty()) {
    admitted.interval = true;
    admitted.low = batchLow_;
    admitted.high = batchHigh_;
  } else {
    admitted.values = batchSizes_;
  }
  return admitted.text();
}

}  // namespace platform::ml
