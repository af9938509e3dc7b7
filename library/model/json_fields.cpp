/*
 * Holds the non-template helpers behind the field codings: dates take one of two JSON forms chosen
 * by the DateCoding, string arrays are checked element by element, and type mismatches share one
 * message format.
 */
#include "library/model/json_fields.h"

#include "platform/json/json_dates.h"

namespace ostrel::json_fields {

Json encodeDate(platform::Date date, DateCoding coding) {
  if (coding == DateCoding::iso8601) return platform::json::iso8601(date);
  return date.referenceSeconds();
}

// The coding must be the one the object was written with, since the form found in the JSON is not
// detected.
platform::Result<platform::Date, DecodingError> readDate(const ObjectReader& reader, const std::string& key,
                                                         DateCoding coding) {
  if (coding == DateCoding::iso8601) return reader.isoDate(key);
  return reader.referenceDate(key);
}

platform::Result<std::vector<std::string>, DecodingError> readStrings(const ObjectReader& reader,
                                                                      const std::string& key) {
  // A missing key and a value of another type both give null here, so they report the same error.
  const Json* value = memberOfType(reader, key, true);
  if (!value) return platform::fail(expected("an array", key));
  std::vector<std::string> items;
  for (const Json& item : *value) {
    // One element of another type, null included, fails the whole list.
    if (!item.is_string()) return platform::fail(DecodingError{"Expected strings in \"" + key + "\"."});
    items.push_back(item.get<std::string>());
  }
  return items;
}

const Json* memberOfType(const ObjectReader& reader, const std::string& key, bool array) {
  const Json* value = reader.member(key);
  if (!value || (array ? !value->is_array() : !value->is_object())) return nullptr;
  return value;
}

DecodingError expected(const std::string& what, const std::string& key) {
  return {"Expected " + what + " for key \"" + key + "\"."};
}

}  // namespace ostrel::json_fields
