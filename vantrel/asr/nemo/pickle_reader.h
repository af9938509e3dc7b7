#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/result.h"
#include "vantrel/asr/nemo/nemo_export_error.h"

namespace vantrel {

// One value of a pickle, as far as a state dict saved by torch.save holds them.
struct PickleValue {
  enum class Kind { none, boolean, integer, real, text, tuple, list, dict, global, object, mark, storage };
  Kind kind = Kind::none;
  std::int64_t integer = 0;
  double real = 0;
  std::string text;                       // text; global "module.name"; object: its callable's name
  std::vector<PickleValue*> items;       // tuple, list, object arguments
  std::vector<std::pair<PickleValue*, PickleValue*>> entries;  // dict
  int depth = 1;                         // of the values it holds, itself included
  bool placed = false;                   // inside another value, and then no longer grows
};

// A pickle's values, all owned here (its tree is freed flat, whatever its depth), and the one
// it ends with.
struct Pickle {
  std::deque<PickleValue> values;
  const PickleValue* root = nullptr;
};

// Bounds past anything a state dict holds: a pickle that goes past one is refused.
inline constexpr int kPickleDeepest = 32;
inline constexpr std::size_t kPickleMostValues = std::size_t(1) << 20;
inline constexpr std::size_t kPickleMostPlacements = std::size_t(1) << 22;

// The value a pickle ends with. Only the opcodes and rebuilds a state dict uses are read (an
// ordered dict of tensor rebuilds over persistent storages); no class is ever instantiated.
platform::Result<Pickle, NemoExportError> readPickle(const std::string& bytes);

}  // namespace vantrel
