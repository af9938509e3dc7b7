#include "vantrel/asr/nemo/nemo_tdt_export.h"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <vector>

#include "platform/core/result.h"
#include "platform/fs/atomic_file.h"
#include "platform/ml/host_tensor.h"
#include "platform/ml/ml_model_description.h"
#include "platform/ml/script_archive_reader.h"
#include "platform/ml/script_module_writer.h"

namespace vantrel {

// Why a checkpoint could not be read or exported; the text names the file, key or setting.
struct NemoError {
  std::string message;
};
template <typename T>
using NemoResult = platform::Result<T, NemoError>;

// One file of a tar archive: where its bytes start and how many there are.
struct TarMember {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
};

// A .nemo checkpoint as its makers save it: a tar of "model_config.yaml", "model_weights.ckpt"
// (a torch zip holding the state dict) and the tokenizer's files, named in the config as
// "nemo:<member>".
struct NemoCheckpoint {
  YAML::Node config;
  // The state dict by NeMo's own parameter names.
  std::map<std::string, platform::ml::HostTensor> weights;
  // The tokenizer's pieces, by id, from its own vocabulary file.
  std::vector<std::string> pieces;

  static NemoResult<NemoCheckpoint> read(const std::filesystem::path& path);
};

// The members of an uncompressed tar (ustar, with pax or GNU long names), by their names
// without a leading "./".
NemoResult<std::map<std::string, TarMember>> readTarIndex(const std::filesystem::path& path);

// The tensors of a state dict saved by torch.save: the pickle in "data.pkl" read as far as a
// state dict needs (an ordered dict of tensor rebuilds over persistent storages; no class is
// ever instantiated), and each storage's bytes from "data/<key>". `read` reads `size` bytes at
// `offset` of the zip.
NemoResult<std::map<std::string, platform::ml::HostTensor>> readStateDict(
    std::uint64_t size, std::function<bool(std::uint64_t offset, void* into, std::uint64_t size)> read);


namespace {

namespace fs = std::filesystem;
using platform::fail;

NemoError error(std::string message) { return NemoError{std::move(message)}; }

// --- tar ---------------------------------------------------------------------------------

std::uint64_t octal(const char* field, std::size_t length) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < length && field[i] != '\0' && field[i] != ' '; ++i) {
    if (field[i] < '0' || field[i] > '7') break;
    value = value * 8 + std::uint64_t(field[i] - '0');
  }
  return value;
}

std::string withoutDotSlash(std::string name) {
  while (name.rfind("./", 0) == 0) name.erase(0, 2);
  return name;
}

// The "path" record of a pax header block ("<length> path=<name>\n" records).
std::optional<std::string> paxPath(const std::string& records) {
  std::size_t at = 0;
  while (at < records.size()) {
    const std::size_t space = records.find(' ', at);
    if (space == std::string::npos) break;
    const std::size_t length = std::strtoull(records.c_str() + at, nullptr, 10);
    if (length == 0 || at + length > records.size()) break;
    const std::string record = records.substr(space + 1, at + length - space - 2);
    if (record.rfind("path=", 0) == 0) return record.substr(5);
    at += length;
  }
  return std::nullopt;
}

// --- pickle ------------------------------------------------------------------------------

struct Value;
using ValuePtr = std::shared_ptr<Value>;
struct Value {
  enum class Kind { none, boolean, integer, real, text, tuple, list, dict, global, object, mark, storage };
  Kind kind = Kind::none;
  std::int64_t integer = 0;
  double real = 0;
  std::string text;  // text; global "module.name"; object: its callable's name
  std::vector<ValuePtr> items;                         // tuple, list, object arguments
  std::vector<std::pair<ValuePtr, ValuePtr>> entries;  // dict
};

ValuePtr make(Value::Kind kind) {
  auto value = std::make_shared<Value>();
  value->kind = kind;
  return value;
}

struct TensorRecord {
  std::string storageKey;
  std::string storageType;
  std::int64_t offset = 0;
  std::vector<std::int64_t> size;
  std::vector<std::int64_t> stride;
};

class Unpickler {
 public:
  explicit Unpickler(const std::string& bytes) : bytes_(bytes) {}

  NemoResult<ValuePtr> run() {
    while (at_ < bytes_.size()) {
      const unsigned char op = static_cast<unsigned char>(bytes_[at_++]);
      switch (op) {
        case 0x80: at_ += 1; break;  // PROTO
        case '.':                    // STOP
          if (stack_.empty()) return fail(error("the state dict's pickle is empty"));
          return stack_.back();
        case 'c': {  // GLOBAL
          auto value = make(Value::Kind::global);
          const std::string module = line();
          value->text = module + "." + line();
          stack_.push_back(value);
          break;
        }
        case 'q': memo_[std::uint32_t(byte())] = top(); break;
        case 'r': memo_[std::uint32_t(u32())] = top(); break;
        case 'h': push(memo_[std::uint32_t(byte())]); break;
        case 'j': push(memo_[std::uint32_t(u32())]); break;
        case '(': stack_.push_back(make(Value::Kind::mark)); break;
        case ')': stack_.push_back(make(Value::Kind::tuple)); break;
        case ']': stack_.push_back(make(Value::Kind::list)); break;
        case '}': stack_.push_back(make(Value::Kind::dict)); break;
        case 't': {
          auto value = make(Value::Kind::tuple);
          value->items = popToMark();
          stack_.push_back(value);
          break;
        }
        case 0x85: case 0x86: case 0x87: {
          const std::size_t n = op - 0x84;
          if (stack_.size() < n) return fail(error("the state dict's pickle is malformed"));
          auto value = make(Value::Kind::tuple);
          value->items.assign(stack_.end() - std::ptrdiff_t(n), stack_.end());
          stack_.resize(stack_.size() - n);
          stack_.push_back(value);
          break;
        }
        case 'X': {
          auto value = make(Value::Kind::text);
          const std::uint32_t n = u32();
          value->text = take(n);
          stack_.push_back(value);
          break;
        }
        case 'U': {
          auto value = make(Value::Kind::text);
          value->text = take(byte());
          stack_.push_back(value);
          break;
        }
        case 'K': pushInteger(byte()); break;
        case 'M': pushInteger(std::int64_t(byte()) | (std::int64_t(byte()) << 8)); break;
        case 'J': pushInteger(std::int32_t(u32())); break;
        case 0x8a: {  // LONG1
          const std::size_t n = byte();
          std::int64_t value = 0;
          for (std::size_t i = 0; i < n && i < 8; ++i) value |= std::int64_t(static_cast<unsigned char>(bytes_[at_ + i])) << (8 * i);
          if (n > 0 && n < 8 && (static_cast<unsigned char>(bytes_[at_ + n - 1]) & 0x80)) value -= std::int64_t(1) << (8 * n);
          at_ += n;
          pushInteger(value);
          break;
        }
        case 'G': {
          std::uint64_t raw = 0;
          for (int i = 0; i < 8; ++i) raw = (raw << 8) | static_cast<unsigned char>(bytes_[at_++]);
          auto value = make(Value::Kind::real);
          std::memcpy(&value->real, &raw, sizeof raw);
          stack_.push_back(value);
          break;
        }
        case 'N': stack_.push_back(make(Value::Kind::none)); break;
        case 0x88: case 0x89: {
          auto value = make(Value::Kind::boolean);
          value->integer = op == 0x88;
          stack_.push_back(value);
          break;
        }
        case 'Q': {  // BINPERSID: ('storage', type, key, location, numel)
          auto id = pop();
          if (!id || id->kind != Value::Kind::tuple || id->items.size() < 3) {
            return fail(error("the state dict names a storage it does not describe"));
          }
          auto storage = make(Value::Kind::storage);
          storage->text = id->items[2]->text;
          storage->items = {id->items[1]};
          stack_.push_back(storage);
          break;
        }
        case 'R': {  // REDUCE: only the rebuilds a state dict holds
          auto args = pop();
          auto callable = pop();
          if (!callable || !args) return fail(error("the state dict's pickle is malformed"));
          if (callable->text == "collections.OrderedDict") {
            stack_.push_back(make(Value::Kind::dict));
          } else if (callable->text == "torch._utils._rebuild_tensor_v2" ||
                     callable->text == "torch._utils._rebuild_parameter") {
            auto object = make(Value::Kind::object);
            object->text = callable->text;
            object->items = args->items;
            stack_.push_back(object);
          } else {
            return fail(error("the state dict holds an object of " + callable->text + ", which a state dict never does"));
          }
          break;
        }
        case 'b': pop(); break;  // BUILD: a dict's metadata, not needed
        case 's': {
          auto value = pop();
          auto key = pop();
          if (!key || !value || stack_.empty()) return fail(error("the state dict's pickle is malformed"));
          stack_.back()->entries.emplace_back(key, value);
          break;
        }
        case 'u': {
          auto items = popToMark();
          if (stack_.empty() || items.size() % 2 != 0) return fail(error("the state dict's pickle is malformed"));
          for (std::size_t i = 0; i + 1 < items.size(); i += 2) stack_.back()->entries.emplace_back(items[i], items[i + 1]);
          break;
        }
        case 'a': {
          auto value = pop();
          if (stack_.empty()) return fail(error("the state dict's pickle is malformed"));
          stack_.back()->items.push_back(value);
          break;
        }
        case 'e': {
          auto items = popToMark();
          if (stack_.empty()) return fail(error("the state dict's pickle is malformed"));
          for (auto& item : items) stack_.back()->items.push_back(item);
          break;
        }
        default:
          return fail(error("the state dict's pickle uses opcode " + std::to_string(op) + ", which a state dict never needs"));
      }
      if (at_ > bytes_.size()) return fail(error("the state dict's pickle ends early"));
    }
    return fail(error("the state dict's pickle has no end"));
  }

 private:
  unsigned char byte() { return at_ < bytes_.size() ? static_cast<unsigned char>(bytes_[at_++]) : (at_++, 0); }
  std::uint32_t u32() {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value |= std::uint32_t(byte()) << (8 * i);
    return value;
  }
  std::string take(std::size_t n) {
    const std::string text = at_ + n <= bytes_.size() ? bytes_.substr(at_, n) : std::string();
    at_ += n;
    return text;
  }
  std::string line() {
    const std::size_t end = bytes_.find('\n', at_);
    if (end == std::string::npos) {
      at_ = bytes_.size() + 1;
      return {};
    }
    std::string text = bytes_.substr(at_, end - at_);
    at_ = end + 1;
    return text;
  }
  ValuePtr top() const { return stack_.empty() ? nullptr : stack_.back(); }
  void push(ValuePtr value) { stack_.push_back(value ? value : make(Value::Kind::none)); }
  void pushInteger(std::int64_t integer) {
    auto value = make(Value::Kind::integer);
    value->integer = integer;
    stack_.push_back(value);
  }
  ValuePtr pop() {
    if (stack_.empty()) return nullptr;
    auto value = stack_.back();
    stack_.pop_back();
    return value;
  }
  std::vector<ValuePtr> popToMark() {
    std::vector<ValuePtr> items;
    while (!stack_.empty() && stack_.back()->kind != Value::Kind::mark) {
      items.push_back(stack_.back());
      stack_.pop_back();
    }
    if (!stack_.empty()) stack_.pop_back();
    return {items.rbegin(), items.rend()};
  }

  const std::string& bytes_;
  std::size_t at_ = 0;
  std::vector<ValuePtr> stack_;
  std::map<std::uint32_t, ValuePtr> memo_;
};

using platform::ml::HostTensor;
using platform::ml::HostTensorType;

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

std::vector<std::int64_t> integers(const ValuePtr& tuple) {
  std::vector<std::int64_t> values;
  if (tuple) {
    for (const auto& item : tuple->items) values.push_back(item->integer);
  }
  return values;
}

std::string scalar(const YAML::Node& node) {
  try {
    return node && node.IsScalar() ? node.as<std::string>() : std::string();
  } catch (const YAML::Exception&) {
    return {};
  }
}

}  // namespace

NemoResult<std::map<std::string, TarMember>> readTarIndex(const fs::path& path) {
  std::ifstream stream(path, std::ios::binary);
  if (!stream) return fail(error("cannot open " + path.string()));
  std::map<std::string, TarMember> members;
  std::optional<std::string> longName;
  std::uint64_t offset = 0;
  char header[512];
  while (stream.read(header, 512)) {
    offset += 512;
    if (std::all_of(header, header + 512, [](char c) { return c == '\0'; })) break;
    if (std::memcmp(header + 257, "ustar", 5) != 0) return fail(error(path.string() + " is not a tar archive"));
    const std::uint64_t size = octal(header + 124, 12);
    const char type = header[156];
    std::string name(header, strnlen(header, 100));
    const std::string prefix(header + 345, strnlen(header + 345, 155));
    if (!prefix.empty()) name = prefix + "/" + name;
    if (type == 'x' || type == 'L') {
      std::string body(size, '\0');
      if (!stream.read(body.data(), std::streamsize(size))) break;
      longName = type == 'L' ? std::optional(std::string(body.c_str())) : paxPath(body);
    } else {
      if (longName) name = *longName;
      longName.reset();
      if (type == '0' || type == '\0') members[withoutDotSlash(name)] = {offset, size};
      stream.seekg(std::streamoff(size), std::ios::cur);
    }
    const std::uint64_t padded = (size + 511) / 512 * 512;
    offset += padded;
    stream.seekg(std::streamoff(offset), std::ios::beg);
  }
  if (members.empty()) return fail(error(path.string() + " holds no files"));
  return members;
}

NemoResult<std::map<std::string, HostTensor>> readStateDict(
    std::uint64_t size, std::function<bool(std::uint64_t, void*, std::uint64_t)> read) {
  const auto unreadable = [](const platform::ml::ScriptError& e) {
    return error("the weights cannot be read: " + e.message);
  };
  auto reader = platform::ml::ScriptArchiveReader::open(size, std::move(read));
  if (!reader) return fail(unreadable(reader.error()));
  auto pickle = reader->record("data.pkl");
  if (!pickle) return fail(unreadable(pickle.error()));
  auto root = Unpickler(*pickle).run();
  if (!root) return fail(root.error());
  if ((*root)->kind != Value::Kind::dict) return fail(error("the weights are not a state dict"));
  std::map<std::string, HostTensor> weights;
  std::map<std::string, std::string> storages;
  for (const auto& [key, value] : (*root)->entries) {
    if (key->kind != Value::Kind::text || value->kind != Value::Kind::object || value->items.size() < 4 ||
        value->items[0]->kind != Value::Kind::storage) {
      return fail(error("the state dict's entry " + key->text + " is not a tensor"));
    }
    const auto& storage = value->items[0];
    const auto type = storageScalarType(storage->items.empty() ? "" : storage->items[0]->text);
    if (!type) return fail(error("the state dict's entry " + key->text + " has a storage of an unknown type"));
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
    if (shape.size() != stride.size()) return fail(error("the state dict's entry " + key->text + " is malformed"));
    bool empty = false;
    std::int64_t last = offset;
    for (std::size_t i = 0; i < shape.size(); ++i) {
      if (shape[i] < 0 || stride[i] < 0) return fail(error("the state dict's entry " + key->text + " is malformed"));
      empty = empty || shape[i] == 0;
      if (shape[i] > 0) last += (shape[i] - 1) * stride[i];
    }
    if (offset < 0 || (!empty && last >= elements)) {
      return fail(error("the state dict's entry " + key->text + " reaches past its storage"));
    }
    weights[key->text] = HostTensor::view(*type, whole->second, offset, shape, stride);
  }
  return weights;
}

NemoResult<NemoCheckpoint> NemoCheckpoint::read(const fs::path& path) {
  auto members = readTarIndex(path);
  if (!members) return fail(members.error());
  auto member = [&](const std::string& name) -> NemoResult<TarMember> {
    const auto found = members->find(name);
    if (found == members->end()) return fail(error(path.filename().string() + " has no " + name));
    return found->second;
  };
  auto bytesOf = [&](const TarMember& m) {
    std::ifstream stream(path, std::ios::binary);
    std::string bytes(m.size, '\0');
    stream.seekg(std::streamoff(m.offset));
    stream.read(bytes.data(), std::streamsize(m.size));
    return bytes;
  };
  NemoCheckpoint checkpoint;
  auto config = member("model_config.yaml");
  if (!config) return fail(config.error());
  try {
    checkpoint.config = YAML::Load(bytesOf(*config));
  } catch (const YAML::Exception& e) {
    return fail(error(std::string("model_config.yaml cannot be read: ") + e.what()));
  }
  auto weights = member("model_weights.ckpt");
  if (!weights) return fail(weights.error());
  auto file = std::make_shared<std::ifstream>(path, std::ios::binary);
  const std::uint64_t base = weights->offset;
  auto stateDict = readStateDict(weights->size, [file, base](std::uint64_t at, void* into, std::uint64_t n) {
    file->clear();
    file->seekg(std::streamoff(base + at));
    return bool(file->read(static_cast<char*>(into), std::streamsize(n)));
  });
  if (!stateDict) return fail(stateDict.error());
  checkpoint.weights = std::move(*stateDict);

  // The tokenizer's own vocabulary: one "<piece>\t<score>" line per id.
  std::string vocabulary = scalar(checkpoint.config["tokenizer"]["spe_tokenizer_vocab"]);
  if (vocabulary.rfind("nemo:", 0) == 0) vocabulary.erase(0, 5);
  if (vocabulary.empty()) return fail(error("model_config.yaml names no tokenizer vocabulary (tokenizer.spe_tokenizer_vocab)"));
  auto vocabularyMember = member(vocabulary);
  if (!vocabularyMember) return fail(vocabularyMember.error());
  std::istringstream lines(bytesOf(*vocabularyMember));
  for (std::string line; std::getline(lines, line);) {
    const auto tab = line.find('\t');
    checkpoint.pieces.push_back(tab == std::string::npos ? line : line.substr(0, tab));
  }
  if (checkpoint.pieces.empty()) return fail(error(vocabulary + " holds no pieces"));
  return checkpoint;
}


namespace {

namespace fs = std::filesystem;
namespace ml = platform::ml;
using platform::fail;

NemoExportError failure(std::string message) { return NemoExportError{std::move(message)}; }

std::string number(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.17g", value);
  std::string out = text;
  if (out.find_first_of(".en") == std::string::npos) out += ".0";
  return out;
}

// Replaces every "{name}" of `source` by its value.
std::string filled(std::string source, const std::map<std::string, std::string>& values) {
  for (const auto& [name, value] : values) {
    const std::string key = "{" + name + "}";
    for (auto at = source.find(key); at != std::string::npos; at = source.find(key, at + value.size())) {
      source.replace(at, key.size(), value);
    }
  }
  return source;
}

// The checkpoint's weights, each taken once by its NeMo name.
class Weights {
 public:
  explicit Weights(std::map<std::string, HostTensor> all) : all_(std::move(all)) {}

  // The weight as float32; its elements move out of the checkpoint, which keeps only its name.
  platform::Result<HostTensor, NemoExportError> take(const std::string& name, std::vector<std::int64_t> shape = {}) {
    const auto found = all_.find(name);
    if (found == all_.end()) return fail(failure("the checkpoint has no weight " + name));
    if (used_.count(name)) return fail(failure("the weight " + name + " has two places in the model set"));
    if (!shape.empty() && found->second.shape != shape) {
      std::string wanted;
      for (auto d : shape) wanted += (wanted.empty() ? "" : ", ") + std::to_string(d);
      return fail(failure("the weight " + name + " is not of shape [" + wanted + "]"));
    }
    auto tensor = platform::ml::toFloat32(std::move(found->second));
    if (!tensor) return fail(failure("the weight " + name + " cannot be read as float32: " + tensor.error().message));
    used_.insert(name);
    return std::move(*tensor);
  }
  bool has(const std::string& name) const { return all_.count(name) != 0; }

  // The weights no model took: the CTC head of a hybrid and the batch-norm counters are
  // expected; anything else fails the export.
  platform::Result<std::int64_t, NemoExportError> leftovers() const {
    std::int64_t expected = 0;
    for (const auto& [name, tensor] : all_) {
      if (used_.count(name)) continue;
      const bool counter = name.size() > 20 && name.compare(name.size() - 20, 20, ".num_batches_tracked") == 0;
      if (name.rfind("ctc_decoder.", 0) == 0 || counter) {
        ++expected;
        continue;
      }
      return fail(failure("the checkpoint's weight " + name + " has no place in the model set"));
    }
    return expected;
  }
  std::int64_t usedCount() const { return std::int64_t(used_.size()); }

 private:
  std::map<std::string, HostTensor> all_;
  std::set<std::string> used_;
};

ml::MLFeatureDescription feature(const std::string& name, std::vector<std::int64_t> shape,
                                 ml::MLMultiArrayDataType type = ml::MLMultiArrayDataType::float32) {
  ml::MLFeatureDescription description;
  description.name = name;
  description.dataType = type;
  description.shape = std::move(shape);
  return description;
}

platform::Result<void, NemoExportError> save(const ml::ScriptModuleWriter& module, const fs::path& folder,
                                             std::vector<ml::MLFeatureDescription> inputs,
                                             std::vector<ml::MLFeatureDescription> outputs,
                                             std::map<std::string, std::string> metadata = {}) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(failure("cannot create " + folder.string() + ": " + ec.message()));
  if (auto saved = module.save(folder / "model.pt"); !saved) {
    return fail(failure("cannot write " + (folder / "model.pt").string() + ": " + saved.error().message));
  }
  ml::ModelDescription description;
  ml::MLFunctionDescription main;
  main.inputs = std::move(inputs);
  main.outputs = std::move(outputs);
  description.functions["main"] = std::move(main);
  description.author = "NeMo checkpoint, exported on this computer";
  description.creatorDefined = std::move(metadata);
  if (auto written = platform::fs::AtomicFile::write(folder / "coremldata.bin", description.toJson()); !written) {
    return fail(failure("cannot write " + (folder / "coremldata.bin").string() + ": " + written.error().message));
  }
  return {};
}

std::string text(const YAML::Node& node, const std::string& fallback = {}) {
  try {
    return node && node.IsScalar() ? node.as<std::string>() : fallback;
  } catch (const YAML::Exception&) {
    return fallback;
  }
}

template <typename T>
std::optional<T> value(const YAML::Node& node) {
  try {
    if (node && node.IsScalar()) return node.as<T>();
  } catch (const YAML::Exception&) {
  }
  return std::nullopt;
}

// --- the models' TorchScript ---------------------------------------------------------------

constexpr const char* kPreprocessor = R"(
def forward(self, audio_signal: Tensor, audio_length: Tensor) -> Dict[str, Tensor]:
    x = audio_signal.float().reshape(1, -1)
    n = audio_length.long().reshape(1)
    # pre-emphasis, then only the valid samples
    x = torch.cat((x[:, :1], x[:, 1:] - {preemph} * x[:, :-1]), 1)
    x = x.masked_fill(torch.arange(x.size(1)).unsqueeze(0) >= n.unsqueeze(1), 0.0)
    x = torch.constant_pad_nd(x, [{pad}, {pad}], 0.0)
    spec = torch.stft(x, {n_fft}, hop_length={hop}, win_length={win}, window=self.window, normalized=False,
                      onesided=True, return_complex=True)
    magnitude = torch.sqrt(torch.view_as_real(spec).pow(2).sum(-1))
    power = magnitude.pow({mag_power})
    mel = torch.log(torch.matmul(self.fb, power) + {guard})
    length = torch.div(n + {pad} * 2 - {n_fft}, {hop}, rounding_mode='floor')
    valid = (torch.arange(mel.size(2)).unsqueeze(0) < length.unsqueeze(1)).unsqueeze(1)
    count = length.float().reshape(1, 1)
    mean = torch.where(valid, mel, torch.zeros_like(mel)).sum(2) / count
    centred = torch.where(valid, mel - mean.unsqueeze(2), torch.zeros_like(mel))
    std = torch.sqrt(centred.pow(2).sum(2) / (count - 1.0))
    std = torch.where(torch.isnan(std), torch.zeros_like(std), std) + 1e-05
    mel = ((mel - mean.unsqueeze(2)) / std.unsqueeze(2)).masked_fill(~valid, 0.0)
    return {"mel": mel, "mel_length": length.int()}
)";

constexpr const char* kEncoder = R"(
def masked(self, x: Tensor, length: Tensor) -> Tensor:
    keep = (torch.arange(x.size(2)).unsqueeze(0) < length.unsqueeze(1)).float()
    return x * keep.unsqueeze(1).unsqueeze(3)

def shorter(self, length: Tensor) -> Tensor:
    return torch.div(length + 2 - 3, 2, rounding_mode='floor') + 1

def feed_forward(self, x: Tensor, w1: Tensor, b1: Tensor, w2: Tensor, b2: Tensor) -> Tensor:
    y = torch.matmul(x, w1.t()) + b1
    y = y * torch.sigmoid(y)
    return torch.matmul(y, w2.t()) + b2

def rel_shift(self, x: Tensor) -> Tensor:
    b = x.size(0)
    h = x.size(1)
    q = x.size(2)
    p = x.size(3)
    x = torch.constant_pad_nd(x, [1, 0], 0.0)
    x = x.reshape(b, h, -1, q)
    return x[:, :, 1:].reshape(b, h, q, p)

def attention(self, x: Tensor, pos: Tensor, att: Tensor, w: List[Tensor]) -> Tensor:
    b = x.size(0)
    t = x.size(1)
    q = (torch.matmul(x, w[8].t()) + w[9]).reshape(b, t, {heads}, {dk})
    k = (torch.matmul(x, w[10].t()) + w[11]).reshape(b, t, {heads}, {dk}).transpose(1, 2)
    v = (torch.matmul(x, w[12].t()) + w[13]).reshape(b, t, {heads}, {dk}).transpose(1, 2)
    p = torch.matmul(pos, w[16].t()).reshape(1, -1, {heads}, {dk}).transpose(1, 2)
    q_u = (q + w[17]).transpose(1, 2)
    q_v = (q + w[18]).transpose(1, 2)
    bd = self.rel_shift(torch.matmul(q_v, p.transpose(-2, -1)))
    ac = torch.matmul(q_u, k.transpose(-2, -1))
    scores = (ac + bd[:, :, :, :ac.size(-1)]) / {sqrt_dk}
    m = att.unsqueeze(1)
    scores = scores.masked_fill(m, -10000.0)
    attn = torch.softmax(scores, -1).masked_fill(m, 0.0)
    out = torch.matmul(attn, v).transpose(1, 2).reshape(b, t, {heads} * {dk})
    return torch.matmul(out, w[14].t()) + w[15]

def convolution(self, x: Tensor, pad: Tensor, w: List[Tensor]) -> Tensor:
    y = torch.conv1d(x.transpose(1, 2), w[21], w[22])
    halves = y.chunk(2, 1)
    y = halves[0] * torch.sigmoid(halves[1])
    y = y.masked_fill(pad.unsqueeze(1), 0.0)
    y = torch.conv1d(y, w[23], w[24], [1], [{conv_pad}], [1], {d_model})
    y = {conv_norm}
    y = y * torch.sigmoid(y)
    y = torch.conv1d(y, w[29], w[30])
    return y.transpose(1, 2)

def layer(self, x: Tensor, pos: Tensor, pad: Tensor, att: Tensor, w: List[Tensor]) -> Tensor:
    r = x + 0.5 * self.feed_forward(torch.layer_norm(x, [{d_model}], w[0], w[1], 1e-05), w[2], w[3], w[4], w[5])
    r = r + self.attention(torch.layer_norm(r, [{d_model}], w[6], w[7], 1e-05), pos, att, w)
    r = r + self.convolution(torch.layer_norm(r, [{d_model}], w[19], w[20], 1e-05), pad, w)
    r = r + 0.5 * self.feed_forward(torch.layer_norm(r, [{d_model}], w[31], w[32], 1e-05), w[33], w[34], w[35], w[36])
    return torch.layer_norm(r, [{d_model}], w[37], w[38], 1e-05)

def forward(self, mel: Tensor, mel_length: Tensor) -> Dict[str, Tensor]:
    x = mel.float().transpose(1, 2).unsqueeze(1)
    length = mel_length.long().reshape(1)
    # the masked convolutions of the subsampling
    x = self.masked(x, length)
    x = torch.conv2d(x, self.subsampling[0], self.subsampling[1], [2, 2], [1, 1])
    length = self.shorter(length)
    x = self.masked(torch.relu(self.masked(x, length)), length)
    for stage in range(1, {stages}):
        x = torch.conv2d(x, self.subsampling[4 * stage - 2], self.subsampling[4 * stage - 1], [2, 2], [1, 1], [1, 1], {channels})
        length = self.shorter(length)
        x = self.masked(x, length)
        x = torch.conv2d(x, self.subsampling[4 * stage], self.subsampling[4 * stage + 1])
        x = self.masked(torch.relu(self.masked(x, length)), length)
    t = x.size(2)
    x = x.transpose(1, 2).reshape(1, t, -1)
    x = torch.matmul(x, self.subsampling_out[0].t()) + self.subsampling_out[1]
    x = x * {xscale}
    positions = torch.arange(t - 1, -t, -1).float().unsqueeze(1)
    div = torch.exp(torch.arange(0, {d_model}, 2).float() * {log_scale})
    pe = torch.zeros(2 * t - 1, {d_model})
    pe[:, 0::2] = torch.sin(positions * div)
    pe[:, 1::2] = torch.cos(positions * div)
    pos = pe.unsqueeze(0)
    valid = torch.arange(t).unsqueeze(0) < length.unsqueeze(1)
    pad = ~valid
    att = ~(valid.unsqueeze(1) & valid.unsqueeze(2))
    for i in range({layers}):
        x = self.layer(x, pos, pad, att, self.layers[i])
    return {"encoder": x.transpose(1, 2), "encoder_length": length.int()}
)";

constexpr const char* kDecoder = R"(
def forward(self, targets: Tensor, target_length: Tensor, h_in: Tensor, c_in: Tensor) -> Dict[str, Tensor]:
    x = torch.embedding(self.embed, targets.long().reshape(1, 1))
    out, h, c = torch.lstm(x.transpose(0, 1), [h_in, c_in], self.lstm, True, {layers}, 0.0, False, False, False)
    return {"decoder": out.reshape(1, {width}, 1), "h_out": h, "c_out": c}
)";

constexpr const char* kJoint = R"(
def forward(self, encoder_step: Tensor, decoder_step: Tensor) -> Dict[str, Tensor]:
    f = torch.matmul(encoder_step.reshape(1, {hidden}), self.enc_w.t()) + self.enc_b
    g = torch.matmul(decoder_step.reshape(1, {width}), self.pred_w.t()) + self.pred_b
    z = torch.matmul({activation}(f + g), self.out_w.t()) + self.out_b
    logits = z[:, :{classes}]
    token = torch.argmax(logits, 1)
    probability = torch.softmax(logits, 1).gather(1, token.unsqueeze(1))
    duration = torch.argmax(z[:, {classes}:], 1)
    return {"token_id": token.reshape(1, 1, 1).int(), "token_prob": probability.reshape(1, 1, 1),
            "duration": duration.reshape(1, 1, 1).int()}
)";

// A step of building a module, failed with libtorch's message.
platform::Result<void, NemoExportError> built(const platform::Result<void, ml::ScriptError>& step) {
  if (!step) return fail(failure("the models cannot be built: " + step.error().message));
  return {};
}

}  // namespace

platform::Result<NemoExportSummary, NemoExportError> exportNemoTdtSet(const fs::path& nemo, const fs::path& folder,
                                                                      AsrModelVersion version,
                                                                      const std::function<void(double)>& progress,
                                                                      const platform::CancellationToken& token) {
  auto report = [&](double fraction) {
    if (progress) progress(fraction);
  };
  auto checkpoint = NemoCheckpoint::read(nemo);
  if (!checkpoint) return fail(failure(nemo.filename().string() + ": " + checkpoint.error().message));
  if (token.isCancelled()) return fail(failure("cancelled"));
  report(0.2);
  const YAML::Node& config = checkpoint->config;
  Weights weights(std::move(checkpoint->weights));
  const auto need = [](bool ok, const std::string& what) -> platform::Result<void, NemoExportError> {
    if (!ok) return fail(failure("model_config.yaml: " + what));
    return {};
  };
  try {
    // The preprocessor, as the config says.
    const YAML::Node pre = config["preprocessor"];
    const int rate = value<int>(pre["sample_rate"]).value_or(16000);
    if (auto ok = need(rate == 16000, "the recogniser takes 16 kHz audio, the preprocessor's sample_rate is " +
                                          std::to_string(rate));
        !ok) {
      return fail(ok.error());
    }
    const int win = int(std::lround(value<double>(pre["window_size"]).value_or(0.02) * rate));
    const int hop = int(std::lround(value<double>(pre["window_stride"]).value_or(0.01) * rate));
    const int nFft = value<int>(pre["n_fft"]).value_or(1 << int(std::ceil(std::log2(win))));
    const int features = value<int>(pre["features"]).value_or(64);
    for (const auto& [ok, what] : std::vector<std::pair<bool, std::string>>{
             {hop == 160, "the recogniser needs a 10 ms hop (window_stride 0.01)"},
             {text(pre["normalize"], "per_feature") == "per_feature", "only per_feature normalisation is supported"},
             {text(pre["window"], "hann") == "hann", "only a hann window is supported"},
             {value<int>(pre["frame_splicing"]).value_or(1) == 1, "frame_splicing is not supported"},
             {!value<bool>(pre["exact_pad"]).value_or(false), "exact_pad is not supported"},
             {text(pre["log_zero_guard_type"], "add") == "add", "only the 'add' log guard is supported"},
             {value<bool>(pre["log"]).value_or(true), "features without a log are not supported"}}) {
      if (auto checked = need(ok, what); !checked) return fail(checked.error());
    }
    auto window = weights.take("preprocessor.featurizer.window", {win});
    if (!window) return fail(window.error());
    auto fb = weights.take("preprocessor.featurizer.fb", {1, features, nFft / 2 + 1});
    if (!fb) return fail(fb.error());
    ml::ScriptModuleWriter preprocessor("NemoPreprocessor");
    if (auto ok = built(preprocessor.buffer("window", std::move(*window))); !ok) return fail(ok.error());
    if (auto ok = built(preprocessor.buffer("fb", std::move(*fb))); !ok) return fail(ok.error());
    if (auto ok = built(preprocessor.define(filled(kPreprocessor,
                               {{"preemph", number(value<double>(pre["preemph"]).value_or(0.97))},
                                {"pad", std::to_string(nFft / 2)},
                                {"n_fft", std::to_string(nFft)},
                                {"hop", std::to_string(hop)},
                                {"win", std::to_string(win)},
                                {"mag_power", number(value<double>(pre["mag_power"]).value_or(2.0))},
                                {"guard", number(value<double>(pre["log_zero_guard_value"]).value_or(std::pow(2.0, -24)))}})));
        !ok) {
      return fail(ok.error());
    }
    auto audio = feature("audio_signal", {1, 240000});
    audio.constraintType = ml::ShapeConstraintType::range;
    audio.sizeRangeForDimension = {{1, 1}, {1, -1}};
    const auto preprocessorFolder = folder / AsrModels::preprocessorFile(version);
    if (auto saved = save(preprocessor, preprocessorFolder,
                          {audio, feature("audio_length", {1}, ml::MLMultiArrayDataType::int32)},
                          {feature("mel", {1, features, -1}), feature("mel_length", {1}, ml::MLMultiArrayDataType::int32)});
        !saved) {
      return fail(saved.error());
    }
    report(0.3);

    // The encoder: dw_striding subsampling, then conformer layers with relative positions.
    const YAML::Node enc = config["encoder"];
    const int dModel = value<int>(enc["d_model"]).value_or(0);
    const int layers = value<int>(enc["n_layers"]).value_or(0);
    const int heads = value<int>(enc["n_heads"]).value_or(0);
    const int factor = value<int>(enc["subsampling_factor"]).value_or(0);
    const int channels = value<int>(enc["subsampling_conv_channels"]).value_or(dModel);
    const int kernel = value<int>(enc["conv_kernel_size"]).value_or(31);
    const std::string convNorm = text(enc["conv_norm_type"], "batch_norm");
    const auto context = enc["att_context_size"];
    const bool fullContext = !context || (context.IsSequence() && context.size() == 2 &&
                                           value<int>(context[0]).value_or(0) == -1 && value<int>(context[1]).value_or(0) == -1);
    int stages = 0;
    for (int f = factor; f > 1 && f % 2 == 0; f /= 2) ++stages;
    for (const auto& [ok, what] : std::vector<std::pair<bool, std::string>>{
             {dModel > 0 && layers > 0 && heads > 0 && dModel % heads == 0, "encoder d_model, n_layers or n_heads"},
             {value<int>(enc["feat_in"]).value_or(features) == features, "encoder feat_in differs from the features"},
             {text(enc["subsampling"]) == "dw_striding", "only dw_striding subsampling is supported"},
             {stages >= 1 && (1 << stages) == factor, "the subsampling factor must be a power of two"},
             {!value<bool>(enc["causal_downsampling"]).value_or(false), "causal downsampling is not supported"},
             {text(enc["self_attention_model"], "rel_pos") == "rel_pos", "only rel_pos attention is supported"},
             {value<bool>(enc["untie_biases"]).value_or(true), "tied position biases are not supported"},
             {fullContext, "only full attention context ([-1, -1]) is supported"},
             {convNorm == "batch_norm" || convNorm == "layer_norm", "conv_norm_type " + convNorm + " is not supported"},
             {kernel % 2 == 1, "the convolution kernel must be odd"},
             {value<int>(enc["feat_out"]).value_or(-1) <= 0, "an encoder output projection is not supported"}}) {
      if (auto checked = need(ok, what); !checked) return fail(checked.error());
    }
    std::vector<HostTensor> subsampling;
    auto takeInto = [&](std::vector<HostTensor>& into, const std::string& name) -> platform::Result<void, NemoExportError> {
      auto tensor = weights.take(name);
      if (!tensor) return fail(tensor.error());
      into.push_back(std::move(*tensor));
      return {};
    };
    std::vector<std::string> subsamplingNames{"encoder.pre_encode.conv.0.weight", "encoder.pre_encode.conv.0.bias"};
    for (int s = 1; s < stages; ++s) {
      for (int index : {3 * s - 1, 3 * s}) {
        subsamplingNames.push_back("encoder.pre_encode.conv." + std::to_string(index) + ".weight");
        subsamplingNames.push_back("encoder.pre_encode.conv." + std::to_string(index) + ".bias");
      }
    }
    for (const auto& name : subsamplingNames) {
      if (auto taken = takeInto(subsampling, name); !taken) return fail(taken.error());
    }
    std::vector<HostTensor> subsamplingOut;
    for (const auto* name : {"encoder.pre_encode.out.weight", "encoder.pre_encode.out.bias"}) {
      if (auto taken = takeInto(subsamplingOut, name); !taken) return fail(taken.error());
    }
    std::vector<std::vector<HostTensor>> layerLists;
    static const std::vector<std::string> kLayer{
        "norm_feed_forward1.weight", "norm_feed_forward1.bias", "feed_forward1.linear1.weight",
        "feed_forward1.linear1.bias", "feed_forward1.linear2.weight", "feed_forward1.linear2.bias",
        "norm_self_att.weight", "norm_self_att.bias", "self_attn.linear_q.weight", "self_attn.linear_q.bias",
        "self_attn.linear_k.weight", "self_attn.linear_k.bias", "self_attn.linear_v.weight",
        "self_attn.linear_v.bias", "self_attn.linear_out.weight", "self_attn.linear_out.bias",
        "self_attn.linear_pos.weight", "self_attn.pos_bias_u", "self_attn.pos_bias_v", "norm_conv.weight",
        "norm_conv.bias", "conv.pointwise_conv1.weight", "conv.pointwise_conv1.bias", "conv.depthwise_conv.weight",
        "conv.depthwise_conv.bias", "conv.batch_norm.weight", "conv.batch_norm.bias", "conv.batch_norm.running_mean",
        "conv.batch_norm.running_var", "conv.pointwise_conv2.weight", "conv.pointwise_conv2.bias",
        "norm_feed_forward2.weight", "norm_feed_forward2.bias", "feed_forward2.linear1.weight",
        "feed_forward2.linear1.bias", "feed_forward2.linear2.weight", "feed_forward2.linear2.bias", "norm_out.weight",
        "norm_out.bias"};
    for (int i = 0; i < layers; ++i) {
      std::vector<HostTensor> layer;
      for (const auto& suffix : kLayer) {
        const std::string name = "encoder.layers." + std::to_string(i) + "." + suffix;
        const bool statistic = suffix.find("running_") != std::string::npos;
        if (convNorm == "layer_norm" && statistic) {
          layer.push_back(HostTensor{HostTensorType::float32, {0}, {}});
          continue;
        }
        if (auto taken = takeInto(layer, name); !taken) return fail(taken.error());
      }
      layerLists.push_back(std::move(layer));
      if (token.isCancelled()) return fail(failure("cancelled"));
    }
    const std::string norm =
        convNorm == "batch_norm"
            ? "torch.batch_norm(y, w[25], w[26], w[27], w[28], False, 0.1, 1e-05, False)"
            : "torch.layer_norm(y.transpose(1, 2), [" + std::to_string(dModel) + "], w[25], w[26], 1e-05).transpose(1, 2)";
    ml::ScriptModuleWriter encoder("NemoEncoder");
    if (auto ok = built(encoder.tensorList("subsampling", std::move(subsampling))); !ok) return fail(ok.error());
    if (auto ok = built(encoder.tensorList("subsampling_out", std::move(subsamplingOut))); !ok) return fail(ok.error());
    if (auto ok = built(encoder.tensorLists("layers", std::move(layerLists))); !ok) return fail(ok.error());
    const int dk = dModel / heads;
    if (auto ok = built(encoder.define(filled(kEncoder, {{"heads", std::to_string(heads)},
                                     {"dk", std::to_string(dk)},
                                     {"sqrt_dk", number(std::sqrt(double(dk)))},
                                     {"conv_pad", std::to_string((kernel - 1) / 2)},
                                     {"d_model", std::to_string(dModel)},
                                     {"conv_norm", norm},
                                     {"stages", std::to_string(stages)},
                                     {"channels", std::to_string(channels)},
                                     {"xscale", number(value<bool>(enc["xscaling"]).value_or(true) ? std::sqrt(double(dModel)) : 1.0)},
                                     {"log_scale", number(-(std::log(10000.0) / dModel))},
                                     {"layers", std::to_string(layers)}})));
        !ok) {
      return fail(ok.error());
    }
    const auto encoderFile = AsrModels::encoderFile(version, ParakeetEncoderPrecision::int8);
    if (!encoderFile) return fail(failure(std::string("the ") + caseName(version) + " set has no encoder of its own"));
    if (auto saved = save(encoder, folder / *encoderFile,
                          {feature("mel", {1, features, -1}), feature("mel_length", {1}, ml::MLMultiArrayDataType::int32)},
                          {feature("encoder", {1, dModel, -1}), feature("encoder_length", {1}, ml::MLMultiArrayDataType::int32)});
        !saved) {
      return fail(saved.error());
    }
    report(0.7);

    // The prediction network: the embedding (the blank is its padding row) and the LSTM.
    const YAML::Node prednet = config["decoder"]["prednet"];
    const int width = value<int>(prednet["pred_hidden"]).value_or(0);
    const int predLayers = value<int>(prednet["pred_rnn_layers"]).value_or(1);
    const std::int64_t vocabularySize = std::int64_t(checkpoint->pieces.size());
    if (auto ok = need(width > 0 && predLayers > 0, "decoder.prednet pred_hidden or pred_rnn_layers"); !ok) {
      return fail(ok.error());
    }
    if (auto ok = need(value<bool>(config["decoder"]["blank_as_pad"]).value_or(true), "only blank_as_pad prediction networks are supported");
        !ok) {
      return fail(ok.error());
    }
    auto embed = weights.take("decoder.prediction.embed.weight", {vocabularySize + 1, width});
    if (!embed) return fail(embed.error());
    std::vector<HostTensor> lstm;
    for (int l = 0; l < predLayers; ++l) {
      for (const char* part : {"weight_ih_l", "weight_hh_l", "bias_ih_l", "bias_hh_l"}) {
        if (auto taken = takeInto(lstm, "decoder.prediction.dec_rnn.lstm." + std::string(part) + std::to_string(l)); !taken) {
          return fail(taken.error());
        }
      }
    }
    ml::ScriptModuleWriter decoder("NemoPredictionNetwork");
    if (auto ok = built(decoder.buffer("embed", std::move(*embed))); !ok) return fail(ok.error());
    if (auto ok = built(decoder.tensorList("lstm", std::move(lstm))); !ok) return fail(ok.error());
    if (auto ok = built(decoder.define(
            filled(kDecoder, {{"layers", std::to_string(predLayers)}, {"width", std::to_string(width)}})));
        !ok) {
      return fail(ok.error());
    }
    const std::vector<std::int64_t> stateShape{predLayers, 1, width};
    if (auto saved = save(decoder, folder / AsrModels::decoderFile(version),
                          {feature("targets", {1, 1}, ml::MLMultiArrayDataType::int32),
                           feature("target_length", {1}, ml::MLMultiArrayDataType::int32), feature("h_in", stateShape),
                           feature("c_in", stateShape)},
                          {feature("decoder", {1, width, 1}), feature("h_out", stateShape), feature("c_out", stateShape)});
        !saved) {
      return fail(saved.error());
    }

    // The joint: the greedy token over the vocabulary and the blank, and the duration class.
    std::vector<std::int64_t> durations;
    for (const auto& node : {config["model_defaults"]["tdt_durations"], config["decoding"]["durations"]}) {
      if (node && node.IsSequence()) {
        for (const auto& d : node) durations.push_back(value<std::int64_t>(d).value_or(-1));
        break;
      }
    }
    if (auto ok = need(durations == std::vector<std::int64_t>{0, 1, 2, 3, 4},
                       "the recogniser decodes durations 0 to 4 (model_defaults.tdt_durations)");
        !ok) {
      return fail(ok.error());
    }
    const std::string activation = text(config["joint"]["jointnet"]["activation"], "relu");
    static const std::map<std::string, std::string> kActivations{
        {"relu", "torch.relu"}, {"tanh", "torch.tanh"}, {"sigmoid", "torch.sigmoid"}};
    if (auto ok = need(kActivations.count(activation) != 0, "joint activation " + activation + " is not supported"); !ok) {
      return fail(ok.error());
    }
    const int jointHidden = value<int>(config["joint"]["jointnet"]["joint_hidden"]).value_or(width);
    std::string outName;
    for (int index = 0; index < 8 && outName.empty(); ++index) {
      const std::string name = "joint.joint_net." + std::to_string(index) + ".weight";
      if (weights.has(name)) outName = "joint.joint_net." + std::to_string(index);
    }
    if (outName.empty()) return fail(failure("the checkpoint has no joint output layer (joint.joint_net.*.weight)"));
    const std::int64_t classes = vocabularySize + 1;
    ml::ScriptModuleWriter joint("NemoJoint");
    const std::vector<std::pair<std::string, std::pair<std::string, std::vector<std::int64_t>>>> jointWeights{
        {"enc_w", {"joint.enc.weight", {jointHidden, dModel}}},
        {"enc_b", {"joint.enc.bias", {jointHidden}}},
        {"pred_w", {"joint.pred.weight", {jointHidden, width}}},
        {"pred_b", {"joint.pred.bias", {jointHidden}}},
        {"out_w", {outName + ".weight", {classes + std::int64_t(durations.size()), jointHidden}}},
        {"out_b", {outName + ".bias", {classes + std::int64_t(durations.size())}}}};
    for (const auto& [attribute, source] : jointWeights) {
      auto tensor = weights.take(source.first, source.second);
      if (!tensor) return fail(tensor.error());
      if (auto ok = built(joint.buffer(attribute, std::move(*tensor))); !ok) return fail(ok.error());
    }
    if (auto ok = built(joint.define(filled(kJoint, {{"hidden", std::to_string(dModel)},
                                 {"width", std::to_string(width)},
                                 {"activation", kActivations.at(activation)},
                                 {"classes", std::to_string(classes)}})));
        !ok) {
      return fail(ok.error());
    }
    const std::vector<std::int64_t> one{1, 1, 1};
    if (auto saved = save(joint, folder / AsrModels::jointFile(version),
                          {feature("encoder_step", {1, dModel, 1}), feature("decoder_step", {1, width, 1})},
                          {feature("token_id", one, ml::MLMultiArrayDataType::int32), feature("token_prob", one),
                           feature("duration", one, ml::MLMultiArrayDataType::int32)},
                          {{"blankId", std::to_string(vocabularySize)}});
        !saved) {
      return fail(saved.error());
    }

    auto leftovers = weights.leftovers();
    if (!leftovers) return fail(leftovers.error());
    const nlohmann::json pieces = checkpoint->pieces;
    if (auto written = platform::fs::AtomicFile::write(folder / AsrModels::vocabularyFile(version), pieces.dump());
        !written) {
      return fail(failure("cannot write the vocabulary: " + written.error().message));
    }
    report(1.0);
    return NemoExportSummary{weights.usedCount(), *leftovers, vocabularySize};
  } catch (const std::exception& e) {
    return fail(failure(std::string("the models cannot be built: ") + e.what()));
  }
}

}  // namespace vantrel
