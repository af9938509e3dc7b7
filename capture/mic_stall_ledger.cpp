#include "capture/mic_stall_ledger.h"

#include <algorithm>

#include "platform/text/graphemes.h"

namespace ostrel {
namespace {

std::string firstCharacters(const std::string& text, std::size_t count) {
  const auto bounds = platform::text::Graphemes::boundaries(text);
  if (bounds.size() - 1 <= count) return text;
  return text.substr(0, bounds[count]);
}

}  // namespace

void MicStallLedger::recordOnset(double audioSeconds, double wallMs, bool browserMicActive,
                                 std::vector<std::string> inputBundleIDs) {
  ++onsetCount;
  if (firstOnset) return;
  std::sort(inputBundleIDs.begin(), inputBundleIDs.end());
  if (inputBundleIDs.size() > kMaxOnsetBundleIDs) inputBundleIDs.resize(kMaxOnsetBundleIDs);
  for (auto& id : inputBundleIDs) id = firstCharacters(id, kMaxBundleIDCharacters);
  firstOnset = Onset{audioSeconds, wallMs, browserMicActive, std::move(inputBundleIDs)};
}

void MicStallLedger::recordFailure(const MicCaptureFailureContext& context) {
  if (!firstFailure) firstFailure = context;
  lastFailure = context;
}

void MicStallLedger::recordResume(const MicResumeInfo& info) {
  filledSeconds += info.filledSeconds;
  resumeResidualFilledSeconds += info.residualFilledSeconds;
  if (info.fillTruncated) ++fillTruncatedCount;
  if (info.afterSleepOnly) return;
  if (openSince) {
    const double d = std::max(0.0, info.uptime - *openSince);
    totalSuspendedSeconds += d;
    longestSuspendedSeconds = std::max(longestSuspendedSeconds, d);
    openSince.reset();
  }
  recoveredAtEnd = true;
}

void MicStallLedger::recordSuspended(const MicCaptureFailureContext& context, double uptime) {
  if (!openSince) {
    ++suspendCount;
    openSince = uptime;
    recoveredAtEnd = false;
  }
  recordFailure(context);
}

void MicStallLedger::recordAttempt(const MicSuspendAttempt& attempt) {
  ++attempts;
  lastAttemptTapLanded = attempt.tapLanded;
  lastEngineRunning = attempt.engineRunning;
}

void MicStallLedger::beginSleep(platform::Date at) {
  if (sleepBeganAt) return;
  ++sleepCount;
  sleepBeganAt = at;
}

void MicStallLedger::endSleep(platform::Date now) {
  if (!sleepBeganAt) return;
  sleepSeconds += std::max(0.0, now.secondsSince(*sleepBeganAt));
  sleepBeganAt.reset();
}

void MicStallLedger::addStopFill(double incrementalSeconds, double residualSeconds) {
  filledSeconds += std::max(0.0, incrementalSeconds) + std::max(0.0, residualSeconds);
  tailFilledSeconds += std::max(0.0, residualSeconds);
}

MicStallLedger MicStallLedger::close(double atUptime, platform::Date now) const {
  MicStallLedger copy = *this;
  if (copy.openSince) {
    const double d = std::max(0.0, atUptime - *copy.openSince);
    copy.totalSuspendedSeconds += d;
    copy.longestSuspendedSeconds = std::max(copy.longestSuspendedSeconds, d);
    copy.openSince.reset();
  }
  copy.endSleep(now);
  return copy;
}

JSONValue::Object MicStallLedger::summaryJSON() const {
  JSONValue::Object object{
      {"startedAutomatically", startedAutomatically},
      {"onsetCount", onsetCount},
      {"suspendCount", suspendCount},
      {"totalSuspendedSeconds", totalSuspendedSeconds},
      {"longestSuspendedSeconds", longestSuspendedSeconds},
      {"attempts", attempts},
      {"filledSeconds", filledSeconds},
      {"fillTruncatedCount", fillTruncatedCount},
      {"resumeResidualFilledSeconds", resumeResidualFilledSeconds},
      {"tailFilledSeconds", tailFilledSeconds},
      {"sleepCount", sleepCount},
      {"sleepSeconds", sleepSeconds},
  };
  if (recoveredAtEnd) object.emplace("recoveredAtEnd", *recoveredAtEnd);
  if (lastAttemptTapLanded) object.emplace("lastAttemptTapLanded", *lastAttemptTapLanded);
  if (lastEngineRunning) object.emplace("lastEngineRunning", *lastEngineRunning);
  if (firstFailure) object.emplace("firstFailure", captureFailurePayload(*firstFailure));
  if (lastFailure && lastFailure != firstFailure) object.emplace("lastFailure", captureFailurePayload(*lastFailure));
  if (firstOnset) {
    object.emplace("stallOnsetSeconds", firstOnset->audioSeconds);
    object.emplace("stallOnsetWallMs", firstOnset->wallMs);
    object.emplace("browserMicActiveAtOnset", firstOnset->browserMicActive);
    JSONValue::Array ids;
    for (const auto& id : firstOnset->inputBundleIDs) ids.emplace_back(id);
    object.emplace("inputBundleIDsAtOnset", std::move(ids));
  }
  return object;
}

}  // namespace ostrel
