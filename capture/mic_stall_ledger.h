#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "capture/mic_capture_failure_context.h"
#include "capture/mic_engine_event.h"
#include "library/model/json_value.h"
#include "platform/core/date.h"

namespace ostrel {

// One recording's account of microphone trouble: stall onsets, suspensions, recovery
// attempts, filled silence, failures and system sleep. Sent as "micStall" at stop.
struct MicStallLedger {
  struct Onset {
    double audioSeconds = 0;
    double wallMs = 0;
    bool browserMicActive = false;
    std::vector<std::string> inputBundleIDs;  // sorted, at most 10, each at most 100 characters

    bool operator==(const Onset&) const = default;
  };

  static constexpr std::size_t kMaxOnsetBundleIDs = 10;
  static constexpr std::size_t kMaxBundleIDCharacters = 100;

  explicit MicStallLedger(bool startedAutomatically = false) : startedAutomatically(startedAutomatically) {}

  bool startedAutomatically = false;
  std::int64_t onsetCount = 0;
  std::optional<Onset> firstOnset;
  std::int64_t suspendCount = 0;
  double totalSuspendedSeconds = 0;
  double longestSuspendedSeconds = 0;
  std::int64_t attempts = 0;
  std::optional<bool> lastAttemptTapLanded;
  std::optional<bool> lastEngineRunning;
  double filledSeconds = 0;
  std::optional<bool> recoveredAtEnd;
  std::optional<double> openSince;
  std::int64_t fillTruncatedCount = 0;
  double resumeResidualFilledSeconds = 0;
  double tailFilledSeconds = 0;
  std::optional<MicCaptureFailureContext> firstFailure;
  std::optional<MicCaptureFailureContext> lastFailure;
  std::int64_t sleepCount = 0;
  double sleepSeconds = 0;
  std::optional<platform::Date> sleepBeganAt;

  bool operator==(const MicStallLedger&) const = default;

  void recordOnset(double audioSeconds, double wallMs, bool browserMicActive, std::vector<std::string> inputBundleIDs);
  void recordFailure(const MicCaptureFailureContext& context);
  void recordResume(const MicResumeInfo& info);
  // The recorder's own updates for a suspension and an attempt the session reported.
  void recordSuspended(const MicCaptureFailureContext& context, double uptime);
  void recordAttempt(const MicSuspendAttempt& attempt);
  // Sleep of the whole system during the recording; a second sleep notice while one is
  // open changes nothing.
  void beginSleep(platform::Date at);
  void endSleep(platform::Date now);
  // The silence the stop filled: during the suspension before the stop, and at the stop.
  void addStopFill(double incrementalSeconds, double residualSeconds);
  // A copy with the open suspension and the open sleep closed.
  MicStallLedger close(double atUptime, platform::Date now) const;
  JSONValue::Object summaryJSON() const;
};

}  // namespace ostrel
