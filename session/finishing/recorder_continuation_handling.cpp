/*
 * Puts itself in a caller's pointer slot for as long as it lives, and passes continuation requests
 * on to the judgement or the publishing side, finishing when they do.
 */
#include "session/finishing/recorder_continuation_handling.h"

#include "session/publishing/recorder_publishing.h"

namespace ostrel {

RecorderContinuationHandling::RecorderContinuationHandling(ContinuationHandling*& attachment,
                                                           ContinuationJudgement::Dependencies dependencies)
    : attachment_(attachment), dependencies_(std::move(dependencies)) {
  attachment_ = this;
}

RecorderContinuationHandling::~RecorderContinuationHandling() {
  // Another handler may have taken the slot since construction; clearing it only when it still
  // points here leaves that one attached.
  if (attachment_ == this) attachment_ = nullptr;
}

QCoro::Task<void> RecorderContinuationHandling::judgeContinuation(std::string sourceID, bool speakerEverAudible,
                                                                 std::optional<std::string> origin) {
  auto judging =
      ContinuationJudgement::judgeContinuation(dependencies_, std::move(sourceID), speakerEverAudible, std::move(origin));
  // The awaited task is a local of this coroutine, so it stays alive across the suspension.
  co_await judging;
}

QCoro::Task<void> RecorderContinuationHandling::abandonContinuation(std::string sourceID, std::string reason) {
  auto abandoning = dependencies_.publishing.abandonContinuation(std::move(sourceID), std::move(reason));
  co_await abandoning;
}

}  // namespace ostrel
