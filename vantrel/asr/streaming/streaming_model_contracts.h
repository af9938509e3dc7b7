#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/ml/ml_model.h"

namespace vantrel {

struct NemotronStreamingConfig;
struct StreamingChunkConstants;
struct UnifiedConfig;

// What the streaming recognisers feed their models and read from them, checked when the
// models load: the first mismatch, naming the model, the feature and the dimension.
namespace StreamingModelContracts {

// The end-of-utterance recogniser's encoder, its prediction network and joint decision, and
// the fused pair when it is used.
std::optional<std::string> endOfUtteranceProblem(const platform::ml::MLModel& encoder,
                                                 const platform::ml::MLModel& decoder,
                                                 const platform::ml::MLModel& joint,
                                                 const platform::ml::MLModel* fused,
                                                 const StreamingChunkConstants& chunk);

// The Nemotron streaming set as its metadata sizes it.
std::optional<std::string> nemotronProblem(const platform::ml::MLModel& encoder, const platform::ml::MLModel& decoder,
                                           const platform::ml::MLModel& joint, const platform::ml::MLModel* fused,
                                           const NemotronStreamingConfig& config);

// The unified recogniser's encoder over windows of `windowSamples`, its decoder and joint.
std::optional<std::string> unifiedProblem(const platform::ml::MLModel& encoder, const platform::ml::MLModel& decoder,
                                          const platform::ml::MLModel& joint, const UnifiedConfig& config,
                                          std::int64_t windowSamples);

}  // namespace StreamingModelContracts

}  // namespace vantrel
