#pragma once

#include <optional>
#include <string>
#include <vector>

#include "library/model/date_coding.h"
#include "platform/core/date.h"
#include "platform/core/result.h"
#include "platform/json/json_reading.h"

namespace ostrel {

// The meeting information sent with a summary request, as a recording's record keeps it.
struct SummaryMeetingInfo {
  platform::Date startedAt;
  std::optional<std::string> title;
  std::optional<std::vector<std::string>> attendees;

  bool operator==(const SummaryMeetingInfo&) const = default;

  platform::json::Json toJson(DateCoding dates = DateCoding::iso8601) const;
  static platform::Result<SummaryMeetingInfo, platform::json::DecodingError> fromJson(
      const platform::json::Json& object, DateCoding dates = DateCoding::iso8601);
};

}  // namespace ostrel
