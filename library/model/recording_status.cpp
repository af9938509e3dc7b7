/*
 * Turns a recording status into its stored text and back. The reverse direction compares against
 * the forward switch, so the spellings live in one place.
 */
#include "library/model/recording_status.h"

namespace ostrel {

namespace {
// Parsing walks this list, so a status missing here would still be written but would read back as
// nothing.
constexpr RecordingStatus kAllStatuses[] = {
    RecordingStatus::recording,   RecordingStatus::finalizing, RecordingStatus::recorded,
    RecordingStatus::transcribed, RecordingStatus::summarizing, RecordingStatus::summarized,
    RecordingStatus::needsRepair, RecordingStatus::failed};
}  // namespace

std::string_view rawValue(RecordingStatus status) {
  switch (status) {
    case RecordingStatus::recording: return "recording";
    case RecordingStatus::finalizing: return "finalizing";
    case RecordingStatus::recorded: return "recorded";
    case RecordingStatus::transcribed: return "transcribed";
    case RecordingStatus::summarizing: return "summarizing";
    case RecordingStatus::summarized: return "summarized";
    case RecordingStatus::needsRepair: return "needsRepair";
    case RecordingStatus::failed: return "failed";
  }
  // Reached only by a value outside the enumerators, such as one made by a cast.
  return "failed";
}

std::optional<RecordingStatus> recordingStatusFromRaw(std::string_view raw) {
  for (RecordingStatus status : kAllStatuses) {
    if (rawValue(status) == raw) return status;
  }
  return std::nullopt;
}

}  // namespace ostrel
