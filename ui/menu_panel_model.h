#pragma once

#include <QObject>
#include <QTimeZone>
#include <QStringList>
#include <QVariantList>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "library/model/calendar_event.h"
#include "library/model/recording_meta.h"
#include "library/model/recording_presentation.h"
#include "library/model/recording_status.h"
#include "session/session_notice.h"
#include "ui/menu_panel_layout.h"
#include "ui/menu_panel_rows.h"

namespace ostrel {

// The rules of the menu-bar panel, as plain functions of what it reads.
namespace MenuPanel {

enum class MicAuthorization { notDetermined, restricted, denied, authorized };

enum class BadgeAction { openMicrophoneSettings, openSetup, fixScreenRecording, openSettingsWindow };

struct PermissionBadge {
  std::string text;
  RecordingPresentation::Tone tone = RecordingPresentation::Tone::warning;
  std::string help;
  BadgeAction action = BadgeAction::openSetup;
  bool operator==(const PermissionBadge&) const = default;
};

inline constexpr const char* kMicrophoneSettingsURL =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone";

std::optional<PermissionBadge> permissionBadge(MicAuthorization mic, bool screenGranted, bool screenIneffective);

// The newest recording as the panel knows it.
struct NewestRecording {
  std::string id;
  std::string title;
  RecordingStatus status = RecordingStatus::recorded;
  RecordingPresentation::BusyFlags busy;
  // From its meta.json; absent when missing or unreadable.
  std::optional<DrivePublishState> drivePublish;
};

std::optional<RecentProcessing> recentProcessing(const std::optional<NewestRecording>& newest, bool signedIn,
                                                 platform::Date now);

// The calendar block of a nextEvents row.
struct CalendarSection {
  bool empty = false;  // "予定はありません"
  std::vector<CalendarEvent> today;
  std::vector<CalendarEvent> tomorrow;
  bool todayEmpty = false;
  bool showsTomorrowGroup = false;
  bool tomorrowEmpty = false;
  bool scrolls = false;
  std::optional<std::string> expander;  // "すべて表示（N 件）" or "折りたたむ"
  bool expanderExpands = false;
};

CalendarSection calendarSection(const std::vector<CalendarEvent>& today, const std::vector<CalendarEvent>& tomorrow,
                                int shown, int hidden, bool expanded);

struct GeneralInputs {
  bool signedIn = false;
  std::set<std::string> features;
  bool canCheckForUpdates = false;
  std::optional<std::string> pendingUpdateVersion;
  MenuPanelLayout::Phase phase = MenuPanelLayout::Phase::idle;
  bool isStarting = false;
};

// Settings, the work log when available, the update row and quit.
std::vector<MenuRow> generalRows(const GeneralInputs& in);
MenuRow startRow(bool hotkeyEnabled);
MenuRow libraryRow();

}  // namespace MenuPanel

// The panel's state as QML reads it. The composition root pushes what the stores hold and
// connects the requests; nothing here touches a store.
class MenuPanelViewModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)
  Q_PROPERTY(QVariantMap header READ header NOTIFY changed)

 public:
  enum class WindowMode { library, settings, worklog };
  Q_ENUM(WindowMode)

  struct State {
    bool isStarting = false;
    MenuPanelLayout::Phase phase = MenuPanelLayout::Phase::idle;
    bool signedIn = false;
    std::set<std::string> features;
    bool hotkeyEnabled = true;
    MenuPanel::MicAuthorization mic = MenuPanel::MicAuthorization::authorized;
    bool screenGranted = true;
    bool screenIneffective = false;
    bool canCheckForUpdates = false;
    std::optional<std::string> pendingUpdateVersion;
    std::vector<Notice> notices;
    std::optional<MenuPanel::NewestRecording> newest;
    std::vector<CalendarEvent> today;
    std::vector<CalendarEvent> tomorrow;
    platform::Date now;
    // The recording card's title line while recording or finalizing.
    std::string recordingTitle;
    std::string elapsedText;
    // The attendees of the first attended, timed event of the calendar; none without one.
    std::optional<std::vector<std::string>> nextEventAttendees;
  };

  explicit MenuPanelViewModel(QTimeZone timeZone = QTimeZone::systemTimeZone(), QObject* parent = nullptr);

  void setState(State state);
  const State& state() const { return state_; }
  bool eventsExpanded() const { return eventsExpanded_; }

  std::vector<MenuPanelLayout::Row> rowList() const;
  QVariantList rows() const;
  QVariantMap header() const;

  Q_INVOKABLE void startRecording();
  Q_INVOKABLE void openLibrary();
  Q_INVOKABLE void openSettings();
  Q_INVOKABLE void openWorklog();
  Q_INVOKABLE void checkForUpdates();
  Q_INVOKABLE void quit();
  Q_INVOKABLE void toggleEvents();
  Q_INVOKABLE void clickRecent();
  Q_INVOKABLE void clickEvent(const QString& eventID);
  Q_INVOKABLE void clickPermissionBadge();
  Q_INVOKABLE void clickNoticeAction(int noticeKind, int actionIndex);
  // "次の録音の用語…": hands the next event's attendees over for the pending terms, then
  // opens the terms window.
  Q_INVOKABLE void openNextRecordingTerms();

 Q_SIGNALS:
  void changed();
  void startRequested();
  // Opening a window closes the panel.
  void openMainWindowRequested(ostrel::MenuPanelViewModel::WindowMode mode);
  void showRecordingRequested(const QString& id);
  void openSetupRequested();
  void addNextRecordingTermsRequested(const QStringList& attendees);
  void openTermsRequested();
  void openUrlRequested(const QString& url);
  void startForEventRequested(const QString& eventID);
  void fixScreenRecordingRequested();
  void checkForUpdatesRequested();
  void quitRequested();
  void noticeActionRequested(int noticeKind, int actionIndex);
  void dismissRequested();

 private:
  const CalendarEvent* findEvent(const std::string& id) const;

  QTimeZone timeZone_;
  State state_;
  bool eventsExpanded_ = false;
};

}  // namespace ostrel
