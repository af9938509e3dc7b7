/*
 * Hands out the checkpoint's weights by name and records each one given, so that the export can
 * prove at the end that nothing was missed or mapped twice.
 */
#include "vantrel/asr/nemo/nemo_weights.h"

#include "platform/ml/script_module_writer.h"

namespace vantrel {

using platform::fail;
using platform::ml::HostTensor;
using Kind = NemoExportError::Kind;

platform::Result<HostTensor, NemoExportError> NemoWeights::take(const std::string& name, std::vector<std::int64_t> shape) {
  const auto held = all_.shape(name);
  if (!held) return fail(NemoExportError{Kind::weightsMismatch, "the checkpoint has no weight " + name});
  if (used_.count(name)) {
    return fail(NemoExportError{Kind::weightsMismatch, "the weight " + name + " has two places in the model set"});
  }
  // An empty `shape` means that the caller accepts whatever shape is held. The check precedes the
  // read, so a mismatch costs no storage load.
  if (!shape.empty() && *held != shape) {
    std::string wanted;
    for (auto d : shape) wanted += (wanted.empty() ? "" : ", ") + std::to_string(d);
    return fail(NemoExportError{Kind::weightsMismatch, "the weight " + name + " is not of shape [" + wanted + "]"});
  }
  auto read = all_.tensor(name);
  if (!read) return fail(read.error());
  auto tensor = platform::ml::toFloat32(std::move(*read));
  if (!tensor) {
    return fail(NemoExportError{Kind::cannotBuild,
                                "the weight " + name + " cannot be read as float32: " + tensor.error().message});
  }
  // Marked only after the read and the conversion succeed; a failed take leaves the weight unused.
  used_.insert(name);
  return std::move(*tensor);
}

platform::Result<std::int64_t, NemoExportError> NemoWeights::leftovers() const {
  std::int64_t expected = 0;
  for (const auto& name : all_.names()) {
    if (used_.count(name)) continue;
    // The suffix is 20 characters long, so the size test also keeps `size() - 20` from wrapping on
    // shorter names.
    const bool counter = name.size() > 20 && name.compare(name.size() - 20, 20, ".num_batches_tracked") == 0;
    if (name.rfind("ctc_decoder.", 0) == 0 || counter) {
      ++expected;
      continue;
    }
    return fail(NemoExportError{Kind::weightsMismatch, "the checkpoint's weight " + name + " has no place in the model set"});
  }
  return expected;
}

}  // namespace vantrel
