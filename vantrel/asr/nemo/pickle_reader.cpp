#include "vantrel/asr/nemo/pickle_reader.h"

#include <cstring>
#include <map>

namespace vantrel {
namespace {

using platform::fail;

NemoExportError badPickle(std::string message) { return {NemoExportError::Kind::malformed, std::move(message)}; }

PickleValuePtr make(PickleValue::Kind kind) {
  auto value = std::make_shared<PickleValue>();
  value->kind = kind;
  return value;
}

class Unpickler {
 public:
  explicit Unpickler(const std::string& bytes) : bytes_(bytes) {}

  platform::Result<PickleValuePtr, NemoExportError> run() {
    while (at_ < bytes_.size()) {
      const unsigned char op = static_cast<unsigned char>(bytes_[at_++]);
      switch (op) {
        case 0x80: at_ += 1; break;  // PROTO
        case '.':                    // STOP
          if (stack_.empty()) return fail(badPickle("the state dict's pickle is empty"));
          return stack_.back();
        case 'c': {  // GLOBAL
          auto value = make(PickleValue::Kind::global);
          const std::string module = line();
          value->text = module + "." + line();
          stack_.push_back(value);
          break;
        }
        case 'q': memo_[std::uint32_t(byte())] = top(); break;
        case 'r': memo_[std::uint32_t(u32())] = top(); break;
        case 'h': push(memo_[std::uint32_t(byte())]); break;
        case 'j': push(memo_[std::uint32_t(u32())]); break;
        case '(': stack_.push_back(make(PickleValue::Kind::mark)); break;
        case ')': stack_.push_back(make(PickleValue::Kind::tuple)); break;
        case ']': stack_.push_back(make(PickleValue::Kind::list)); break;
        case '}': stack_.push_back(make(PickleValue::Kind::dict)); break;
        case 't': {
          auto value = make(PickleValue::Kind::tuple);
          value->items = popToMark();
          stack_.push_back(value);
          break;
        }
        case 0x85: case 0x86: case 0x87: {
          const std::size_t n = op - 0x84;
          if (stack_.size() < n) return fail(badPickle("the state dict's pickle is malformed"));
          auto value = make(PickleValue::Kind::tuple);
          value->items.assign(stack_.end() - std::ptrdiff_t(n), stack_.end());
          stack_.resize(stack_.size() - n);
          stack_.push_back(value);
          break;
        }
        case 'X': {
          auto value = make(PickleValue::Kind::text);
          const std::uint32_t n = u32();
          value->text = take(n);
          stack_.push_back(value);
          break;
        }
        case 'U': {
          auto value = make(PickleValue::Kind::text);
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
          auto value = make(PickleValue::Kind::real);
          std::memcpy(&value->real, &raw, sizeof raw);
          stack_.push_back(value);
          break;
        }
        case 'N': stack_.push_back(make(PickleValue::Kind::none)); break;
        case 0x88: case 0x89: {
          auto value = make(PickleValue::Kind::boolean);
          value->integer = op == 0x88;
          stack_.push_back(value);
          break;
        }
        case 'Q': {  // BINPERSID: ('storage', type, key, location, numel)
          auto id = pop();
          if (!id || id->kind != PickleValue::Kind::tuple || id->items.size() < 3) {
            return fail(badPickle("the state dict names a storage it does not describe"));
          }
          auto storage = make(PickleValue::Kind::storage);
          storage->text = id->items[2]->text;
          storage->items = {id->items[1]};
          stack_.push_back(storage);
          break;
        }
        case 'R': {  // REDUCE: only the rebuilds a state dict holds
          auto args = pop();
          auto callable = pop();
          if (!callable || !args) return fail(badPickle("the state dict's pickle is malformed"));
          if (callable->text == "collections.OrderedDict") {
            stack_.push_back(make(PickleValue::Kind::dict));
          } else if (callable->text == "torch._utils._rebuild_tensor_v2" ||
                     callable->text == "torch._utils._rebuild_parameter") {
            auto object = make(PickleValue::Kind::object);
            object->text = callable->text;
            object->items = args->items;
            stack_.push_back(object);
          } else {
            return fail(badPickle("the state dict holds an object of " + callable->text + ", which a state dict never does"));
          }
          break;
        }
        case 'b': pop(); break;  // BUILD: a dict's metadata, not needed
        case 's': {
          auto value = pop();
          auto key = pop();
          if (!key || !value || stack_.empty()) return fail(badPickle("the state dict's pickle is malformed"));
          stack_.back()->entries.emplace_back(key, value);
          break;
        }
        case 'u': {
          auto items = popToMark();
          if (stack_.empty() || items.size() % 2 != 0) return fail(badPickle("the state dict's pickle is malformed"));
          for (std::size_t i = 0; i + 1 < items.size(); i += 2) stack_.back()->entries.emplace_back(items[i], items[i + 1]);
          break;
        }
        case 'a': {
          auto value = pop();
          if (stack_.empty()) return fail(badPickle("the state dict's pickle is malformed"));
          stack_.back()->items.push_back(value);
          break;
        }
        case 'e': {
          auto items = popToMark();
          if (stack_.empty()) return fail(badPickle("the state dict's pickle is malformed"));
          for (auto& item : items) stack_.back()->items.push_back(item);
          break;
        }
        default:
          return fail(badPickle("the state dict's pickle uses opcode " + std::to_string(op) + ", which a state dict never needs"));
      }
      if (at_ > bytes_.size()) return fail(badPickle("the state dict's pickle ends early"));
    }
    return fail(badPickle("the state dict's pickle has no end"));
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
  PickleValuePtr top() const { return stack_.empty() ? nullptr : stack_.back(); }
  void push(PickleValuePtr value) { stack_.push_back(value ? value : make(PickleValue::Kind::none)); }
  void pushInteger(std::int64_t integer) {
    auto value = make(PickleValue::Kind::integer);
    value->integer = integer;
    stack_.push_back(value);
  }
  PickleValuePtr pop() {
    if (stack_.empty()) return nullptr;
    auto value = stack_.back();
    stack_.pop_back();
    return value;
  }
  std::vector<PickleValuePtr> popToMark() {
    std::vector<PickleValuePtr> items;
    while (!stack_.empty() && stack_.back()->kind != PickleValue::Kind::mark) {
      items.push_back(stack_.back());
      stack_.pop_back();
    }
    if (!stack_.empty()) stack_.pop_back();
    return {items.rbegin(), items.rend()};
  }

  const std::string& bytes_;
  std::size_t at_ = 0;
  std::vector<PickleValuePtr> stack_;
  std::map<std::uint32_t, PickleValuePtr> memo_;
};

}  // namespace

platform::Result<PickleValuePtr, NemoExportError> readPickle(const std::string& bytes) { return Unpickler(bytes).run(); }

}  // namespace vantrel
