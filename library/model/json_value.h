#pragma once

#include <concepts>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/core/result.h"
#include "platform/json/json_reading.h"
#include "platform/json/json_writer.h"

namespace ostrel {

// A closed JSON value: text, number (always a 64-bit float), Boolean, object, array or
// null. Telemetry payloads are built from it, so that any producer can attach structured
// data. Null is a value of its own; a key that is left out of an object is absent.
class JSONValue {
 public:
  using Object = std::map<std::string, JSONValue, std::less<>>;
  using Array = std::vector<JSONValue>;
  enum class Kind { string, number, boolean, object, array, null };

  JSONValue() = default;
  JSONValue(std::nullptr_t) {}
  JSONValue(std::string text) : storage_(std::move(text)) {}
  JSONValue(std::string_view text) : storage_(std::string(text)) {}
  JSONValue(const char* text) : storage_(std::string(text)) {}
  JSONValue(double number) : storage_(number) {}
  // Integers are carried as numbers.
  template <std::integral I>
    requires(!std::same_as<I, bool>)
  JSONValue(I number) : storage_(static_cast<double>(number)) {}
  JSONValue(bool flag) : storage_(flag) {}
  JSONValue(Object object) : storage_(std::move(object)) {}
  JSONValue(Array array) : storage_(std::move(array)) {}

  // An optional value that is absent becomes null.
  template <typename T>
  static JSONValue orNull(const std::optional<T>& value) {
    return value ? JSONValue(*value) : JSONValue();
  }

  Kind kind() const {
    static constexpr Kind kinds[] = {Kind::null, Kind::string, Kind::number, Kind::boolean, Kind::object, Kind::array};
    return kinds[storage_.index()];
  }
  bool isNull() const { return kind() == Kind::null; }
  const std::string* asString() const { return std::get_if<std::string>(&storage_); }
  const double* asNumber() const { return std::get_if<double>(&storage_); }
  const bool* asBool() const { return std::get_if<bool>(&storage_); }
  const Object* asObject() const { return std::get_if<Object>(&storage_); }
  const Array* asArray() const { return std::get_if<Array>(&storage_); }
  Object* asObject() { return std::get_if<Object>(&storage_); }
  Array* asArray() { return std::get_if<Array>(&storage_); }

  // Same case and equal content; numbers compare as floats.
  friend bool operator==(const JSONValue& a, const JSONValue& b) { return a.storage_ == b.storage_; }

  // Compact JSON: no white space, object keys in code-point order, "/" as "\/",
  // U+0085, U+2028 and U+2029 escaped so that the text never holds a line break.
  // Non-finite numbers cannot be written.
  platform::Result<std::string, platform::json::EncodingError> encoded() const;
  platform::Result<void, platform::json::EncodingError> appendEncoded(std::string& out) const;
  static platform::Result<void, platform::json::EncodingError> appendEncoded(const Object& object, std::string& out);

  // Exactly one JSON value, optionally surrounded by white space.
  static platform::Result<JSONValue, platform::json::DecodingError> decode(std::string_view text);

 private:
  // Null first, so that a default value is a plain null.
  std::variant<std::monostate, std::string, double, bool, Object, Array> storage_;
};

// Appends `text` as a JSON string with the escaping of JSONValue::encoded.
void appendJSONString(std::string& out, std::string_view text);

// A forward reader over JSON text for decoders that want a few members of an object
// without building the rest. Nesting deeper than 512 levels is refused.
class JSONScanner {
 public:
  explicit JSONScanner(std::string_view text) : text_(text) {}

  void skipSpace() {
    while (position_ < text_.size()) {
      const char c = text_[position_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
      ++position_;
    }
  }
  bool atEnd() const { return position_ >= text_.size(); }
  // The next character after white space, or 0 at the end.
  char peek() {
    skipSpace();
    return atEnd() ? '\0' : text_[position_];
  }
  bool consume(char c);

  std::optional<std::string> readString();
  std::optional<double> readNumber();
  bool readValueInto(JSONValue& out);
  // Checks the next value without building it.
  bool skipValue();

  // Members of an object: call after consume('{'). Yields each key with the scanner
  // positioned at its value; the caller reads or skips the value, then asks again.
  // nullopt at the closing brace (`ok` stays true) or on a syntax error (`ok` false).
  std::optional<std::string> nextKey(bool& first, bool& ok);

 private:
  template <bool Build>
  bool value(JSONValue* out, int depth);
  template <bool Build>
  bool string(std::string* out);
  bool literal(std::string_view word);
  bool numberSpan(std::string_view& span);

  std::string_view text_;
  std::size_t position_ = 0;
};

}  // namespace ostrel
