#include "library/model/telemetry_event.h"

#include "library/model/json_fields.h"

namespace ostrel {

platform::json::Json TelemetryEvent::toJson() const {
  platform::json::Json object{{"v", v}, {"source", source}, {"type", type}, {"at", at}, {"payload", payload}};
  json_fields::putOptional(object, "meetingCode", meetingCode);
  json_fields::putOptional(object, "recordingId", recordingId);
  json_fields::putOptional(object, "extVersion", extVersion);
  json_fields::putOptional(object, "appVersion", appVersion);
  return object;
}

}  // namespace ostrel
