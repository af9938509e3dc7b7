#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/settings/defaults_store.h"

namespace ostrel {

// The settings screen's groups in page and picker order.
enum class SettingsGroup { account, recording, permissions, display, app };
inline constexpr std::array<SettingsGroup, 5> kSettingsGroups{SettingsGroup::account, SettingsGroup::recording,
                                                              SettingsGroup::permissions, SettingsGroup::display,
                                                              SettingsGroup::app};

std::string_view rawValue(SettingsGroup group);
std::optional<SettingsGroup> settingsGroupFromRaw(std::string_view raw);
// The picker item and the section heading.
std::string_view title(SettingsGroup group);

// The cards of the page, in page order.
enum class SettingsCard {
  account,
  summary,
  glossary,
  automation,
  autoStop,
  meetingDetection,
  transcription,
  diarization,
  echoCancellation,
  permissions,
  dockIcon,
  recordingHUD,
  shortcut,
  menuBarTeaser,
  storage,
  recordingUsage,
  diagnostics,
  updates,
  setup,
};
inline constexpr std::array<SettingsCard, 19> kSettingsCards{
    SettingsCard::account,        SettingsCard::summary,     SettingsCard::glossary,       SettingsCard::automation,
    SettingsCard::autoStop,       SettingsCard::meetingDetection, SettingsCard::transcription, SettingsCard::diarization,
    SettingsCard::echoCancellation,
    SettingsCard::permissions,    SettingsCard::dockIcon,    SettingsCard::recordingHUD,   SettingsCard::shortcut,
    SettingsCard::menuBarTeaser,  SettingsCard::storage,     SettingsCard::recordingUsage, SettingsCard::diagnostics,
    SettingsCard::updates,        SettingsCard::setup};

SettingsGroup group(SettingsCard card);
std::string_view title(SettingsCard card);
// The identifier the page's QML picks the card's content by.
std::string_view name(SettingsCard card);
// The group's cards in page order.
std::vector<SettingsCard> cards(SettingsGroup group);

// One settings key the screen binds: its view property, the stored key and the default
// its binding declares (the same value is registered at launch).
struct SettingsKey {
  std::string_view property;
  std::string_view key;
  platform::DefaultsStore::Value defaultValue;
};
const std::vector<SettingsKey>& settingsKeys();
// The key's value, or its declared default when it was never written.
bool settingsBool(const platform::DefaultsStore& defaults, std::string_view key);
std::string settingsString(const platform::DefaultsStore& defaults, std::string_view key);

namespace SettingsKeys {
inline constexpr const char* summaryStyle = "com.ostrel.summaryStyle";
inline constexpr const char* autoSummarize = "com.ostrel.autoSummarize";
inline constexpr const char* autoStopWhenAway = "autoStopWhenAway";
inline constexpr const char* autoOpenMeet = "autoOpenMeet";
inline constexpr const char* autoStartOnMeet = "autoStartRecordingOnMeet";
inline constexpr const char* showNextEventTeaser = "showNextEventTeaser";
inline constexpr const char* showRecordingHUD = "showRecordingHUD";
inline constexpr const char* enableGlobalHotkey = "enableGlobalHotkey";
inline constexpr const char* showDockIconAlways = "showDockIconAlways";
inline constexpr const char* echoCancellationMode = "com.ostrel.echoCancellationMode";
inline constexpr const char* shareCrashDiagnostics = "com.ostrel.shareCrashDiagnostics";
inline constexpr const char* detectMeetingApps = "detectMeetingApps";
inline constexpr const char* syncMicMuteWithMeet = "syncMicMuteWithMeet";
inline constexpr const char* detectBrowsers = "detectBrowsers";
}  // namespace SettingsKeys

// Which group the picker shows while the user scrolls: the page's end selects the last
// group; otherwise the last group whose section top is at most 32 below the top of the
// scroll view; otherwise the first.
namespace SettingsScroll {
inline constexpr double kTopThreshold = 32;
inline constexpr double kBottomSlack = 4;
inline constexpr double kProgrammaticScrollSeconds = 0.45;

SettingsGroup selectedGroup(const std::map<SettingsGroup, double>& groupTops, bool scrolledToBottom);
bool isAtBottom(double contentOffsetY, double containerHeight, double contentHeight);
}  // namespace SettingsScroll

}  // namespace ostrel
