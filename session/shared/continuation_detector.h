#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "library/model/continuation_candidate.h"
#include "library/model/recording_status.h"
#include "platform/core/date.h"
#include "platform/notify/notification_types.h"

namespace platform::notify {
class NotificationCenter;
}

namespace ostrel {

// Finds the recording that a new one continues, and posts the provisional continuation
// notification.
struct ContinuationDetector {
  static constexpr double kMaximumGapSeconds = 300;
  static constexpr const char* kProvisionalRequestIdentifier = "ostrel.continuation.provisional";
  static constexpr const char* kCategory = "OSTREL_CONTINUATION";

  struct PreviousRecording {
    std::string id;
    std::string title;
    platform::Date createdAt;
    double duration = 0;
    RecordingStatus status = RecordingStatus::recorded;
    std::optional<std::string> meetMeetingCode;

    bool operator==(const PreviousRecording&) const = default;
  };

  static bool isEligible(RecordingStatus status);

  // The eligible recording that ended 0 to 300 s before the start, latest end first; on
  // equal ends the earlier entry of `previous`.
  static std::optional<ContinuationCandidate> findCandidate(const std::vector<PreviousRecording>& previous,
                                                            platform::Date startedAt,
                                                            const std::optional<std::string>& meetCode);

  // Posts on the main thread, and only when `provisionalNotificationGeneration` still has
  // the value `generation` then; nothing when notifications are not allowed.
  static void postProvisionalNotification(platform::notify::AuthorizationStatus status, std::int64_t generation,
                                          const std::string& endedAtText,
                                          platform::notify::NotificationCenter& center);

  static platform::notify::NotificationRequest provisionalRequest(const std::string& endedAtText);
};

// Raised whenever the provisional continuation notification is withdrawn; a post requested
// under an older value is dropped. Main thread only.
extern std::int64_t provisionalNotificationGeneration;

// The live continuation row of the recording controls.
struct ContinuationRowContent {
  enum class Action { solo, join };

  std::string title;
  std::optional<std::string> subtitle;
  std::vector<Action> actions;

  // `endedAtText` is the candidate's end as "HH:mm".
  ContinuationRowContent(ContinuationMode mode, const std::string& endedAtText);

  bool operator==(const ContinuationRowContent&) const = default;
};

}  // namespace ostrel
