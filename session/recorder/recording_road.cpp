#include "session/recorder/recording_road.h"

#include "session/recorder/recorder_view_model.h"

namespace ostrel {

RecordingRoad::RecordingRoad(RecorderViewModel& recorder)
    : recorder_(recorder),
      run_(recorder.run()),
      speaker_(recorder.speaker()),
      micSupervision_(recorder.micSupervision()),
      linkage_(recorder.linkage()),
      edits_(recorder.edits()),
      mute_(recorder.mute()),
      continuation_(recorder.continuation()),
      notices_(recorder.notices()),
      documentRuns_(recorder.documentRuns()),
      telemetry_(recorder.telemetry()) {}

RecordingRoad::~RecordingRoad() = default;

}  // namespace ostrel
