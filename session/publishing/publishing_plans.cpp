// Continuation plans and their copy in the recording's record, evidence, verdict telemetry and redirects.
#include <QPointer>

#include <algorithm>

#include "library/model/recording_meta.h"
#include "session/publishing/recorder_publishing.h"
#include "session/shared/recording_in_progress.h"

namespace ostrel {

namespace {

// Keeps the plans that say which earlier recording a new one continues, and answers where a
// recording's id leads after merges. A plan lives both in a shared map and in the source's record,
// and the two are written together so that a plan outlives the app. Signs seen during a recording
// can confirm a provisional plan, while abandoning it frees the earlier recording. Redirects from
// merged recordings are held in memory, limited in number, and followed to their end.
const char* modeText(ContinuationMode mode) {
  switch (mode) {
    case ContinuationMode::off: return "off";
    case ContinuationMode::provisional: return "provisional";
    case ContinuationMode::confirmed: return "confirmed";
  }
  return "off";
}

}  // namespace

// The one place here that adds or removes a plan. Without a target, the map entry and both record
// fields are cleared and the origin argument is ignored.
void RecorderPublishing::setContinuationPlan(const std::string& id, const std::optional<std::string>& target,
                                             const std::string& origin) {
  with_.continuation.editContinuationPlans([&](std::map<std::string, std::string>& plans) {
    if (target) plans[id] = *target;
    else plans.erase(id);
  });
  with_.recording.editRecord(id, [&](RecordingMeta& meta) {
    meta.continuationTargetID = target;
    meta.continuationOrigin = target ? std::optional<std::string>(origin) : std::nullopt;
  });
}

// Without a plan in the map this does nothing, so the record does not get an origin that has no
// target.
void RecorderPublishing::setContinuationOrigin(const std::string& id, const std::string& origin) {
  if (with_.continuation.continuationPlans().count(id) == 0) return;
  with_.recording.editRecord(id, [&](RecordingMeta& meta) { meta.continuationOrigin = origin; });
}

// The candidate and the mode are reset only if the candidate is this plan's target; one chosen
// since for another recording is kept.
void RecorderPublishing::clearContinuationPlan(const std::string& sourceID, const std::string& targetID) {
  setContinuationPlan(sourceID, std::nullopt, "");
  const auto& candidate = with_.continuation.continuationCandidate();
  if (candidate && candidate->recordingID == targetID) {
    with_.continuation.setContinuationCandidate(std::nullopt);
    with_.continuation.setContinuationMode(ContinuationMode::off);
  }
}

// Moves the mode from provisional to confirmed, and only when captions were seen, the user had not
// left before the start and the meeting code did not change. In any other mode it has no effect,
// so repeated calls are harmless.
void RecorderPublishing::markContinuationEvidence() {
  const ContinuationSigns signs = with_.continuation.continuationSigns();
  if (with_.continuation.continuationMode() != ContinuationMode::provisional || !signs.captionSeen ||
      signs.leftBeforeStart || signs.meetCodeSwitched) {
    return;
  }
  with_.continuation.setContinuationMode(ContinuationMode::confirmed);
  if (const auto& current = with_.recording.currentID()) setContinuationOrigin(*current, "evidence");
}

TelemetryEvent RecorderPublishing::continuationVerdictEvent(const ContinuationVerdictRecord& record,
                                                            const std::optional<ContinuationCandidate>& candidate) {
  TelemetryEvent event;
  event.v = 1;
  event.source = "app";
  event.type = telemetry_event_type::kContinuationVerdict;
  // Seconds become milliseconds: 12.5 is sent as 12500.
  event.at = record.at.unixSeconds() * 1000.0;
  if (candidate) event.meetingCode = candidate->meetMeetingCode;
  event.recordingId = record.sourceID;
  event.appVersion = currentAppShortVersion();
  event.payload = JSONValue::Object{
      {"verdict", JSONValue(record.verdict == ContinuationVerdict::merge ? "merge" : "abandon")},
      {"mode", JSONValue(modeText(record.mode))},
      {"captionSeen", JSONValue(record.captionSeen)},
      {"speakerEverAudible", JSONValue(record.speakerEverAudible)},
      {"leftBeforeStart", JSONValue(record.leftBeforeStart)},
      {"meetCodeSwitched", JSONValue(record.meetCodeSwitched)},
      {"targetId", JSONValue(record.targetID)},
      {"sourceId", JSONValue(record.sourceID)},
      {"origin", record.origin ? JSONValue(*record.origin) : JSONValue()},
  };
  return event;
}

void RecorderPublishing::sendContinuationVerdictTelemetry(const ContinuationVerdictRecord& record) {
  // The meeting code comes from the candidate as it is now, so this has to be called before the
  // candidate is cleared.
  if (with_.spoolTelemetry) with_.spoolTelemetry(continuationVerdictEvent(record, with_.continuation.continuationCandidate()));
}

// Follows redirects until an id has none. With C to B and B to A, C gives A; an unknown id gives
// itself.
std::string RecorderPublishing::redirectedRecordingID(const std::string& id) const {
  std::string current = id;
  std::set<std::string> visited{id};
  while (true) {
    auto it = mergedRecordingRedirects.find(current);
    if (it == mergedRecordingRedirects.end()) return current;
    // Ends a loop of redirects. With A to B and B to A, a start at A moves to B, finds A already
    // visited and returns B.
    if (!visited.insert(it->second).second) return current;
    current = it->second;
  }
}

// A plan counts before the merge has happened: a source still waiting to be merged already
// resolves to its target. The record is asked when the map has no entry, as for a plan not yet
// loaded after launch.
std::string RecorderPublishing::resolveRecordingID(const std::string& id) const {
  if (auto it = with_.continuation.continuationPlans().find(id); it != with_.continuation.continuationPlans().end()) {
    return redirectedRecordingID(it->second);
  }
  if (auto meta = readRecordingMeta(id); meta && meta->continuationTargetID) {
    return redirectedRecordingID(*meta->continuationTargetID);
  }
  return redirectedRecordingID(id);
}

void RecorderPublishing::recordMergedRedirect(const std::string& sourceID, const std::string& targetID) {
  mergedRecordingRedirects[sourceID] = targetID;
  // Recording a source again makes it the newest. A second entry in the order would let its old
  // position evict the fresh redirect.
  std::erase(mergedRecordingRedirectOrder, sourceID);
  mergedRecordingRedirectOrder.push_back(sourceID);
  while (mergedRecordingRedirectOrder.size() > kMaxRedirects) {
    mergedRecordingRedirects.erase(mergedRecordingRedirectOrder.front());
    mergedRecordingRedirectOrder.erase(mergedRecordingRedirectOrder.begin());
  }
}

// Plans are keyed by source, so finding who holds a target means searching the values. If several
// sources name it, the first in key order is returned.
std::optional<std::string> RecorderPublishing::heldByRecordingID(const std::string& id) const {
  for (const auto& [source, target] : with_.continuation.continuationPlans()) {
    if (target == id) return source;
  }
  return std::nullopt;
}

// Does nothing without a plan, so a second call is harmless. The plan is removed first, then the
// target is released and awaited, and only then may the source use the backend. Unlike
// giveUpContinuationMerge it starts no summary.
QCoro::Task<void> RecorderPublishing::abandonContinuation(std::string sourceID, std::string reason) {
  auto it = with_.continuation.continuationPlans().find(sourceID);
  if (it == with_.continuation.continuationPlans().end()) co_return;
  const std::string targetID = it->second;
  setContinuationPlan(sourceID, std::nullopt, "");
  suppressLog_.error("continuation abandoned: " + reason + " (targetID=" + targetID + " sourceID=" + sourceID + ")");
  QPointer<RecorderPublishing> self(this);
  enqueueBackendMutation(targetID, weakOperation(&RecorderPublishing::releaseHeldRecording, targetID));
  auto draining = awaitBackendMutations(targetID);
  co_await draining;
  if (!self) co_return;
  liftBackendSuppression(sourceID);
  // Read after the wait, because the candidate may have been replaced in the meantime.
  const auto& candidate = with_.continuation.continuationCandidate();
  if (candidate && candidate->recordingID == targetID) {
    with_.continuation.setContinuationCandidate(std::nullopt);
    with_.continuation.setContinuationMode(ContinuationMode::off);
  }
}

}  // namespace ostrel
