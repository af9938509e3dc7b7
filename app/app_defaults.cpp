#include "app/app_defaults.h"

#include <map>

namespace ostrel {

const std::vector<std::pair<std::string, platform::DefaultsStore::Value>>& registeredAppDefaults() {
  static const std::vector<std::pair<std::string, platform::DefaultsStore::Value>> defaults = {
      {"autoStopWhenAway", true},
      {"com.ostrel.echoCancellationMode", "auto"},
      {"com.ostrel.summaryStyle", "general"},
      {"com.ostrel.autoSummarize", true},
      {"autoOpenMeet", true},
      {"autoStartRecordingOnMeet", true},
      {"showNextEventTeaser", true},
      {"showRecordingHUD", true},
      {"enableGlobalHotkey", true},
      {"showDockIconAlways", true},
      {"detectMeetingApps", true},
      {"detectBrowsers", true},
      {"com.ostrel.shareCrashDiagnostics", true},
      {"syncMicMuteWithMeet", true},
  };
  return defaults;
}

void registerAppDefaults(platform::DefaultsStore& defaults) {
  std::map<std::string, platform::DefaultsStore::Value> all(registeredAppDefaults().begin(),
                                                            registeredAppDefaults().end());
  defaults.registerDefaults(all);
}

}  // namespace ostrel
