/*
 * Extends the payload of a capture failure with facts about the meeting. The base payload is built
 * first and the signals are assigned after it, so a signal would replace a base member of the same
 * name.
 */
#include "diagnostics/core/capture_failure_meeting_signals.h"

namespace ostrel {

JSONValue::Object captureFailurePayloadWithMeetingSignals(const MicCaptureFailureContext& context,
                                                          const CaptureFailureMeetingSignals& signals) {
  JSONValue::Object object = captureFailurePayload(context);
  object.insert_or_assign("browserMicActive", signals.browserMicActive);
  object.insert_or_assign("hasMeetingCode", signals.hasMeetingCode);
  object.insert_or_assign("leftMeet", signals.leftMeet);
  object.insert_or_assign("meetLeaveCounting", signals.meetLeaveCounting);
  object.insert_or_assign("startedAutomatically", signals.startedAutomatically);
  return object;
}

}  // namespace ostrel
