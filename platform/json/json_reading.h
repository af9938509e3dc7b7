#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/core/date.h"
#include "platform/core/result.h"
#include "platform/json/json_writer.h"

namespace platform::json {

struct DecodingError {
  std::string message;
};

// Parses text whose top level must be an object or an array.
Result<Json, DecodingError> parseDocument(std::string_view text);

// Typed member access that tells a missing key from a wrong type, for the decoders'
// error messages. Missing or null optional members read as nullopt.
class ObjectReader {
 public:
  explicit ObjectReader(const Json& object, std::string context = {})
      : object_(object), context_(std::move(context)) {}

  bool has(const std::string& key) const;

  Result<std::string, DecodingError> string(const std::string& key) const;
  Result<double, DecodingError> number(const std::string& key) const;
  Result<long long, DecodingError> integer(const std::string& key) const;
  Result<bool, DecodingError> boolean(const std::string& key) const;
  Result<Date, DecodingError> isoDate(const std::string& key, bool allowFractional = false) const;
  Result<Date, DecodingError> referenceDate(const std::string& key) const;

  Result<std::optional<std::string>, DecodingError> optionalString(const std::string& key) const;
  Result<std::optional<double>, DecodingError> optionalNumber(const std::string& key) const;
  Result<std::optional<long long>, DecodingError> optionalInteger(const std::string& key) const;
  Result<std::optional<bool>, DecodingError> optionalBoolean(const std::string& key) const;
  Result<std::optional<Date>, DecodingError> optionalIsoDate(const std::string& key,
                                                             bool allowFractional = false) const;

  const Json* member(const std::string& key) const;

 private:
  DecodingError missing(const std::string& key) const;
  DecodingError mismatch(const std::string& key, std::string_view expected) const;

  const Json& object_;
  std::string context_;
};

}  // namespace platform::json
