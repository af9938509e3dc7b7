/*
 * Folds single microphone observations into counters and a bounded list of switches, and turns the
 * result into JSON. The latest state is kept apart from the list, so switches are still detected
 * once the list is full.
 */
#include "diagnostics/core/browser_mic_history.h"

namespace ostrel {

bool BrowserMicHistory::observe(bool active, double atSeconds) {
  ++observations;
  if (active) everActive = true;
  const bool previous = last.value_or(false);
  last = active;
  if (previous == active) return false;
  // A full list keeps its oldest switches; the caller still gets true for the new one.
  if (changes.size() >= kMaxChanges) {
    truncated = true;
    return true;
  }
  changes.push_back({atSeconds, active});
  return true;
}

JSONValue::Object BrowserMicHistory::jsonObject() const {
  JSONValue::Array list;
  list.reserve(changes.size());
  for (const auto& change : changes) list.push_back(JSONValue::Object{{"t", change.atSeconds}, {"active", change.active}});
  return {
      {"observations", observations},
      {"everActive", everActive},
      {"truncated", truncated},
      {"changes", std::move(list)},
  };
}

}  // namespace ostrel
