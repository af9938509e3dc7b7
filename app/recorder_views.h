#pragma once

#include "app/recorder_bridges.h"
#include "app/recorder_detail_adapter.h"
#include "app/recorder_hud_adapters.h"
#include "app/recorder_library_adapter.h"
#include "app/recorder_live_adapter.h"
#include "app/recorder_shell_view.h"
#include "app/recorder_terms_adapter.h"
#include "session/recorder/auto_stop_monitor.h"

namespace ostrel {

class RecordEdits;
class RecorderViewModel;

// The composition root's wiring of the app's adapters to what the recorder still holds
// itself. Each closure reads or asks the recorder while it is there; once it has gone, a read
// gives the idle value and an operation does nothing.
RecorderShellControl::Recording shellControlRecording(RecorderViewModel& recorder);
RecorderMeetingBridge::Recording meetingRecording(RecorderViewModel& recorder);
// Held records are written to `records`, while the recorder is there.
RecorderDiskSpaceBridge::Recording diskSpaceRecording(RecorderViewModel& recorder, RecordEdits& records);
RecorderHudAdapter::Recording hudRecording(RecorderViewModel& recorder);
RecorderMainWindowAdapter::Recording mainWindowRecording(RecorderViewModel& recorder);
RecorderLiveAdapter::Recording liveRecording(RecorderViewModel& recorder);
RecorderLiveAdapter::Parts liveParts(RecorderViewModel& recorder);
RecorderTermsAdapter::Recording termsRecording(RecorderViewModel& recorder);
RecorderLibraryAdapter::Recording libraryRecording(RecorderViewModel& recorder);
RecorderDetailAdapter::Recording detailRecording(RecorderViewModel& recorder);
AutoStopMonitor::Recording autoStopRecording(RecorderViewModel& recorder);
// Also over no recorder, which reads as gone.
RecorderShellView shellView(RecorderViewModel* recorder);

}  // namespace ostrel
