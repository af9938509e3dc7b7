/*
 * Completes as soon as it is called, leaving the recorder's state untouched.
 */
#include "session/recorder_view_model.h"

namespace ostrel {

QCoro::Task<void> RecorderViewModel::start(std::optional<CalendarEvent>, SystemAudioStartMode, StartOrigin, bool,
                                           bool) {
  co_return;
}

}  // namespace ostrel
