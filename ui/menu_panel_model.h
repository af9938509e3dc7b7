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
#include "library/model/drive_publish_state.h"
#include "library/model/previous_recording_finder.h"
#include "library/model/recording_presentation.h"
#include "library/model/recording_status.h"
#include "platform/qt/task_handle.h"
#include "session/shared/session_notice.h"
#include "ui/keyed_rows.h"
#include "ui/menu_panel_layout.h"
#include "ui/menu_panel_rows.h"

namespace platform {
class Clock;
}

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

// The link under a recurring event to the latest earlier recording of its series.
struct PreviousRecordingLink {
  std::string recordingID;
  // "前回の録音 " and the recording's date, then " →".
  std::string title;
  bool operator==(const PreviousRecordingLink&) const = default;
};
inline constexpr const char* kPreviousRecordingHelp = "同じ定例（予定の系列）の前回の録音を開きます";

// None for an event outside a series, or when no earlier recording of it qualifies.
std::optional<PreviousRecordingLink> previousRecordingLink(const CalendarEvent& event,
                                                           const std::vector<PreviousRecordingFinder::Candidate>& candidates,
                                                           platform::Date now);

CalendarSection calendarSection(const std::vector<CalendarEvent>& today, const std::vector<CalendarEvent>& tomorrow,
                                int shown, int hidden, bool expanded);

struct GeneralInputs {
  bool signedIn = false;
  std::set<std::string> features;
  bool canCheckForUpdates = false;
  std::optional<std::string> pendingUpdateVersion;
  RecorderPhase phase = RecorderPhase::idle;
  bool isStarting = false;
};

// Settings, the work log when available, the update row and quit.
std::vector<MenuRow> generalRows(const GeneralInputs& in);
MenuRow startRow(bool hotkeyEnabled);
MenuRow libraryRow();

}  // namespace MenuPanel

// The panel's state as QML reads it. The composition root pushes what the stores hold and
// connects the requests; nothing here touches a store. The blocks and the event rows keep
// their delegates when their texts change (a countdown each minute): QML reads them as
// keyed rows, a block by its kind and an event by its identifier.
class MenuPanelViewModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(QObject* blocks READ blocks CONSTANT)
  Q_PROPERTY(QObject* todayEvents READ todayEvents CONSTANT)
  Q_PROPERTY(QObject* tomorrowEvents READ tomorrowEvents CONSTANT)
  Q_PROPERTY(QVariantMap header READ header NOTIFY changed)
  // The event whose detail popover is open, and what it shows; empty while none is.
  Q_PROPERTY(QString detailEventID READ detailEventID NOTIFY detailChanged)
  Q_PROPERTY(QVariantMap eventDetail READ eventDetail NOTIFY detailChanged)

 public:
  enum class WindowMode { library, settings, worklog };
  Q_ENUM(WindowMode)

  struct State {
    bool isStarting = false;
    RecorderPhase phase = RecorderPhase::idle;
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
    // The library's recordings as the previous-recording links search them.
    std::vector<PreviousRecordingFinder::Candidate> previousCandidates;
    platform::Date now;
    // The recording card's title line while recording or finalizing.
    std::string recordingTitle;
    std::string elapsedText;
    // The attendees of the first attended, timed event of the calendar; none without one.
    std::optional<std::vector<std::string>> nextEventAttendees;
  };

  // The clock times the hover that opens an event's detail popover.
  explicit MenuPanelViewModel(platform::Clock& clock, QTimeZone timeZone = QTimeZone::systemTimeZone(),
                              QObject* parent = nullptr);

  void setState(State state);
  const State& state() const { return state_; }
  bool eventsExpanded() const { return eventsExpanded_; }
  // The panel came on screen or went away. While it is shown, each new calendar block (a
  // first showing, or other counts) asks for a refresh of the events.
  void setPresented(bool presented);

  QString detailEventID() const;
  QVariantMap eventDetail() const;

  std::vector<MenuPanelLayout::Row> rowList() const;
  // The blocks, one map per row of the layout; the nextEvents block's events are the two
  // lists below.
  QVariantList rows() const;
  // The shown events of today and of tomorrow, one map each.
  QVariantList todayEventRows() const;
  QVariantList tomorrowEventRows() const;
  QVariantMap header() const;
  QObject* blocks() { return &blocks_; }
  QObject* todayEvents() { return &today_; }
  QObject* tomorrowEvents() { return &tomorrow_; }

  Q_INVOKABLE void startRecording();
  Q_INVOKABLE void openLibrary();
  Q_INVOKABLE void openSettings();
  Q_INVOKABLE void openWorklog();
  Q_INVOKABLE void checkForUpdates();
  Q_INVOKABLE void quit();
  Q_INVOKABLE void toggleEvents();
  Q_INVOKABLE void clickRecent();
  Q_INVOKABLE void clickEvent(const QString& eventID);
  Q_INVOKABLE void clickPreviousRecording(const QString& eventID);
  // The pointer entered or left an event row: 0.4 s over a row with details opens its
  // popover; leaving closes it at once.
  Q_INVOKABLE void hoverEvent(const QString& eventID, bool hovering);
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
  void openMicrophoneSettingsRequested();
  void refreshEventsRequested();
  void detailChanged();
  void checkForUpdatesRequested();
  void quitRequested();
  void noticeActionRequested(int noticeKind, int actionIndex);
  void dismissRequested();

 private:
  const CalendarEvent* findEvent(const std::string& id) const;
  std::optional<MenuPanel::CalendarSection> shownCalendar() const;
  QVariantList eventRows(const std::vector<CalendarEvent>& events) const;
  // Brings the keyed rows up to date and tells the views.
  void publish();
  void noteCalendarBlock();
  void closeDetail();

  platform::Clock& clock_;
  QTimeZone timeZone_;
  State state_;
  bool eventsExpanded_ = false;
  bool presented_ = false;
  // The counts of the calendar block last shown; none while no block is on screen.
  std::optional<std::pair<int, int>> shownCalendarBlock_;
  // The row under the pointer, its hover rule and the pending opening of its popover.
  std::optional<std::string> hoveredEventID_;
  std::optional<EventDetailHover> hover_;
  std::optional<platform::TaskHandle> hoverTask_;
  KeyedRows blocks_;
  KeyedRows today_;
  KeyedRows tomorrow_;
};

}  // namespace ostrel
