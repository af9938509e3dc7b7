#pragma once

#include <qcoro/qcorotask.h>

#include <optional>
#include <string>

namespace ostrel {

// What the recorder hands over of a planned continuation when a recording stops: the verdict
// on the plan and the giving up of the merge. The publishing side implements it and attaches
// itself to the recorder for as long as it lives.
class ContinuationHandling {
 public:
  virtual ~ContinuationHandling() = default;
  // `origin` is the source record's continuation origin, as the stop holds it.
  virtual QCoro::Task<void> judgeContinuation(std::string sourceID, bool speakerEverAudible,
                                              std::optional<std::string> origin) = 0;
  virtual QCoro::Task<void> abandonContinuation(std::string sourceID, std::string reason) = 0;
};

}  // namespace ostrel
