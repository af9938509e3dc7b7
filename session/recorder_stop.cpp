#include "session/recorder_view_model.h"

namespace ostrel {

QCoro::Task<void> RecorderViewModel::stop(StopReason, std::optional<MeetLeaveSource>) { co_return; }

}  // namespace ostrel
