#pragma once

#include <optional>
#include <string>

#include "library/model/date_coding.h"
#include "platform/core/date.h"
#include "platform/core/result.h"
#include "platform/json/json_reading.h"

namespace ostrel {

// The meeting document in the cloud drive, as a recording's record keeps it.
struct DrivePublishState {
  std::string state;  // "draft", "published" or "failed"
  std::optional<platform::Date> publishAfter;
  bool held = false;
  std::optional<std::string> documentURL;
  std::optional<std::string> lastFailure;

  bool operator==(const DrivePublishState&) const = default;

  platform::json::Json toJson(DateCoding dates = DateCoding::iso8601) const;
  static platform::Result<DrivePublishState, platform::json::DecodingError> fromJson(
      const platform::json::Json& object, DateCoding dates = DateCoding::iso8601);
};

}  // namespace ostrel
