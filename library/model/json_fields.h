#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "library/model/date_coding.h"
#include "platform/core/date.h"
#include "platform/core/result.h"
#include "platform/json/json_reading.h"
#include "platform/json/json_writer.h"

namespace ostrel {

namespace json_fields {

using platform::json::DecodingError;
using platform::json::Json;
using platform::json::ObjectReader;

Json encodeDate(platform::Date date, DateCoding coding);
platform::Result<platform::Date, DecodingError> readDate(const ObjectReader& reader, const std::string& key,
                                                         DateCoding coding);
platform::Result<std::optional<platform::Date>, DecodingError> readOptionalDate(const ObjectReader& reader,
                                                                                const std::string& key,
                                                                                DateCoding coding);
platform::Result<std::optional<std::vector<std::string>>, DecodingError> readOptionalStrings(
    const ObjectReader& reader, const std::string& key);

// Optional members are left out when absent, never written as null.
template <typename T>
void putOptional(Json& object, const char* key, const std::optional<T>& value) {
  if (value) object[key] = *value;
}

// A nested record or a list of them; missing or null reads as absent.
template <typename T, typename Decode>
platform::Result<std::optional<T>, DecodingError> readOptionalObject(const ObjectReader& reader, const std::string& key,
                                                                     Decode decode) {
  if (!reader.has(key)) return std::optional<T>{};
  const Json& value = *reader.member(key);
  if (!value.is_object()) return platform::fail(DecodingError{"Expected an object for key \"" + key + "\"."});
  auto decoded = decode(value);
  if (!decoded) return platform::fail(std::move(decoded).error());
  return std::optional<T>(std::move(decoded).value());
}

template <typename T, typename Decode>
platform::Result<std::optional<std::vector<T>>, DecodingError> readOptionalObjects(const ObjectReader& reader,
                                                                                   const std::string& key,
                                                                                   Decode decode) {
  if (!reader.has(key)) return std::optional<std::vector<T>>{};
  const Json& value = *reader.member(key);
  if (!value.is_array()) return platform::fail(DecodingError{"Expected an array for key \"" + key + "\"."});
  std::vector<T> items;
  for (const Json& item : value) {
    if (!item.is_object()) return platform::fail(DecodingError{"Expected objects in \"" + key + "\"."});
    auto decoded = decode(item);
    if (!decoded) return platform::fail(std::move(decoded).error());
    items.push_back(std::move(decoded).value());
  }
  return std::optional<std::vector<T>>(std::move(items));
}

}  // namespace json_fields
}  // namespace ostrel

// Unwraps a Result into `target` or returns its error from the enclosing decoder.
#define OSTREL_DECODE(target, expression)                             \
  do {                                                                \
    auto decoded_ = (expression);                                     \
    if (!decoded_) return ::platform::fail(std::move(decoded_).error()); \
    (target) = std::move(decoded_).value();                           \
  } while (false)
