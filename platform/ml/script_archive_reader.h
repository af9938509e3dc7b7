#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/core/result.h"
#include "platform/ml/script_error.h"

namespace platform::ml {

// Reads the records of an archive in torch's zip format (what torch.save and TorchScript write).
class ScriptArchiveReader {
 public:
  // `read` reads `size` bytes at `offset` of the archive, whose length is `size`.
  using Read = std::function<bool(std::uint64_t offset, void* into, std::uint64_t size)>;

  static Result<ScriptArchiveReader, ScriptError> open(std::uint64_t size, Read read);
  ~ScriptArchiveReader();
  ScriptArchiveReader(ScriptArchiveReader&&) noexcept;
  ScriptArchiveReader& operator=(ScriptArchiveReader&&) noexcept;

  // The bytes of the record `name` ("data.pkl", "data/0" ...).
  Result<std::string, ScriptError> record(const std::string& name) const;

 private:
  struct Impl;
  explicit ScriptArchiveReader(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::ml
