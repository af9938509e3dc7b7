#pragma once

#include "session/continuation_handling.h"

namespace platform::notify {
class NotificationCenter;
}

namespace ostrel {

class RecorderViewModel;
class RecorderPublishing;

// The recorder's continuation hand-over: the verdict of the judgement and the giving up of a
// plan by publishing. Attaches itself to the recorder while it lives; all three outlive it.
class RecorderContinuationHandling final : public ContinuationHandling {
 public:
  RecorderContinuationHandling(RecorderViewModel& recorder, RecorderPublishing& publishing,
                               platform::notify::NotificationCenter& notifications);
  ~RecorderContinuationHandling() override;
  RecorderContinuationHandling(const RecorderContinuationHandling&) = delete;
  RecorderContinuationHandling& operator=(const RecorderContinuationHandling&) = delete;

  QCoro::Task<void> judgeContinuation(std::string sourceID, bool speakerEverAudible) override;
  QCoro::Task<void> abandonContinuation(std::string sourceID, std::string reason) override;

 private:
  RecorderViewModel& recorder_;
  RecorderPublishing& publishing_;
  platform::notify::NotificationCenter& notifications_;
};

}  // namespace ostrel
