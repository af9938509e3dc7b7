#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/core/result.h"
#include "platform/ml/host_tensor.h"
#include "vantrel/asr/nemo/nemo_export_error.h"

namespace vantrel {

// The checkpoint's weights, each taken once by its NeMo name.
class NemoWeights {
 public:
  explicit NemoWeights(std::map<std::string, platform::ml::HostTensor> all) : all_(std::move(all)) {}

  // The weight as float32, of `shape` when one is given; its elements move out of the
  // checkpoint, which keeps only its name.
  platform::Result<platform::ml::HostTensor, NemoExportError> take(const std::string& name,
                                                                   std::vector<std::int64_t> shape = {});
  bool has(const std::string& name) const { return all_.count(name) != 0; }

  // The weights no model took: the CTC head of a hybrid and the batch-norm counters are
  // expected; anything else fails the export.
  platform::Result<std::int64_t, NemoExportError> leftovers() const;
  std::int64_t usedCount() const { return std::int64_t(used_.size()); }

 private:
  std::map<std::string, platform::ml::HostTensor> all_;
  std::set<std::string> used_;
};

}  // namespace vantrel
