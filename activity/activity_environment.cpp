#include "activity/activity_environment.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <sstream>

#include "activity/activity_records.h"
#include "platform/core/host_info.h"

namespace ostrel {

namespace json = platform::json;

namespace {

platform::Result<double, json::DecodingError> readNumber(const json::Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return platform::fail(json::DecodingError{std::string("bad ") + key});
  return it->get<double>();
}

platform::Result<std::int64_t, json::DecodingError> readInteger(const json::Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !(it->is_number_integer() || it->is_number_unsigned())) {
    return platform::fail(json::DecodingError{std::string("bad ") + key});
  }
  return it->get<std::int64_t>();
}

}  // namespace

double effectiveTimeout(double setting, double fallback) {
  return (std::isfinite(setting) && setting > 0) ? setting : fallback;
}

json::Json ActivityEnvironmentSnapshot::toJson() const {
  json::Json out = json::Json::object();
  if (appVersion) out["appVersion"] = *appVersion;
  if (appBuild) out["appBuild"] = *appBuild;
  out["osVersion"] = osVersion;
  json::Json list = json::Json::array();
  for (const Display& display : displays) {
    list.push_back({{"width", display.width}, {"height", display.height}, {"scale", display.scale}});
  }
  out["displays"] = std::move(list);
  out["screenPermission"] = {{"preflight", screenPermission.preflight}, {"effective", screenPermission.effective}};
  if (windowCount) out["windowCount"] = *windowCount;
  out["timeouts"] = {{"enumerationSeconds", timeouts.enumerationSeconds}, {"captureSeconds", timeouts.captureSeconds}};
  if (captureStats) {
    out["captureStats"] = {{"count", captureStats->count},
                           {"timeouts", captureStats->timeouts},
                           {"p50Ms", captureStats->p50Ms},
                           {"p95Ms", captureStats->p95Ms},
                           {"maxMs", captureStats->maxMs}};
  }
  return out;
}

platform::Result<ActivityEnvironmentSnapshot, json::DecodingError> ActivityEnvironmentSnapshot::fromJson(
    const json::Json& object) {
  auto bad = [](const char* what) { return platform::fail(json::DecodingError{std::string("environment: ") + what}); };
  if (!object.is_object()) return bad("not an object");
  ActivityEnvironmentSnapshot out;
  auto optionalString = [&](const char* key, std::optional<std::string>& into) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    into = it->get<std::string>();
    return true;
  };
  if (!optionalString("appVersion", out.appVersion) || !optionalString("appBuild", out.appBuild)) {
    return bad("version");
  }
  auto os = object.find("osVersion");
  if (os == object.end() || !os->is_string()) return bad("osVersion");
  out.osVersion = os->get<std::string>();
  auto displays = object.find("displays");
  if (displays == object.end() || !displays->is_array()) return bad("displays");
  for (const json::Json& entry : *displays) {
    if (!entry.is_object()) return bad("display");
    auto width = readInteger(entry, "width");
    auto height = readInteger(entry, "height");
    auto scale = readNumber(entry, "scale");
    if (!width || !height || !scale) return bad("display");
    out.displays.push_back({*width, *height, *scale});
  }
  auto permission = object.find("screenPermission");
  if (permission == object.end() || !permission->is_object()) return bad("screenPermission");
  auto preflight = permission->find("preflight");
  auto effective = permission->find("effective");
  if (preflight == permission->end() || !preflight->is_boolean() || effective == permission->end() ||
      !effective->is_string()) {
    return bad("screenPermission");
  }
  out.screenPermission = {preflight->get<bool>(), effective->get<std::string>()};
  if (auto count = object.find("windowCount"); count != object.end() && !count->is_null()) {
    if (!count->is_number_integer() && !count->is_number_unsigned()) return bad("windowCount");
    out.windowCount = count->get<std::int64_t>();
  }
  auto timeouts = object.find("timeouts");
  if (timeouts == object.end() || !timeouts->is_object()) return bad("timeouts");
  auto enumeration = readNumber(*timeouts, "enumerationSeconds");
  auto capture = readNumber(*timeouts, "captureSeconds");
  if (!enumeration || !capture) return bad("timeouts");
  out.timeouts = {*enumeration, *capture};
  if (auto stats = object.find("captureStats"); stats != object.end() && !stats->is_null()) {
    if (!stats->is_object()) return bad("captureStats");
    auto count = readInteger(*stats, "count");
    auto timeoutCount = readInteger(*stats, "timeouts");
    auto p50 = readInteger(*stats, "p50Ms");
    auto p95 = readInteger(*stats, "p95Ms");
    auto max = readInteger(*stats, "maxMs");
    if (!count || !timeoutCount || !p50 || !p95 || !max) return bad("captureStats");
    out.captureStats = CaptureStats{*count, *timeoutCount, *p50, *p95, *max};
  }
  return out;
}

ActivityEnvironmentSnapshot ActivityEnvironmentSnapshot::current(const Probe& probe,
                                                                 ScreenRecordingPermissionStatus status,
                                                                 bool preflight,
                                                                 std::optional<CaptureStats> captureStats) {
  ActivityEnvironmentSnapshot out;
  if (probe.appVersion) out.appVersion = probe.appVersion();
  if (probe.appBuild) out.appBuild = probe.appBuild();
  out.osVersion = probe.osVersion ? probe.osVersion() : osVersionString();
  if (probe.displays) {
    for (const Probe::ScreenFrame& frame : probe.displays()) {
      out.displays.push_back({static_cast<std::int64_t>(std::trunc(frame.width)),
                              static_cast<std::int64_t>(std::trunc(frame.height)), frame.scale});
    }
  }
  out.screenPermission = {preflight, caseName(status)};
  if (probe.windowCount) out.windowCount = probe.windowCount();
  double enumeration = probe.defaultsDouble ? probe.defaultsDouble(kEnumerationTimeoutKey) : 0;
  double capture = probe.defaultsDouble ? probe.defaultsDouble(kCaptureTimeoutKey) : 0;
  out.timeouts = {effectiveTimeout(enumeration, kDefaultEnumerationTimeout),
                  effectiveTimeout(capture, kDefaultCaptureTimeout)};
  out.captureStats = captureStats;
  return out;
}

std::string ActivityEnvironmentSnapshot::osVersionString(const std::string& release) {
  // The kernel release ("6.1.0-18-amd64", "6.5"): its leading numbers, patch always written.
  long parts[3] = {0, 0, 0};
  std::size_t at = 0;
  for (int i = 0; i < 3; ++i) {
    std::size_t digits = 0;
    long value = 0;
    while (at < release.size() && release[at] >= '0' && release[at] <= '9') {
      value = value * 10 + (release[at] - '0');
      ++at;
      ++digits;
    }
    if (digits == 0) break;
    parts[i] = value;
    if (at >= release.size() || release[at] != '.') break;
    ++at;
  }
  std::ostringstream out;
  out << parts[0] << '.' << parts[1] << '.' << parts[2];
  return out.str();
}

std::string ActivityEnvironmentSnapshot::osVersionString() {
  return osVersionString(platform::HostInfo::kernelRelease());
}

void CaptureDurationStats::record(const std::string& newDay, std::optional<double> durationMs,
                                  std::optional<ContentFailureReason> reason) {
  if (newDay != day) {
    day = newDay;
    durationsMs.clear();
    timeouts = 0;
  }
  if (reason == ContentFailureReason::captureTimeout || reason == ContentFailureReason::enumerationTimeout) {
    ++timeouts;
  }
  if (!durationMs || !std::isfinite(*durationMs) || *durationMs < 0) return;
  if (durationsMs.size() >= kMaxDurations) {
    durationsMs.erase(durationsMs.begin(), durationsMs.begin() + (durationsMs.size() - (kMaxDurations - 1)));
  }
  durationsMs.push_back(*durationMs);
}

double nearestRankPercentile(const std::vector<double>& sorted, double p) {
  if (sorted.empty()) return 0;
  double n = static_cast<double>(sorted.size());
  double rank = std::ceil(p * n);
  rank = std::clamp(rank, 1.0, n);
  return sorted[static_cast<std::size_t>(rank) - 1];
}

std::optional<ActivityEnvironmentSnapshot::CaptureStats> CaptureDurationStats::snapshot() const {
  if (durationsMs.empty()) return std::nullopt;
  std::vector<double> sorted = durationsMs;
  std::sort(sorted.begin(), sorted.end());
  auto rounded = [](double v) { return static_cast<std::int64_t>(std::round(v)); };
  return ActivityEnvironmentSnapshot::CaptureStats{static_cast<std::int64_t>(sorted.size()), timeouts,
                                                   rounded(nearestRankPercentile(sorted, 0.5)),
                                                   rounded(nearestRankPercentile(sorted, 0.95)),
                                                   rounded(sorted.back())};
}

}  // namespace ostrel
