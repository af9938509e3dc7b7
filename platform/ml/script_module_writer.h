#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/result.h"
#include "platform/ml/host_tensor.h"
#include "platform/ml/script_error.h"

namespace platform::ml {

// Builds one TorchScript module from host tensors and TorchScript source and saves it as an
// archive, for the code that prepares models without holding libtorch's types.
class ScriptModuleWriter {
 public:
  explicit ScriptModuleWriter(const std::string& moduleName);
  ~ScriptModuleWriter();
  ScriptModuleWriter(ScriptModuleWriter&&) noexcept;
  ScriptModuleWriter& operator=(ScriptModuleWriter&&) noexcept;

  // A tensor attribute (a buffer) named `name`; the module keeps `tensor`'s bytes without a copy.
  Result<void, ScriptError> buffer(const std::string& name, HostTensor tensor);
  // An attribute of type List[Tensor].
  Result<void, ScriptError> tensorList(const std::string& name, std::vector<HostTensor> tensors);
  // An attribute of type List[List[Tensor]].
  Result<void, ScriptError> tensorLists(const std::string& name, std::vector<std::vector<HostTensor>> lists);
  // The submodule `name`: the module held in attribute `attribute` of the TorchScript archive `archive`.
  Result<void, ScriptError> submoduleOf(const std::string& name, const std::string& archive,
                                        const std::string& attribute);
  // TorchScript source of one or more methods; a compile error gives libtorch's message.
  Result<void, ScriptError> define(const std::string& source);
  // Writes the archive to `path`.
  Result<void, ScriptError> save(const std::filesystem::path& path) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// `tensor` with its elements as float32, converted the way libtorch converts them.
Result<HostTensor, ScriptError> toFloat32(HostTensor tensor);

}  // namespace platform::ml
