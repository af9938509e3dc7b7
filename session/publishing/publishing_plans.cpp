// Continuation plans and their copy in meta.json, evidence, verdict telemetry and redirects.
#include <QPointer>

#include <algorithm>

#include "diagnostics/telemetry_upload.h"
#include "diagnostics/core/telemetry_spool_store.h"
#include "library/library_store.h"
#include "session/publishing/recorder_publishing.h"

namespace ostrel {

namespace {

const char* modeText(ContinuationMode mode) {
  switch (mode) {
    case ContinuationMode::off: return "off";
    case ContinuationMode::provisional: return "provisional";
    case ContinuationMode::confirmed: return "confirmed";
  }
  return "off";
}

}  // namespace

void RecorderPublishing::setContinuationPlan(const std::string& id, const std::optional<std::string>& target,
                                             const std::string& origin) {
  recorder.editContinuationPlans([&](std::map<std::string, std::string>& plans) {
    if (target) plans[id] = *target;
    else plans.erase(id);
  });
  updateRecordingMeta(id, [&](RecordingMeta& meta) {
    meta.continuationTargetID = target;
    meta.continuationOrigin = target ? std::optional<std::string>(origin) : std::nullopt;
  });
}

void RecorderPublishing::setContinuationOrigin(const std::string& id, const std::string& origin) {
  if (recorder.continuationPlans().count(id) == 0) return;
  updateRecordingMeta(id, [&](RecordingMeta& meta) { meta.continuationOrigin = origin; });
}

void RecorderPublishing::clearContinuationPlan(const std::string& sourceID, const std::string& targetID) {
  setContinuationPlan(sourceID, std::nullopt, "");
  const auto& candidate = recorder.continuationCandidate();
  if (candidate && candidate->recordingID == targetID) {
    recorder.setContinuationCandidate(std::nullopt);
    recorder.setContinuationMode(ContinuationMode::off);
  }
}

void RecorderPublishing::markContinuationEvidence() {
  if (recorder.continuationMode() != ContinuationMode::provisional || !recorder.continuationCaptionSeen ||
      recorder.continuationLeftBeforeStart || recorder.continuationMeetCodeSwitched) {
    return;
  }
  recorder.setContinuationMode(ContinuationMode::confirmed);
  if (recorder.currentID()) setContinuationOrigin(*recorder.currentID(), "evidence");
}

TelemetryEvent RecorderPublishing::continuationVerdictEvent(const RecorderViewModel::ContinuationVerdictRecord& record,
                                                            const std::optional<ContinuationCandidate>& candidate) {
  TelemetryEvent event;
  event.v = 1;
  event.source = "app";
  event.type = telemetry_event_type::kContinuationVerdict;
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

void RecorderPublishing::sendContinuationVerdictTelemetry(const RecorderViewModel::ContinuationVerdictRecord& record) {
  TelemetryEvent event = continuationVerdictEvent(record, recorder.continuationCandidate());
  std::shared_ptr<TelemetrySpoolStore> spool = recorder.telemetrySpool;
  if (!spool) return;
  if (recorder.telemetryController != nullptr) {
    spoolAndUpload(*spool, *recorder.telemetryController, recorder.clock(), std::move(event));
    return;
  }
  const platform::Date at = now();
  spool->strand().post([spool, event = std::move(event), at] { (void)spool->append(event, at); });
}

std::string RecorderPublishing::redirectedRecordingID(const std::string& id) const {
  std::string current = id;
  std::set<std::string> visited{id};
  while (true) {
    auto it = mergedRecordingRedirects.find(current);
    if (it == mergedRecordingRedirects.end()) return current;
    if (!visited.insert(it->second).second) return current;
    current = it->second;
  }
}

std::string RecorderPublishing::resolveRecordingID(const std::string& id) const {
  if (auto it = recorder.continuationPlans().find(id); it != recorder.continuationPlans().end()) {
    return redirectedRecordingID(it->second);
  }
  if (auto meta = readRecordingMeta(id); meta && meta->continuationTargetID) {
    return redirectedRecordingID(*meta->continuationTargetID);
  }
  return redirectedRecordingID(id);
}

void RecorderPublishing::recordMergedRedirect(const std::string& sourceID, const std::string& targetID) {
  mergedRecordingRedirects[sourceID] = targetID;
  std::erase(mergedRecordingRedirectOrder, sourceID);
  mergedRecordingRedirectOrder.push_back(sourceID);
  while (mergedRecordingRedirectOrder.size() > kMaxRedirects) {
    mergedRecordingRedirects.erase(mergedRecordingRedirectOrder.front());
    mergedRecordingRedirectOrder.erase(mergedRecordingRedirectOrder.begin());
  }
}

std::optional<std::string> RecorderPublishing::heldByRecordingID(const std::string& id) const {
  for (const auto& [source, target] : recorder.continuationPlans()) {
    if (target == id) return source;
  }
  return std::nullopt;
}

QCoro::Task<void> RecorderPublishing::abandonContinuation(std::string sourceID, std::string reason) {
  auto it = recorder.continuationPlans().find(sourceID);
  if (it == recorder.continuationPlans().end()) co_return;
  const std::string targetID = it->second;
  setContinuationPlan(sourceID, std::nullopt, "");
  suppressLog_.error("continuation abandoned: " + reason + " (targetID=" + targetID + " sourceID=" + sourceID + ")");
  QPointer<RecorderPublishing> self(this);
  enqueueBackendMutation(targetID, weakOperation(&RecorderPublishing::releaseHeldRecording, targetID));
  auto draining = awaitBackendMutations(targetID);
  co_await draining;
  if (!self) co_return;
  liftBackendSuppression(sourceID);
  const auto& candidate = recorder.continuationCandidate();
  if (candidate && candidate->recordingID == targetID) {
    recorder.setContinuationCandidate(std::nullopt);
    recorder.setContinuationMode(ContinuationMode::off);
  }
}

}  // namespace ostrel
