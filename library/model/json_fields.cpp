#include "library/model/json_fields.h"

#include "platform/json/json_dates.h"

namespace ostrel::json_fields {

Json encodeDate(platform::Date date, DateCoding coding) {
  if (coding == DateCoding::iso8601) return platform::json::iso8601(date);
  return date.referenceSeconds();
}

platform::Result<platform::Date, DecodingError> readDate(const ObjectReader& reader, const std::string& key,
                                                         DateCoding coding) {
  if (coding == DateCoding::iso8601) return reader.isoDate(key);
  return reader.referenceDate(key);
}

platform::Result<std::optional<platform::Date>, DecodingError> readOptionalDate(const ObjectReader& reader,
                                                                                const std::string& key,
                                                                                DateCoding coding) {
  if (!reader.has(key)) return std::optional<platform::Date>{};
  auto date = readDate(reader, key, coding);
  if (!date) return platform::fail(std::move(date).error());
  return std::optional<platform::Date>(*date);
}

platform::Result<std::optional<std::vector<std::string>>, DecodingError> readOptionalStrings(
    const ObjectReader& reader, const std::string& key) {
  if (!reader.has(key)) return std::optional<std::vector<std::string>>{};
  const Json& value = *reader.member(key);
  if (!value.is_array()) return platform::fail(DecodingError{"Expected an array for key \"" + key + "\"."});
  std::vector<std::string> items;
  for (const Json& item : value) {
    if (!item.is_string()) return platform::fail(DecodingError{"Expected strings in \"" + key + "\"."});
    items.push_back(item.get<std::string>());
  }
  return std::optional<std::vector<std::string>>(std::move(items));
}

}  // namespace ostrel::json_fields
