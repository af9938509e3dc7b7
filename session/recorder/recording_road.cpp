/*
 * Wires the road to the recorder's parts at construction; no task or recording starts here.
 */
#include "session/recorder/recording_road.h"

namespace ostrel {

// References bind to the objects behind `dependencies`, not to the by-value parameter, so they
// outlast it; `meetEvents`, held by value, is moved out.
RecordingRoad::RecordingRoad(Dependencies dependencies)
    : owner_(dependencies.owner),
      state_(dependencies.state),
      run_(dependencies.run),
      speaker_(dependencies.speaker),
      micSupervision_(dependencies.micSupervision),
      linkage_(dependencies.linkage),
      edits_(dependencies.edits),
      mute_(dependencies.mute),
      continuation_(dependencies.continuation),
      notices_(dependencies.notices),
      documentRuns_(dependencies.documentRuns),
      telemetry_(dependencies.telemetry),
      meters_(dependencies.meters),
      live_(dependencies.live),
      index_(dependencies.index),
      records_(dependencies.records),
      repair_(dependencies.repair),
      clock_(dependencies.clock),
      hooks_(dependencies.hooks),
      finalizeHandler_(dependencies.finalizeHandler),
      screenRecordingGranted_(dependencies.screenRecordingGranted),
      meetEvents_(std::move(dependencies.meetEvents)) {}

// Destroys just `meetEvents_` and `lastStopOutcome_`; the referenced parts are untouched and no
// running recording is stopped.
RecordingRoad::~RecordingRoad() = default;

}  // namespace ostrel
