#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/recorder_live_adapter.h"
#include "session/publishing/finishing_steps.h"

namespace platform {
class Clock;
}

namespace ostrel {

class BackendSession;
class FinishingSteps;
class LibraryStore;
class NextEventStore;
class RecorderViewModel;

// What the program does in place of pieces it does not have yet, in one place. Each entry
// names the piece it stands for; it goes when that piece lands.
namespace StandIns {

// Splitting the running recording at a split suggestion ("ここで区切る"): the recorder
// cannot split yet, so the HUD's button does nothing.
std::function<void()> acceptSplitSuggestion();

// The live recording screen's operations on the recording in progress: the events offered
// for relinking it are today's events of the calendar store, nearest to its start first; the
// composition root gives the rest to the recorder.
// The system-settings pages of the permission rows other than screen capture (the
// microphone, the notifications): this desktop grants both without asking and has no page
// for them, so the buttons (shown only when refused) open nothing.
std::function<void(const std::string& address)> openSystemSettings();

RecorderLiveAdapter::Operations liveRecorderOperations(const RecorderViewModel& recorder, const NextEventStore& events,
                                                       platform::Clock& clock);

}  // namespace StandIns
}  // namespace ostrel
