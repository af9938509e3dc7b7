#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/core/result.h"
#include "vantrel/asr/nemo/nemo_config.h"
#include "vantrel/asr/nemo/nemo_export_error.h"
#include "vantrel/asr/nemo/state_dict.h"

namespace vantrel {

// A .nemo checkpoint as its makers save it: a tar (tar_index.h) of "model_config.yaml"
// (nemo_config.h), "model_weights.ckpt" (a torch zip holding the state dict, state_dict.h) and
// the tokenizer's files, named in the config as "nemo:<member>". Reading it checks everything
// but the weights' elements, which are read as they are taken.
struct NemoCheckpoint {
  // The config and the vocabulary are a few kilobytes; past this a file declares what no
  // checkpoint holds.
  static constexpr std::uint64_t kLargestTextMember = std::uint64_t(16) << 20;

  NemoTdtConfig config;
  // The state dict by NeMo's own parameter names.
  StateDict weights;
  // The tokenizer's pieces, by id, from its own vocabulary file.
  std::vector<std::string> pieces;

  static platform::Result<NemoCheckpoint, NemoExportError> read(const std::filesystem::path& path);
};

}  // namespace vantrel
