#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "vantrel/shared/models/sortformer_config.h"

namespace vantrel {

// The log-mel features of a whole buffer, cut into the chunks streaming would give: a core of
// chunkLen output frames with up to chunkLeftContext before and exactly chunkRightContext after.
// Sizes here are mel frames.
class SortformerFeatureLoader {
 public:
  struct Chunk {
    std::vector<float> features;
    std::int64_t length = 0;
    std::int64_t leftOffset = 0;
    std::int64_t rightOffset = 0;
  };

  SortformerFeatureLoader(const SortformerConfig& config, std::span<const float> samples);

  // Nothing once no chunk with its complete right context is left.
  std::optional<Chunk> nextChunk();

  std::int64_t numChunks() const { return numChunks_; }
  std::int64_t featLength() const { return featLength_; }
  std::int64_t featSeqLength() const { return featSeqLength_; }
  const std::vector<float>& featSeq() const { return featSeq_; }

 private:
  std::int64_t numChunks_ = 0;
  std::int64_t lc_;
  std::int64_t rc_;
  std::int64_t chunkLen_;
  std::int64_t melFeatures_;
  std::vector<float> featSeq_;
  std::int64_t featLength_ = 0;
  std::int64_t featSeqLength_ = 0;
  std::int64_t startFeat_ = 0;
  std::int64_t endFeat_ = 0;
};

}  // namespace vantrel
