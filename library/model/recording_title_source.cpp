/*
 * Maps the origin of a title to its stored text and back, with the switch as the single list of
 * spellings.
 */
#include "library/model/recording_title_source.h"

namespace ostrel {

std::string_view rawValue(RecordingTitleSource source) {
  switch (source) {
    case RecordingTitleSource::default_: return "default";
    case RecordingTitleSource::calendar: return "calendar";
    case RecordingTitleSource::meet: return "meet";
    case RecordingTitleSource::user: return "user";
  }
  return "default";
}

std::optional<RecordingTitleSource> recordingTitleSourceFromRaw(std::string_view raw) {
  for (auto source : {RecordingTitleSource::default_, RecordingTitleSource::calendar, RecordingTitleSource::meet,
                      RecordingTitleSource::user}) {
    if (rawValue(source) == raw) return source;
  }
  // Unknown text gives nothing instead of the default source, so the caller can tell the two
  // apart.
  return std::nullopt;
}

}  // namespace ostrel
