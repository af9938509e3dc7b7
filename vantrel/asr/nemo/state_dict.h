#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "platform/core/result.h"
#include "platform/ml/host_tensor.h"
#include "vantrel/asr/nemo/nemo_export_error.h"

namespace vantrel {

// The tensors of a state dict saved by torch.save: the pickle in "data.pkl" (pickle_reader.h)
// and each storage's bytes from "data/<key>". `read` reads `size` bytes at `offset` of the
// archive, whose length is `size`.
platform::Result<std::map<std::string, platform::ml::HostTensor>, NemoExportError> readStateDict(
    std::uint64_t size, std::function<bool(std::uint64_t offset, void* into, std::uint64_t size)> read);

}  // namespace vantrel
