#pragma once

#include "session/finishing/continuation_judgement.h"
#include "session/shared/continuation_handling.h"

namespace ostrel {

// The recorder's continuation hand-over: the verdict of the judgement and the giving up of a
// plan by publishing. Attaches itself to the recorder's hand-over point while it lives; that
// point and everything the judgement reads outlive it.
class RecorderContinuationHandling final : public ContinuationHandling {
 public:
  RecorderContinuationHandling(ContinuationHandling*& attachment, ContinuationJudgement::Dependencies dependencies);
  ~RecorderContinuationHandling() override;
  RecorderContinuationHandling(const RecorderContinuationHandling&) = delete;
  RecorderContinuationHandling& operator=(const RecorderContinuationHandling&) = delete;

  QCoro::Task<void> judgeContinuation(std::string sourceID, bool speakerEverAudible,
                                      std::optional<std::string> origin) override;
  QCoro::Task<void> abandonContinuation(std::string sourceID, std::string reason) override;

 private:
  ContinuationHandling*& attachment_;
  ContinuationJudgement::Dependencies dependencies_;
};

}  // namespace ostrel
