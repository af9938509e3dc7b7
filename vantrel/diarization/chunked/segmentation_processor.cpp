/*
 * Converts a chunk of audio into per-frame on/off flags for three local speakers, and holds simple
 * level checks for recordings and embeddings. A chunk is copied into a pooled input, run through
 * the caller's model, checked for shape, unpacked into nested score vectors and handed to the
 * powerset decoder. The pooled input is shared by calls on the same processor, so a mutex covers
 * the whole run; the decoder and the level checks use no shared mutable state.
 */
#include "vantrel/diarization/chunked/segmentation_processor.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "vantrel/shared/models/model_contract.h"

namespace vantrel {

namespace {

// Class index -> active local speakers.
const std::array<std::vector<int>, 7> kPowerset = {{{}, {0}, {1}, {2}, {0, 1}, {0, 2}, {1, 2}}};

DiarizationFailure allocationFailure() { return DiarizationFailure(DiarizerError::of(DiarizerError::Case::memoryAllocationFailed)); }

}  // namespace

SpeakerActivity SegmentationProcessor::decodePowerset(const std::vector<std::vector<std::vector<float>>>& scores) const {
  // Empty scores still give one empty batch, so activity[0] can be indexed.
  SpeakerActivity activity(std::max<size_t>(scores.size(), 1));
  for (size_t b = 0; b < scores.size(); ++b) {
    activity[b].assign(scores[b].size(), std::vector<float>(kSpeakers, 0.0f));
    for (size_t f = 0; f < scores[b].size(); ++f) {
      const auto& row = scores[b][f];
      if (row.empty()) continue;
      size_t best = 0;
      for (size_t c = 1; c < row.size(); ++c) {
        // The strict comparison keeps the lowest class on a tie, so a row of equal scores decodes
        // to class 0, nobody.
        if (row[c] > row[best]) best = c;
      }
      // Rows wider than the table are accepted here; a winning class beyond it leaves the frame
      // silent.
      if (best >= kPowerset.size()) continue;
      for (int s : kPowerset[best]) activity[b][f][static_cast<size_t>(s)] = 1.0f;
    }
  }
  return activity;
}

platform::Result<SpeakerActivity, DiarizationFailure> SegmentationProcessor::runSegmentation(
    std::span<const float> audio, const platform::ml::MLModel& model, std::int64_t inputLength) const {
  // The method is const but rewrites the pooled input, so concurrent calls must wait until the
  // scores have been read.
  std::lock_guard lock(mutex_);
  // One aligned input per processor, rewritten whole for every chunk: fresh pages per chunk
  // would cost more than the small models themselves.
  auto input = memoryOptimizer_.getPooledBuffer("audio", {1, 1, inputLength}, MLMultiArrayDataType::float32);
  if (!input) return platform::fail(allocationFailure());
  auto* data = static_cast<float*>((*input)->dataPointer());
  const size_t copied = std::min(audio.size(), static_cast<size_t>(inputLength));
  // Skipping an empty copy avoids passing memcpy the null pointer an empty span may hold.
  if (copied) std::memcpy(data, audio.data(), copied * sizeof(float));
  // Without this, a short chunk would be followed by the tail of the previous one.
  std::fill(data + copied, data + inputLength, 0.0f);

  ZeroCopyDiarizerFeatureProvider provider({{"audio", MLFeatureValue(*input)}});
  auto output = model.prediction(provider);
  if (!output) return platform::fail(DiarizationFailure(std::move(output).error()));
  auto segments = (*output)->featureValue("segments");
  if (!segments || !segments->multiArrayValue()) {
    return platform::fail(DiarizationFailure(DiarizerError::processingFailed("Missing segments output from segmentation model")));
  }
  const auto& array = *segments->multiArrayValue();
  const auto& shape = array.shape();
  // The class count must match the decoding table. The frame count is left free, so [1, 589, 7]
  // and [1, 10, 7] both pass.
  if (shape.size() != 3 || shape[0] < 1 || shape[2] != static_cast<std::int64_t>(kPowerset.size())) {
    return platform::fail(DiarizationFailure(DiarizerError::processingFailed(
        "Segmentation output has shape " + ModelContract::shapeText(shape) + ", expected [1, frames, 7]")));
  }
  const std::int64_t frames = shape[1];
  const std::int64_t classes = shape[2];
  std::vector<std::vector<std::vector<float>>> scores(1);
  scores[0].assign(static_cast<size_t>(frames), std::vector<float>(static_cast<size_t>(classes)));
  // Only the class stride must be 1 for the row copy; the frame stride is applied separately, so
  // padding between frames does no harm. Other layouts or element types go through value() one
  // score at a time.
  const bool contiguousFloats =
      array.dataType() == MLMultiArrayDataType::float32 && array.strides()[2] == 1;
  for (std::int64_t f = 0; f < frames; ++f) {
    auto& row = scores[0][static_cast<size_t>(f)];
    if (contiguousFloats) {
      const float* source = static_cast<const float*>(array.dataPointer()) + f * array.strides()[1];
      std::copy(source, source + classes, row.begin());
    } else {
      for (std::int64_t c = 0; c < classes; ++c) row[static_cast<size_t>(c)] = static_cast<float>(array.value({0, f, c}));
    }
  }
  return decodePowerset(scores);
}

bool AudioValidation::validateEmbedding(const std::vector<float>& embedding) {
  if (embedding.empty()) return false;
  float sum = 0;
  for (float v : embedding) {
    // An infinite value would give an infinite norm and pass the length test below, so it has to
    // be rejected here.
    if (!std::isfinite(v)) return false;
    sum += v * v;
  }
  // The norm must exceed 0.1, which turns away the all-zero vectors that stand for a skipped mask.
  return std::sqrt(sum) > 0.1f;
}

float AudioValidation::rootMeanSquare(std::span<const float> samples) {
  // Avoids 0 / 0, and lets validateAudio report empty input as quiet.
  if (samples.empty()) return 0;
  float sum = 0;
  for (float v : samples) sum += v * v;
  return std::sqrt(sum / static_cast<float>(samples.size()));
}

AudioValidationResult AudioValidation::validateAudio(std::span<const float> samples) {
  AudioValidationResult result;
  // Assumes 16 kHz samples: 8000 of them last 0.5 s and are reported as too short.
  result.durationSeconds = static_cast<float>(samples.size()) / 16000.0f;
  if (result.durationSeconds < 1.0f) result.issues.push_back("Audio too short (minimum 1 second)");
  if (samples.empty()) result.issues.push_back("No audio data");
  // The checks add up instead of stopping at the first, so empty input collects all three issues
  // in this order.
  if (rootMeanSquare(samples) < 0.01f) {
    result.issues.push_back("Audio too quiet or silent");
    result.isValid = false;
    return result;
  }
  result.isValid = result.issues.empty();
  return result;
}

}  // namespace vantrel
