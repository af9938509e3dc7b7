#include "app/stand_ins.h"

#include <QTimeZone>

#include "backend/backend_session.h"
#include "library/library_store.h"
#include "library/model/recording_meta.h"
#include "meetings/controllers/next_event_store.h"
#include "platform/clock/clock.h"
#include "platform/log/logger.h"
#include "session/recorder_view_model.h"
#include "ui/live/relink_event_menu.h"

namespace ostrel::StandIns {
namespace {

const platform::log::Logger& logger() {
  static const platform::log::Logger instance("StandIn");
  return instance;
}

}  // namespace

std::function<void()> acceptSplitSuggestion() {
  return [] { logger().notice("split suggestion accepted, but the recorder cannot split yet"); };
}

std::function<void(const std::string&)> openSystemSettings() {
  return [](const std::string& address) { logger().notice("no settings page on this desktop for " + address); };
}

RecorderLiveAdapter::Operations liveRecorderOperations(const RecorderViewModel& recorder, const NextEventStore& events,
                                                       platform::Clock& clock) {
  RecorderLiveAdapter::Operations operations;
  operations.renameCurrentRecording = [](const std::string&) {
    logger().notice("the recording in progress cannot be renamed yet");
  };
  operations.setSummaryStyle = [](SummaryStyle) {
    logger().notice("the summary style of the recording in progress cannot be set yet");
  };
  operations.liveTranscriptText = []() -> std::optional<std::string> { return std::nullopt; };
  operations.eventsOverlappingCurrentRecording = [&recorder, &events, &clock] {
    if (recorder.phase() != RecorderViewModel::Phase::recording || !recorder.startDate()) {
      return std::vector<CalendarEvent>{};
    }
    return RelinkEventMenu::eventsOfDay(events.linkageEvents(), clock.date(), *recorder.startDate(),
                                        QTimeZone::systemTimeZone());
  };
  return operations;
}

}  // namespace ostrel::StandIns
