/*
 * Decides what the menu-bar panel shows, hands it to QML as variant maps and turns clicks back
 * into signals. setState replaces the whole state and publish rebuilds the keyed rows from it,
 * while the free functions in MenuPanel hold the rules and keep nothing. Clicks on an event, the
 * recent recording or the permission badge apply those rules again to the current state, so a
 * click whose subject has gone does nothing. The hovered event, its hover rule and its timer task
 * belong together, and closeDetail clears them as one.
 */
#include "ui/menu_panel_model.h"

#include <QDateTime>
#include <QLocale>
#include <QPointer>
#include <QVariantMap>

#include <cmath>

#include "platform/qt/awaitables.h"
#include "ui/next_event_detail.h"
#include "ui/notice_stack.h"

namespace ostrel {

using Tone = RecordingPresentation::Tone;

namespace MenuPanel {

// Works through the four combinations of microphone and screen access, and gives no badge only
// when both are in order. A screen grant marked ineffective counts as missing here.
std::optional<PermissionBadge> permissionBadge(MicAuthorization mic, bool screenGranted, bool screenIneffective) {
  bool screenOK = screenGranted && !screenIneffective;
  bool micOK = mic == MicAuthorization::authorized;
  if (screenOK) {
    if (micOK) return std::nullopt;
    if (mic == MicAuthorization::notDetermined) {
      return PermissionBadge{"未設定", Tone::neutral, "クリックでセットアップを開く", BadgeAction::openSetup};
    }
    // Denied and restricted both end here; only an undetermined microphone leads to the setup.
    return PermissionBadge{"マイク未許可", Tone::warning, "クリックでマイクの設定を開く",
                           BadgeAction::openMicrophoneSettings};
  }
  if (micOK) {
    // screenOK is false at this point, so a true screenGranted can only mean a grant marked
    // ineffective. That is why the text then speaks of a restart and not of a missing permission.
    return PermissionBadge{screenGranted ? "画面収録要再起動" : "画面収録未許可", Tone::warning,
                           "クリックで画面収録の設定を開く", BadgeAction::fixScreenRecording};
  }
  // Both permissions are missing. The setup is offered while the microphone is still undetermined;
  // after a denial or restriction the settings window is.
  return PermissionBadge{"権限 2件", Tone::warning, "マイクと画面収録の権限が必要です。クリックで設定へ",
                         mic == MicAuthorization::notDetermined ? BadgeAction::openSetup
                                                                : BadgeAction::openSettingsWindow};
}

// A processing badge wins over a Drive badge, and a Drive badge needs both a signed-in user and a
// recorded failure. Whether a value comes back also decides if the row exists at all, because
// rowList asks this same function.
std::optional<RecentProcessing> recentProcessing(const std::optional<NewestRecording>& newest, bool signedIn,
                                                 platform::Date now) {
  if (!newest) return std::nullopt;
  std::string title = MenuPanelLayout::truncated(newest->title, 20);
  if (auto badge = RecordingPresentation::processingBadgeFor(newest->status, newest->busy)) {
    return RecentProcessing{newest->id, title, *badge};
  }
  if (signedIn && newest->drivePublish && newest->drivePublish->lastFailure) {
    if (auto drive = RecordingPresentation::driveBadgeFor(newest->drivePublish, now)) {
      return RecentProcessing{newest->id, title, *drive};
    }
  }
  return std::nullopt;
}

std::optional<PreviousRecordingLink> previousRecordingLink(const CalendarEvent& event,
                                                           const std::vector<PreviousRecordingFinder::Candidate>& candidates,
                                                           platform::Date now) {
  if (!event.recurringEventID) return std::nullopt;
  PreviousRecordingFinder::Subject subject;
  subject.keys = RecordingEventKeys{event.recurringEventID, event.googleEventID};
  const auto found = PreviousRecordingFinder::find(candidates, subject, false);
  if (!found) return std::nullopt;
  // The search result carries the recording's identifier but the label needs its date, so the
  // candidate is looked up again by that identifier.
  for (const auto& candidate : candidates) {
    if (candidate.id != found->first) continue;
    return PreviousRecordingLink{candidate.id,
                                 "前回の録音 " + PreviousRecordingFinder::dateLabel(candidate.createdAt, now) + " →"};
  }
  return std::nullopt;
}

CalendarSection calendarSection(const std::vector<CalendarEvent>& today, const std::vector<CalendarEvent>& tomorrow,
                                int shown, int hidden, bool expanded) {
  CalendarSection s;
  int count = static_cast<int>(today.size() + tomorrow.size());
  // With no events the other fields keep their defaults: both lists are empty and there is no
  // expander.
  if (count == 0) {
    s.empty = true;
    return s;
  }
  // Today's events use up the shown count first and tomorrow's get the remainder. With 2 today, 4
  // tomorrow, 3 shown and 3 hidden, todayShown is 2, remainder is 1, one event of tomorrow is
  // listed and the expander names all 6.
  int todayShown = std::min<int>(shown, static_cast<int>(today.size()));
  s.today.assign(today.begin(), today.begin() + todayShown);
  s.todayEmpty = today.empty();
  int remainder = shown - todayShown;
  int tomorrowShown = std::min<int>(std::max(0, remainder), static_cast<int>(tomorrow.size()));
  s.tomorrow.assign(tomorrow.begin(), tomorrow.begin() + tomorrowShown);
  // With 5 today and 3 shown, the remainder is 0 and 2 are hidden, so tomorrow's group is left
  // out. With 3 today and none tomorrow nothing is hidden, so the group still appears and
  // tomorrowEmpty can be told to the view.
  s.showsTomorrowGroup = remainder > 0 || hidden == 0;
  s.tomorrowEmpty = tomorrow.empty();
  s.scrolls = expanded;
  if (hidden >= 1) {
    s.expander = "すべて表示（" + std::to_string(count) + " 件）";
    s.expanderExpands = true;
  } else if (expanded && count >= 4) {
    // The collapsed layout shows up to 3 events, so 4 is the smallest count that folding would
    // shorten. With fewer, an expanded list gets no expander.
    s.expander = "折りたたむ";
  }
  return s;
}

std::vector<MenuRow> generalRows(const GeneralInputs& in) {
  std::vector<MenuRow> rows;
  rows.push_back({"gearshape", "primary", "設定を開く…", std::nullopt, true, std::nullopt, std::nullopt});
  // Needs both the sign-in and the feature flag. This optional row shifts the index of the ones
  // after it, so they cannot be found by a fixed position from the front.
  if (in.signedIn && in.features.count("worklog")) {
    rows.push_back({"calendar.badge.clock", "primary", "工数をカレンダーに登録…", std::nullopt, true,
                    std::string("BETA"), std::nullopt});
  }
  // An update check is offered only while the recorder is idle and not starting. The same value
  // applies whether the row announces a pending version or offers a plain check.
  bool enabled = in.canCheckForUpdates && in.phase == RecorderPhase::idle && !in.isStarting;
  if (in.pendingUpdateVersion) {
    rows.push_back({"arrow.down.circle", "blue", "新しいバージョン " + *in.pendingUpdateVersion + " があります",
                    std::nullopt, enabled, std::nullopt, std::nullopt});
  } else {
    rows.push_back({"arrow.down.circle", "primary", "アップデートを確認", std::nullopt, enabled, std::nullopt,
                    std::nullopt});
  }
  // Quit has to stay last with the update row directly before it, because checkForUpdates finds
  // that row by counting back from the end.
  rows.push_back({"power", "primary", "ostrel レコーダーを終了", std::string("Ctrl+Q"), true, std::nullopt,
                  std::nullopt});
  return rows;
}

// The hotkey setting affects only the shortcut text; the row itself stays enabled without it.
MenuRow startRow(bool hotkeyEnabled) {
  return {"record.circle", "red", "録音を開始",
          hotkeyEnabled ? std::optional<std::string>("Super+Shift+J") : std::nullopt, true, std::nullopt,
          std::nullopt};
}

MenuRow libraryRow() { return {"rectangle.stack", "primary", "ライブラリを開く…", std::nullopt, true, std::nullopt, std::nullopt}; }

}  // namespace MenuPanel

namespace {

const char* toneName(Tone tone) {
  switch (tone) {
    case Tone::neutral: return "neutral";
    case Tone::info: return "info";
    case Tone::active: return "active";
    case Tone::warning: return "warning";
    case Tone::danger: return "danger";
  }
  // Reached only by a value outside the enumerators. With no default label in the switch, a
  // compiler can warn when a new tone is left unhandled.
  return "neutral";
}

QString q(const std::string& s) { return QString::fromStdString(s); }

// The short time style of the user's locale; the C locale's carries seconds, so it gets
// hours and minutes.
std::string shortTimeText(const QTime& time) {
  QLocale locale;
  if (locale.language() == QLocale::C) return time.toString(QStringLiteral("HH:mm")).toStdString();
  return locale.toString(time, QLocale::ShortFormat).toStdString();
}

// Shortcut, badge and help are put in every map, as a null string when the row has none, so the
// keys are the same for all rows.
QVariantMap rowMap(const MenuRow& row) {
  QVariantMap m;
  m["icon"] = q(row.systemImage);
  m["iconColor"] = q(row.iconColor);
  m["title"] = q(row.title);
  m["shortcut"] = row.shortcut ? q(*row.shortcut) : QString();
  m["enabled"] = row.isEnabled;
  m["opacity"] = row.opacity();
  m["badge"] = row.badge ? q(*row.badge) : QString();
  m["help"] = row.help ? q(*row.help) : QString();
  return m;
}

QVariantMap detailMap(const NextEventDetail& detail) {
  auto texts = [](const std::vector<std::string>& list) {
    QStringList out;
    for (const auto& s : list) out << q(s);
    return out;
  };
  auto optional = [](const std::optional<std::string>& s) { return s ? q(*s) : QString(); };
  QVariantList participants;
  for (const auto& p : detail.participants) {
    participants << QVariantMap{{"name", q(p.name)}, {"symbol", q(p.symbol)}, {"colour", q(p.colour)}};
  }
  return {{"rooms", texts(detail.rooms)},        {"roomsMore", optional(detail.roomsMore)},
          {"place", optional(detail.place)},     {"organizer", optional(detail.organizer)},
          {"attendance", optional(detail.attendance)}, {"participants", participants},
          {"participantsMore", optional(detail.participantsMore)}};
}

QVariantMap badgeMap(const RecordingPresentation::Badge& badge) {
  return {{"text", q(badge.text)}, {"tone", QString(toneName(badge.tone))}, {"progress", badge.showsProgress}};
}

}  // namespace

MenuPanelViewModel::MenuPanelViewModel(platform::Clock& clock, QTimeZone timeZone, QObject* parent)
    : QObject(parent), clock_(clock), timeZone_(std::move(timeZone)) {}

void MenuPanelViewModel::setState(State state) {
  // This has to come first, since the lookup, publish and noteCalendarBlock all read state_. It
  // also ends the life of any pointer that findEvent returned earlier.
  state_ = std::move(state);
  // A popover stays only over an event that is still listed.
  if (hoveredEventID_ && !findEvent(*hoveredEventID_)) closeDetail();
  // The rows go out before a refresh may be requested, so a slot that answers that request at once
  // with a new state does not have its rows overwritten by older ones.
  publish();
  noteCalendarBlock();
}

// The keyed rows are updated before changed is emitted, so a slot reading them finds the new
// content. The layout yields each kind at most once, which is what lets the kind serve as a
// block's key.
void MenuPanelViewModel::publish() {
  blocks_.setRows(rows(), QStringLiteral("kind"));
  today_.setRows(todayEventRows(), QStringLiteral("id"));
  tomorrow_.setRows(tomorrowEventRows(), QStringLiteral("id"));
  Q_EMIT changed();
}

void MenuPanelViewModel::setPresented(bool presented) {
  presented_ = presented;
  // Forgetting the last block makes each opening count as a first showing, so the events are
  // refreshed again even when the counts are the same as before.
  shownCalendarBlock_.reset();
  if (!presented) closeDetail();
  noteCalendarBlock();
}

// Compares only the pair of counts. Going from 5 collapsed events to all 5 changes (3, 2) to (5,
// 0) and asks for a refresh, while a new title or countdown does not. When the block disappears,
// as after a sign-out, the stored pair becomes empty, so its return asks again.
void MenuPanelViewModel::noteCalendarBlock() {
  if (!presented_) return;
  std::optional<std::pair<int, int>> block;
  for (const auto& row : rowList()) {
    if (row.kind == MenuPanelLayout::Row::Kind::nextEvents) block = std::pair{row.shown, row.hidden};
  }
  if (block == shownCalendarBlock_) return;
  // Stored before the signal goes out. A slot that calls setState at once with the same counts
  // then stops at the comparison above and does not ask again in an endless round.
  shownCalendarBlock_ = block;
  if (block) Q_EMIT refreshEventsRequested();
}

// hoveredEventID_ is set as soon as the pointer enters a row, so it alone does not mean that a
// popover is open; the hover rule has to say so too.
QString MenuPanelViewModel::detailEventID() const {
  return hover_ && hover_->showsDetail() && hoveredEventID_ ? q(*hoveredEventID_) : QString();
}

QVariantMap MenuPanelViewModel::eventDetail() const {
  // A non-empty identifier also guarantees that hoveredEventID_ holds a value, which the next line
  // dereferences.
  if (detailEventID().isEmpty()) return {};
  const CalendarEvent* event = findEvent(*hoveredEventID_);
  return event ? detailMap(NextEventDetail::of(*event)) : QVariantMap{};
}

void MenuPanelViewModel::closeDetail() {
  if (hoverTask_) hoverTask_->cancel();
  hoverTask_.reset();
  // Taken before the resets below, after which the identifier would be empty in every case.
  // Leaving a row whose popover never opened therefore emits nothing.
  const bool shown = !detailEventID().isEmpty();
  hoveredEventID_.reset();
  hover_.reset();
  if (shown) Q_EMIT detailChanged();
}

void MenuPanelViewModel::hoverEvent(const QString& eventID, bool hovering) {
  const std::string id = eventID.toStdString();
  // When the pointer moves from row A to row B, the leave of A can arrive after the enter of B. It
  // names a row that is no longer the hovered one and is dropped, so it cannot cancel B's pending
  // popover.
  if (!hovering && hoveredEventID_ != id) return;
  // Runs for an enter as well as a leave, so at most one event is hovered and one wait pending.
  // Entering the same row again starts its delay afresh.
  closeDetail();
  const CalendarEvent* event = findEvent(id);
  if (!hovering || !event) return;
  hoveredEventID_ = id;
  hover_.emplace(event->hasDetails());
  if (!hover_->hoverChanged(true)) return;
  // The task resumes after a wait during which the model may be destroyed. The QPointer becomes
  // null in that case, which a captured this would not show.
  QPointer<MenuPanelViewModel> self(this);
  hoverTask_ = platform::spawn(this, [self, &clock = clock_](platform::CancellationToken token) -> QCoro::Task<void> {
    auto wait = platform::sleep(clock, platform::ClockKind::continuous, platform::seconds(EventDetailHover::kDelaySeconds),
                                token);
    co_await wait;
    // The pointer is tested first because the last check reads through it. An empty hover_ means
    // that closeDetail ran during the wait.
    if (!self || token.isCancelled() || !self->hover_) co_return;
    self->hover_->delayElapsed();
    Q_EMIT self->detailChanged();
  });
}

// Worked out afresh from state_ and eventsExpanded_ on each call, so the blocks, the event lists
// and the refresh check agree as long as neither changes in between.
std::vector<MenuPanelLayout::Row> MenuPanelViewModel::rowList() const {
  MenuPanelLayout::RowInputs in;
  in.isStarting = state_.isStarting;
  in.phase = state_.phase;
  in.signedIn = state_.signedIn;
  in.hasRecentProcessing = MenuPanel::recentProcessing(state_.newest, state_.signedIn, state_.now).has_value();
  in.eventCount = static_cast<int>(state_.today.size() + state_.tomorrow.size());
  in.eventsExpanded = eventsExpanded_;
  return MenuPanelLayout::rows(in);
}

QVariantMap MenuPanelViewModel::header() const {
  QVariantMap m;
  m["title"] = QStringLiteral("ostrel レコーダー");
  // With both permissions in order the three badge keys are missing from the map altogether, not
  // set to empty strings.
  if (auto badge = MenuPanel::permissionBadge(state_.mic, state_.screenGranted, state_.screenIneffective)) {
    m["badge"] = q(badge->text);
    m["badgeTone"] = QString(toneName(badge->tone));
    m["badgeHelp"] = q(badge->help);
  }
  return m;
}

QVariantList MenuPanelViewModel::rows() const {
  using K = MenuPanelLayout::Row::Kind;
  QVariantList out;
  for (const auto& row : rowList()) {
    QVariantMap m;
    switch (row.kind) {
      case K::starting:
        m["kind"] = "starting";
        m["text"] = QStringLiteral("開始中…");
        m["library"] = rowMap(MenuPanel::libraryRow());
        break;
      case K::recordingCard:
        m["kind"] = "recordingCard";
        m["title"] = q(state_.recordingTitle);
        m["elapsed"] = q(state_.elapsedText);
        // The layout uses this card for every phase but idle, once starting is over, so the flag
        // lets the view tell finalizing from recording.
        m["finalizing"] = state_.phase == RecorderPhase::finalizing;
        m["library"] = rowMap(MenuPanel::libraryRow());
        break;
      case K::startRecording:
        m["kind"] = "startRecording";
        m["start"] = rowMap(MenuPanel::startRow(state_.hotkeyEnabled));
        m["library"] = rowMap(MenuPanel::libraryRow());
        break;
      case K::notices: {
        m["kind"] = "notices";
        const QVariantList notices = NoticeStack::viewRows(
            NoticeStack::visibleNotices(state_.notices, std::nullopt, std::nullopt), NoticeStack::Placement::panel);
        m["notices"] = notices;
        break;
      }
      case K::recentProcessing: {
        // Dereferenced below without a test: rowList added this row because the same call gave a
        // value. The two agree because now is part of state_ and is not read from a clock.
        auto item = MenuPanel::recentProcessing(state_.newest, state_.signedIn, state_.now);
        m["kind"] = "recentProcessing";
        m["text"] = q(item->text());
        m["badge"] = badgeMap(item->badge);
        m["help"] = QString(RecentProcessing::kHelp);
        break;
      }
      case K::nextEvents: {
        m["kind"] = "nextEvents";
        // The calendar block stays in the panel during a recording, but the button for the next
        // recording's terms is offered only while idle.
        m["termsButton"] = !state_.isStarting && state_.phase == RecorderPhase::idle;
        auto section = MenuPanel::calendarSection(state_.today, state_.tomorrow, row.shown, row.hidden, eventsExpanded_);
        m["empty"] = section.empty;
        m["todayEmpty"] = section.todayEmpty;
        m["tomorrowGroup"] = section.showsTomorrowGroup;
        m["tomorrowEmpty"] = section.tomorrowEmpty;
        m["scrolls"] = section.scrolls;
        m["expander"] = section.expander ? q(*section.expander) : QString();
        break;
      }
      case K::general: {
        m["kind"] = "general";
        QVariantList list;
        MenuPanel::GeneralInputs in{state_.signedIn, state_.features, state_.canCheckForUpdates,
                                    state_.pendingUpdateVersion, state_.phase, state_.isStarting};
        for (const auto& r : MenuPanel::generalRows(in)) list.push_back(rowMap(r));
        m["rows"] = list;
        break;
      }
    }
    out.push_back(m);
  }
  return out;
}

void MenuPanelViewModel::startRecording() { Q_EMIT startRequested(); }

void MenuPanelViewModel::openLibrary() {
  Q_EMIT openMainWindowRequested(WindowMode::library);
  Q_EMIT dismissRequested();
}

void MenuPanelViewModel::openSettings() {
  Q_EMIT openMainWindowRequested(WindowMode::settings);
  Q_EMIT dismissRequested();
}

void MenuPanelViewModel::openWorklog() {
  Q_EMIT openMainWindowRequested(WindowMode::worklog);
  Q_EMIT dismissRequested();
}

void MenuPanelViewModel::checkForUpdates() {
  MenuPanel::GeneralInputs in{state_.signedIn, state_.features, state_.canCheckForUpdates,
                              state_.pendingUpdateVersion, state_.phase, state_.isStarting};
  // A disabled row runs nothing, neither on a click nor by its key.
  const auto rows = MenuPanel::generalRows(in);
  // There are three or four rows, so this is index 1 without the work log row and 2 with it.
  if (!rows[rows.size() - 2].isEnabled) return;
  Q_EMIT checkForUpdatesRequested();
}

void MenuPanelViewModel::quit() { Q_EMIT quitRequested(); }

// The choice outlives the panel's closing, as setPresented leaves it alone. Toggling with more
// than 3 events changes the counts and so also asks for a refresh; with 3 or fewer the counts stay
// equal and nothing is asked.
void MenuPanelViewModel::toggleEvents() {
  eventsExpanded_ = !eventsExpanded_;
  publish();
  noteCalendarBlock();
}

// Cuts the lists by the same row counts that rows uses for the block, so the block's flags and the
// listed events match. None comes back when the layout has no calendar row, which leaves both
// event lists empty.
std::optional<MenuPanel::CalendarSection> MenuPanelViewModel::shownCalendar() const {
  for (const auto& row : rowList()) {
    if (row.kind == MenuPanelLayout::Row::Kind::nextEvents) {
      return MenuPanel::calendarSection(state_.today, state_.tomorrow, row.shown, row.hidden, eventsExpanded_);
    }
  }
  return std::nullopt;
}

QVariantList MenuPanelViewModel::todayEventRows() const {
  const auto section = shownCalendar();
  return section ? eventRows(section->today) : QVariantList();
}

QVariantList MenuPanelViewModel::tomorrowEventRows() const {
  const auto section = shownCalendar();
  return section && section->showsTomorrowGroup ? eventRows(section->tomorrow) : QVariantList();
}

QVariantList MenuPanelViewModel::eventRows(const std::vector<CalendarEvent>& events) const {
  QVariantList list;
  for (const auto& e : events) {
    // The start is converted to the model's own zone, which the caller may have set to something
    // other than the system's.
    QDateTime start =
        QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::floor(e.start.unixSeconds() * 1000.0)), timeZone_);
    auto p = NextEventRowPresentation::make(e, state_.now, shortTimeText(start.time()));
    QVariantMap r{{"id", q(e.id())},          {"title", q(p.title)},         {"subtitle", q(p.subtitle())},
                  {"icon", q(p.systemImage)}, {"iconColor", q(p.iconColor)}, {"tooltip", q(p.tooltip)}};
    if (p.badge) r["badge"] = badgeMap(*p.badge);
    // The key is present only when a link exists. clickPreviousRecording gets just the event's
    // identifier and works out the link again.
    if (auto link = MenuPanel::previousRecordingLink(e, state_.previousCandidates, state_.now)) {
      r["previous"] = QVariantMap{{"title", q(link->title)}, {"help", QString(MenuPanel::kPreviousRecordingHelp)}};
    }
    list.push_back(r);
  }
  return list;
}

void MenuPanelViewModel::clickRecent() {
  auto item = MenuPanel::recentProcessing(state_.newest, state_.signedIn, state_.now);
  if (!item) return;
  Q_EMIT showRecordingRequested(q(item->id));
  Q_EMIT openMainWindowRequested(WindowMode::library);
  Q_EMIT dismissRequested();
}

// The result points into the vectors of state_, so it is good only until the next setState.
// Today's list is searched first and wins if an identifier is in both.
const CalendarEvent* MenuPanelViewModel::findEvent(const std::string& id) const {
  for (const auto* list : {&state_.today, &state_.tomorrow}) {
    for (const auto& e : *list) {
      if (e.id() == id) return &e;
    }
  }
  return nullptr;
}

void MenuPanelViewModel::clickEvent(const QString& eventID) {
  const CalendarEvent* event = findEvent(eventID.toStdString());
  if (!event) return;
  if (event->hangoutLink) {
    // Strict parsing turns a malformed link into an invalid URL instead of repairing it, so it
    // fails the test below.
    QUrl url(q(*event->hangoutLink), QUrl::StrictMode);
    // Only a Meet link goes to the browser; anything else is not opened.
    if (url.isValid() && url.scheme() == QLatin1String("https") && url.host() == QLatin1String("meet.google.com")) {
      Q_EMIT openUrlRequested(url.toString());
    }
  }
  // Independent of the link: one click can open the meeting and ask for a start, do just one of
  // the two, or do neither.
  if (NextEventRowPresentation::actionable(*event, state_.now)) Q_EMIT startForEventRequested(eventID);
}

void MenuPanelViewModel::clickPreviousRecording(const QString& eventID) {
  const CalendarEvent* event = findEvent(eventID.toStdString());
  if (!event) return;
  auto link = MenuPanel::previousRecordingLink(*event, state_.previousCandidates, state_.now);
  if (!link) return;
  Q_EMIT showRecordingRequested(q(link->recordingID));
  Q_EMIT openMainWindowRequested(WindowMode::library);
  Q_EMIT dismissRequested();
}

void MenuPanelViewModel::clickPermissionBadge() {
  auto badge = MenuPanel::permissionBadge(state_.mic, state_.screenGranted, state_.screenIneffective);
  if (!badge) return;
  // The microphone and screen cases leave the panel open. The setup dismisses it here, and the
  // settings window does so through openSettings.
  switch (badge->action) {
    case MenuPanel::BadgeAction::openMicrophoneSettings:
      Q_EMIT openMicrophoneSettingsRequested();
      break;
    case MenuPanel::BadgeAction::openSetup:
      Q_EMIT openSetupRequested();
      Q_EMIT dismissRequested();
      break;
    case MenuPanel::BadgeAction::fixScreenRecording:
      Q_EMIT fixScreenRecordingRequested();
      break;
    case MenuPanel::BadgeAction::openSettingsWindow:
      openSettings();
      break;
  }
}

void MenuPanelViewModel::clickNoticeAction(int noticeKind, int actionIndex) {
  Q_EMIT noticeActionRequested(noticeKind, actionIndex);
}

void MenuPanelViewModel::openNextRecordingTerms() {
  // An empty but present list is still sent, as an empty string list. Only an absent one skips the
  // signal, and the terms window is requested in either case.
  if (state_.nextEventAttendees) {
    QStringList attendees;
    for (const auto& name : *state_.nextEventAttendees) attendees << q(name);
    Q_EMIT addNextRecordingTermsRequested(attendees);
  }
  Q_EMIT openTermsRequested();
  Q_EMIT dismissRequested();
}

}  // namespace ostrel
