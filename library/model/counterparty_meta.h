#pragma once

#include <optional>
#include <string>

#include "library/model/date_coding.h"
#include "platform/core/date.h"
#include "platform/core/result.h"
#include "platform/json/json_reading.h"

namespace ostrel {

// The customer or partner a meeting was with, as a recording's record keeps it.
struct CounterpartyMeta {
  std::optional<std::string> name;
  std::string source;  // "llm" or "user"
  std::optional<std::string> confidence;
  platform::Date updatedAt;

  bool operator==(const CounterpartyMeta&) const = default;

  platform::json::Json toJson(DateCoding dates = DateCoding::iso8601) const;
  static platform::Result<CounterpartyMeta, platform::json::DecodingError> fromJson(
      const platform::json::Json& object, DateCoding dates = DateCoding::iso8601);
};

}  // namespace ostrel
