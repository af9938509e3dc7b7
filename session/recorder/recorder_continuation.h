#pragma once

#include <QObject>
#include <qcoro/qcorotask.h>

#include <optional>
#include <string>

#include "library/model/continuation_candidate.h"
#include "session/shared/continuation_handling.h"
#include "session/shared/continuation_state.h"

namespace ostrel {

class PublishingMarks;

// The continuation of an earlier recording by the recording in progress: the plans, the
// candidate and its mode, what the recording showed of the candidate's meeting, the user's
// refusal and the last verdict, where the recording's continuation choices go (the seams) and
// the hand-over of a stopped recording's plan to the attached handling. Main thread.
//
// The candidate and the mode are observed (the HUD and the live screen follow them): a
// getter, a setter that notifies only on a real change and a `<name>Changed` signal. The
// signs and the refusal are plain; the hand-over point and the seams are where the finishing
// and the publishing chain attach.
class RecorderContinuation : public QObject, public ContinuationState, public ContinuationHandling {
  Q_OBJECT

 public:
  // The default seams keep only the recorder's own marks and plans; the publishing chain
  // puts its operations there while it lives.
  explicit RecorderContinuation(PublishingMarks& marks, QObject* parent = nullptr);
  ~RecorderContinuation() override;

  const Plans& continuationPlans() const override { return plans_; }
  void setContinuationPlans(Plans value) { plans_ = std::move(value); }
  void editContinuationPlans(const std::function<void(Plans&)>& fn) override { fn(plans_); }
  std::optional<std::string> continuationPlanTarget(const std::string& recordingID) const override;
  const std::optional<ContinuationCandidate>& continuationCandidate() const override { return candidate_; }
  void setContinuationCandidate(std::optional<ContinuationCandidate> value) override;
  ContinuationMode continuationMode() const override { return mode_; }
  void setContinuationMode(ContinuationMode value) override;
  ContinuationSigns continuationSigns() const override { return signs_; }
  const std::optional<ContinuationVerdictRecord>& lastContinuationVerdict() const { return lastVerdict_; }
  void setLastContinuationVerdict(std::optional<ContinuationVerdictRecord> value) override {
    lastVerdict_ = std::move(value);
  }

  // The verdict and the giving up of a planned merge, handed to the attached handling;
  // without one no plan is kept and both do nothing.
  QCoro::Task<void> judgeContinuation(std::string recordingID, bool speakerEverAudible,
                                      std::optional<std::string> origin) override;
  QCoro::Task<void> abandonContinuation(std::string recordingID, std::string reason) override;
  // Where the finishing's handling attaches itself while it lives.
  ContinuationHandling* handling = nullptr;

  // What the continuation choices of the recording in progress ask of the publishing chain,
  // which puts its operations here while it lives; tests put recorders of their own.
  ContinuationSeams seams;

  // What the recording in progress showed of the candidate's meeting; cleared by each start.
  void noteCaptionSeen() { signs_.captionSeen = true; }
  void setLeftBeforeStart(bool left) { signs_.leftBeforeStart = left; }
  void setMeetCodeSwitched(bool switched) { signs_.meetCodeSwitched = switched; }
  void clearContinuationSigns() { signs_ = ContinuationSigns{}; }

  // The user refused to join this recording to the earlier one; cleared by the reset.
  bool declinedByUser() const { return declinedByUser_; }
  void setDeclinedByUser(bool declined) { declinedByUser_ = declined; }

 Q_SIGNALS:
  void continuationCandidateChanged();
  void continuationModeChanged();

 private:
  Plans plans_{};
  std::optional<ContinuationCandidate> candidate_{};
  ContinuationMode mode_ = ContinuationMode::off;
  std::optional<ContinuationVerdictRecord> lastVerdict_{};
  ContinuationSigns signs_{};
  bool declinedByUser_ = false;
};

}  // namespace ostrel
