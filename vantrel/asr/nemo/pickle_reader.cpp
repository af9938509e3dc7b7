/*
 * Runs a pickle's opcodes on a small stack machine and returns the tree of values they build. Each
 * opcode pops its operands from the stack and pushes its result, while the memo lets later opcodes
 * push an earlier value again by number. Values live in the Pickle's deque, and the stack, the
 * memo and the containers hold plain pointers to them, so one value can appear in several places.
 * Counts of values, links and stack entries and the nesting depth are all bounded, because a short
 * pickle can describe a very large structure through the memo.
 */
#include "vantrel/asr/nemo/pickle_reader.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace vantrel {
namespace {

using platform::fail;
using ValueKind = PickleValue::Kind;
using Step = platform::Result<void, NemoExportError>;

NemoExportError badPickle(std::string why) {
  return {NemoExportError::Kind::malformed, "the state dict's pickle " + std::move(why)};
}
NemoExportError pastBounds(std::string why) {
  return {NemoExportError::Kind::exceedsLimits, "the state dict's pickle " + std::move(why)};
}

// Used for one run: `run` can be called only on an rvalue and moves the finished Pickle out.
class Unpickler {
 public:
  explicit Unpickler(const std::string& bytes) : bytes_(bytes) {}

  platform::Result<Pickle, NemoExportError> run() && {
    while (at_ < bytes_.size()) {
      const unsigned char op = static_cast<unsigned char>(bytes_[at_++]);
      if (op == '.') {  // STOP
        if (stack_.empty()) return fail(badPickle("is empty"));
        pickle_.root = stack_.back();
        return std::move(pickle_);
      }
      if (auto stepped = step(op); !stepped) return fail(stepped.error());
      // The readers below don't fail by themselves when the bytes run out; they return zeros or an
      // empty text and leave `at_` past the end. This one test catches that for all opcodes,
      // before the next one is run.
      if (at_ > bytes_.size()) return fail(badPickle("ends early"));
      // A recall pushes a pointer without making a value or a link, so neither of those counts
      // would stop a pickle that only recalls.
      if (stack_.size() > kPickleMostPlacements) return fail(pastBounds("stacks more values than a state dict holds"));
    }
    return fail(badPickle("has no end"));
  }

 private:
  Step step(unsigned char op) {
    switch (op) {
      case 0x80: byte(); return {};  // PROTO
      case 'c': {                    // GLOBAL
        auto value = make(ValueKind::global);
        if (!value) return fail(value.error());
        // The module is kept in a local because the second call reads the line after it. The lines
        // "torch._utils" and "_rebuild_tensor_v2" give "torch._utils._rebuild_tensor_v2", the form
        // that REDUCE compares.
        const std::string module = line();
        (*value)->text = module + "." + line();
        return push(*value);
      }
      case 'q': return memoize(byte());
      case 'r': return memoize(u32());
      case 'h': return recall(byte());
      case 'j': return recall(u32());
      case '(': return pushNew(ValueKind::mark);
      case ')': return pushNew(ValueKind::tuple);
      case ']': return pushNew(ValueKind::list);
      case '}': return pushNew(ValueKind::dict);
      case 't': {
        auto items = popToMark();
        if (!items) return fail(items.error());
        return pushTuple(*items);
      }
      case 0x85: case 0x86: case 0x87: {  // TUPLE1, TUPLE2, TUPLE3
        // The opcode carries the count: 0x86 - 0x84 = 2 items, taken from the top of the stack in
        // the order they were pushed.
        const std::size_t n = op - 0x84;
        if (stack_.size() < n) return fail(badPickle("is malformed"));
        std::vector<PickleValue*> items(stack_.end() - std::ptrdiff_t(n), stack_.end());
        stack_.resize(stack_.size() - n);
        return pushTuple(items);
      }
      case 'X': return pushText(take(u32()));
      case 'U': return pushText(take(byte()));
      case 'K': return pushInteger(byte());
      case 'M': {
        // Read in a statement of its own, as the operands of `|` have no fixed order of
        // evaluation. The bytes 0x2C 0x01 give 0x2C + 0x100 = 300; this form and the one-byte form
        // are unsigned, while the four-byte one below is signed.
        const std::int64_t low = byte();
        return pushInteger(low | (std::int64_t(byte()) << 8));
      }
      case 'J': return pushInteger(std::int32_t(u32()));
      case 0x8a: {  // LONG1: n little-endian bytes, two's complement
        const std::size_t n = byte();
        if (n > 8) return fail(pastBounds("holds an integer wider than 64 bits"));
        std::uint64_t raw = 0;
        for (std::size_t i = 0; i < n; ++i) raw |= std::uint64_t(byte()) << (8 * i);
        // Extends the sign from the highest bit read: the single byte 0xFF gives raw = 0xFF, bit 7
        // is set, and filling the bits from 8 up makes it -1. With n = 8 there is nothing to fill
        // and a shift by 64 would be undefined; with n = 0 the value is 0.
        if (n > 0 && n < 8 && (raw >> (8 * n - 1)) & 1) raw |= ~std::uint64_t(0) << (8 * n);
        return pushInteger(std::int64_t(raw));
      }
      case 'G': {  // BINFLOAT, big-endian
        std::uint64_t raw = 0;
        // Shifting builds the same number on any host byte order, and the copy below then
        // reinterprets its bits as a double: 0x3FF0000000000000 becomes 1.0.
        for (int i = 0; i < 8; ++i) raw = (raw << 8) | byte();
        auto value = make(ValueKind::real);
        if (!value) return fail(value.error());
        std::memcpy(&(*value)->real, &raw, sizeof raw);
        return push(*value);
      }
      case 'N': return pushNew(ValueKind::none);
      case 0x88: case 0x89: {  // NEWTRUE, NEWFALSE
        auto value = make(ValueKind::boolean);
        if (!value) return fail(value.error());
        (*value)->integer = op == 0x88;
        return push(*value);
      }
      case 'Q': {  // BINPERSID: ('storage', type, key, location, numel)
        // Only the type and the key of the storage are kept. The element count in the tuple is not
        // used; StateDict::open takes the size from the archive's record instead.
        PickleValue* id = pop();
        if (!id || id->kind != ValueKind::tuple || id->items.size() < 3 || id->items[1]->kind != ValueKind::global ||
            id->items[2]->kind != ValueKind::text) {
          return fail(badPickle("names a storage it does not describe"));
        }
        auto storage = make(ValueKind::storage);
        if (!storage) return fail(storage.error());
        (*storage)->text = id->items[2]->text;
        // The type becomes the storage's only item, which is where StateDict::open looks for it.
        if (auto placed = place(**storage, id->items[1]); !placed) return placed;
        return push(*storage);
      }
      case 'R': {  // REDUCE: only the rebuilds a state dict holds
        // The arguments were pushed after the callable, so they come off first. Either pop gives
        // null on an empty stack, and both are tested before use.
        PickleValue* args = pop();
        PickleValue* callable = pop();
        if (!callable || !args || args->kind != ValueKind::tuple) return fail(badPickle("is malformed"));
        // The arguments are dropped and a new, empty dict is pushed, which the item opcodes then
        // fill while it stays on the stack.
        if (callable->text == "collections.OrderedDict") return pushNew(ValueKind::dict);
        if (callable->text != "torch._utils._rebuild_tensor_v2" && callable->text != "torch._utils._rebuild_parameter") {
          return fail(badPickle("holds an object of " + callable->text + ", which a state dict never does"));
        }
        auto object = make(ValueKind::object);
        if (!object) return fail(object.error());
        (*object)->text = callable->text;
        for (PickleValue* item : args->items) {
          if (auto placed = place(**object, item); !placed) return placed;
        }
        return push(*object);
      }
      // Takes off just the state, leaving the object it belongs to on top of the stack.
      case 'b': pop(); return {};  // BUILD: a dict's metadata, not needed
      case 's': {                  // SETITEM
        PickleValue* value = pop();
        PickleValue* key = pop();
        if (!key || !value || stack_.empty()) return fail(badPickle("is malformed"));
        return setEntry(*stack_.back(), key, value);
      }
      case 'u': {  // SETITEMS
        auto items = popToMark();
        if (!items) return fail(items.error());
        // Once the items are gone, the dict they belong to is on top. They alternate key and
        // value, so an odd number would leave a key without a value.
        if (stack_.empty() || items->size() % 2 != 0) return fail(badPickle("is malformed"));
        for (std::size_t i = 0; i + 1 < items->size(); i += 2) {
          if (auto set = setEntry(*stack_.back(), (*items)[i], (*items)[i + 1]); !set) return set;
        }
        return {};
      }
      case 'a': {  // APPEND
        PickleValue* value = pop();
        if (!value || stack_.empty()) return fail(badPickle("is malformed"));
        return grow(*stack_.back(), value);
      }
      case 'e': {  // APPENDS
        auto items = popToMark();
        if (!items) return fail(items.error());
        if (stack_.empty()) return fail(badPickle("is malformed"));
        for (PickleValue* item : *items) {
          if (auto grown = grow(*stack_.back(), item); !grown) return grown;
        }
        return {};
      }
      default:
        return fail(badPickle("uses opcode " + std::to_string(op) + ", which a state dict never needs"));
    }
  }

  // Moves on even past the end, where it yields 0, so that `at_` ends up greater than the size and
  // `run` sees the shortage.
  unsigned char byte() { return at_ < bytes_.size() ? static_cast<unsigned char>(bytes_[at_++]) : (at_++, 0); }
  std::uint32_t u32() {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value |= std::uint32_t(byte()) << (8 * i);
    return value;
  }
  std::string take(std::size_t n) {
    // `at_` is compared first because `size() - at_` would wrap once a length read has already run
    // past the end.
    const std::string text = at_ <= bytes_.size() && n <= bytes_.size() - at_ ? bytes_.substr(at_, n) : std::string();
    // Stops at one past the size, which still counts as ending early: with 10 bytes, `at_` = 8 and
    // n = 5 it becomes 11, while n = 2 gives 10, which is fine.
    at_ = std::min(at_ + n, bytes_.size() + 1);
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

  platform::Result<PickleValue*, NemoExportError> make(ValueKind kind) {
    if (pickle_.values.size() >= kPickleMostValues) {
      return fail(pastBounds("holds more than " + std::to_string(kPickleMostValues) + " values"));
    }
    // A deque keeps its elements in place when it grows at the end, so the pointers handed out
    // here stay valid; a vector would move them.
    PickleValue& value = pickle_.values.emplace_back();
    value.kind = kind;
    return &value;
  }
  Step push(PickleValue* value) {
    stack_.push_back(value);
    return {};
  }
  Step pushNew(ValueKind kind) {
    auto value = make(kind);
    if (!value) return fail(value.error());
    return push(*value);
  }
  Step pushInteger(std::int64_t integer) {
    auto value = make(ValueKind::integer);
    if (!value) return fail(value.error());
    (*value)->integer = integer;
    return push(*value);
  }
  Step pushText(std::string text) {
    auto value = make(ValueKind::text);
    if (!value) return fail(value.error());
    (*value)->text = std::move(text);
    return push(*value);
  }
  Step pushTuple(const std::vector<PickleValue*>& items) {
    auto tuple = make(ValueKind::tuple);
    if (!tuple) return fail(tuple.error());
    for (PickleValue* item : items) {
      if (auto placed = place(**tuple, item); !placed) return placed;
    }
    return push(*tuple);
  }
  PickleValue* pop() {
    if (stack_.empty()) return nullptr;
    PickleValue* value = stack_.back();
    stack_.pop_back();
    return value;
  }
  platform::Result<std::vector<PickleValue*>, NemoExportError> popToMark() {
    // Searches from the top, so the innermost open mark is closed first when marks are nested.
    const auto mark = std::find_if(stack_.rbegin(), stack_.rend(), [](const PickleValue* v) { return v->kind == ValueKind::mark; });
    if (mark == stack_.rend()) return fail(badPickle("closes a mark it never opened"));
    // The base of a reverse iterator is the element after the one it refers to, so `first` is the
    // first item above the mark and `first - 1` is the mark itself. A stack of dict, mark, k, v
    // returns k, v and keeps the dict.
    const auto first = mark.base();
    std::vector<PickleValue*> items(first, stack_.end());
    stack_.erase(first - 1, stack_.end());
    return items;
  }
  // The value stays on the stack, and a key used again is overwritten. Each call counts as a
  // placement, which also bounds the memo's size.
  Step memoize(std::uint32_t key) {
    if (stack_.empty()) return fail(badPickle("memoizes nothing"));
    if (++placements_ > kPickleMostPlacements) return fail(pastBounds("holds more values than a state dict does"));
    memo_[key] = stack_.back();
    return {};
  }
  Step recall(std::uint32_t key) {
    const auto found = memo_.find(key);
    if (found == memo_.end()) return fail(badPickle("recalls a value it never memoized"));
    return push(found->second);
  }

  // Puts `item` inside `into`, which becomes one deeper than it; the item is then fixed, so
  // depths stay exact and no value can hold itself.
  Step place(PickleValue& into, PickleValue* item) {
    if (++placements_ > kPickleMostPlacements) return fail(pastBounds("holds more values than a state dict does"));
    if (item == &into) return fail(badPickle("puts a value inside itself"));
    into.items.push_back(item);
    return deepen(into, *item);
  }
  // Depth follows the deepest item: an integer has 1, a tuple holding it 2, a list holding that
  // tuple 3. Exactly kPickleDeepest is still accepted.
  Step deepen(PickleValue& into, PickleValue& item) {
    item.placed = true;
    into.depth = std::max(into.depth, item.depth + 1);
    if (into.depth > kPickleDeepest) return fail(pastBounds("nests deeper than " + std::to_string(kPickleDeepest) + " values"));
    return {};
  }
  Step grow(PickleValue& into, PickleValue* item) {
    // Refusing a placed container also prevents longer cycles: if a list is already inside a
    // tuple, the tuple can no longer be appended to that list.
    if (into.placed || into.kind != ValueKind::list) return fail(badPickle("appends to what is no open list"));
    return place(into, item);
  }
  Step setEntry(PickleValue& into, PickleValue* key, PickleValue* value) {
    if (into.placed || into.kind != ValueKind::dict) return fail(badPickle("sets an item of what is no open dict"));
    // Counts a key and its value as one placement. The entry does not go through `place`, so the
    // bound and the self-reference test are repeated here.
    if (++placements_ > kPickleMostPlacements) return fail(pastBounds("holds more values than a state dict does"));
    if (key == &into || value == &into) return fail(badPickle("puts a value inside itself"));
    into.entries.emplace_back(key, value);
    if (auto deeper = deepen(into, *key); !deeper) return deeper;
    return deepen(into, *value);
  }

  // Not a copy: the bytes have to outlive the Unpickler. The finished Pickle owns its texts and
  // does not need them.
  const std::string& bytes_;
  // The next byte to read; a value above the size means that a read ran short.
  std::size_t at_ = 0;
  Pickle pickle_;
  std::vector<PickleValue*> stack_;
  std::map<std::uint32_t, PickleValue*> memo_;
  // Links and memo entries made over the whole run; popping values never lowers it.
  std::size_t placements_ = 0;
};

}  // namespace

platform::Result<Pickle, NemoExportError> readPickle(const std::string& bytes) { return Unpickler(bytes).run(); }

}  // namespace vantrel
