/*
 * Forwards the recorder's continuation requests to continuationHandling and waits for the result,
 * or finishes at once when none is set.
 */
#include "session/continuation_handling.h"
#include "session/recorder_view_model.h"

namespace ostrel {

// The ID is taken by value because a coroutine can outlive the caller's string.
QCoro::Task<void> RecorderViewModel::judgeContinuation(std::string recordingID, bool speakerEverAudible) {
  if (continuationHandling == nullptr) co_return;
  auto judging = continuationHandling->judgeContinuation(std::move(recordingID), speakerEverAudible);
  co_await judging;
}

QCoro::Task<void> RecorderViewModel::abandonContinuation(std::string recordingID, std::string reason) {
  if (continuationHandling == nullptr) co_return;
  auto abandoning = continuationHandling->abandonContinuation(std::move(recordingID), std::move(reason));
  co_await abandoning;
}

}  // namespace ostrel
