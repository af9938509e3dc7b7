#pragma once

#include <cstdint>
#include <string>

#include "vantrel/asr/nemo/nemo_config.h"

namespace vantrel {

// The TorchScript of each model of the set, filled in from the checkpoint's config: the
// preprocessor's features, the FastConformer encoder, the LSTM prediction network, and the joint's
// greedy token over `classes` (the vocabulary and the blank) and duration class.
std::string preprocessorProgram(const NemoPreprocessorConfig& config);
std::string encoderProgram(const NemoEncoderConfig& config);
std::string predictionProgram(const NemoPredictionConfig& config);
std::string jointProgram(int encoderWidth, const NemoPredictionConfig& prediction, const NemoJointConfig& joint,
                         std::int64_t classes);

}  // namespace vantrel
