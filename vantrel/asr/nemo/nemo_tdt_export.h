#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "platform/concurrency/cancellation.h"
#include "platform/core/result.h"
#include "vantrel/asr/asr_models.h"
#include "vantrel/asr/nemo/nemo_export_error.h"

namespace vantrel {

// What the export writes beside the models, for the lead of a set to check.
struct NemoExportSummary {
  std::int64_t weights = 0;        // NeMo parameters mapped
  std::int64_t leftovers = 0;      // the hybrid's CTC head, which the transducer does not run
  std::int64_t vocabularySize = 0;  // the blank is this id
};

// Turns a hybrid TDT-CTC (or plain TDT) FastConformer checkpoint of its makers' .nemo format into
// the recogniser's model set for `version` (the version's file names, a vocabulary of the
// tokenizer's own pieces), in `folder`: the preprocessor as the config says (its window and
// filterbank from the checkpoint, no dither, normalisation over the valid frames), the encoder,
// the prediction network and the joint, each a TorchScript archive with its description. Every
// weight of the checkpoint is mapped by its NeMo name, or the export fails naming the first one
// left over; the CTC head of a hybrid is the one expected leftover. `progress` gets fractions of
// the work done.
platform::Result<NemoExportSummary, NemoExportError> exportNemoTdtSet(
    const std::filesystem::path& nemo, const std::filesystem::path& folder, AsrModelVersion version,
    const std::function<void(double)>& progress = {}, const platform::CancellationToken& token = {});

}  // namespace vantrel
