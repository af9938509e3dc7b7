#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/core/result.h"
#include "platform/ml/host_tensor.h"
#include "vantrel/asr/nemo/nemo_config.h"
#include "vantrel/asr/nemo/nemo_export_error.h"

namespace vantrel {

// A .nemo checkpoint as its makers save it: a tar (tar_index.h) of "model_config.yaml"
// (nemo_config.h), "model_weights.ckpt" (a torch zip holding the state dict, state_dict.h) and
// the tokenizer's files, named in the config as "nemo:<member>".
struct NemoCheckpoint {
  NemoTdtConfig config;
  // The state dict by NeMo's own parameter names.
  std::map<std::string, platform::ml::HostTensor> weights;
  // The tokenizer's pieces, by id, from its own vocabulary file.
  std::vector<std::string> pieces;

  static platform::Result<NemoCheckpoint, NemoExportError> read(const std::filesystem::path& path);
};

}  // namespace vantrel
