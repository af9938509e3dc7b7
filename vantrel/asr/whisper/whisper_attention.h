#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vantrel::whisper {

// One head's keys and values over the encoder's positions, laid out for a decoding step's few
// queries: keys in blocks of 32 positions, each block headWidth rows of 32 (so that a query's
// scores are one pass front to back), values as `positions` rows of headWidth. float32, or float16 where the set
// runs in int8 (half the bytes each step reads per window).
class CrossHead {
 public:
  CrossHead() = default;
  // From the projected keys and values (positions × ld, the head's columns at `column`).
  CrossHead(const float* keys, const float* values, int positions, int ld, int column, int headWidth, bool half);

  // scores (rows × positions) = q (rows × headWidth, leading dimension ld) · keysᵀ.
  void scores(const float* q, int rows, int ld, float* scores) const;
  // out (rows × headWidth, leading dimension ld) = weights (rows × positions) · values.
  void weightedSum(const float* weights, int rows, float* out, int ld) const;

  int positions() const { return positions_; }

 private:
  int positions_ = 0;
  int headWidth_ = 0;
  bool half_ = false;
  std::vector<float> keys_, values_;
  std::vector<std::uint16_t> halfKeys_, halfValues_;
};

}  // namespace vantrel::whisper
