/*
 * Answers whether work holds a recording and tells listeners when the sets of held ids change,
 * with one set for each kind of work.
 */
#include "library/recording_holds.h"

#include <algorithm>

namespace ostrel {

bool RecordingHolds::holds(const std::string& recordingID) const {
  return std::any_of(ids_.begin(), ids_.end(), [&](const auto& ids) { return ids.count(recordingID) != 0; });
}

// An empty list of kinds gives false.
bool RecordingHolds::holds(const std::string& recordingID, std::initializer_list<HoldKind> kinds) const {
  return std::any_of(kinds.begin(), kinds.end(), [&](HoldKind kind) { return ids(kind).count(recordingID) != 0; });
}

void RecordingHolds::set(HoldKind kind, std::set<std::string> ids) {
  // Equal sets return before the signal, so setting the same ids again redraws nothing.
  if (ids_[index(kind)] == ids) return;
  ids_[index(kind)] = std::move(ids);
  Q_EMIT changed();
}

void RecordingHolds::edit(HoldKind kind, const Edit& fn) {
  fn(ids_[index(kind)]);
  Q_EMIT changed();
}

}  // namespace ostrel
