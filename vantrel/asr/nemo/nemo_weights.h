#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "platform/core/result.h"
#include "platform/ml/host_tensor.h"
#include "vantrel/asr/nemo/nemo_export_error.h"
#include "vantrel/asr/nemo/state_dict.h"

namespace vantrel {

// The checkpoint's weights, each taken once by its NeMo name.
class NemoWeights {
 public:
  explicit NemoWeights(StateDict all) : all_(std::move(all)) {}

  // The weight as float32, of `shape` when one is given, read from the checkpoint.
  platform::Result<platform::ml::HostTensor, NemoExportError> take(const std::string& name,
                                                                   std::vector<std::int64_t> shape = {});
  bool has(const std::string& name) const { return all_.shape(name).has_value(); }

  // The weights no model took: the CTC head of a hybrid and the batch-norm counters are
  // expected; anything else fails the export.
  platform::Result<std::int64_t, NemoExportError> leftovers() const;
  std::int64_t usedCount() const { return std::int64_t(used_.size()); }

 private:
  StateDict all_;
  std::set<std::string> used_;
};

}  // namespace vantrel
