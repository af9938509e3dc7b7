#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>

#include "platform/core/result.h"

namespace platform::json {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

struct WriteOptions {
  bool sortKeys = true;
  bool pretty = true;
  bool escapeSlash = true;
};

struct EncodingError {
  std::string message;
};

// The one writer for stored and sent records. Output is stable byte for byte:
// keys sorted by code point at every depth (unless sortKeys is off and the tree keeps
// insertion order), two-space pretty printing with "key" : value, no trailing newline,
// "/" written as "\/", non-ASCII kept as UTF-8, shortest round-trip doubles with no ".0"
// on whole values, and non-finite numbers refused.
class JsonWriter {
 public:
  explicit JsonWriter(WriteOptions options = {}) : options_(options) {}

  Result<std::string, EncodingError> write(const Json& value) const;
  Result<std::string, EncodingError> write(const OrderedJson& value) const;

  static WriteOptions compact() { return {.sortKeys = true, .pretty = false, .escapeSlash = true}; }

 private:
  WriteOptions options_;
};

// The shortest text that reads back as the same double, with whole values in the
// "2.0" form that log and error texts use.
std::string swiftDescription(double value);

// The shortest round-trip text of a double as the writer emits it ("2", "1.5", "1e+21").
std::string numberText(double value);

// The writer's own pieces, for large records that stream their compact form instead of
// building a tree: a string with the writer's escaping, and a number (false, nothing
// appended, when it is not finite).
void appendString(std::string& out, std::string_view text, bool escapeSlash = true);
bool appendNumber(std::string& out, double value);

}  // namespace platform::json
