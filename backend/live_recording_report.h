#pragma once

#include <optional>
#include <string>

#include "library/model/linked_event_snapshot.h"
#include "library/model/recording_meta_fwd.h"
#include "platform/core/date.h"
#include "platform/json/json_reading.h"

namespace ostrel {

// One message about the life of a recording, posted to "api/recordings/live".
struct LiveRecordingReport {
  // The order is the send order within one recording.
  enum class Kind { start, heartbeat, stop, merge };

  Kind kind = Kind::start;
  std::string recordingId;
  std::optional<std::string> googleEventID;
  std::optional<std::string> iCalUID;
  std::optional<platform::Date> eventStart;
  std::optional<platform::Date> eventEnd;
  std::optional<std::string> meetCode;
  std::optional<platform::Date> startedAt;
  std::optional<std::string> appVersion;
  std::optional<platform::Date> endedAt;
  std::optional<double> durationSeconds;
  std::optional<std::string> stopReason;
  std::optional<std::string> outcome;
  std::optional<std::string> intoRecordingId;

  bool operator==(const LiveRecordingReport&) const = default;

  static LiveRecordingReport heartbeat(std::string recordingId, const std::optional<LinkedEventSnapshot>& event);
  // The "no_output" stop of a recording, from its meta.json.
  static LiveRecordingReport stop(const RecordingMeta& meta);
  static LiveRecordingReport merge(std::string recordingId, std::string intoRecordingId);

  // Sets or clears the event id, start and end; the UID is left alone.
  void applyLinkedEvent(const std::optional<LinkedEventSnapshot>& event);

  // The wire body: only the keys of the report's kind, empty strings left out, dates in
  // UTC with milliseconds.
  platform::json::Json jsonObject() const;
  // Compact, keys sorted.
  std::optional<std::string> wireBody() const;

  // The stored form: every present field, dates as seconds since 2001.
  platform::json::Json toJson() const;
  static platform::Result<LiveRecordingReport, platform::json::DecodingError> fromJson(const platform::json::Json& value);
};

const char* kindName(LiveRecordingReport::Kind kind);
std::optional<LiveRecordingReport::Kind> reportKindNamed(const std::string& name);

// "2025-06-02T05:05:00.250Z"
std::string iso8601Milliseconds(platform::Date date);

}  // namespace ostrel
