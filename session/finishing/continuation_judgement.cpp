/*
 * Judges a planned continuation once and carries the verdict out. The decision itself is a pure
 * function of mode, origin and evidence; the coroutine around it collects the evidence from the
 * shared state, then records, logs and reports the result before it acts on it. A merge verdict
 * starts no merge here, it only leaves the plan in place, while an abandon verdict awaits the
 * publishing side and may then post a notice. The dependencies are held as references, so they
 * have to outlive the coroutine.
 */
#include "session/finishing/continuation_judgement.h"

#include <QPointer>

#include "platform/clock/clock.h"
#include "platform/log/logger.h"
#include "platform/notify/notification_center.h"
#include "session/publishing/recorder_publishing.h"
#include "session/shared/continuation_detector.h"
#include "session/shared/continuation_state.h"
#include "session/shared/session_notices.h"

namespace ostrel::ContinuationJudgement {
namespace {

const char* flag(bool value) { return value ? "true" : "false"; }

}  // namespace

Decision decide(ContinuationMode mode, const std::optional<std::string>& origin, const Evidence& evidence) {
  // An absent origin compares unequal to "auto", so a plan with the mode off and no origin is
  // treated as confirmed.
  const bool provisional =
      mode == ContinuationMode::provisional || (mode == ContinuationMode::off && origin == std::string("auto"));
  // A confirmed plan merges whatever the evidence says, even if the meeting code switched.
  if (!provisional) return {ContinuationVerdict::merge, ContinuationMode::confirmed};
  // One counter-sign is enough to abandon, even with a caption seen. Without counter-signs, either
  // a caption or an audible far end is enough to merge; only when both are missing is the plan
  // abandoned.
  const bool abandon = evidence.leftBeforeStart || evidence.meetCodeSwitched ||
                       (!evidence.captionSeen && !evidence.speakerEverAudible);
  return {abandon ? ContinuationVerdict::abandon : ContinuationVerdict::merge, ContinuationMode::provisional};
}

QCoro::Task<void> judgeContinuation(Dependencies with, std::string sourceID, bool speakerEverAudible,
                                    std::optional<std::string> origin) {
  const auto plan = with.state.continuationPlans().find(sourceID);
  if (plan == with.state.continuationPlans().end()) co_return;
  // Copied out of the map, so the record and the log line do not depend on the iterator staying
  // valid.
  const std::string targetID = plan->second;
  const ContinuationSigns signs = with.state.continuationSigns();
  const Evidence evidence{signs.captionSeen, speakerEverAudible, signs.leftBeforeStart, signs.meetCodeSwitched};
  const Decision decision = decide(with.state.continuationMode(), origin, evidence);

  // The values are positional, and the four evidence flags are neighbours of the same type:
  // swapping two would still compile and record the wrong sign. The mode stored is the decided
  // one, so a plan judged with the mode off is recorded as provisional or confirmed.
  ContinuationVerdictRecord record{decision.verdict,
                                   decision.mode,
                                   evidence.captionSeen,
                                   evidence.speakerEverAudible,
                                   evidence.leftBeforeStart,
                                   evidence.meetCodeSwitched,
                                   targetID,
                                   sourceID,
                                   origin,
                                   with.clock.date()};
  with.state.setLastContinuationVerdict(record);
  static const platform::log::Logger log{"ContinuationVerdict"};
  log.notice(std::string("continuation verdict=") +
             (decision.verdict == ContinuationVerdict::merge ? "merge" : "abandon") +
             " mode=" + (decision.mode == ContinuationMode::provisional ? "provisional" : "confirmed") +
             " E1=" + flag(evidence.captionSeen) + " E2=" + flag(evidence.speakerEverAudible) +
             " N1=" + flag(evidence.leftBeforeStart) + " N2=" + flag(evidence.meetCodeSwitched) + " target=" + targetID +
             " source=" + sourceID + " origin=" + origin.value_or("none"));
  with.publishing.sendContinuationVerdictTelemetry(record);

  // Both verdicts pass through here, so the provisional notification is withdrawn after a merge as
  // well. It may be still pending or already delivered, hence the two removals.
  ++provisionalNotificationGeneration;
  const std::vector<std::string> provisional{ContinuationDetector::kProvisionalRequestIdentifier};
  with.notifications.removePendingNotificationRequests(provisional);
  with.notifications.removeDeliveredNotifications(provisional);

  if (decision.verdict != ContinuationVerdict::abandon) co_return;
  auto abandoning = with.publishing.abandonContinuation(sourceID, kAbandonReason);
  co_await abandoning;
  // The owner is checked after the await because it can be destroyed while the coroutine is
  // suspended, and the plain reference to the notices would not show that.
  if (with.noticesOwner && decision.mode == ContinuationMode::provisional) {
    with.notices.setContinuationNotice(std::string(kAbandonNotice));
  }
}

}  // namespace ostrel::ContinuationJudgement
