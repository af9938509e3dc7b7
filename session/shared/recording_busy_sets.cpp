/*
 * Passes each change of the four id sets to one of two helpers, together with the set and the
 * shared `changed()` signal, so no method here emits by itself. The sets are independent: one
 * recording can sit in several at once, and `holds()` stays true until the last of them lets it
 * go.
 */
#include "session/shared/recording_busy_sets.h"

#include "platform/qt/observable.h"

namespace ostrel {

void RecordingBusySets::setTranscribingIDs(std::set<std::string> value) {
  // The new set comes in by value and is moved on, so a caller that passes a temporary pays for no
  // copy of its ids.
  platform::assignIfChanged(this, transcribingIDs_, std::move(value), &RecordingBusySets::changed);
}

void RecordingBusySets::editTranscribingIDs(const Edit& fn) {
  platform::mutate(this, transcribingIDs_, fn, &RecordingBusySets::changed);
}

void RecordingBusySets::setTrimmingIDs(std::set<std::string> value) {
  platform::assignIfChanged(this, trimmingIDs_, std::move(value), &RecordingBusySets::changed);
}

void RecordingBusySets::editTrimmingIDs(const Edit& fn) {
  platform::mutate(this, trimmingIDs_, fn, &RecordingBusySets::changed);
}

void RecordingBusySets::setDiarizingIDs(std::set<std::string> value) {
  platform::assignIfChanged(this, diarizingIDs_, std::move(value), &RecordingBusySets::changed);
}

void RecordingBusySets::editDiarizingIDs(const Edit& fn) {
  platform::mutate(this, diarizingIDs_, fn, &RecordingBusySets::changed);
}

void RecordingBusySets::setSummarizingIDs(std::set<std::string> value) {
  platform::assignIfChanged(this, summarizingIDs_, std::move(value), &RecordingBusySets::changed);
}

void RecordingBusySets::editSummarizingIDs(const Edit& fn) {
  platform::mutate(this, summarizingIDs_, fn, &RecordingBusySets::changed);
}

bool RecordingBusySets::holds(const std::string& recordingID) const {
  return transcribingIDs_.count(recordingID) != 0 || trimmingIDs_.count(recordingID) != 0 ||
         diarizingIDs_.count(recordingID) != 0 || summarizingIDs_.count(recordingID) != 0;
}

}  // namespace ostrel
