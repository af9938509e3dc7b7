#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/core/result.h"
#include "platform/ml/ml_multi_array.h"
#include "vantrel/diarization/diarizer_error.h"

namespace vantrel {

// Float32 model inputs reused by key across windows and batches; copies of a stage share
// one pool. An array comes back as its last user left it.
class BufferPool {
 public:
  BufferPool() : state_(std::make_shared<State>()) {}

  platform::Result<platform::ml::MLMultiArrayPtr, DiarizerError> pooledBuffer(
      const std::string& key, const std::vector<int64_t>& shape) const;

  // A new zero-filled array of the default row-major layout, never pooled.
  static platform::Result<platform::ml::MLMultiArrayPtr, DiarizerError> alignedArray(
      const std::vector<int64_t>& shape);

 private:
  struct State {
    std::mutex lock;
    std::map<std::string, platform::ml::MLMultiArrayPtr> buffers;
  };
  std::shared_ptr<State> state_;
};

}  // namespace vantrel
