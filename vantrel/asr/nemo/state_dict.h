#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/result.h"
#include "platform/ml/host_tensor.h"
#include "platform/ml/script_archive_reader.h"
#include "vantrel/asr/nemo/nemo_export_error.h"

namespace vantrel {

// A state dict saved by torch.save: the pickle in "data.pkl" (pickle_reader.h) names each
// tensor's storage ("data/<key>"), offset, sizes and strides. Every entry is checked when the
// dict is opened, against its storage's length in the archive; a tensor's elements are read
// only when it is asked for, so that no more than one storage is held beside the tensors taken.
class StateDict {
 public:
  // The pickle's length, and the bytes all views may hold together, as multiples of the
  // archive's: past these a file declares more than it holds.
  static constexpr std::uint64_t kLargestPickle = std::uint64_t(64) << 20;
  static constexpr std::uint64_t kViewsPerArchiveByte = 2;

  // `read` reads `size` bytes at `offset` of the archive, whose length is `size`.
  static platform::Result<StateDict, NemoExportError> open(std::uint64_t size,
                                                           platform::ml::ScriptArchiveReader::Read read);

  std::vector<std::string> names() const;
  // The sizes of the tensor `name`, if the dict holds it.
  std::optional<std::vector<std::int64_t>> shape(const std::string& name) const;
  // The tensor's elements, read from its storage (checked against its CRC).
  platform::Result<platform::ml::HostTensor, NemoExportError> tensor(const std::string& name);

 private:
  struct Entry {
    platform::ml::HostTensorType type = platform::ml::HostTensorType::float32;
    std::string storage;
    std::int64_t offset = 0;
    std::vector<std::int64_t> shape;
    std::vector<std::int64_t> stride;
  };
  StateDict(platform::ml::ScriptArchiveReader archive, std::map<std::string, Entry> entries)
      : archive_(std::move(archive)), entries_(std::move(entries)) {}

  platform::ml::ScriptArchiveReader archive_;
  std::map<std::string, Entry> entries_;
  // The last storage read, for the tensors that share it.
  std::string heldKey_;
  std::string held_;
};

}  // namespace vantrel
