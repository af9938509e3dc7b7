#include "platform/json/json_reading.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "platform/json/json_dates.h"
#include "platform/json/json_limits.h"

namespace platform::json {
namespace {

// Seconds from 2001 back to the start of the year 1 and on to the end of the year 9999.
constexpr double kFirstReferenceSecond = -63'113'904'000.0;
constexpr double kEndReferenceSecond = 252'423'993'600.0;

}  // namespace

bool nestsTooDeep(std::string_view text) {
  int depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxNestingDepth) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

Json parseValue(std::string_view text) {
  if (nestsTooDeep(text)) return Json(Json::value_t::discarded);
  return Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
}

Result<Json, DecodingError> parseDocument(std::string_view text) {
  if (nestsTooDeep(text)) {
    return fail(DecodingError{"The data nests deeper than " + std::to_string(kMaxNestingDepth) + " levels."});
  }
  Json value = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return fail(DecodingError{"The data isn't valid JSON."});
  if (!value.is_object() && !value.is_array()) {
    return fail(DecodingError{"The top level is neither an object nor an array."});
  }
  return value;
}

const Json* ObjectReader::member(const std::string& key) const {
  if (!object_.is_object()) return nullptr;
  auto it = object_.find(key);
  return it == object_.end() ? nullptr : &*it;
}

bool ObjectReader::has(const std::string& key) const {
  const Json* value = member(key);
  return value != nullptr && !value->is_null();
}

DecodingError ObjectReader::missing(const std::string& key) const {
  return {"No value associated with key \"" + key + "\"" +
          (context_.empty() ? std::string() : " in " + context_) + "."};
}

DecodingError ObjectReader::mismatch(const std::string& key, std::string_view expected) const {
  return {"Expected " + std::string(expected) + " for key \"" + key + "\"" +
          (context_.empty() ? std::string() : " in " + context_) + "."};
}

Result<std::string, DecodingError> ObjectReader::string(const std::string& key) const {
  const Json* value = member(key);
  if (value == nullptr || value->is_null()) return fail(missing(key));
  if (!value->is_string()) return fail(mismatch(key, "a string"));
  return value->get<std::string>();
}

Result<double, DecodingError> ObjectReader::number(const std::string& key) const {
  const Json* value = member(key);
  if (value == nullptr || value->is_null()) return fail(missing(key));
  if (!value->is_number()) return fail(mismatch(key, "a number"));
  return value->get<double>();
}

Result<long long, DecodingError> ObjectReader::integer(const std::string& key) const {
  const Json* value = member(key);
  if (value == nullptr || value->is_null()) return fail(missing(key));
  if (value->is_number_integer()) return value->get<long long>();
  if (value->is_number_float()) {
    double d = value->get<double>();
    if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.2e18) return static_cast<long long>(d);
  }
  return fail(mismatch(key, "an integer"));
}

Result<bool, DecodingError> ObjectReader::boolean(const std::string& key) const {
  const Json* value = member(key);
  if (value == nullptr || value->is_null()) return fail(missing(key));
  if (!value->is_boolean()) return fail(mismatch(key, "a boolean"));
  return value->get<bool>();
}

Result<Date, DecodingError> ObjectReader::isoDate(const std::string& key, bool allowFractional) const {
  auto text = string(key);
  if (!text) return fail(std::move(text).error());
  auto date = parseIso8601(*text, allowFractional);
  if (!date) return fail(DecodingError{"Expected date string to be ISO8601-formatted for key \"" + key + "\"."});
  return *date;
}

Result<Date, DecodingError> ObjectReader::referenceDate(const std::string& key) const {
  auto seconds = number(key);
  if (!seconds) return fail(std::move(seconds).error());
  // Within the years 1 to 9999, as a date of ours can be written again.
  if (!(*seconds >= kFirstReferenceSecond && *seconds < kEndReferenceSecond)) {
    return fail(DecodingError{"Expected a date within the years 1 to 9999 for key \"" + key + "\"."});
  }
  return Date::fromReferenceSeconds(*seconds);
}

template <typename T, typename Read>
static Result<std::optional<T>, DecodingError> optionalOf(const ObjectReader& reader,
                                                          const std::string& key, Read read) {
  if (!reader.has(key)) return std::optional<T>{};
  auto value = read();
  if (!value) return fail(std::move(value).error());
  return std::optional<T>(std::move(value).value());
}

Result<std::optional<std::string>, DecodingError> ObjectReader::optionalString(const std::string& key) const {
  return optionalOf<std::string>(*this, key, [&] { return string(key); });
}
Result<std::optional<double>, DecodingError> ObjectReader::optionalNumber(const std::string& key) const {
  return optionalOf<double>(*this, key, [&] { return number(key); });
}
Result<std::optional<long long>, DecodingError> ObjectReader::optionalInteger(const std::string& key) const {
  return optionalOf<long long>(*this, key, [&] { return integer(key); });
}
Result<std::optional<bool>, DecodingError> ObjectReader::optionalBoolean(const std::string& key) const {
  return optionalOf<bool>(*this, key, [&] { return boolean(key); });
}
Result<std::optional<Date>, DecodingError> ObjectReader::optionalIsoDate(const std::string& key,
                                                                         bool allowFractional) const {
  return optionalOf<Date>(*this, key, [&] { return isoDate(key, allowFractional); });
}

}  // namespace platform::json
