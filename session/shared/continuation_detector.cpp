#include "session/shared/continuation_detector.h"

#include <QPointer>

#include "platform/notify/notification_center.h"
#include "platform/qt/main_executor.h"
#include "platform/qt/task_handle.h"

namespace ostrel {

std::int64_t provisionalNotificationGeneration = 0;

bool ContinuationDetector::isEligible(RecordingStatus status) {
  switch (status) {
    case RecordingStatus::recorded:
    case RecordingStatus::transcribed:
    case RecordingStatus::summarizing:
    case RecordingStatus::summarized:
      return true;
    default:
      return false;
  }
}

std::optional<ContinuationCandidate> ContinuationDetector::findCandidate(
    const std::vector<PreviousRecording>& previous, platform::Date startedAt,
    const std::optional<std::string>& meetCode) {
  const PreviousRecording* best = nullptr;
  platform::Date bestEnd;
  for (const PreviousRecording& recording : previous) {
    if (!isEligible(recording.status)) continue;
    const platform::Date end = recording.createdAt.addingSeconds(recording.duration);
    if (end > startedAt || startedAt.secondsSince(end) > kMaximumGapSeconds) continue;
    if (best == nullptr || end > bestEnd) {
      best = &recording;
      bestEnd = end;
    }
  }
  if (best == nullptr) return std::nullopt;
  ContinuationCandidate candidate;
  candidate.recordingID = best->id;
  candidate.title = best->title;
  candidate.endedAt = bestEnd;
  candidate.meetMeetingCode = best->meetMeetingCode;
  candidate.meetCodeMatches = meetCode && best->meetMeetingCode && *meetCode == *best->meetMeetingCode;
  return candidate;
}

platform::notify::NotificationRequest ContinuationDetector::provisionalRequest(const std::string& endedAtText) {
  platform::notify::NotificationRequest request;
  request.identifier = kProvisionalRequestIdentifier;
  request.title = "前回の続きかもしれません";
  request.body = "前回の録音（" + endedAtText + " 終了）の続きかもしれません。";
  request.categoryIdentifier = kCategory;
  request.sound = true;
  return request;
}

void ContinuationDetector::postProvisionalNotification(platform::notify::AuthorizationStatus status,
                                                       std::int64_t generation, const std::string& endedAtText,
                                                       platform::notify::NotificationCenter& center) {
  using platform::notify::AuthorizationStatus;
  if (status != AuthorizationStatus::authorized && status != AuthorizationStatus::provisional) return;
  // A later turn of the event loop, as the settings answer would arrive: a decline that
  // runs before it raises the generation and the post is dropped.
  QPointer<platform::notify::NotificationCenter> target(&center);
  platform::MainExecutor::post([generation, endedAtText, target] {
    if (target == nullptr || provisionalNotificationGeneration != generation) return;
    platform::notify::NotificationCenter* centerPtr = target.data();
    platform::spawn(centerPtr, [endedAtText, centerPtr](platform::CancellationToken) -> QCoro::Task<void> {
      // Named first: temporaries inside a co_await expression are not safe with this compiler.
      auto adding = centerPtr->add(provisionalRequest(endedAtText));
      co_await std::move(adding);
    });
  });
}

ContinuationRowContent::ContinuationRowContent(ContinuationMode mode, const std::string& endedAtText) {
  switch (mode) {
    case ContinuationMode::off:
      title = "前回の録音（" + endedAtText + " 終了）の続きですか？";
      actions = {Action::join};
      break;
    case ContinuationMode::provisional:
      title = "前回の続きかもしれません";
      subtitle = "Meet への参加を確認できたら停止後にまとめます";
      actions = {Action::solo, Action::join};
      break;
    case ContinuationMode::confirmed:
      title = "前回の続きとして記録中";
      subtitle = "停止後に1つの記録にまとめます";
      actions = {Action::solo};
      break;
  }
}

}  // namespace ostrel
