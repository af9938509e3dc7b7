#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "platform/core/result.h"
#include "platform/ml/ml_model.h"
#include "vantrel/asr/asr_failure.h"
#include "vantrel/asr/streaming/nemotron_multilingual.h"
#include "platform/ml/ml_model_error.h"
#include "platform/ml/ml_multi_array.h"

namespace vantrel::multilingual {

using ArrayResult = platform::Result<platform::ml::MLMultiArrayPtr, platform::ml::MLModelError>;

// The energy gate's settings. Unset or unusable values leave the gate off (threshold 0) and
// the hangover at 2.
float vadRmsThresholdFromEnvironment();
std::int64_t vadHangoverChunksFromEnvironment();

struct VoiceGateSettings {
  float threshold = 0;
  std::int64_t hangover = 2;
  // Read once for the whole process, on first use.
  static const VoiceGateSettings& process();
};

// Root mean square over all samples; 0 for none.
float rootMeanSquare(std::span<const float> samples);

// Encoder "mel" input [1, melFeatures, totalMelFrames]: the cache in front, the chunk's frames
// from column preEncodeCache on, zeros elsewhere. Writes never leave the array, whatever the
// sizes given. `into` is reused when it has the shape, else replaced.
platform::Result<void, platform::ml::MLModelError> fillEncoderMelInput(platform::ml::MLMultiArrayPtr& into,
                                                                       const platform::ml::MLMultiArray* cache,
                                                                       const platform::ml::MLMultiArray& mel,
                                                                       std::int64_t melFeatures,
                                                                       std::int64_t totalMelFrames,
                                                                       std::int64_t preEncodeCache);
ArrayResult makeEncoderMelInput(const platform::ml::MLMultiArray* cache, const platform::ml::MLMultiArray& mel,
                                std::int64_t melFeatures, std::int64_t totalMelFrames, std::int64_t preEncodeCache);
// The chunk mel's last min(M, preEncodeCache) frames; the fill form reuses `into` when it
// has the shape.
platform::Result<void, platform::ml::MLModelError> fillMelCacheTail(platform::ml::MLMultiArrayPtr& into,
                                                                    const platform::ml::MLMultiArray& mel,
                                                                    std::int64_t melFeatures,
                                                                    std::int64_t preEncodeCache);
ArrayResult makeMelCacheTail(const platform::ml::MLMultiArray& mel, std::int64_t melFeatures,
                             std::int64_t preEncodeCache);

// Frame t of `encoded` [1, D, T] or of a projection [1, T, P]; at most the destination's
// element count is written.
void copyEncoderFrame(platform::ml::MLMultiArray& destination, const platform::ml::MLMultiArray& encoded,
                      std::int64_t t);
void copyProjectionFrame(platform::ml::MLMultiArray& destination, const platform::ml::MLMultiArray& projection,
                         std::int64_t t);
ArrayResult makeEncoderFrame(const platform::ml::MLMultiArray& encoded, std::int64_t t);
ArrayResult makeProjectionFrame(const platform::ml::MLMultiArray& projection, std::int64_t t);
// decoder_out[0, i, 0] for every i < H, as [1, H, 1].
ArrayResult makeDecoderSlice(const platform::ml::MLMultiArray& decoderOut);
void copyDecoderSlice(platform::ml::MLMultiArray& destination, const platform::ml::MLMultiArray& decoderOut);
// Flat position of the largest element, the first of equal largest winning.
std::int64_t argmaxIndex(const platform::ml::MLMultiArray& scores);

// The symbol of frame i of a batched joint's "logits" [1, K, ., V] (third axis at 0): one
// maximum pass over contiguous Float32 scores; otherwise a scan in vocabulary order from
// `blank` that takes an index only on a strictly greater score. Ties go to the lower id.
std::int64_t windowFrameSymbol(const platform::ml::MLMultiArray& logits, std::int64_t i, std::int64_t blank);
// Row i of the batch buffer [1, K, P] from projection frame t ([1, T, P], Float32 or Float16).
void fillBatchRow(platform::ml::MLMultiArray& batch, std::int64_t i, const platform::ml::MLMultiArray* projection,
                  std::int64_t t);

// The window K of a batched joint: the second dimension of its "encoder_proj" input when it
// is 1 or more.
std::optional<std::int64_t> batchWindowOf(const platform::ml::MLModel* batched);
// A configuration whose chunks the recogniser can stream.
ASRResultOf<void> checkStreamable(const NemotronMultilingualStreamingConfig& config);

}  // namespace vantrel::multilingual
