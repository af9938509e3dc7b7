#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "activity/activity_environment.h"
#include "platform/core/date.h"
#include "platform/core/result.h"
#include "platform/json/json_reading.h"
#include "platform/json/json_writer.h"

namespace ostrel {

// Where the text of a sample or block came from.
enum class ContentSource { ocr, ax, none };
const char* rawValue(ContentSource source);
std::optional<ContentSource> contentSourceFromRaw(const std::string& raw);

// Why a sample carries no text.
enum class ContentFailureReason {
  noPermission,
  noWindow,
  windowNotFound,
  enumerationTimeout,
  enumerationError,
  captureTimeout,
  captureError,
  ocrEmpty,
  ocrEmptyUntitled,
  ocrError,
  enrichInFlight,
  idle,
  unknown,
};
const char* rawValue(ContentFailureReason reason);
std::optional<ContentFailureReason> contentFailureReasonFromRaw(const std::string& raw);

// Addresses and paths seen in a window, four lists of at most a few entries each.
struct ActivitySignals {
  std::vector<std::string> urlDomains;
  std::vector<std::string> urlPaths;
  std::vector<std::string> filePaths;
  std::vector<std::string> folders;

  bool allEmpty() const { return urlDomains.empty() && urlPaths.empty() && filePaths.empty() && folders.empty(); }
  bool operator==(const ActivitySignals&) const = default;

  platform::json::Json toJson() const;
  static platform::Result<ActivitySignals, platform::json::DecodingError> fromJson(const platform::json::Json& json);
};

// A span of time spent in one application and window.
struct ActivityBlock {
  platform::Date start;
  platform::Date end;
  std::string app;
  std::string bundleID;
  std::string title;
  std::optional<std::string> content;
  ContentSource source = ContentSource::none;
  std::string hash;
  std::optional<ActivitySignals> signals;
  std::vector<std::string> sampleHashes;
  std::int64_t captures = 0;
  std::int64_t rawChars = 0;
  bool idle = false;
  bool recording = false;
  std::optional<std::string> appVersion;
  std::optional<ContentFailureReason> reason;

  // "<start seconds since 1970>-<app>-<title>", the start always with a fractional part.
  std::string id() const;
  bool operator==(const ActivityBlock&) const = default;

  platform::json::Json toJson() const;
  static platform::Result<ActivityBlock, platform::json::DecodingError> fromJson(const platform::json::Json& json);
};

// The capture counters of one day.
struct ActivityDayMetrics {
  std::int64_t captures = 0;
  std::int64_t ocrCaptures = 0;
  std::int64_t rawChars = 0;
  std::map<std::string, std::int64_t> reasons;

  bool operator==(const ActivityDayMetrics&) const = default;

  platform::json::Json toJson() const;
  static platform::Result<ActivityDayMetrics, platform::json::DecodingError> fromJson(
      const platform::json::Json& json);
};

// The content of one day file.
struct ActivityDayLog {
  std::string date;
  std::string timezone;
  std::vector<ActivityBlock> blocks;
  std::optional<platform::Date> lastUploadedAt;
  std::optional<platform::Date> lastAppendedAt;
  std::optional<ActivityDayMetrics> metrics;
  std::optional<ActivityEnvironmentSnapshot> environment;

  bool operator==(const ActivityDayLog&) const = default;

  platform::json::Json toJson() const;
  static platform::Result<ActivityDayLog, platform::json::DecodingError> fromJson(const platform::json::Json& json);
};

// One observation of the frontmost window, in memory only.
struct ActivitySample {
  platform::Date timestamp;
  std::string app;
  std::string bundleID;
  std::string title;
  std::optional<std::string> content;
  ContentSource source = ContentSource::none;
  std::string hash;
  std::optional<ActivitySignals> signals;
  std::int64_t rawCharCount = 0;
  std::optional<std::uint32_t> windowID;
  bool idle = false;
  bool recording = false;
  std::optional<std::string> appVersion;
  bool nameKeyMissing = false;
  std::optional<ContentFailureReason> reason;
  std::optional<double> captureDurationMs;

  bool operator==(const ActivitySample&) const = default;
};

// The screen-recording permission as the activity log experiences it.
enum class ScreenRecordingPermissionStatus { granted, denied, grantedButIneffective };
const char* caseName(ScreenRecordingPermissionStatus status);

// Day-file dates: UTC, whole seconds, suffix Z; reading accepts only that form.
std::string activityDateText(platform::Date date);
std::optional<platform::Date> parseActivityDate(const std::string& text);

}  // namespace ostrel
