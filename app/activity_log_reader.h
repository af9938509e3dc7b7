#pragma once

#include "diagnostics/export/diagnostics_snapshot_capture.h"

namespace ostrel {

class ActivityLogController;

// The diagnostics snapshot's view of the activity log, read off it when the snapshot asks.
// The log must outlive the reader.
ActivityLogReader activityLogReader(const ActivityLogController& log);

}  // namespace ostrel
