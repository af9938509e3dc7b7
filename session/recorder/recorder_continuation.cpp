/*
 * Keeps the continuation plans, candidate and mode, and passes judging and abandoning on to
 * whichever handling is attached. The constructor fills the seams with defaults that work on the
 * publishing marks and the plans held here, until others replace them.
 */
#include "session/recorder/recorder_continuation.h"

#include "platform/qt/observable.h"
#include "session/shared/publishing_marks.h"

namespace ostrel {

RecorderContinuation::RecorderContinuation(PublishingMarks& marks, QObject* parent) : QObject(parent) {
  // The lambdas hold `marks` by reference, so it must outlive their use.
  seams.suppressBackend = [&marks](const std::string& id) {
    marks.editBackendSuppressedIDs([&](auto& ids) { ids.insert(id); });
  };
  seams.liftBackendSuppression = [&marks](const std::string& id) {
    marks.editBackendSuppressedIDs([&](auto& ids) { ids.erase(id); });
  };
  // Plans are keyed by the continuing recording; a call without a target removes its plan.
  seams.setPlan = [this](const std::string& id, const std::optional<std::string>& target, const std::string&) {
    if (target) plans_[id] = *target;
    else plans_.erase(id);
  };
  // Empty bodies rather than unset functions, since calling an empty std::function throws.
  seams.setOrigin = [](const std::string&, const std::string&) {};
  seams.hold = [](const std::string&) {};
  seams.release = [](const std::string&) {};
  seams.markEvidence = [] {};
}

RecorderContinuation::~RecorderContinuation() = default;

// Searches the plans backwards: with B planned to continue A, asking for A returns B.
std::optional<std::string> RecorderContinuation::continuationPlanTarget(const std::string& recordingID) const {
  for (const auto& [continuing, target] : plans_) {
    if (target == recordingID) return continuing;
  }
  return std::nullopt;
}

void RecorderContinuation::setContinuationCandidate(std::optional<ContinuationCandidate> value) {
  platform::assignIfChanged(this, candidate_, std::move(value), &RecorderContinuation::continuationCandidateChanged);
}

void RecorderContinuation::setContinuationMode(ContinuationMode value) {
  platform::assignIfChanged(this, mode_, value, &RecorderContinuation::continuationModeChanged);
}

// The strings are taken by value because a coroutine can outlive its caller's arguments.
QCoro::Task<void> RecorderContinuation::judgeContinuation(std::string recordingID, bool speakerEverAudible,
                                                         std::optional<std::string> origin) {
  if (handling == nullptr) co_return;
  auto judging = handling->judgeContinuation(std::move(recordingID), speakerEverAudible, std::move(origin));
  co_await judging;
}

QCoro::Task<void> RecorderContinuation::abandonContinuation(std::string recordingID, std::string reason) {
  if (handling == nullptr) co_return;
  auto abandoning = handling->abandonContinuation(std::move(recordingID), std::move(reason));
  co_await abandoning;
}

}  // namespace ostrel
