#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/result.h"
#include "vantrel/asr/nemo/nemo_export_error.h"

namespace vantrel {

// One value of a pickle, as far as a state dict saved by torch.save holds them.
struct PickleValue;
using PickleValuePtr = std::shared_ptr<PickleValue>;
struct PickleValue {
  enum class Kind { none, boolean, integer, real, text, tuple, list, dict, global, object, mark, storage };
  Kind kind = Kind::none;
  std::int64_t integer = 0;
  double real = 0;
  std::string text;                                              // text; global "module.name"; object: its callable's name
  std::vector<PickleValuePtr> items;                             // tuple, list, object arguments
  std::vector<std::pair<PickleValuePtr, PickleValuePtr>> entries;  // dict
};

// The value a pickle ends with. Only the opcodes and rebuilds a state dict uses are read (an
// ordered dict of tensor rebuilds over persistent storages); no class is ever instantiated.
platform::Result<PickleValuePtr, NemoExportError> readPickle(const std::string& bytes);

}  // namespace vantrel
