#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "library/model/continuation_candidate.h"
#include "platform/core/date.h"

namespace ostrel {

// How a continuation plan was judged when its recording stopped, and on what evidence.
struct ContinuationVerdictRecord {
  ContinuationVerdict verdict = ContinuationVerdict::abandon;
  ContinuationMode mode = ContinuationMode::off;
  bool captionSeen = false;
  bool speakerEverAudible = false;
  bool leftBeforeStart = false;
  bool meetCodeSwitched = false;
  std::string targetID;
  std::string sourceID;
  std::optional<std::string> origin;
  platform::Date at;
  bool operator==(const ContinuationVerdictRecord&) const = default;
};

// What the recording in progress showed of the meeting its plan continues.
struct ContinuationSigns {
  bool captionSeen = false;       // a caption of the candidate's meeting arrived
  bool leftBeforeStart = false;   // the user had left that meeting before the start
  bool meetCodeSwitched = false;  // the recording moved to another meeting
};

// What continuation work of the recording in progress asks of the publishing chain. The
// recorder's defaults keep only its own state; the publishing chain puts its operations here.
struct ContinuationSeams {
  std::function<void(const std::string& id)> suppressBackend;
  std::function<void(const std::string& id)> liftBackendSuppression;
  std::function<void(const std::string& id, const std::optional<std::string>& target, const std::string& origin)>
      setPlan;
  std::function<void(const std::string& id, const std::string& origin)> setOrigin;
  // Queued on the recording's backend chain.
  std::function<void(const std::string& id)> hold;
  std::function<void(const std::string& id)> release;
  std::function<void()> markEvidence;
};

// The continuation state that publishing and the judgement share with the recording in
// progress: the plans (the recording to merge → the one it continues), the candidate and its
// mode, what the recording showed and the last verdict. The recorder keeps it.
class ContinuationState {
 public:
  using Plans = std::map<std::string, std::string>;

  virtual ~ContinuationState() = default;

  virtual const Plans& continuationPlans() const = 0;
  virtual void editContinuationPlans(const std::function<void(Plans&)>& fn) = 0;
  // The recording whose plan targets `recordingID`, first in the plans' order.
  virtual std::optional<std::string> continuationPlanTarget(const std::string& recordingID) const = 0;
  virtual const std::optional<ContinuationCandidate>& continuationCandidate() const = 0;
  virtual void setContinuationCandidate(std::optional<ContinuationCandidate> value) = 0;
  virtual ContinuationMode continuationMode() const = 0;
  virtual void setContinuationMode(ContinuationMode value) = 0;
  virtual ContinuationSigns continuationSigns() const = 0;
  virtual void setLastContinuationVerdict(std::optional<ContinuationVerdictRecord> value) = 0;

 protected:
  ContinuationState() = default;
  ContinuationState(const ContinuationState&) = default;
  ContinuationState& operator=(const ContinuationState&) = default;
};

}  // namespace ostrel
