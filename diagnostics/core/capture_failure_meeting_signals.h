#pragma once

#include "capture/mic_capture_failure_context.h"
#include "library/model/json_value.h"

namespace ostrel {

// Five facts about the meeting, taken when a capture failure ended the recording.
struct CaptureFailureMeetingSignals {
  bool browserMicActive = false;
  bool hasMeetingCode = false;
  bool leftMeet = false;
  bool meetLeaveCounting = false;
  bool startedAutomatically = false;

  bool operator==(const CaptureFailureMeetingSignals&) const = default;
};

// captureFailurePayload with the five signals added.
JSONValue::Object captureFailurePayloadWithMeetingSignals(const MicCaptureFailureContext& context,
                                                          const CaptureFailureMeetingSignals& signals);

}  // namespace ostrel
