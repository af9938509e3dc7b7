#include "session/finishing/recorder_continuation_handling.h"

#include "session/finishing/continuation_judgement.h"
#include "session/publishing/recorder_publishing.h"
#include "session/recorder_view_model.h"

namespace ostrel {

RecorderContinuationHandling::RecorderContinuationHandling(RecorderViewModel& recorder,
                                                           RecorderPublishing& publishing,
                                                           platform::notify::NotificationCenter& notifications)
    : recorder_(recorder), publishing_(publishing), notifications_(notifications) {
  recorder_.continuationHandling = this;
}

RecorderContinuationHandling::~RecorderContinuationHandling() {
  if (recorder_.continuationHandling == this) recorder_.continuationHandling = nullptr;
}

QCoro::Task<void> RecorderContinuationHandling::judgeContinuation(std::string sourceID, bool speakerEverAudible) {
  auto judging = ContinuationJudgement::judgeContinuation(recorder_, publishing_, notifications_, std::move(sourceID),
                                                          speakerEverAudible);
  co_await judging;
}

QCoro::Task<void> RecorderContinuationHandling::abandonContinuation(std::string sourceID, std::string reason) {
  auto abandoning = publishing_.abandonContinuation(std::move(sourceID), std::move(reason));
  co_await abandoning;
}

}  // namespace ostrel
