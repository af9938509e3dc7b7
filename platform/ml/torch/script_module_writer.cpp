/*
 * Builds a TorchScript module in memory from host tensors, submodules and source text, then saves
 * it as an archive. Tensors are taken over without copying their weights and registered as buffers
 * or list attributes. TorchScript resolves self attributes while compiling, so whatever the source
 * refers to must be registered before define is called, and save comes last. Torch calls run
 * inside guarded, which turns exceptions into ScriptError.
 */
#include "platform/ml/script_module_writer.h"

#include <torch/script.h>

#include <sstream>

namespace platform::ml {
namespace {

torch::ScalarType scalarType(HostTensorType type) {
  switch (type) {
    case HostTensorType::float32: return torch::kFloat32;
    case HostTensorType::float64: return torch::kFloat64;
    case HostTensorType::float16: return torch::kFloat16;
    case HostTensorType::bfloat16: return torch::kBFloat16;
    case HostTensorType::int64: return torch::kInt64;
    case HostTensorType::int32: return torch::kInt32;
    case HostTensorType::int16: return torch::kInt16;
    case HostTensorType::int8: return torch::kInt8;
    case HostTensorType::uint8: return torch::kUInt8;
    case HostTensorType::boolean: return torch::kBool;
  }
  return torch::kFloat32;
}

// A tensor over `tensor`'s own bytes, which it keeps alive: no copy of the weights is made.
torch::Tensor adopt(HostTensor tensor) {
  // The byte count must match exactly, because from_blob trusts the shape and would read past the
  // end of a short buffer. A float32 tensor of shape [2, 3] needs 24 bytes.
  if (std::int64_t(tensor.bytes.size()) != tensor.elements() * std::int64_t(elementSize(tensor.type))) {
    throw std::invalid_argument("a host tensor's bytes do not match its shape");
  }
  const auto options = torch::TensorOptions().dtype(scalarType(tensor.type));
  // An empty vector may have a null data pointer, so a tensor without elements gets storage of its
  // own.
  if (tensor.bytes.empty()) return torch::empty(tensor.shape, options);
  auto owner = std::make_shared<std::vector<std::byte>>(std::move(tensor.bytes));
  // The deleter holds the owner, so the bytes live until the last tensor sharing this storage is
  // gone.
  return torch::from_blob(owner->data(), tensor.shape, [owner](void*) mutable { owner.reset(); }, options);
}

c10::List<at::Tensor> list(std::vector<HostTensor> tensors) {
  c10::List<at::Tensor> out;
  for (auto& t : tensors) out.push_back(adopt(std::move(t)));
  return out;
}

// Runs the body and maps exceptions to an error. c10::Error derives from std::exception, so it
// must be caught first to get its message without the backtrace. Arguments moved into the body are
// used up even when it fails.
template <typename F>
Result<void, ScriptError> guarded(F&& body) {
  try {
    body();
  } catch (const c10::Error& e) {
    return fail(ScriptError{e.what_without_backtrace()});
  } catch (const std::exception& e) {
    return fail(ScriptError{e.what()});
  }
  return {};
}

}  // namespace

struct ScriptModuleWriter::Impl {
  explicit Impl(const std::string& name) : module(name) {}
  torch::jit::Module module;
};

ScriptModuleWriter::ScriptModuleWriter(const std::string& moduleName) : impl_(std::make_unique<Impl>(moduleName)) {}
ScriptModuleWriter::~ScriptModuleWriter() = default;
ScriptModuleWriter::ScriptModuleWriter(ScriptModuleWriter&&) noexcept = default;
ScriptModuleWriter& ScriptModuleWriter::operator=(ScriptModuleWriter&&) noexcept = default;

Result<void, ScriptError> ScriptModuleWriter::buffer(const std::string& name, HostTensor tensor) {
  return guarded([&] { impl_->module.register_buffer(name, adopt(std::move(tensor))); });
}

Result<void, ScriptError> ScriptModuleWriter::tensorList(const std::string& name, std::vector<HostTensor> tensors) {
  return guarded([&] {
    impl_->module.register_attribute(name, c10::ListType::ofTensors(), list(std::move(tensors)));
  });
}

Result<void, ScriptError> ScriptModuleWriter::tensorLists(const std::string& name,
                                                          std::vector<std::vector<HostTensor>> lists) {
  return guarded([&] {
    // The outer list is created with its element type, List[Tensor], so it matches the attribute
    // type below even when there are no lists to add.
    c10::impl::GenericList outer(c10::ListType::ofTensors());
    for (auto& tensors : lists) outer.push_back(list(std::move(tensors)));
    impl_->module.register_attribute(name, c10::ListType::create(c10::ListType::ofTensors()), outer);
  });
}

Result<void, ScriptError> ScriptModuleWriter::submoduleOf(const std::string& name, const std::string& archive,
                                                          const std::string& attribute) {
  return guarded([&] {
    std::istringstream stream(archive);
    torch::jit::Module loaded = torch::jit::load(stream);
    // Takes one submodule out of the loaded archive. Module handles are reference counted, so it
    // outlives loaded; a missing attribute or one that is not a module throws and becomes an
    // error.
    impl_->module.register_module(name, loaded.attr(attribute).toModule());
  });
}

Result<void, ScriptError> ScriptModuleWriter::define(const std::string& source) {
  return guarded([&] { impl_->module.define(source); });
}

Result<void, ScriptError> ScriptModuleWriter::save(const std::filesystem::path& path) const {
  return guarded([&] { impl_->module.save(path.string()); });
}

// A float32 tensor is returned as it came, without the check of its byte count. Other types go
// through adopt, which does check it: float16 data of shape [2, 3] goes in as 12 bytes and comes
// out as 24.
Result<HostTensor, ScriptError> toFloat32(HostTensor tensor) {
  if (tensor.type == HostTensorType::float32) return tensor;
  HostTensor converted;
  // Copied before the tensor is moved from below.
  converted.shape = tensor.shape;
  auto done = guarded([&] {
    // contiguous puts the elements in row-major order without gaps, which the single memcpy relies
    // on.
    const torch::Tensor floats = adopt(std::move(tensor)).to(torch::kFloat32).contiguous();
    converted.bytes.resize(std::size_t(floats.numel()) * sizeof(float));
    if (!converted.bytes.empty()) std::memcpy(converted.bytes.data(), floats.data_ptr(), converted.bytes.size());
  });
  if (!done) return fail(done.error());
  return converted;
}

}  // namespace platform::ml
