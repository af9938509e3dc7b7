#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>

#include "platform/concurrency/cancellation.h"
#include "platform/core/result.h"
#include "vantrel/asr/nemo/nemo_config.h"
#include "vantrel/asr/nemo/nemo_export_error.h"
#include "vantrel/asr/nemo/nemo_weights.h"

namespace vantrel {

// Each model of the recogniser's set, built from the checkpoint's weights by their NeMo names
// with its TorchScript (tdt_programs.h), and written into its folder `into` as an archive
// ("model.pt") with its description ("coremldata.bin").
platform::Result<void, NemoExportError> writePreprocessor(const NemoPreprocessorConfig& config, NemoWeights& weights,
                                                          const std::filesystem::path& into);
// `layerTaken` hears the fraction of the layers whose weights are read.
platform::Result<void, NemoExportError> writeEncoder(const NemoEncoderConfig& config, int features, NemoWeights& weights,
                                                     const std::filesystem::path& into,
                                                     const std::function<void(double)>& layerTaken,
                                                     const platform::CancellationToken& token);
// The embedding's last row is the blank (`vocabularySize`).
platform::Result<void, NemoExportError> writePredictionNetwork(const NemoPredictionConfig& config,
                                                               std::int64_t vocabularySize, NemoWeights& weights,
                                                               const std::filesystem::path& into);
// The description names the blank ("blankId").
platform::Result<void, NemoExportError> writeJoint(const NemoTdtConfig& config, std::int64_t vocabularySize,
                                                   NemoWeights& weights, const std::filesystem::path& into);

}  // namespace vantrel
