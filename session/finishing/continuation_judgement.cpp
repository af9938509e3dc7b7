#include "session/finishing/continuation_judgement.h"

#include <QPointer>

#include "library/model/recording_id.h"
#include "library/model/recording_meta.h"
#include "platform/log/logger.h"
#include "platform/notify/notification_center.h"
#include "session/continuation_detector.h"
#include "session/publishing/recorder_publishing.h"
#include "session/recorder_view_model.h"

namespace ostrel::ContinuationJudgement {
namespace {

const char* flag(bool value) { return value ? "true" : "false"; }

}  // namespace

Decision decide(ContinuationMode mode, const std::optional<std::string>& origin, const Evidence& evidence) {
  const bool provisional =
      mode == ContinuationMode::provisional || (mode == ContinuationMode::off && origin == std::string("auto"));
  if (!provisional) return {ContinuationVerdict::merge, ContinuationMode::confirmed};
  const bool abandon = evidence.leftBeforeStart || evidence.meetCodeSwitched ||
                       (!evidence.captionSeen && !evidence.speakerEverAudible);
  return {abandon ? ContinuationVerdict::abandon : ContinuationVerdict::merge, ContinuationMode::provisional};
}

QCoro::Task<void> judgeContinuation(RecorderViewModel& recorder, RecorderPublishing& publishing,
                                    platform::notify::NotificationCenter& notifications, std::string sourceID,
                                    bool speakerEverAudible) {
  const auto plan = recorder.continuationPlans().find(sourceID);
  if (plan == recorder.continuationPlans().end()) co_return;
  const std::string targetID = plan->second;
  const Evidence evidence{recorder.continuationCaptionSeen, speakerEverAudible, recorder.continuationLeftBeforeStart,
                          recorder.continuationMeetCodeSwitched};
  std::optional<std::string> origin;
  if (isValidRecordingID(sourceID)) {
    if (const auto meta = readRecordingMeta(sourceID)) origin = meta->continuationOrigin;
  }
  const Decision decision = decide(recorder.continuationMode(), origin, evidence);

  RecorderViewModel::ContinuationVerdictRecord record{decision.verdict,
                                                      decision.mode,
                                                      evidence.captionSeen,
                                                      evidence.speakerEverAudible,
                                                      evidence.leftBeforeStart,
                                                      evidence.meetCodeSwitched,
                                                      targetID,
                                                      sourceID,
                                                      origin,
                                                      recorder.clock().date()};
  recorder.setLastContinuationVerdict(record);
  static const platform::log::Logger log{"ContinuationVerdict"};
  log.notice(std::string("continuation verdict=") +
             (decision.verdict == ContinuationVerdict::merge ? "merge" : "abandon") +
             " mode=" + (decision.mode == ContinuationMode::provisional ? "provisional" : "confirmed") +
             " E1=" + flag(evidence.captionSeen) + " E2=" + flag(evidence.speakerEverAudible) +
             " N1=" + flag(evidence.leftBeforeStart) + " N2=" + flag(evidence.meetCodeSwitched) + " target=" + targetID +
             " source=" + sourceID + " origin=" + origin.value_or("none"));
  publishing.sendContinuationVerdictTelemetry(record);

  ++provisionalNotificationGeneration;
  const std::vector<std::string> provisional{ContinuationDetector::kProvisionalRequestIdentifier};
  notifications.removePendingNotificationRequests(provisional);
  notifications.removeDeliveredNotifications(provisional);

  if (decision.verdict != ContinuationVerdict::abandon) co_return;
  QPointer<RecorderViewModel> alive(&recorder);
  auto abandoning = publishing.abandonContinuation(sourceID, kAbandonReason);
  co_await abandoning;
  if (alive && decision.mode == ContinuationMode::provisional) recorder.setContinuationNotice(std::string(kAbandonNotice));
}

}  // namespace ostrel::ContinuationJudgement
