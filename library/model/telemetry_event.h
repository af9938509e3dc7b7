#pragma once

#include <optional>
#include <string>

#include "platform/json/json_writer.h"

namespace ostrel {

// One telemetry record as the spool keeps it. The payload is an object whose values are
// plain JSON values (text, number, Boolean, object, array or null).
struct TelemetryEvent {
  int v = 1;
  std::string source;
  std::string type;
  double at = 0;  // milliseconds since 1970
  std::optional<std::string> meetingCode;
  std::optional<std::string> recordingId;
  std::optional<std::string> extVersion;
  std::optional<std::string> appVersion;
  platform::json::Json payload = platform::json::Json::object();

  bool operator==(const TelemetryEvent&) const = default;

  platform::json::Json toJson() const;
};

}  // namespace ostrel
