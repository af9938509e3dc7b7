/*
 * Reads named records out of a TorchScript archive whose bytes come from a caller's read callback,
 * so the archive need not be a file of its own. open wraps the callback in an adapter and builds
 * the PyTorch reader over it; record then fetches entries through that reader. Torch errors from
 * either step are returned as ScriptError.
 */
#include "platform/ml/script_archive_reader.h"

#include <caffe2/serialize/inline_container.h>
#include <caffe2/serialize/read_adapter_interface.h>
#include <c10/util/Exception.h>

#include <algorithm>

namespace platform::ml {
namespace {

class SliceAdapter final : public caffe2::serialize::ReadAdapterInterface {
 public:
  SliceAdapter(std::uint64_t size, ScriptArchiveReader::Read read) : size_(size), read_(std::move(read)) {}
  std::size_t size() const override { return size_; }
  std::size_t read(std::uint64_t pos, void* buf, std::size_t n, const char*) const override {
    if (pos >= size_) return 0;
    // Clamps to the end of the archive: with size 100, a read of 20 bytes at 90 asks for 10. The
    // check above keeps the subtraction from wrapping.
    const std::size_t count = std::min<std::uint64_t>(n, size_ - pos);
    return read_(pos, buf, count) ? count : 0;
  }

 private:
  std::uint64_t size_;
  ScriptArchiveReader::Read read_;
};

}  // namespace

struct ScriptArchiveReader::Impl {
  explicit Impl(std::shared_ptr<SliceAdapter> adapter) : reader(std::move(adapter)) {}
  caffe2::serialize::PyTorchStreamReader reader;
};

ScriptArchiveReader::ScriptArchiveReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here because destroying or moving the unique_ptr needs Impl to be a complete type.
ScriptArchiveReader::~ScriptArchiveReader() = default;
ScriptArchiveReader::ScriptArchiveReader(ScriptArchiveReader&&) noexcept = default;
ScriptArchiveReader& ScriptArchiveReader::operator=(ScriptArchiveReader&&) noexcept = default;

Result<ScriptArchiveReader, ScriptError> ScriptArchiveReader::open(std::uint64_t size, Read read) {
  try {
    return ScriptArchiveReader(std::make_unique<Impl>(std::make_shared<SliceAdapter>(size, std::move(read))));
  } catch (const c10::Error& e) {
    return fail(ScriptError{e.what_without_backtrace()});
  }
}

Result<std::string, ScriptError> ScriptArchiveReader::record(const std::string& name) const {
  try {
    auto [data, size] = impl_->reader.getRecord(name);
    // Copies by length, since records may contain zero bytes and data is released on return.
    return std::string(static_cast<const char*>(data.get()), size);
  } catch (const c10::Error& e) {
    return fail(ScriptError{e.what_without_backtrace()});
  }
}

}  // namespace platform::ml
