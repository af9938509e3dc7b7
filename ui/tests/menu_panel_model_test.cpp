/*
 * Checks the menu panel in two layers. Plain functions are fed tables of inputs, and the rows,
 * badges and sections they return are compared field by field, with the time passed in as a fixed
 * date. The view model tests push a State with setState, call a click or open method and record
 * the emitted signals. The layers meet in the event start window: the presentation tests pin it to
 * the second, and the click test uses it to tell opening a link from starting a recording.
 */
#include <gtest/gtest.h>

#include "platform/clock/manual_clock.h"
#include "ui/menu_panel_model.h"

namespace {

using namespace ostrel;
using MenuPanel::MicAuthorization;
using Tone = RecordingPresentation::Tone;

CalendarEvent eventAt(const std::string& title, platform::Date start, double minutes = 30,
                      std::optional<std::string> link = std::nullopt) {
  CalendarEvent e;
  e.title = title;
  e.start = start;
  e.end = start.addingSeconds(minutes * 60);
  e.hangoutLink = std::move(link);
  return e;
}

// Starts are an hour apart, the first an hour after from, so the list is already in time order.
// Two calls give the same titles, which is why today and tomorrow are compared as separate lists.
std::vector<CalendarEvent> events(int n, platform::Date from) {
  std::vector<CalendarEvent> out;
  for (int i = 0; i < n; ++i) out.push_back(eventAt("e" + std::to_string(i), from.addingSeconds(3600.0 * (i + 1))));
  return out;
}

std::vector<std::string> titles(const std::vector<CalendarEvent>& list) {
  std::vector<std::string> out;
  for (const auto& e : list) out.push_back(e.title);
  return out;
}

// The layout decides how many events fit, and calendarSection splits that number over the two
// days. Collapsed, the cases show three at most: 5 + 2 uses them up today, 1 + 5 leaves two for
// tomorrow. The expander's number is the total, so 5 + 2 reads 7 and not the 4 hidden ones.
TEST(MenuPanel, TheCalendarSplitFillsTodayFirstAndTheExpanderCountsEveryEvent) {
  platform::Date now = platform::Date::fromUnixSeconds(1748739600);
  struct Case {
    int today, tomorrow;
    bool expanded;
    std::vector<std::string> todayShown, tomorrowShown;
    // False when today has taken the three places, as in 5 + 2 collapsed. For 2 + 0 a place is
    // left, so the group is shown even though tomorrow has no events.
    bool tomorrowGroup;
    std::optional<std::string> expander;
  } cases[] = {
      {5, 2, false, {"e0", "e1", "e2"}, {}, false, "すべて表示（7 件）"},
      {1, 5, false, {"e0"}, {"e0", "e1"}, true, "すべて表示（6 件）"},
      {2, 0, false, {"e0", "e1"}, {}, true, std::nullopt},
      {0, 2, false, {}, {"e0", "e1"}, true, std::nullopt},
      {5, 2, true, {"e0", "e1", "e2", "e3", "e4"}, {"e0", "e1"}, true, "折りたたむ"},
      {2, 1, true, {"e0", "e1"}, {"e0"}, true, std::nullopt},
  };
  for (const auto& c : cases) {
    auto today = events(c.today, now);
    auto tomorrow = events(c.tomorrow, now.addingSeconds(86400));
    int count = c.today + c.tomorrow;
    auto rows = MenuPanelLayout::rows({false, RecorderPhase::idle, true, false, count, c.expanded});
    // The events row is expected third for these inputs. The assertion stops the test before shown
    // and hidden are taken from another kind of row.
    const auto& row = rows[2];
    ASSERT_EQ(row.kind, MenuPanelLayout::Row::Kind::nextEvents);
    auto s = MenuPanel::calendarSection(today, tomorrow, row.shown, row.hidden, c.expanded);
    EXPECT_EQ(titles(s.today), c.todayShown) << c.today << "+" << c.tomorrow;
    EXPECT_EQ(titles(s.tomorrow), c.tomorrowShown) << c.today << "+" << c.tomorrow;
    EXPECT_EQ(s.showsTomorrowGroup, c.tomorrowGroup) << c.today << "+" << c.tomorrow;
    EXPECT_EQ(s.todayEmpty, c.today == 0);
    EXPECT_EQ(s.tomorrowEmpty, c.tomorrow == 0);
    EXPECT_EQ(s.expander, c.expander) << c.today << "+" << c.tomorrow;
    EXPECT_EQ(s.scrolls, c.expanded);
  }
  EXPECT_TRUE(MenuPanel::calendarSection({}, {}, 0, 0, false).empty);
}

// The microphone and the screen recording are judged separately, then combined. One problem gets
// its own text and target. With two, the text becomes a count and the microphone picks the target:
// notDetermined goes to the setup, denied to the settings window.
TEST(MenuPanel, ThePermissionBadgeNamesWhatIsMissingAndWhereAClickGoes) {
  using A = MenuPanel::BadgeAction;
  struct Case {
    MicAuthorization mic;
    bool granted, ineffective;
    std::optional<std::string> text;
    A action;
  } cases[] = {
      {MicAuthorization::authorized, true, false, std::nullopt, A::openSetup},
      {MicAuthorization::denied, true, false, "マイク未許可", A::openMicrophoneSettings},
      {MicAuthorization::restricted, true, false, "マイク未許可", A::openMicrophoneSettings},
      {MicAuthorization::notDetermined, true, false, "未設定", A::openSetup},
      {MicAuthorization::authorized, false, false, "画面収録未許可", A::fixScreenRecording},
      {MicAuthorization::authorized, true, true, "画面収録要再起動", A::fixScreenRecording},
      {MicAuthorization::denied, false, false, "権限 2件", A::openSettingsWindow},
      {MicAuthorization::notDetermined, true, true, "権限 2件", A::openSetup},
  };
  for (const auto& c : cases) {
    auto badge = MenuPanel::permissionBadge(c.mic, c.granted, c.ineffective);
    // Stops on a mismatch, so *c.text below is read with a value present. The action in the first
    // case is a filler, since a missing badge skips the comparison.
    ASSERT_EQ(badge.has_value(), c.text.has_value());
    if (!badge) continue;
    EXPECT_EQ(badge->text, *c.text);
    EXPECT_EQ(badge->action, c.action) << *c.text;
  }
}

// Work in progress gives a badge whether signed in or not, from the status (summarizing) or from a
// busy flag (the last case). A failed Drive save comes after that and needs the sign-in.
// needsRepair with its first flag set does not count as work.
TEST(MenuPanel, TheRecentRowShowsWorkFirstThenOnlyAFailedDocumentWhileSignedIn) {
  platform::Date now = platform::Date::fromUnixSeconds(1748739600);
  DrivePublishState failed;
  failed.state = "draft";
  failed.lastFailure = "store failed";
  DrivePublishState published;
  published.state = "published";
  struct Case {
    RecordingStatus status;
    RecordingPresentation::BusyFlags busy;
    std::optional<DrivePublishState> drive;
    bool signedIn;
    std::optional<std::string> badge;
  } cases[] = {
      {RecordingStatus::transcribed, {true, false, true}, std::nullopt, true, "文字起こし中"},
      {RecordingStatus::summarizing, {}, std::nullopt, false, "要約中"},
      {RecordingStatus::needsRepair, {true}, std::nullopt, true, std::nullopt},
      {RecordingStatus::needsRepair, {true}, failed, true, "Drive 保存失敗"},
      {RecordingStatus::summarized, {}, published, true, std::nullopt},
      {RecordingStatus::summarized, {}, failed, true, "Drive 保存失敗"},
      {RecordingStatus::summarized, {}, failed, false, std::nullopt},
      {RecordingStatus::recorded, {false, false, false, false, false, true}, std::nullopt, false, "結合中"},
  };
  for (const auto& c : cases) {
    MenuPanel::NewestRecording newest{"id1", "プロジェクト進捗確認ミーティング（第3回）です", c.status, c.busy, c.drive};
    auto item = MenuPanel::recentProcessing(newest, c.signedIn, now);
    ASSERT_EQ(item.has_value(), c.badge.has_value()) << c.badge.value_or("none");
    if (!item) continue;
    EXPECT_EQ(item->badge.text, *c.badge);
    // The title is cut after 20 characters and an ellipsis added. The count is in characters, not
    // bytes: the Japanese ones take three bytes each in UTF-8.
    EXPECT_EQ(item->title, "プロジェクト進捗確認ミーティング（第3回…");
  }
  EXPECT_FALSE(MenuPanel::recentProcessing(std::nullopt, true, now));
}

// Row positions shift with the inputs: the worklog row goes in at index 1 and moves the update row
// from 1 to 2.
TEST(MenuPanel, TheGeneralRowsFollowSignInFeaturesAndTheUpdater) {
  MenuPanel::GeneralInputs in;
  in.canCheckForUpdates = true;
  auto rows = MenuPanel::generalRows(in);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[1].title, "アップデートを確認");
  EXPECT_TRUE(rows[1].isEnabled);

  in.signedIn = true;
  in.features = {"worklog"};
  in.pendingUpdateVersion = "1.4.0";
  // canCheckForUpdates is still true from above, so it is the recording phase that disables the
  // update row below.
  in.phase = RecorderPhase::recording;
  rows = MenuPanel::generalRows(in);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[1].title, "工数をカレンダーに登録…");
  EXPECT_EQ(rows[1].badge, "BETA");
  // A pending update keeps its title while the row is disabled.
  EXPECT_EQ(rows[2].title, "新しいバージョン 1.4.0 があります");
  EXPECT_EQ(rows[2].iconColor, "blue");
  EXPECT_FALSE(rows[2].isEnabled);
  EXPECT_EQ(rows[2].opacity(), 0.4);
  EXPECT_FALSE(rows[2].showsHover(true));

  // Without an updater the row stays disabled.
  in = {};
  EXPECT_FALSE(MenuPanel::generalRows(in)[1].isEnabled);
  EXPECT_EQ(MenuPanel::startRow(true).shortcut, "Super+Shift+J");
  EXPECT_EQ(MenuPanel::startRow(false).shortcut, std::nullopt);
}

// The window includes its first second and excludes its last. For a 30 minute event it runs from
// -900 to 1799; 1800, the end itself, is out. Inside, the row can start a recording with or
// without a link. Outside, the link alone decides between a Meet badge and none.
TEST(NextEventRow, TheStartWindowOpens900SecondsAheadAndClosesAtTheEnd) {
  platform::Date start = platform::Date::fromUnixSeconds(1748739600);
  auto link = std::optional<std::string>("https://meet.google.com/abc-defg-hij");
  struct Case {
    double at;  // seconds relative to the start
    bool meet;
    bool actionable;
    std::string icon;
    std::optional<std::string> badge;
    std::string tooltip;
  } cases[] = {
      {-900, true, true, "record.circle.fill", "録音開始", "Meet を開いて録音を開始"},
      {-900, false, true, "record.circle.fill", "録音開始", "録音を開始（Meet リンクはありません）"},
      {-901, true, false, "calendar", "Meet", "Meet を開く"},
      {-901, false, false, "calendar", std::nullopt, "Meet リンクがありません"},
      {1799, true, true, "record.circle.fill", "録音開始", "Meet を開いて録音を開始"},
      {1800, true, false, "calendar", "Meet", "Meet を開く"},
  };
  for (const auto& c : cases) {
    auto e = eventAt("定例", start, 30, c.meet ? link : std::nullopt);
    auto p = NextEventRowPresentation::make(e, start.addingSeconds(c.at), "10:00");
    EXPECT_EQ(p.isActionable, c.actionable) << c.at;
    EXPECT_EQ(p.systemImage, c.icon) << c.at;
    EXPECT_EQ(p.badge ? std::optional<std::string>(p.badge->text) : std::nullopt, c.badge) << c.at;
    EXPECT_EQ(p.tooltip, c.tooltip) << c.at;
  }
  auto withoutPlace = NextEventRowPresentation::make(eventAt("定例", start), start.addingSeconds(-300), "10:00");
  EXPECT_EQ(withoutPlace.subtitle(), "10:00 · " + withoutPlace.countdown);
  auto withPlace = eventAt("定例", start);
  withPlace.rooms = {"会議室A"};
  auto placed = NextEventRowPresentation::make(withPlace, start, "10:00");
  EXPECT_EQ(placed.subtitle(), "10:00 · 会議室A · " + placed.countdown);
}

// The end of the delay is reported from outside with delayElapsed, and the test plays that part.
// hoverChanged(true) returns true with details and false without, where there is nothing to wait
// for.
TEST(NextEventRow, TheDetailOpensOnlyAfterTheDelayAndOnlyWithDetails) {
  EventDetailHover hover(true);
  EXPECT_TRUE(hover.hoverChanged(true));
  EXPECT_FALSE(hover.showsDetail());
  hover.hoverChanged(false);  // left during the delay: the pending opening is cancelled
  // A late report has to do nothing here, or the detail would open after the pointer has left.
  hover.delayElapsed();
  EXPECT_FALSE(hover.showsDetail());
  hover.hoverChanged(true);
  hover.delayElapsed();
  EXPECT_TRUE(hover.showsDetail());
  hover.hoverChanged(false);
  EXPECT_FALSE(hover.showsDetail());

  EventDetailHover plain(false);
  EXPECT_FALSE(plain.hoverChanged(true));
  plain.delayElapsed();
  EXPECT_FALSE(plain.showsDetail());
}

// Opening and starting are decided separately for the same click. The event 600 s ahead with a
// Meet link does both, the one at 3600 s opens its link, the one at 60 s with a javascript: link
// starts without opening, and the one at 7200 s without a link does neither.
TEST(MenuPanelViewModel, AnEventClickOpensOnlyAMeetLinkAndStartsOnlyInTheStartWindow) {
  platform::Date now = platform::Date::fromUnixSeconds(1748739600);
  platform::ManualClock clock;
  MenuPanelViewModel model(clock, QTimeZone("Asia/Tokyo"));
  MenuPanelViewModel::State s;
  s.signedIn = true;
  s.now = now;
  auto soonWithLink = eventAt("a", now.addingSeconds(600), 30, "https://meet.google.com/abc-defg-hij");
  auto laterWithLink = eventAt("b", now.addingSeconds(3600), 30, "https://meet.google.com/abc-defg-hij");
  auto soonBadLink = eventAt("c", now.addingSeconds(60), 30, "javascript:alert(1)");
  auto laterNoLink = eventAt("d", now.addingSeconds(7200));
  s.today = {soonWithLink, laterWithLink, soonBadLink, laterNoLink};
  model.setState(s);
  std::vector<std::string> opened, started;
  // A lambda connected without a context object runs directly inside the emit, so the lists are
  // filled when clickEvent returns and no event loop is needed.
  QObject::connect(&model, &MenuPanelViewModel::openUrlRequested, [&](const QString& u) { opened.push_back(u.toStdString()); });
  QObject::connect(&model, &MenuPanelViewModel::startForEventRequested,
                   [&](const QString& id) { started.push_back(id.toStdString()); });
  for (const auto& e : s.today) model.clickEvent(QString::fromStdString(e.id()));
  EXPECT_EQ(opened, (std::vector<std::string>{"https://meet.google.com/abc-defg-hij", "https://meet.google.com/abc-defg-hij"}));
  EXPECT_EQ(started, (std::vector<std::string>{soonWithLink.id(), soonBadLink.id()}));
}

TEST(MenuPanelViewModel, OpeningAWindowClosesThePanelAndTheUpdateRowRunsOnlyWhenEnabled) {
  platform::ManualClock clock;
  MenuPanelViewModel model(clock);
  int dismissed = 0, updates = 0;
  std::vector<MenuPanelViewModel::WindowMode> modes;
  QObject::connect(&model, &MenuPanelViewModel::dismissRequested, [&] { ++dismissed; });
  QObject::connect(&model, &MenuPanelViewModel::checkForUpdatesRequested, [&] { ++updates; });
  QObject::connect(&model, &MenuPanelViewModel::openMainWindowRequested,
                   [&](MenuPanelViewModel::WindowMode m) { modes.push_back(m); });
  model.openSettings();
  model.startRecording();
  model.checkForUpdates();
  EXPECT_EQ(updates, 0);
  auto s = model.state();
  s.canCheckForUpdates = true;
  model.setState(s);
  model.checkForUpdates();
  EXPECT_EQ(updates, 1);
  // Both permissions missing with the microphone denied: the settings.
  s.mic = MicAuthorization::denied;
  s.screenGranted = false;
  model.setState(s);
  model.clickPermissionBadge();
  EXPECT_EQ(modes, (std::vector<MenuPanelViewModel::WindowMode>{MenuPanelViewModel::WindowMode::settings,
                                                                MenuPanelViewModel::WindowMode::settings}));
  // One for openSettings and one for the badge click, the two calls that opened a window.
  // startRecording and the update check that ran added none.
  EXPECT_EQ(dismissed, 2);
}

// One list records three signals because their order is the point: the attendees are handed over
// before the terms window opens, and the panel closes last. Without a next event the first step is
// left out, not sent with an empty list.
TEST(MenuPanelViewModel, TheTermsEntryHandsOverTheNextEventsAttendeesBeforeTheTermsWindowOpens) {
  for (const bool withEvent : {true, false}) {
    SCOPED_TRACE(withEvent);
    platform::ManualClock clock;
    MenuPanelViewModel model(clock);
    auto s = model.state();
    if (withEvent) s.nextEventAttendees = std::vector<std::string>{"佐藤", "Suzuki"};
    model.setState(s);
    std::vector<std::string> steps;
    QObject::connect(&model, &MenuPanelViewModel::addNextRecordingTermsRequested,
                     [&](const QStringList& names) { steps.push_back("add " + names.join(",").toStdString()); });
    QObject::connect(&model, &MenuPanelViewModel::openTermsRequested, [&] { steps.push_back("open"); });
    QObject::connect(&model, &MenuPanelViewModel::dismissRequested, [&] { steps.push_back("dismiss"); });
    model.openNextRecordingTerms();
    EXPECT_EQ(steps, withEvent ? (std::vector<std::string>{"add 佐藤,Suzuki", "open", "dismiss"})
                               : (std::vector<std::string>{"open", "dismiss"}));
  }
}

}  // namespace
