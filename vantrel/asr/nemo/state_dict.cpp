#include "vantrel/asr/nemo/state_dict.h"

#include <optional>
#include <vector>

#include "platform/ml/script_archive_reader.h"
#include "vantrel/asr/nemo/pickle_reader.h"

namespace vantrel {
namespace {

using platform::fail;
using platform::ml::HostTensor;
using platform::ml::HostTensorType;

NemoExportError badStateDict(std::string message) { return {NemoExportError::Kind::malformed, std::move(message)}; }

std::optional<HostTensorType> storageScalarType(const std::string& name) {
  static const std::map<std::string, HostTensorType> types{
      {"torch.FloatStorage", HostTensorType::float32}, {"torch.DoubleStorage", HostTensorType::float64},
      {"torch.HalfStorage", HostTensorType::float16},  {"torch.BFloat16Storage", HostTensorType::bfloat16},
      {"torch.LongStorage", HostTensorType::int64},    {"torch.IntStorage", HostTensorType::int32},
      {"torch.ShortStorage", HostTensorType::int16},   {"torch.CharStorage", HostTensorType::int8},
      {"torch.ByteStorage", HostTensorType::uint8},    {"torch.BoolStorage", HostTensorType::boolean}};
  const auto found = types.find(name);
  if (found == types.end()) return std::nullopt;
  return found->second;
}

std::vector<std::int64_t> integers(const PickleValuePtr& tuple) {
  std::vector<std::int64_t> values;
  if (tuple) {
    for (const auto& item : tuple->items) values.push_back(item->integer);
  }
  return values;
}

}  // namespace

platform::Result<std::map<std::string, HostTensor>, NemoExportError> readStateDict(
    std::uint64_t size, std::function<bool(std::uint64_t, void*, std::uint64_t)> read) {
  const auto unreadable = [](const platform::ml::ScriptError& e) {
    return NemoExportError{NemoExportError::Kind::malformed, "the weights cannot be read: " + e.message};
  };
  auto reader = platform::ml::ScriptArchiveReader::open(size, std::move(read));
  if (!reader) return fail(unreadable(reader.error()));
  auto pickle = reader->record("data.pkl");
  if (!pickle) return fail(unreadable(pickle.error()));
  auto root = readPickle(*pickle);
  if (!root) return fail(root.error());
  if ((*root)->kind != PickleValue::Kind::dict) return fail(badStateDict("the weights are not a state dict"));
  std::map<std::string, HostTensor> weights;
  std::map<std::string, std::string> storages;
  for (const auto& [key, value] : (*root)->entries) {
    if (key->kind != PickleValue::Kind::text || value->kind != PickleValue::Kind::object || value->items.size() < 4 ||
        value->items[0]->kind != PickleValue::Kind::storage) {
      return fail(badStateDict("the state dict's entry " + key->text + " is not a tensor"));
    }
    const auto& storage = value->items[0];
    const auto type = storageScalarType(storage->items.empty() ? "" : storage->items[0]->text);
    if (!type) return fail(badStateDict("the state dict's entry " + key->text + " has a storage of an unknown type"));
    const std::size_t element = platform::ml::elementSize(*type);
    auto whole = storages.find(storage->text);
    if (whole == storages.end()) {
      auto bytes = reader->record("data/" + storage->text);
      if (!bytes) return fail(unreadable(bytes.error()));
      bytes->resize(bytes->size() / element * element);
      whole = storages.emplace(storage->text, std::move(*bytes)).first;
    }
    const std::int64_t elements = std::int64_t(whole->second.size() / element);
    const std::int64_t offset = value->items[1]->integer;
    const auto shape = integers(value->items[2]);
    const auto stride = integers(value->items[3]);
    if (shape.size() != stride.size()) return fail(badStateDict("the state dict's entry " + key->text + " is malformed"));
    bool empty = false;
    std::int64_t last = offset;
    for (std::size_t i = 0; i < shape.size(); ++i) {
      if (shape[i] < 0 || stride[i] < 0) return fail(badStateDict("the state dict's entry " + key->text + " is malformed"));
      empty = empty || shape[i] == 0;
      if (shape[i] > 0) last += (shape[i] - 1) * stride[i];
    }
    if (offset < 0 || (!empty && last >= elements)) {
      return fail(badStateDict("the state dict's entry " + key->text + " reaches past its storage"));
    }
    weights[key->text] = HostTensor::view(*type, whole->second, offset, shape, stride);
  }
  return weights;
}

}  // namespace vantrel
