#include "app/activity_log_reader.h"

#include "activity/activity_log_controller.h"

namespace ostrel {

ActivityLogReader activityLogReader(const ActivityLogController& log) {
  return [&log] {
    ActivityLogReadings readings;
    readings.screenRecordingGranted = log.permissionGranted();
    readings.screenRecordingIneffective = log.screenRecordingIneffective();
    if (const auto& today = log.todayLog()) {
      readings.todayLog = DiagnosticsSnapshotReadings::TodayLog{today->lastAppendedAt, today->lastUploadedAt,
                                                                static_cast<std::int64_t>(today->blocks.size())};
    }
    readings.lastError = log.lastError();
    readings.uploadLastSuccessAt = log.uploadLastSuccessAt();
    if (const auto& failure = log.uploadLastFailure()) {
      std::optional<std::int64_t> status;
      if (failure->status) status = *failure->status;
      readings.uploadLastFailure = DiagnosticsSnapshotReadings::UploadFailure{failure->at, status, failure->message};
    }
    return readings;
  };
}

}  // namespace ostrel
