#pragma once

#include <qcoro/qcorotask.h>

#include <optional>
#include <string>

#include "library/model/stop_reason.h"
#include "platform/notify/notification_center.h"

namespace ostrel {

// How saving a stopped recording ended. `keptAfterWriteError`: writing failed for another
// reason than a full disk, and the audio written until then was kept.
enum class StopSaveOutcome { saved, preserved, incomplete, failed, empty, keptAfterWriteError };

// Whether and how the user is told that a recording stopped.
struct StopNotification {
  static constexpr const char* kCategory = "OSTREL_STOPPED";
  static constexpr const char* kRequestPrefix = "ostrel.recording.stopped.";
  static constexpr const char* kRecordingIDKey = "recordingID";
  static constexpr const char* kMergeTargetIDKey = "mergeTargetID";

  struct Decision {
    std::string title;
    std::string body;
    bool playsSound = false;
    std::optional<std::string> openRecordingID;
    std::optional<std::string> mergeTargetID;
    // The recorder's stop notice in the menu-bar panel.
    std::optional<std::string> panelNotice;

    bool operator==(const Decision&) const = default;
  };

  static std::optional<Decision> decide(StopReason reason, StopSaveOutcome outcome, const std::string& title,
                                        const std::optional<std::string>& openRecordingID,
                                        const std::optional<std::string>& mergeTargetID);

  // Starts the delivery on the main thread when notifications are allowed; returns at once.
  static void post(platform::notify::AuthorizationStatus status, const Decision& decision,
                   const std::string& recordingID, platform::notify::NotificationCenter& center);

  // Withdraws the prompts a stop makes obsolete, then shows the notification.
  static QCoro::Task<void> deliver(Decision decision, std::string recordingID,
                                   platform::notify::NotificationCenter& center);

  static std::string requestIdentifier(const std::string& recordingID) { return kRequestPrefix + recordingID; }
  // Registered at launch; a click opens the recording, there are no action buttons.
  static platform::notify::NotificationCategory category() { return {kCategory, {}}; }
};

}  // namespace ostrel
