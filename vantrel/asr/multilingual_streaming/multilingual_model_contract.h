#pragma once

#include <optional>
#include <string>

#include "platform/ml/ml_model.h"
#include "vantrel/asr/streaming/nemotron_multilingual.h"

namespace vantrel::multilingual {

// The models of one multilingual set, as they are adopted.
struct ModelSetView {
  const platform::ml::MLModel* encoder = nullptr;
  const platform::ml::MLModel* decoder = nullptr;
  const platform::ml::MLModel* joint = nullptr;
  const platform::ml::MLModel* decoderJoint = nullptr;
  const platform::ml::MLModel* decoderJointArgmax = nullptr;
  const platform::ml::MLModel* decoderJointNoEncProj = nullptr;
  const platform::ml::MLModel* jointNoEncProjBatched = nullptr;
};

// The first input or output of the set's models that differs from what the recogniser feeds
// and reads, as the metadata sizes it; every model that is present is checked.
std::optional<std::string> contractProblem(const ModelSetView& models, const NemotronMultilingualStreamingConfig& config);

}  // namespace vantrel::multilingual
