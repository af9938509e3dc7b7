#pragma once

#include "session/shared/publishing_marks.h"

namespace ostrel {

// The marks publishing and the summaries read, kept as plain sets: nothing follows them.
class RecorderPublishingMarks final : public PublishingMarks {
 public:
  const IDs& backendSuppressedIDs() const override { return backendSuppressedIDs_; }
  void editBackendSuppressedIDs(const Edit& fn) override { fn(backendSuppressedIDs_); }
  const IDs& eagerPublishIDs() const override { return eagerPublishIDs_; }
  void editEagerPublishIDs(const Edit& fn) override { fn(eagerPublishIDs_); }

 private:
  IDs backendSuppressedIDs_{};
  IDs eagerPublishIDs_{};
};

}  // namespace ostrel
