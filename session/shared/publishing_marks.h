#pragma once

#include <functional>
#include <set>
#include <string>

namespace ostrel {

// Marks on stored recordings that publishing and the summaries read: the recordings whose
// backend work (summary, document) is held back while they may be merged into an earlier
// one, and the recordings to publish as soon as their document is stored. The recorder
// keeps them.
class PublishingMarks {
 public:
  using IDs = std::set<std::string>;
  using Edit = std::function<void(IDs&)>;

  virtual ~PublishingMarks() = default;
  virtual const IDs& backendSuppressedIDs() const = 0;
  virtual void editBackendSuppressedIDs(const Edit& fn) = 0;
  virtual const IDs& eagerPublishIDs() const = 0;
  virtual void editEagerPublishIDs(const Edit& fn) = 0;

 protected:
  PublishingMarks() = default;
  PublishingMarks(const PublishingMarks&) = default;
  PublishingMarks& operator=(const PublishingMarks&) = default;
};

}  // namespace ostrel
