/*
 * Holds the fixed tables behind the settings page: which group and heading each card has, and
 * which stored key and default stand behind each view property. A card is found by using its enum
 * value as an index, while groups and keys are found by walking a list in declaration order. The
 * two readers at the end of the key section ask the store first and fall back to the declared
 * default. The scroll functions are pure: they turn positions measured by the page into the group
 * the picker shows.
 */
#include "ui/settings/settings_catalog.h"

namespace ostrel {

std::string_view rawValue(SettingsGroup group) {
  switch (group) {
    case SettingsGroup::account: return "account";
    case SettingsGroup::recording: return "recording";
    case SettingsGroup::permissions: return "permissions";
    case SettingsGroup::display: return "display";
    case SettingsGroup::app: return "app";
  }
  // Reached only by a value outside the enum, for instance one cast from a bad integer.
  return "account";
}

// The match is exact and case-sensitive. Unknown text gives none rather than the first group, so
// the caller picks the fallback.
std::optional<SettingsGroup> settingsGroupFromRaw(std::string_view raw) {
  for (SettingsGroup g : kSettingsGroups)
    if (rawValue(g) == raw) return g;
  return std::nullopt;
}

std::string_view title(SettingsGroup group) {
  switch (group) {
    case SettingsGroup::account: return "アカウントと要約";
    case SettingsGroup::recording: return "録音";
    case SettingsGroup::permissions: return "権限";
    case SettingsGroup::display: return "表示と操作";
    case SettingsGroup::app: return "アプリ";
  }
  return "";
}

namespace {

struct CardRow {
  SettingsCard card;
  SettingsGroup group;
  std::string_view title;
  std::string_view name;
};

// The rows must stand in the order of SettingsCard, because row() uses the enum value as the
// index: autoStop is 4 and reads the fifth row. A row put in the wrong place would shift the
// group, title and name of the cards around it.
constexpr CardRow kCardTable[] = {
    {SettingsCard::account, SettingsGroup::account, "アカウント", "account"},
    {SettingsCard::summary, SettingsGroup::account, "要約", "summary"},
    {SettingsCard::glossary, SettingsGroup::account, "単語帳", "glossary"},
    {SettingsCard::automation, SettingsGroup::recording, "自動化", "automation"},
    {SettingsCard::autoStop, SettingsGroup::recording, "止め忘れ防止", "autoStop"},
    {SettingsCard::meetingDetection, SettingsGroup::recording, "会議の検知", "meetingDetection"},
    {SettingsCard::transcription, SettingsGroup::recording, "文字起こし", "transcription"},
    {SettingsCard::diarization, SettingsGroup::recording, "話者分離", "diarization"},
    {SettingsCard::echoCancellation, SettingsGroup::recording, "エコーキャンセル", "echoCancellation"},
    {SettingsCard::permissions, SettingsGroup::permissions, "マイク / システム音声 / 通知", "permissions"},
    {SettingsCard::dockIcon, SettingsGroup::display, "タスクバーのアイコン", "dockIcon"},
    {SettingsCard::recordingHUD, SettingsGroup::display, "録音中の表示", "recordingHUD"},
    {SettingsCard::shortcut, SettingsGroup::display, "ショートカット", "shortcut"},
    {SettingsCard::menuBarTeaser, SettingsGroup::display, "トレイ", "menuBarTeaser"},
    {SettingsCard::storage, SettingsGroup::app, "録音の保存先", "storage"},
    {SettingsCard::recordingUsage, SettingsGroup::app, "録音の使用量", "recordingUsage"},
    {SettingsCard::diagnostics, SettingsGroup::app, "診断", "diagnostics"},
    {SettingsCard::updates, SettingsGroup::app, "アップデート", "updates"},
    {SettingsCard::setup, SettingsGroup::app, "セットアップ", "setup"},
};

// There is no range check, so the card must be a declared enumerator and must have its row.
const CardRow& row(SettingsCard card) { return kCardTable[static_cast<std::size_t>(card)]; }

}  // namespace

SettingsGroup group(SettingsCard card) { return row(card).group; }
std::string_view title(SettingsCard card) { return row(card).title; }
std::string_view name(SettingsCard card) { return row(card).name; }

std::vector<SettingsCard> cards(SettingsGroup g) {
  std::vector<SettingsCard> out;
  for (SettingsCard c : kSettingsCards)
    if (group(c) == g) out.push_back(c);
  return out;
}

const std::vector<SettingsKey>& settingsKeys() {
  using V = platform::DefaultsStore::Value;
  // Built on the first call and kept until the program ends, so pointers into it stay valid. The
  // type of each default also matters: it decides whether a key is read and written as a switch or
  // as text.
  static const std::vector<SettingsKey> keys = {
      {"summaryStyleRaw", SettingsKeys::summaryStyle, V("general")},
      {"autoSummarize", SettingsKeys::autoSummarize, V(true)},
      {"autoStopWhenAway", SettingsKeys::autoStopWhenAway, V(true)},
      {"autoOpenMeet", SettingsKeys::autoOpenMeet, V(true)},
      {"autoStartOnMeet", SettingsKeys::autoStartOnMeet, V(true)},
      {"showNextEventTeaser", SettingsKeys::showNextEventTeaser, V(true)},
      {"showRecordingHUD", SettingsKeys::showRecordingHUD, V(true)},
      {"enableGlobalHotkey", SettingsKeys::enableGlobalHotkey, V(true)},
      {"showDockIconAlways", SettingsKeys::showDockIconAlways, V(true)},
      {"aecModeRaw", SettingsKeys::echoCancellationMode, V("auto")},
      {"shareCrashDiagnostics", SettingsKeys::shareCrashDiagnostics, V(true)},
      {"detectMeetingApps", SettingsKeys::detectMeetingApps, V(true)},
      {"syncMicMuteWithMeet", SettingsKeys::syncMicMuteWithMeet, V(true)},
      {"detectBrowsers", SettingsKeys::detectBrowsers, V(true)},
  };
  return keys;
}

namespace {

const SettingsKey* findKey(std::string_view key) {
  for (const auto& k : settingsKeys())
    if (k.key == key) return &k;
  return nullptr;
}

}  // namespace

bool settingsBool(const platform::DefaultsStore& defaults, std::string_view key) {
  // Anything stored under the key counts as written, whatever its type; the default is used only
  // when nothing is there.
  if (defaults.object(std::string(key))) return defaults.boolForKey(std::string(key));
  const SettingsKey* k = findKey(key);
  // A key missing from the list, or one whose default is text, reads false.
  return k && k->defaultValue.is_boolean() && k->defaultValue.get<bool>();
}

std::string settingsString(const platform::DefaultsStore& defaults, std::string_view key) {
  auto value = defaults.object(std::string(key));
  // Unlike settingsBool, a stored value of another type is passed over: a number under the summary
  // style reads as "general".
  if (value && value->is_string()) return value->get<std::string>();
  const SettingsKey* k = findKey(key);
  return k && k->defaultValue.is_string() ? k->defaultValue.get<std::string>() : std::string();
}

namespace SettingsScroll {

SettingsGroup selectedGroup(const std::map<SettingsGroup, double>& groupTops, bool scrolledToBottom) {
  // Checked first because a short last section may never climb to the top of the view.
  if (scrolledToBottom) return SettingsGroup::app;
  // Walks from the last group up, so the first hit is the lowest section that has reached the top.
  // With tops account -500, recording 20 and permissions 400, permissions fails (400 > 32) and
  // recording is returned. Groups that have not reported a position are skipped.
  for (auto it = kSettingsGroups.rbegin(); it != kSettingsGroups.rend(); ++it) {
    auto top = groupTops.find(*it);
    if (top != groupTops.end() && top->second <= kTopThreshold) return *it;
  }
  return SettingsGroup::account;
}

bool isAtBottom(double contentOffsetY, double containerHeight, double contentHeight) {
  // With a content height of 1000 and a container of 400, offset 596 already counts as the end and
  // 595 does not. Content shorter than the container is at the bottom from the start.
  return contentOffsetY + containerHeight >= contentHeight - kBottomSlack;
}

}  // namespace SettingsScroll

}  // namespace ostrel
