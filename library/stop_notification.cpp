/*
 * Chooses what the user is told when a recording stops, and sends it as a system notification.
 * `decide` works from its arguments alone: it first asks whether this reason and outcome are worth
 * telling, then picks the text by outcome and, where needed, by reason. `post` takes such a
 * decision, checks the permission and starts a task that runs `deliver`, which clears older
 * notices before adding the new one.
 */
#include "library/stop_notification.h"

#include "platform/qt/task_handle.h"

namespace ostrel {

using Decision = StopNotification::Decision;

namespace {

constexpr const char* kDiskLowSavedBody = "ディスク残量が少ないため録音を停止し、そこまでの音声を保存しました。";

// Separates stops the user did not ask for. `decide` needs this only for an empty recording.
bool isAutomatic(StopReason reason) {
  return reason == StopReason::awayAutoStop || reason == StopReason::meetLeave ||
         reason == StopReason::captureFailure || reason == StopReason::diskLow;
}

// A stop the app made by itself is told whatever the outcome. One the user asked for is told only
// when the save did not go the normal way, so manual with saved or empty stays silent. Quitting
// and debug stops stay silent even when the save failed.
bool isTold(StopReason reason, StopSaveOutcome outcome) {
  switch (reason) {
    case StopReason::appQuit:
    case StopReason::debug: return false;
    case StopReason::manual:
    case StopReason::split:
    case StopReason::notification:
      return outcome == StopSaveOutcome::preserved || outcome == StopSaveOutcome::incomplete ||
             outcome == StopSaveOutcome::failed || outcome == StopSaveOutcome::keptAfterWriteError;
    case StopReason::awayAutoStop:
    case StopReason::meetLeave:
    case StopReason::captureFailure:
    case StopReason::diskLow: return true;
  }
  return false;
}

// For outcomes with no recording to offer: it plays a sound but carries no recording to open, no
// merge target and no panel text.
Decision withoutIDs(std::string title, std::string body) { return {std::move(title), std::move(body), true, {}, {}, {}}; }

}  // namespace

std::optional<Decision> StopNotification::decide(StopReason reason, StopSaveOutcome outcome,
                                                 const std::string& title,
                                                 const std::optional<std::string>& openRecordingID,
                                                 const std::optional<std::string>& mergeTargetID) {
  if (!isTold(reason, outcome)) return std::nullopt;
  auto withIDs = [&](std::string heading, std::string body, bool sound, bool panel) {
    // The panel text is a copy of the body and must be taken before the body is moved into the
    // decision below.
    std::optional<std::string> notice = panel ? std::optional<std::string>(body) : std::nullopt;
    return Decision{std::move(heading), std::move(body), sound, openRecordingID, mergeTargetID, std::move(notice)};
  };
  switch (outcome) {
    case StopSaveOutcome::saved:
      // Stops by absence or meeting end are silent and also fill the panel text; a capture failure
      // does both, sound and panel; low disk space plays the sound only.
      switch (reason) {
        case StopReason::awayAutoStop:
          return withIDs("録音を自動停止しました", "無音・離席が続いたため「" + title + "」の録音を停止し、保存しました。",
                         false, true);
        case StopReason::meetLeave:
          return withIDs("録音を自動停止しました", "会議の終了を検知したため「" + title + "」の録音を停止し、保存しました。",
                         false, true);
        case StopReason::captureFailure:
          return withIDs("録音が停止しました",
                         "録音デバイスの切り替えに失敗したため録音を終了しました。そこまでの音声は保存されています。", true,
                         true);
        case StopReason::diskLow: return withIDs("録音が停止しました", kDiskLowSavedBody, true, false);
        default: return std::nullopt;
      }
    case StopSaveOutcome::preserved: return withIDs("録音が停止しました", kDiskLowSavedBody, true, false);
    case StopSaveOutcome::keptAfterWriteError:
      return withIDs("録音を途中まで保存しました", "「" + title + "」の録音中に書き込みエラーが起きたため、そこまでの音声を保存しました。",
                     true, false);
    case StopSaveOutcome::incomplete:
      return withoutIDs("録音を保存できませんでした", "録音の保存が完了しませんでした。次回起動時に復旧を試みます。");
    case StopSaveOutcome::failed:
    case StopSaveOutcome::empty:
      // Tested before the outcome, so low disk space gives the same text whether the save failed
      // or nothing was recorded.
      if (reason == StopReason::diskLow) {
        return withoutIDs("録音を保存できませんでした",
                          "ディスク残量が少ないため録音を停止しましたが、音声を保存できませんでした。");
      }
      if (outcome == StopSaveOutcome::failed) {
        return withoutIDs("録音を保存できませんでした", "「" + title + "」の録音の保存に失敗しました。");
      }
      // Low disk space has already returned, so this covers absence, meeting end and capture
      // failure with an empty recording.
      if (isAutomatic(reason)) {
        return withoutIDs("録音できませんでした", "録音が停止しましたが、音声が記録されていませんでした。");
      }
      return std::nullopt;
  }
  return std::nullopt;
}

void StopNotification::post(platform::notify::AuthorizationStatus status, const Decision& decision,
                            const std::string& recordingID, platform::notify::NotificationCenter& center) {
  using platform::notify::AuthorizationStatus;
  // With any other status the decision is dropped without a word to the caller.
  if (status != AuthorizationStatus::authorized && status != AuthorizationStatus::provisional) return;
  // The task can run on after this call returns, so the decision and id are copied into it. The
  // center is held by reference and has to outlive the task.
  platform::spawn(&center, [decision, recordingID, &center](platform::CancellationToken) -> QCoro::Task<void> {
    // Named first: temporaries inside a co_await expression are not safe with this compiler.
    auto delivery = deliver(decision, recordingID, center);
    co_await std::move(delivery);
  });
}

// The decision and id are taken by value so that they live in the coroutine's own frame across the
// suspension at `add`.
QCoro::Task<void> StopNotification::deliver(Decision decision, std::string recordingID,
                                            platform::notify::NotificationCenter& center) {
  const std::vector<std::string> obsolete{"ostrel.autostop", "ostrel.meetleave", "ostrel.meetingend"};
  // Both lists are cleared, since an older notice may be still waiting or already on screen. This
  // comes before the add, so the new message does not stand beside an outdated one.
  center.removePendingNotificationRequests(obsolete);
  center.removeDeliveredNotifications(obsolete);
  platform::notify::NotificationRequest request;
  request.identifier = requestIdentifier(recordingID);
  request.title = decision.title;
  request.body = decision.body;
  request.categoryIdentifier = kCategory;
  request.sound = decision.playsSound;
  // The keys are written only when there is an id. A failed save has neither, so whoever reads
  // `userInfo` must cope with their absence.
  if (decision.openRecordingID) request.userInfo[kRecordingIDKey] = *decision.openRecordingID;
  if (decision.mergeTargetID) request.userInfo[kMergeTargetIDKey] = *decision.mergeTargetID;
  // Nobody waits on the outcome: a failed add only means the user is not told.
  auto added = co_await center.add(std::move(request));
  static_cast<void>(added);
}

}  // namespace ostrel
