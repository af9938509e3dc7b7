#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/date.h"
#include "platform/core/result.h"
#include "platform/json/json_reading.h"
#include "platform/json/json_writer.h"

namespace ostrel {

// The wire records of the work log's plan and registration calls. Dates travel as
// ISO 8601 text through the one coder pair below.

// One meeting recording offered to the plan.
struct WorklogRecording {
  std::string id;
  std::string title;  // at most 500 UTF-16 units
  platform::Date start;
  platform::Date end;
  bool operator==(const WorklogRecording&) const = default;

  platform::json::OrderedJson toJson() const;
  static platform::Result<WorklogRecording, platform::json::DecodingError> fromJson(const platform::json::Json& json);
};

struct WorklogItem {
  enum class Kind { work, meeting, overlay };
  enum class Status { newItem, registered, changed, orphan };

  // One calendar entry, proposed or standing.
  struct Slice {
    platform::Date start;
    platform::Date end;
    std::string title;
    bool operator==(const Slice&) const = default;

    // 16 lower-case hex digits over the start and end seconds and the title.
    std::string fingerprint() const;
  };

  std::string key;
  std::string date;  // day key
  Kind kind = Kind::work;
  std::string label;
  Status status = Status::newItem;
  long long minutes = 0;
  std::vector<Slice> slices;
  std::vector<Slice> calendar;  // absent or null on the wire reads as empty

  bool operator==(const WorklogItem&) const = default;
  const std::string& id() const { return key; }

  // One per calendar entry, duplicates kept, sorted.
  std::vector<std::string> calendarFingerprints() const;
  // The length of the slices' union in whole minutes; overlaps count once.
  static long long coveredMinutes(const std::vector<Slice>& slices);
};

const char* worklogKindName(WorklogItem::Kind kind);
const char* worklogStatusName(WorklogItem::Status status);

struct WorklogMaterialDay {
  enum class State { present, missing, unreadable };
  std::string date;  // day key
  State state = State::present;
  bool operator==(const WorklogMaterialDay&) const = default;
};

struct WorklogPlan {
  std::string week;
  std::vector<WorklogItem> items;
  // Absent differs from empty: absent means the backend did not say.
  std::optional<std::vector<WorklogMaterialDay>> materials;
  std::vector<std::string> cleanup;
  bool operator==(const WorklogPlan&) const = default;

  platform::json::OrderedJson toJson() const;
};

struct WorklogRegisterResult {
  struct Failure {
    enum class Problem { planChanged, partlyWritten, notWritten };
    std::string key;
    Problem problem = Problem::notWritten;
    bool operator==(const Failure&) const = default;
  };

  std::string week;
  std::vector<WorklogItem> items;
  std::optional<std::vector<WorklogMaterialDay>> materials;
  std::vector<Failure> failed;
  std::vector<std::string> cleanup;
  bool operator==(const WorklogRegisterResult&) const = default;
};

// The coder pair every work-log request and reply goes through.
namespace WorklogJSON {
// "2025-04-07T01:00:00Z": UTC, whole seconds.
std::string encodeDate(platform::Date date);
// With fractional seconds, then without; otherwise "not ISO 8601: <text>".
platform::Result<platform::Date, platform::json::DecodingError> decodeDate(std::string_view text);
// Compact, keys in field order.
platform::Result<std::string, platform::json::EncodingError> encode(const platform::json::OrderedJson& body);

platform::Result<WorklogPlan, platform::json::DecodingError> decodePlan(std::string_view body);
platform::Result<WorklogRegisterResult, platform::json::DecodingError> decodeRegisterResult(std::string_view body);
platform::Result<WorklogPlan, platform::json::DecodingError> planFromJson(const platform::json::Json& json);
}  // namespace WorklogJSON

}  // namespace ostrel
