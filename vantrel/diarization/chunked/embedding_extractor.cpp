/*
 * Turns one stretch of audio and a list of frame masks into one fixed-size vector per mask. The
 * audio is laid into a pooled three-row tensor once per call; then, for each mask that passes the
 * threshold, the mask tensor is rewritten and the model run again through the same provider. Both
 * tensors and the count of written rows outlive the call, so the mutex is held from the first
 * buffer request to the last prediction.
 */
#include "vantrel/diarization/chunked/embedding_extractor.h"

#include <algorithm>
#include <cstring>

#include "vantrel/shared/models/model_contract.h"

namespace vantrel {

namespace {

DiarizationFailure allocationFailureEmbeddingExtractor() {
  return DiarizationFailure(DiarizerError::of(DiarizerError::Case::memoryAllocationFailed));
}

// Repeats the first `filled` values of `row` until `length` values are set, doubling each round.
void tile(float* row, std::int64_t filled, std::int64_t length) {
  // `filled` must be at least 1, which both callers check: from 0 the count would never grow and
  // the loop would not end.
  std::int64_t count = filled;
  while (count < length) {
    // Copying at most `count` values keeps source and target from overlapping, as memcpy requires.
    // With 3 of 8 filled, the count goes to 6 and then 8.
    const std::int64_t n = std::min(length - count, count);
    std::memcpy(row + count, row, static_cast<size_t>(n) * sizeof(float));
    count += n;
  }
}

}  // namespace

EmbeddingExtractor::EmbeddingExtractor(std::shared_ptr<const platform::ml::MLModel> model)
    : wespeakerModel_(std::move(model)) {
  logger_.info("EmbeddingExtractor ready with ANE memory optimizer");
}

platform::Result<std::vector<std::vector<float>>, DiarizationFailure> EmbeddingExtractor::extractEmbeddings(
    std::span<const float> audio, const std::vector<std::vector<float>>& masks, float minActivityThreshold) {
  std::vector<std::vector<float>> embeddings;
  if (masks.empty()) return embeddings;
  // The first mask sets the tensor width; longer masks are cut to it below and shorter ones
  // repeated up to it.
  const auto frames = static_cast<std::int64_t>(masks.front().size());
  std::lock_guard lock(mutex_);
  // The inputs are kept between calls and rewritten whole, so no call pays for fresh pages.
  auto waveform = memoryOptimizer_.getPooledBuffer("waveform", {kRows, kInputSamples}, MLMultiArrayDataType::float32);
  if (!waveform) return platform::fail(allocationFailureEmbeddingExtractor());
  auto maskArray = memoryOptimizer_.getPooledBuffer("mask", {kRows, frames}, MLMultiArrayDataType::float32);
  if (!maskArray) return platform::fail(allocationFailureEmbeddingExtractor());

  // Audio beyond one row runs on into the next rows, as the model's batch of three expects.
  auto* wave = static_cast<float*>((*waveform)->dataPointer());
  const std::int64_t waveStride = (*waveform)->strides()[0];
  const auto samples = static_cast<std::int64_t>(audio.size());
  const std::int64_t copied = std::min(samples, kRows * kInputSamples);
  // Rows a call leaves untouched are cleared only if an earlier call wrote them.
  std::int64_t written = 0;
  for (std::int64_t row = 0; row < kRows; ++row) {
    float* target = wave + row * waveStride;
    // For 200000 samples the three rows get 160000, 40000 and 0.
    const std::int64_t n = std::clamp<std::int64_t>(copied - row * kInputSamples, 0, kInputSamples);
    if (n) {
      std::memcpy(target, audio.data() + row * kInputSamples, static_cast<size_t>(n) * sizeof(float));
      written = row + 1;
    }
    // With audio present, row 0 needs no zero fill: it is either full or completed by tile() after
    // the loop.
    const bool tiled = row == 0 && samples >= 1;
    if (!tiled && (n || row < dirtyRows_)) std::fill(target + n, target + waveStride, 0.0f);
  }
  // After 200000 samples this is 2, so a later 5 s call still zeroes row 1 although it copies
  // nothing there.
  dirtyRows_ = std::max<std::int64_t>(written, 1);
  if (samples >= 1 && samples < kInputSamples) tile(wave, samples, kInputSamples);

  // Frames covered by real audio, rounded to nearest by adding half the divisor: 80000 samples and
  // 589 frames give 47200000 / 160000 = 295. Capping the samples bounds the product, and the outer
  // min holds longer audio to `frames`.
  const std::int64_t visible = std::min(frames, (frames * std::min(samples, kInputSamples * 1000) + 80000) / kInputSamples);
  auto* mask = static_cast<float*>((*maskArray)->dataPointer());
  const std::int64_t maskSpan = (*maskArray)->storageSpan();

  ZeroCopyDiarizerFeatureProvider provider(
      {{"waveform", MLFeatureValue(*waveform)}, {"mask", MLFeatureValue(*maskArray)}});
  embeddings.reserve(masks.size());
  for (const auto& weights : masks) {
    float sum = 0;
    for (float w : weights) sum += w;
    // A sum equal to the threshold still runs the model.
    if (minActivityThreshold > sum) {
      embeddings.emplace_back(kEmbeddingSize, 0.0f);
      continue;
    }
    // Clears the previous mask, which would otherwise show through when `take` is 0, and keeps
    // rows 1 and 2 at zero, since just row 0 is filled below.
    std::memset(mask, 0, static_cast<size_t>(maskSpan) * sizeof(float));
    const std::int64_t take = std::min<std::int64_t>(visible, static_cast<std::int64_t>(weights.size()));
    if (take > 0) {
      std::memcpy(mask, weights.data(), static_cast<size_t>(take) * sizeof(float));
      tile(mask, take, frames);
    }
    auto output = wespeakerModel_->prediction(provider);
    // A failed prediction drops the vectors already gathered, whereas a missing output below
    // merely yields zeros for that mask.
    if (!output) return platform::fail(DiarizationFailure(std::move(output).error()));
    auto value = (*output)->featureValue("embedding");
    if (!value || !value->multiArrayValue()) {
      embeddings.emplace_back(kEmbeddingSize, 0.0f);
      continue;
    }
    const auto& array = *value->multiArrayValue();
    // Guards the 256 reads below. A larger output such as [3, 256] passes, and its first 256
    // values are used.
    if (array.count() < static_cast<std::int64_t>(kEmbeddingSize)) {
      return platform::fail(DiarizationFailure(DiarizerError::processingFailed(
          "Embedding output has shape " + ModelContract::shapeText(array.shape()) + ", fewer than 256 values")));
    }
    std::vector<float> embedding(kEmbeddingSize);
    if (array.dataType() == MLMultiArrayDataType::float32 && array.isContiguous()) {
      const auto* source = static_cast<const float*>(array.dataPointer());
      std::copy(source, source + kEmbeddingSize, embedding.begin());
    } else {
      for (size_t i = 0; i < kEmbeddingSize; ++i) embedding[i] = static_cast<float>(array.value(static_cast<std::int64_t>(i)));
    }
    embeddings.push_back(std::move(embedding));
  }
  return embeddings;
}

}  // namespace vantrel
