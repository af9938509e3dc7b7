/*
 * Plain records without behaviour: counts start at zero and vectors empty, and nothing here ties
 * the two together. Whoever fills a record has to keep its counts in step with its vectors.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace vantrel {

// Records handed from one diarization stage to the next.

using FrameTable = std::vector<std::vector<float>>;

// Each table sits one level deeper here than in SegmentationChunk, which carries the tables of a
// single chunk.
struct SegmentationOutput {
  std::vector<FrameTable> logProbs;
  std::vector<FrameTable> speakerWeights;
  int64_t numChunks = 0;
  int64_t numFrames = 0;
  int64_t numSpeakers = 0;
  std::vector<double> chunkOffsets;
  double frameDuration = 0;
};

// One decoded window, handed on while segmentation goes on.
struct SegmentationChunk {
  int64_t chunkIndex = 0;
  double chunkOffsetSeconds = 0;
  double frameDuration = 0;
  FrameTable logProbs;
  FrameTable speakerWeights;
};

struct TimedEmbedding {
  int64_t chunkIndex = 0;
  int64_t speakerIndex = 0;
  int64_t startFrame = 0;
  int64_t endFrame = 0;
  std::vector<float> frameWeights;
  double startTime = 0;
  double endTime = 0;
  std::vector<float> embedding256;
  std::vector<double> rho128;
};

struct VBxOutput {
  std::vector<std::vector<double>> gamma;
  std::vector<double> pi;
  std::vector<std::vector<int64_t>> hardClusters;
  std::vector<std::vector<double>> centroids;
  int64_t numClusters = 0;
  std::vector<double> elbos;
  bool wasAdjusted = false;
  // Stays empty until a count is recorded, so a missing count differs from a count of 0.
  std::optional<int64_t> originalClusterCount;
};

}  // namespace vantrel
