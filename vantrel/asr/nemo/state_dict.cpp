/*
 * Indexes the tensors of a torch.save archive by name and reads their data on demand. Opening
 * parses the pickle and checks every entry against the size of the storage it names, without
 * loading a storage. After that, shapes are answered from the index alone, and asking for a tensor
 * loads its storage, which is kept until one from another storage is wanted.
 */
#include "vantrel/asr/nemo/state_dict.h"

#include "vantrel/asr/nemo/pickle_reader.h"

namespace vantrel {
namespace {

using platform::fail;
using platform::ml::HostTensor;
using platform::ml::HostTensorType;
using platform::ml::ScriptArchiveError;
using Kind = NemoExportError::Kind;

NemoExportError badStateDict(std::string message) { return {Kind::malformed, std::move(message)}; }

// Keeps the reader's kinds apart, since the kind decides the exit status of the export tool.
NemoExportError unreadable(const ScriptArchiveError& e) {
  switch (e.kind) {
    case ScriptArchiveError::Kind::unreadable: return {Kind::unreadable, "the weights cannot be read: " + e.message};
    case ScriptArchiveError::Kind::tooLarge: return {Kind::exceedsLimits, "the weights cannot be read: " + e.message};
    case ScriptArchiveError::Kind::malformed: break;
  }
  return {Kind::malformed, "the weights cannot be read: " + e.message};
}

// Gives nothing for a type outside the table, which makes `open` refuse the entry.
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

// The integers of a tuple, if it holds nothing else.
std::optional<std::vector<std::int64_t>> integers(const PickleValue& tuple) {
  if (tuple.kind != PickleValue::Kind::tuple) return std::nullopt;
  std::vector<std::int64_t> values;
  for (const PickleValue* item : tuple.items) {
    if (item->kind != PickleValue::Kind::integer) return std::nullopt;
    values.push_back(item->integer);
  }
  return values;
}

}  // namespace

platform::Result<StateDict, NemoExportError> StateDict::open(std::uint64_t size,
                                                             platform::ml::ScriptArchiveReader::Read read) {
  auto archive = platform::ml::ScriptArchiveReader::open(size, std::move(read));
  if (!archive) return fail(unreadable(archive.error()));
  auto bytes = archive->record("data.pkl", kLargestPickle);
  if (!bytes) return fail(unreadable(bytes.error()));
  auto pickle = readPickle(*bytes);
  if (!pickle) return fail(pickle.error());
  // The root is set whenever readPickle succeeds. It points into `pickle`, as do the keys and
  // values in the loop, so `pickle` has to outlive them.
  const PickleValue& root = *pickle->root;
  if (root.kind != PickleValue::Kind::dict) return fail(badStateDict("the weights are not a state dict"));
  std::map<std::string, Entry> entries;
  // Sums the bytes of all views, counting a storage again for every entry that shows it: two
  // entries over the same 1000 bytes add 2000. The addition is tested for overflow before the
  // limit, so a wrapped sum cannot slip under it.
  std::uint64_t viewBytes = 0;
  for (const auto& [key, value] : root.entries) {
    if (key->kind != PickleValue::Kind::text) return fail(badStateDict("the state dict has an entry not named by a text"));
    const std::string& name = key->text;
    const PickleValue* tensor = value;
    // The arguments are read in the order storage, offset, size and stride; the ones after these
    // are ignored. The count is tested first because the items are then indexed directly.
    if (tensor->kind != PickleValue::Kind::object || tensor->text != "torch._utils._rebuild_tensor_v2" ||
        tensor->items.size() < 4 || tensor->items[0]->kind != PickleValue::Kind::storage ||
        tensor->items[1]->kind != PickleValue::Kind::integer) {
      return fail(badStateDict("the state dict's entry " + name + " is not a tensor"));
    }
    const PickleValue& storage = *tensor->items[0];
    Entry entry;
    const auto type = storageScalarType(storage.items.empty() ? "" : storage.items[0]->text);
    if (!type) return fail(badStateDict("the state dict's entry " + name + " has a storage of an unknown type"));
    entry.type = *type;
    entry.storage = storage.text;
    entry.offset = tensor->items[1]->integer;
    auto shape = integers(*tensor->items[2]);
    auto stride = integers(*tensor->items[3]);
    if (!shape || !stride) return fail(badStateDict("the state dict's entry " + name + " is malformed"));
    entry.shape = std::move(*shape);
    entry.stride = std::move(*stride);
    // The archive's own record size is the measure here, so an entry cannot claim more storage
    // than is present.
    const auto stored = archive->recordSize("data/" + entry.storage);
    if (!stored) return fail(badStateDict("the state dict's entry " + name + " names a storage the archive lacks"));
    auto held = HostTensor::viewBytes(entry.type, *stored, entry.offset, entry.shape, entry.stride);
    if (!held) return fail(badStateDict("the state dict's entry " + name + " is malformed: " + held.error().message));
    // Views may share a storage (a tied weight), but together they hold no more than the
    // archive could: a few bytes of storage seen through huge views would fill the memory.
    if (__builtin_add_overflow(viewBytes, *held, &viewBytes) || viewBytes > kViewsPerArchiveByte * size) {
      return fail(NemoExportError{Kind::exceedsLimits, "the state dict's tensors up to " + name + " hold more than " +
                                                           std::to_string(kViewsPerArchiveByte) + " times the " +
                                                           std::to_string(size) + " bytes of the weights"});
    }
    // A map's emplace leaves an existing entry as it is, so without this test a second tensor of
    // the same name would be dropped silently.
    if (!entries.emplace(name, std::move(entry)).second) {
      return fail(badStateDict("the state dict names " + name + " twice"));
    }
  }
  return StateDict(std::move(*archive), std::move(entries));
}

std::vector<std::string> StateDict::names() const {
  std::vector<std::string> names;
  for (const auto& [name, entry] : entries_) names.push_back(name);
  return names;
}

// Answered without touching the archive, which lets NemoWeights test for a name and compare shapes
// before it pays for a read.
std::optional<std::vector<std::int64_t>> StateDict::shape(const std::string& name) const {
  const auto found = entries_.find(name);
  if (found == entries_.end()) return std::nullopt;
  return found->second.shape;
}

// Not const, because it replaces the held storage. Entries sharing a storage and asked for one
// after another cost a single read; alternating between two storages reads again on every call.
platform::Result<HostTensor, NemoExportError> StateDict::tensor(const std::string& name) {
  const auto found = entries_.find(name);
  if (found == entries_.end()) return fail(NemoExportError{Kind::weightsMismatch, "the checkpoint has no weight " + name});
  const Entry& entry = found->second;
  // The test for empty covers the first call and also a failed read: that leaves the old key
  // beside an emptied buffer, and the key alone would then pass for a match.
  if (heldKey_ != entry.storage || held_.empty()) {
    held_.clear();
    // Clearing alone keeps the capacity. Asking for it back before the next read avoids holding
    // two storages in memory at once, which matters when they are large.
    held_.shrink_to_fit();
    auto bytes = archive_.record("data/" + entry.storage, archive_.size());
    if (!bytes) return fail(unreadable(bytes.error()));
    held_ = std::move(*bytes);
    heldKey_ = entry.storage;
  }
  // The stored offset, shape and stride are applied to the bytes actually read, so the view is
  // checked again here and can still fail.
  auto view = HostTensor::view(entry.type, held_, entry.offset, entry.shape, entry.stride);
  if (!view) return fail(badStateDict("the state dict's entry " + name + " is malformed: " + view.error().message));
  return std::move(*view);
}

}  // namespace vantrel
