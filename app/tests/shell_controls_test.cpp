/*
 * Drives the program's real windows, panel, HUDs and menus over a fake backend and checks what
 * follows in the view models, the store and the windows. What the launch reads, such as an
 * adjusted environment, is set before startShell(); rows are added after it, because they go into
 * the running app's store. Results that arrive later are awaited with waitUntil, while
 * runUntilIdle gives something unwanted the time to show up before its absence is checked. Delays
 * and due times are stepped through by advancing the fixture's clock.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDropEvent>
#include <QFile>
#include <QClipboard>
#include <QFileDialog>
#include <QMimeData>

#include <fstream>
#include <set>

#include "app/tests/shell_controls_fixture.h"
#include "library/recording_holds.h"
#include "session/finishing/recording_file_transcription.h"

namespace ostrel {
namespace {

using platform::testing::runUntilIdle;
using platform::testing::waitUntil;

// Each click may open a link, start a recording, do both or do one of them, and the table of cases
// below holds one event for each of these outcomes.
TEST_F(ShellControlsTest, AnEventRowOpensItsMeetLinkAndThenStartsARecordingForThatEvent) {
  const std::string link = "https://meet.google.com/abc-defg-hij";
  // The offsets are seconds from the start of the test: 600 is ten minutes ahead, 7200 two hours
  // ahead, and -60 a minute ago. As the fixture makes events 1800 s long, the last one is under
  // way.
  calendar = {{"ev-soon", "設計レビュー", 600, link, std::nullopt, ""},
              {"ev-later", "週次定例", 7200, link, std::nullopt, ""},
              {"ev-now", "立ち話", -60, std::nullopt, std::nullopt, ""}};
  // Without the screen-recording permission a user's start waits for it with its event, which
  // shows what the recorder was asked to start.
  screenCapture->setState(platform::permissions::ScreenCaptureState::denied);
  std::vector<std::string> steps;
  startShell();
  RecorderViewModel* recorder = app->recorder();
  // The link is handed to the desktop before the recorder hears of the event.
  openURL = [&](const QUrl& url) {
    // An entry carries the prefix "start " when a start request was already pending as the link
    // was opened. The cases expect the bare link, so a start that came first would fail the
    // comparison.
    steps.push_back((recorder->pendingStartRequestStore().request ? "start " : "") + url.toString().toStdString());
  };
  ASSERT_TRUE(waitUntil([&] { return shownEvents().size() == 3; }));

  // The near event opens its link and starts, the one two hours away just opens its link, and the
  // one under way has no link and just starts.
  struct Case {
    std::string title;
    std::vector<std::string> opened;
    std::optional<std::string> started;
  } cases[] = {{"設計レビュー", {link}, "ev-soon"}, {"週次定例", {link}, std::nullopt}, {"立ち話", {}, "ev-now"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    // A pending request outlives its click. Left in place, the request for "ev-soon" would put
    // "start " before the second case's link and make that case look as if it had started a
    // recording.
    recorder->clearPendingStartRequest();
    steps.clear();
    const auto event = shownEvent(c.title);
    ASSERT_TRUE(event);
    shell->panelModel().clickEvent(QString::fromStdString(event->id()));
    // Two of the cases expect something not to happen, so the event loop runs for a while before
    // the results are compared.
    runUntilIdle(std::chrono::milliseconds(50));
    EXPECT_EQ(steps, c.opened);
    const auto& pending = recorder->pendingStartRequestStore().request;
    ASSERT_EQ(pending.has_value(), c.started.has_value());
    // The assertion above has made both sides agree, so `pending` holds a value whenever a start
    // is expected.
    if (c.started) {
      ASSERT_TRUE(pending->event);
      EXPECT_EQ(pending->event->googleEventID, c.started);
    }
  }
}

TEST_F(ShellControlsTest, TheNewestRecordingShowsWhileItIsProcessedAndOpensInTheMainWindow) {
  startShell();
  const std::string id = "20250601-083000-NW01";
  addRecording(id, "とても長い名前の週次定例ミーティングその二", clock.date().addingSeconds(-1800), 900);
  // A stored recording with no work going on gives no row; panelRow returns an empty map when no
  // row has the kind asked for.
  EXPECT_TRUE(panelRow("recentProcessing").isEmpty());

  RecorderViewModel* recorder = app->recorder();
  // Both holds name the same recording. The badge shows the transcription while the two stand, and
  // the summary once the transcription's set has been replaced by an empty one.
  recorder->busy().set(HoldKind::transcribing, {id});
  recorder->busy().set(HoldKind::summarizing, {id});
  QVariantMap row = panelRow("recentProcessing");
  ASSERT_FALSE(row.isEmpty());
  // The title has 21 characters; the row shows the first 20 and an ellipsis in place of the last.
  EXPECT_EQ(row.value("text").toString().toStdString(), "直近: とても長い名前の週次定例ミーティングその…");
  EXPECT_EQ(row.value("badge").toMap().value("text").toString().toStdString(), "文字起こし中");
  recorder->busy().set(HoldKind::transcribing, {});
  EXPECT_EQ(panelRow("recentProcessing").value("badge").toMap().value("text").toString().toStdString(), "要約中");

  // panelRow reads the model and needs no window, but shownPanelItem looks for a visible item, so
  // the panel has to be open first.
  shell->openMenuBarPanel();
  ASSERT_TRUE(waitUntil([&] { return shell->panel().isVisible(); }));
  testing::saveScreenshot(shell->panel().grab(), "panel-recent-row");
  EXPECT_NE(shownPanelItem("recentProcessingRow"), nullptr);

  shell->panelModel().clickRecent();
  EXPECT_TRUE(shell->windows().isVisible("main"));
  EXPECT_EQ(app->appState().selection(), AppState::Selection::recording(id));
  // Choosing the recording also puts the panel away.
  EXPECT_FALSE(shell->statusItem().isPresented());
  recorder->busy().set(HoldKind::summarizing, {});
  EXPECT_TRUE(panelRow("recentProcessing").isEmpty());
}

// The recording is written to disk before the launch, with its document already waiting to be
// published, so the schedule comes from the stored state and not from a recording made in this
// test.
TEST_F(ShellControlsTest, TheNewestRecordingShowsThatItsDocumentFailedToPublish) {
  ensureStorageDirectories();
  const std::string id = "20250601-083000-DF01";
  RecordingMeta meta;
  meta.id = id;
  meta.title = "取引先との四半期レビューと来期計画の打合せ";
  meta.createdAt = clock.date().addingSeconds(-3600);
  meta.duration = 1;
  meta.status = "summarized";
  // The document is due 30 s after the clock's present time, the same amount the clock is advanced
  // by further down.
  meta.drivePublish = DrivePublishState{"draft", clock.date().addingSeconds(30), false, std::string("https://d"), std::nullopt};
  std::filesystem::create_directories(recordingFolderURL(id));
  ASSERT_TRUE(writeRecordingMeta(meta));
  writeTone(recordingFileURL(id, recording_files::kMic), 1.0);
  // Set before the launch, as the fixture's backend reports a publish request as unexpected, and
  // so fails the test, while this is empty.
  publishStatus = 503;
  startShell();
  ASSERT_TRUE(
      waitUntil([&] { return app->backendSession().state().isSignedIn() && app->store().index().recording(id); }));
  // With the task in place, the check that follows sees a publish that is pending, not one that
  // has yet to be scheduled.
  ASSERT_TRUE(waitUntil([&] { return app->publishing()->publishTasks.count(id) == 1; }));
  // A finished recording whose document waits for its due time is not shown.
  EXPECT_TRUE(panelRow("recentProcessing").isEmpty());

  // The publish at the due time fails: the row tells so.
  clock.advanceSeconds(30);
  ASSERT_TRUE(waitUntil([&] { return !panelRow("recentProcessing").isEmpty(); }));
  const QVariantMap row = panelRow("recentProcessing");
  EXPECT_EQ(row.value("text").toString().toStdString(), "直近: 取引先との四半期レビューと来期計画の打合…");
  const QVariantMap badge = row.value("badge").toMap();
  EXPECT_EQ(badge.value("text").toString().toStdString(), "Drive 保存失敗");
  EXPECT_EQ(badge.value("tone").toString().toStdString(), "warning");
  // A failure is an end state, so the badge carries the warning tone without a sign of progress.
  EXPECT_FALSE(badge.value("progress").toBool());
  // The 503 answer is kept in the recording's metadata on disk as "server", so the failure is read
  // back from the file here and not from the panel.
  EXPECT_EQ(readRecordingMeta(id)->drivePublish->lastFailure, "server");

  // Signed out, a failed document is not the panel's to show.
  app->backendSession().signOut();
  EXPECT_TRUE(panelRow("recentProcessing").isEmpty());
}

TEST_F(ShellControlsTest, ARecurringEventLinksToTheLastRecordingOfItsSeries) {
  ensureStorageDirectories();
  const std::string earlier = "20250525-090000-SR01";
  RecordingMeta meta;
  meta.id = earlier;
  meta.title = "週次定例";
  // Seven days before the clock's time, which the link on the event's row shows as 5/25.
  meta.createdAt = clock.date().addingSeconds(-7 * 86400);
  LinkedEventSnapshot snapshot;
  snapshot.title = "週次定例";
  snapshot.start = meta.createdAt;
  snapshot.end = meta.createdAt.addingSeconds(1800);
  snapshot.googleEventID = "weekly_20250525";
  // The two occurrences have different event IDs, weekly_20250525 and weekly_20250601. The series
  // ID "weekly" is what they share, so it has to be what joins the coming event to the earlier
  // recording.
  snapshot.recurringEventID = "weekly";
  meta.linkedEvent = snapshot;
  std::filesystem::create_directories(recordingFolderURL(earlier));
  ASSERT_TRUE(writeRecordingMeta(meta));
  calendar = {{"weekly_20250601", "週次定例", 3600, std::nullopt, "weekly", ""},
              {"other", "単発の打合せ", 5400, std::nullopt, std::nullopt, ""}};
  startShell();
  addRecording(earlier, "週次定例", meta.createdAt, 1800);
  // The row added above carries a title, a date and a duration but no event. The linked event is
  // in the metadata file, hence the reindexing of this recording before its link is looked for.
  app->store().index().reindexRecording(earlier);
  ASSERT_TRUE(waitUntil([&] { return shownEvents().size() == 2; }));

  const QVariantList today = shell->panelModel().todayEventRows();
  ASSERT_EQ(today.size(), 2);
  EXPECT_EQ(today[0].toMap().value("previous").toMap().value("title").toString(), "前回の録音 5/25 →");
  // The second event belongs to no series, so its row has no entry for an earlier recording at
  // all.
  EXPECT_FALSE(today[1].toMap().contains("previous"));

  // Starting from the settings makes the return to the library visible as an effect of the click.
  app->appState().setMode(AppState::WindowMode::settings);
  shell->panelModel().clickPreviousRecording(today[0].toMap().value("id").toString());
  EXPECT_EQ(app->appState().mode(), AppState::WindowMode::library);
  EXPECT_EQ(app->appState().selection(), AppState::Selection::recording(earlier));
  EXPECT_TRUE(shell->windows().isVisible("main"));
}

TEST_F(ShellControlsTest, ShowingTheCalendarRefreshesItAndTheExpandedListScrollsWithin240Points) {
  // Nine events, 600 s apart, starting from 3600 s: the last begins at 3600 + 600 × 8 = 8400 s.
  // Together they are taller than the list's 240 points.
  for (int i = 0; i < 9; ++i) calendar.push_back({"e" + std::to_string(i), "予定 " + std::to_string(i), 3600.0 + 600 * i, std::nullopt, std::nullopt, ""});
  startShell();
  ASSERT_TRUE(waitUntil([&] { return shownEvents().size() == 9; }));
  // The launch asks for the calendar by itself, so the checks below count from this number and not
  // from zero.
  const std::size_t atLaunch = requestsTo("/api/calendar/next").size();

  // Each showing of the block asks again: the panel coming on screen, then the expanded list.
  shell->openMenuBarPanel();
  // Waiting for this request before expanding the list ties each further request to its own cause;
  // done together, two requests from one step could pass for one from each.
  ASSERT_TRUE(waitUntil([&] { return requestsTo("/api/calendar/next").size() == atLaunch + 1; }));
  shell->panelModel().toggleEvents();
  ASSERT_TRUE(waitUntil([&] { return requestsTo("/api/calendar/next").size() == atLaunch + 2; }));
  testing::saveScreenshot(shell->panel().grab(), "panel-events-expanded");
  QQuickItem* scroll = shownPanelItem("eventsScroll");
  ASSERT_NE(scroll, nullptr);
  // The height alone would also fit a list that is cut off; the larger content height shows that
  // there is something to scroll to.
  EXPECT_DOUBLE_EQ(scroll->height(), 240);
  EXPECT_GT(scroll->property("contentHeight").toDouble(), 240);
  ASSERT_NE(shownPanelItem("eventsExpander"), nullptr);
  EXPECT_EQ(shownPanelItem("eventsExpander")->property("text").toString().toStdString(), "折りたたむ");
  // The block's two texts that act are the application's link buttons, at least 20 points high.
  for (const char* link : {"eventsExpander", "nextRecordingTermsLink"}) {
    SCOPED_TRACE(link);
    QQuickItem* item = shownPanelItem(link);
    ASSERT_NE(item, nullptr);
    // The type is checked by its class name, which needs no private Qt header. A plain text item
    // with a mouse handler would not pass.
    EXPECT_TRUE(item->inherits("QQuickAbstractButton"));
    EXPECT_GE(item->height(), 20);
  }
  // A refresh that finds the same events shows the same block, and asks nothing more.
  runUntilIdle(std::chrono::milliseconds(100));
  // An exact count after an idle spell: a refresh that set off another refresh would have raised
  // it by now.
  EXPECT_EQ(requestsTo("/api/calendar/next").size(), atLaunch + 2);
}

TEST_F(ShellControlsTest, RestingOnAnEventForAMomentShowsItsDetailBesideThePanel) {
  // The organizer is what gives the first event a detail to show. The second has neither link,
  // series nor organizer.
  calendar = {{"ev-detail", "設計レビュー", 3600, std::nullopt, std::nullopt, "sato@example.com"},
              {"ev-bare", "メモ", 5400, std::nullopt, std::nullopt, ""}};
  startShell();
  ASSERT_TRUE(waitUntil([&] { return shownEvents().size() == 2; }));
  shell->openMenuBarPanel();
  ASSERT_TRUE(waitUntil([&] { return shell->panel().isVisible(); }));
  (void)shell->panel().grab();
  MenuPanelViewModel& panel = shell->panelModel();
  // The detail is a window of its own, looked up anew at each call, so no pointer is kept from
  // before it was shown.
  auto popover = [&] { return qobject_cast<QWindow*>(shell->panel().findItem("eventDetailPopover")); };
  const QString detailed = QString::fromStdString(shownEvent("設計レビュー")->id());
  const QString bare = QString::fromStdString(shownEvent("メモ")->id());

  // Leaving before 0.4 s cancels the opening; an event without details never opens one.
  panel.hoverEvent(detailed, true);
  // The pointer rests for 0.3 s, leaves, and 0.2 s more pass. That makes 0.5 s since it came,
  // beyond the 0.4 s delay, so an opening that had not been cancelled would show by the check
  // below.
  clock.advanceSeconds(0.3);
  panel.hoverEvent(detailed, false);
  clock.advanceSeconds(0.2);
  // A whole second is well past the delay, so a detail missing here is due to the event and not to
  // the time.
  panel.hoverEvent(bare, true);
  clock.advanceSeconds(1);
  runUntilIdle(std::chrono::milliseconds(50));
  EXPECT_TRUE(panel.detailEventID().isEmpty());
  panel.hoverEvent(bare, false);

  panel.hoverEvent(detailed, true);
  clock.advanceSeconds(0.4);
  ASSERT_TRUE(waitUntil([&] { return panel.detailEventID() == detailed; }));
  EXPECT_EQ(panel.eventDetail().value("organizer").toString(), "sato");
  ASSERT_NE(popover(), nullptr);
  // The model's ID and the window's visibility are checked apart: the ID can name the event before
  // the window is on screen. On leaving, the ID empties within the call, while the hiding of the
  // window is awaited.
  ASSERT_TRUE(waitUntil([&] { return popover()->isVisible(); }));
  testing::saveScreenshot(qobject_cast<QQuickWindow*>(popover())->grabWindow(), "panel-event-detail");
  panel.hoverEvent(detailed, false);
  EXPECT_TRUE(panel.detailEventID().isEmpty());
  EXPECT_TRUE(waitUntil([&] { return !popover()->isVisible(); }));
}

TEST_F(ShellControlsTest, CtrlQInThePanelQuitsLikeItsQuitRow) {
  startShell();
  int terminated = 0;
  // The signal is counted here, so the test sees the quit arrive at the controller through the
  // same path as any other request to quit.
  QObject::connect(&app->quitController(), &QuitController::terminate, [&] { ++terminated; });
  shell->openMenuBarPanel();
  ASSERT_TRUE(waitUntil([&] { return shell->panel().isVisible(); }));
  QWindow* window = shell->panel().window();
  // Qt matches a window's shortcuts while that window is active, so a key sent before then could
  // be lost although the panel is already visible.
  ASSERT_TRUE(waitUntil([&] { return window->isActive(); }));
  QTest::keyClick(window, Qt::Key_Q, Qt::ControlModifier);
  EXPECT_TRUE(waitUntil([&] { return terminated == 1; }));
}

// ---- The HUDs.

TEST_F(ShellControlsTest, TheNotchViewAsksItsQuestionsAndRelinksTheRecording) {
  startShell();
  RecorderViewModel* recorder = app->recorder();
  // One event began five minutes ago and the other begins in twenty, so both can be offered for
  // linking, and the second serves as the suggested split.
  const std::vector<CalendarEvent> day{meetingAt("設計レビュー", clock.date().addingSeconds(-300)),
                                       meetingAt("週次定例", clock.date().addingSeconds(1200))};
  recorder->meetEventsProvider = [&] { return day; };
  // The recording is set up by hand, with no capture behind it. The phase comes last, so whatever
  // reacts to it finds the ID and the run already in place.
  recorder->setCurrentID("20250601-090000-NT01");
  recorder->run().begin(clock.date(), RecordingTitleSource::default_);
  recorder->setPhase(RecorderPhase::recording);
  HudViewModel& hud = app->recordingHud().notchView();
  // This first lookup makes the view load its QML. The error list is examined after it, and its
  // text is printed so that a failed load explains itself.
  ASSERT_NE(notchItem(*app, "notchSplitRow"), nullptr) << app->recordingHud().notchPanel().errors().join("\n").toStdString();
  EXPECT_TRUE(app->recordingHud().notchPanel().errors().isEmpty())
      << app->recordingHud().notchPanel().errors().join("\n").toStdString();

  // The questions show while they stand.
  for (const char* row : {"notchSplitRow", "notchMeetMuteRow", "notchContinuationBadge"})
    EXPECT_FALSE(notchItem(*app, row)->isVisible()) << row;
  // Three separate states are set, one for each row: the split suggestion, the prompt about the
  // Meet mute, and a candidate with a provisional continuation.
  recorder->linkage().setSplitSuggestion(SplitSuggestion{day[1], day[1].title, SplitSuggestion::Trigger::eventStart, 7});
  recorder->mute().setMeetMutePrompt(MeetMutePrompt{MeetMutePrompt::Kind::stopped, 3, true});
  ContinuationCandidate candidate;
  candidate.recordingID = "20250601-080000-NT00";
  candidate.endedAt = clock.date();
  recorder->continuation().setContinuationCandidate(candidate);
  recorder->continuation().setContinuationMode(ContinuationMode::provisional);
  // notchItem finds hidden items too, which is why the same lookup could be used before to check
  // that these rows were not visible.
  for (const char* row : {"notchSplitRow", "notchMeetMuteRow", "notchContinuationBadge"})
    EXPECT_TRUE(notchItem(*app, row)->isVisible()) << row;

  // "録音する" answers the Meet-mute question once its 0.4 s have passed.
  recorder->linkage().confirmLiveMeetCode("abc-defg-hij", 0);
  QQuickItem* record = testing::findVisualChild(notchItem(*app, "notchMeetMuteRow"), "meetMuteButton");
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->property("title").toString(), "録音する");
  // The button begins to act after this delay. The signal is emitted directly, without a pointer,
  // so the wait for `acts` keeps the test from answering earlier than a user could.
  clock.advanceSeconds(0.4);
  ASSERT_TRUE(waitUntil([&] { return record->property("acts").toBool(); }));
  QMetaObject::invokeMethod(record, "activated");
  ASSERT_TRUE(recorder->mute().meetMuteChoice());
  EXPECT_EQ(recorder->mute().meetMuteChoice()->second, MeetMuteSyncPolicy::Choice::record);

  // "変更" offers the day's events and links the chosen one.
  ASSERT_NE(notchItem(*app, "notchRelink"), nullptr);
  const QVariantList entries = hud.relinkEntries();
  ASSERT_EQ(entries.size(), 2);
  // The entries come in the provider's order, so index 1 is 週次定例, the event the title check below
  // expects.
  hud.relinkEntry(entries[1].toMap().value("id").toString());
  ASSERT_TRUE(recorder->linkage().activeLinkedEvent());
  EXPECT_EQ(recorder->linkage().activeLinkedEvent()->title, "週次定例");
  // The entries are fetched again because `entries` is a copy from before the choice and would not
  // carry the new check mark.
  EXPECT_TRUE(hud.relinkEntries()[1].toMap().value("checked").toBool());
  hud.unlinkEvent();
  EXPECT_FALSE(recorder->linkage().activeLinkedEvent());

  // The pending-continuation badge opens the menu-bar panel, where the choice is made.
  QMetaObject::invokeMethod(&hud, "openMenuBarPanel");
  EXPECT_TRUE(shell->statusItem().isPresented());
  // Puts the recorder back to idle so that the fixture is not taken down in the middle of a
  // recording.
  recorder->setPhase(RecorderPhase::idle);
}

TEST_F(ShellControlsTest, AClickOnTheIndicatorsContinuationBadgeOpensTheMenuBarPanel) {
  startShell();
  RecorderViewModel* recorder = app->recorder();
  recorder->setCurrentID("20250601-090000-CB01");
  recorder->run().begin(clock.date(), RecordingTitleSource::default_);
  ContinuationCandidate candidate;
  candidate.recordingID = "20250601-080000-CB00";
  candidate.endedAt = clock.date();
  recorder->continuation().setContinuationCandidate(candidate);
  recorder->continuation().setContinuationMode(ContinuationMode::provisional);
  // The continuation is set before the phase here, the reverse of the notch test, so the badge has
  // to be right from the indicator's first showing.
  recorder->setPhase(RecorderPhase::recording);
  FloatingPanel& indicator = app->recordingHud().indicatorPanel();
  ASSERT_TRUE(waitUntil([&] { return indicator.isVisible(); }));
  auto* view = static_cast<QQuickView*>(indicator.window());
  QQuickItem* hint = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    // The condition also stores what it finds, so once the wait succeeds `hint` points to the
    // visible item.
    return (hint = testing::findVisibleChild(view->rootObject(), QStringLiteral("continuationBadgeHint"))) != nullptr;
  }));
  // The hint is a child of the badge, and the click is meant for the badge itself.
  QQuickItem* badge = hint->parentItem();
  // Checked right before the click, so that the panel seen afterwards can be put down to it.
  EXPECT_FALSE(shell->statusItem().isPresented());
  // A real mouse press and release at the badge's centre, mapped to window coordinates. It goes
  // through the window's own event delivery, so an item lying over the badge would make the test
  // fail.
  QTest::mouseClick(view, Qt::LeftButton, {}, badge->mapToScene(QPointF(badge->width() / 2, badge->height() / 2)).toPoint());
  EXPECT_TRUE(waitUntil([&] { return shell->statusItem().isPresented() && shell->panel().isVisible(); }));
  recorder->setPhase(RecorderPhase::idle);
}

TEST_F(ShellControlsTest, TheRecordingCardsEventRowRelinksTheRecording) {
  startShell();
  RecorderViewModel* recorder = app->recorder();
  // A single event that began five minutes ago, so the card has exactly one entry to offer.
  const std::vector<CalendarEvent> day{meetingAt("設計レビュー", clock.date().addingSeconds(-300))};
  recorder->meetEventsProvider = [&] { return day; };
  recorder->setCurrentID("20250601-090000-RC01");
  recorder->setCurrentTitle("設計レビュー");
  recorder->run().begin(clock.date(), RecordingTitleSource::default_);
  recorder->setPhase(RecorderPhase::recording);
  shell->openMenuBarPanel();
  ASSERT_TRUE(waitUntil([&] { return shell->panel().isVisible(); }));
  testing::saveScreenshot(shell->panel().grab(), "panel-card-relink");
  EXPECT_NE(shownPanelItem("cardRelink"), nullptr);
  // The choice is made on the card's screen model; of the visible panel it is checked that the
  // control for it is there.
  LiveRecordingViewModel* screen = app->panelCard({})->screen();
  ASSERT_EQ(screen->relinkEntries().size(), 1);
  screen->relinkEntry(screen->relinkEntries()[0].toMap().value("id").toString());
  ASSERT_TRUE(recorder->linkage().activeLinkedEvent());
  EXPECT_EQ(recorder->linkage().activeLinkedEvent()->title, "設計レビュー");
  recorder->setPhase(RecorderPhase::idle);
}

// ---- Opening recordings, and the merges in between.

TEST_F(ShellControlsTest, ARecordingMergedAwayOrWaitingToBeOpensAsItsTarget) {
  startShell();
  // Two situations lead to the same target: `merged` has no row and is known just by its redirect,
  // while `waiting` still has a row and a plan to be joined to the target.
  const std::string target = "20250601-080000-TG01", merged = "20250601-083000-MG01", waiting = "20250601-084500-WT01";
  addRecording(target, "週次定例", clock.date().addingSeconds(-3600), 1800);
  addRecording(waiting, "週次定例の続き", clock.date().addingSeconds(-600), 300);
  RecorderPublishing& publishing = *app->publishing();
  publishing.recordMergedRedirect(merged, target);
  publishing.setContinuationPlan(waiting, target, "user");

  // A stop notification's click.
  platform::notify::NotificationRequest stopped;
  // The identifier, the category and the recording ID in the user info together describe a stop
  // notification for the recording that is gone.
  stopped.identifier = std::string(StopNotification::kRequestPrefix) + merged;
  stopped.categoryIdentifier = StopNotification::kCategory;
  stopped.userInfo[StopNotification::kRecordingIDKey] = merged;
  (void)platform::testing::awaitTask(notifications.add(stopped));
  // The answer names the notification by its identifier alone, so the request had to be added
  // first. The default action stands for a click on the notification itself.
  notifications.respond(stopped.identifier, platform::notify::kDefaultActionIdentifier);
  ASSERT_TRUE(waitUntil([&] { return app->appState().selection() == AppState::Selection::recording(target); }));

  // A notice's button.
  app->appState().setSelection(std::nullopt);
  // The selection was emptied first, so the target found afterwards comes from this call and is
  // not left over from the notification's click.
  app->recorder()->notices().navigationHandler({Notice::Action::Type::openRecording, waiting});
  EXPECT_EQ(app->appState().selection(), AppState::Selection::recording(target));

  // The panel's row of the newest recording, itself waiting to be merged.
  app->appState().setSelection(std::nullopt);
  // The hold is what brings the row of the newest recording up. `waiting` is ten minutes old and
  // the target an hour, so the row is the one for `waiting`, yet the click has to lead to the
  // target.
  app->recorder()->busy().set(HoldKind::transcribing, {waiting});
  shell->panelModel().clickRecent();
  EXPECT_EQ(app->appState().selection(), AppState::Selection::recording(target));
  app->recorder()->busy().set(HoldKind::transcribing, {});
}

// ---- The update notification.

TEST_F(ShellControlsTest, TheUpdateNotificationChecksForUpdatesUnlessTheRecorderIsBusy) {
  auto updater = std::make_shared<platform::update::FakeUpdater>();
  // The environment is used while the app is being built, so this has to be set before
  // startShell(). The test keeps its own pointer to the updater to drive it and to read its
  // counter.
  adjustEnvironment = [&](AppEnvironment& environment) { environment.updater = updater; };
  startShell();
  updater->find("2.1.0", "210", false);
  // The notification has to be there before it can be answered, as respond() refers to it by its
  // identifier.
  ASSERT_TRUE(waitUntil([&] {
    for (const auto& added : notifications.added())
      if (added.identifier == UpdaterController::kNotificationID) return true;
    return false;
  }));
  app->recorder()->setPhase(RecorderPhase::recording);
  notifications.respond(UpdaterController::kNotificationID, platform::notify::kDefaultActionIdentifier);
  // Time for a check to start, since the expectation after it is that none does while a recording
  // is running.
  runUntilIdle(std::chrono::milliseconds(50));
  EXPECT_EQ(updater->userChecks, 0);
  app->recorder()->setPhase(RecorderPhase::idle);
  // Taken after the first answer, so that just the activation caused by the second one counts. The
  // notification is answered again without being posted anew.
  const int activations = activation.activationCount();
  notifications.respond(UpdaterController::kNotificationID, platform::notify::kDefaultActionIdentifier);
  ASSERT_TRUE(waitUntil([&] { return updater->userChecks == 1; }));
  EXPECT_GT(activation.activationCount(), activations);
}

// ---- The main window.

TEST_F(ShellControlsTest, ClosingTheMainWindowUnloadsThePlaybackAndReopeningItLoadsItAgain) {
  startShell();
  const std::string id = "20250601-080000-PB01";
  ensureStorageDirectories();
  std::filesystem::create_directories(recordingFolderURL(id));
  // The audio file is in place before the recording is opened, since the player takes its length
  // from it: a tone of 2.0 s is shown as "0:02".
  writeTone(recordingFileURL(id, recording_files::kMic), 2.0);
  addRecording(id, "再生", clock.date(), 2.0);
  app->openRecordingInMainWindow(id, std::nullopt);
  ASSERT_TRUE(shell->windows().isVisible("main"));
  MixedPlaybackController& playback = app->playback();
  ASSERT_TRUE(waitUntil([&] { return playback.loadedID() == std::optional<std::string>(id); }));
  // The ID tells which recording is loaded, and the text tells that its length has reached the
  // detail's player. Both are waited for before the window is closed.
  ASSERT_TRUE(waitUntil([&] { return app->detail()->player().durationText() == "0:02"; }));
  shell->windows().window("main")->close();
  EXPECT_TRUE(waitUntil([&] { return !playback.loadedID().has_value(); }));
  EXPECT_FALSE(playback.isPlaying());

  // Opened again on the same recording, the player knows its length.
  app->openRecordingInMainWindow(id, std::nullopt);
  // The app and its detail model outlive the window, and the selection is the same as before. The
  // ID was empty after the closing, so finding it again means that the recording was loaded a
  // second time.
  ASSERT_TRUE(shell->windows().isVisible("main"));
  EXPECT_TRUE(waitUntil([&] { return playback.loadedID() == std::optional<std::string>(id); }));
  EXPECT_TRUE(waitUntil([&] { return app->detail()->player().durationText() == "0:02"; }))
      << app->detail()->player().durationText().toStdString();
}

TEST_F(ShellControlsTest, ImportTakesTheChosenFilesPathsAsTheyAre) {
  auto chooser = std::make_shared<platform::ui::ScriptedOpenPanel>();
  adjustEnvironment = [&](AppEnvironment& environment) { environment.openPanel = chooser; };
  startShell();
  // Characters a file URL escapes, as the desktop's file chooser names them.
  const std::filesystem::path file = base / "会議 100%25 #2.m4a";
  writeTone(file, 1.0);
  // The panel is scripted: it gives this answer as soon as it is presented, so the answer must be
  // set before the import is chosen.
  chooser->answer.chosen = {file};
  app->openRecordingInMainWindow(std::nullopt, std::nullopt);
  MainWindowModel& model = app->mainWindow()->model();
  model.chooseImportFiles();
  // Either outcome ends the wait, so a failed import is reported at once with its message and not
  // as a timeout.
  ASSERT_TRUE(waitUntil([&] { return !app->store().index().recordings().empty() || app->recorder()->lastError(); }));
  // The text after << is evaluated when the expectation fails, and then there is an error to
  // dereference.
  EXPECT_FALSE(app->recorder()->lastError()) << *app->recorder()->lastError();
  ASSERT_EQ(app->store().index().recordings().size(), 1u);
  // The name holds a literal %25 and a #. Read as a URL, %25 would turn into % and #2 would be
  // split off as a fragment; the title keeps both and drops just the extension.
  EXPECT_EQ(app->store().index().recordings().front()->title(), "会議 100%25 #2");
  ASSERT_EQ(chooser->presented.size(), 1u);
  EXPECT_TRUE(chooser->presented[0].allowsMultipleSelection);
}

TEST_F(ShellControlsTest, TheRowMenusDeleteAndItsConfirmationReadAsDestructive) {
  const std::string id = "20250601-080000-DE01";
  startShell();
  addRecording(id, "週次定例", clock.date(), 60);
  app->openRecordingInMainWindow(std::nullopt, std::nullopt);
  MainWindowShell& main = *app->mainWindow();
  QQuickWindow* window = qobject_cast<QQuickWindow*>(main.window().window());
  // The contents are looked up after the window is exposed and a frame has been grabbed, so that
  // the QML items of the list and its menu exist.
  ASSERT_TRUE(waitUntil([&] { return window->isExposed(); }));
  (void)main.window().grab();
  QQuickItem* root = window->contentItem();
  auto* menu = root->findChild<QObject*>("rowMenu");
  ASSERT_NE(menu, nullptr);
  // The menu learns which recording it is for from this property, so it is set before the menu
  // opens.
  menu->setProperty("recordingID", QString::fromStdString(id));
  QMetaObject::invokeMethod(menu, "open");
  // QColor::name() gives lower case, "#ff3b30", so the expected colour goes through it as well to
  // be comparable.
  const QString red = QColor("#FF3B30").name();
  // The colour belongs to the control's content item. A missing control or content gives an empty
  // string, which matches no colour, so the comparison fails without a crash.
  auto textColour = [](QObject* control) {
    auto* content = control ? control->property("contentItem").value<QQuickItem*>() : nullptr;
    return content ? content->property("color").value<QColor>().name() : QString();
  };
  auto* item = root->findChild<QObject*>("deleteMenuItem");
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(textColour(item), red);
  QMetaObject::invokeMethod(item, "triggered");
  QMetaObject::invokeMethod(menu, "close");
  auto* dialog = root->findChild<QObject*>("deleteConfirm");
  // The pointer is tested inside the condition: a dialog that was not found ends as a failed wait,
  // not as a null access.
  ASSERT_TRUE(waitUntil([&] { return dialog && dialog->property("opened").toBool(); }));
  testing::saveScreenshot(main.window().grab(), "library-delete-confirmation");
  auto* confirm = root->findChild<QObject*>("deleteConfirmButton");
  ASSERT_NE(confirm, nullptr);
  EXPECT_EQ(textColour(confirm), red);
  // Turning the question down must leave the recording in the index.
  QMetaObject::invokeMethod(dialog, "reject");
  EXPECT_TRUE(app->store().index().recording(id));
}

// Names the file system holds that are no plain text: a line break in one, bytes that are no
// UTF-8 in the other. Both are imported whole through the window's import and by a drop on its
// list, titled as the desktop shows such names.
TEST_F(ShellControlsTest, ImportTakesAnyNameTheFileSystemHoldsFromTheChooserAndFromADrop) {
  auto chooser = std::make_shared<platform::ui::ScriptedOpenPanel>();
  adjustEnvironment = [&](AppEnvironment& environment) { environment.openPanel = chooser; };
  startShell();
  const std::vector<std::filesystem::path> files{base / "議事\n録.m4a", base / "\xff\xfe 会議.m4a"};
  for (const auto& file : files) writeTone(file, 1.0);
  // The line break becomes one space, and each of the two bytes that are not UTF-8 becomes one
  // replacement character. It is a multiset because the same titles are expected twice after the
  // drop.
  const std::multiset<std::string> titles{"議事 録", "\uFFFD\uFFFD 会議"};
  const auto imported = [&] {
    std::multiset<std::string> found;
    for (const auto& row : app->store().index().recordings()) found.insert(row->title());
    return found;
  };
  app->openRecordingInMainWindow(std::nullopt, std::nullopt);

  chooser->answer.chosen = files;
  app->mainWindow()->model().chooseImportFiles();
  ASSERT_TRUE(waitUntil([&] { return app->store().index().recordings().size() == 2 || app->recorder()->lastError(); }));
  EXPECT_FALSE(app->recorder()->lastError()) << *app->recorder()->lastError();
  EXPECT_EQ(imported(), titles);

  QQuickWindow* window = qobject_cast<QQuickWindow*>(app->mainWindow()->window().window());
  ASSERT_TRUE(waitUntil([&] { return window->isExposed(); }));
  auto* list = window->contentItem()->findChild<QQuickItem*>("libraryList");
  ASSERT_NE(list, nullptr);
  // The middle of the list in scene coordinates, as the drag events are sent to the window and it
  // is left to find the item under them.
  const QPoint inside = list->mapToScene(QPointF(list->width() / 2, list->height() / 2)).toPoint();
  QMimeData data;
  QList<QUrl> urls;
  // The path's raw bytes are percent-encoded with the slashes kept, so 0xFF 0xFE travels as %FF%FE
  // and the line break as %0A. Going through a QString first would lose the bytes that are no
  // text.
  for (const auto& file : files) urls << QUrl::fromEncoded("file://" + QByteArray::fromStdString(file.string()).toPercentEncoding("/"));
  data.setUrls(urls);
  // Qt Quick gives a drop to an item that has accepted the drag's entry, so the enter event has to
  // come first, with the same data and position.
  QDragEnterEvent enter(inside, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(window, &enter);
  QDropEvent dropped(inside, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(window, &dropped);
  EXPECT_TRUE(dropped.isAccepted());
  // Two recordings from the chooser and two from the drop make four: files imported before come in
  // again as recordings of their own.
  ASSERT_TRUE(waitUntil([&] { return app->store().index().recordings().size() == 4 || app->recorder()->lastError(); }));
  EXPECT_FALSE(app->recorder()->lastError()) << *app->recorder()->lastError();
  std::multiset<std::string> twice = titles;
  twice.insert(titles.begin(), titles.end());
  EXPECT_EQ(imported(), twice);
}

// The window's import through the desktop's file dialog, which holds names as text: when the
// folder it showed has files it could not offer, the window says why and which way they come
// in. An import that fails says so until a later one goes through.
TEST_F(ShellControlsTest, TheWindowSaysWhyTheFileDialogLeftFilesOutAndALaterImportTakesAFailureDown) {
  startShell();
  const std::filesystem::path folder = base / "来客";
  std::filesystem::create_directories(folder);
  for (const char* name : {"plain.m4a", "議事\n録.m4a", "\xff\xfe.m4a"}) writeTone(folder / name, 1.0);
  // This name cannot be held as text either, but it is no audio file. It checks that the hint
  // counts two files, the two odd .m4a names, and not three.
  std::ofstream(folder / "\xff memo.txt") << "not of the filter";
  app->openRecordingInMainWindow(std::nullopt, std::nullopt);
  MainWindowModel& model = app->mainWindow()->model();

  // No scripted panel is set here, so the application's real file dialog opens. The call returns
  // while the dialog is up, and the dialog is then found among the top-level widgets.
  model.chooseImportFiles();
  QFileDialog* dialog = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (auto* found = qobject_cast<QFileDialog*>(widget); found && found->isVisible()) dialog = found;
    }
    return dialog != nullptr;
  }));
  // The folder has to be the one the dialog shows, as the hint is about the files of that folder.
  dialog->setDirectory(QFile::decodeName(QByteArray::fromStdString(folder.string())));
  dialog->selectFile("plain.m4a");
  QMetaObject::invokeMethod(dialog, "accept");
  ASSERT_TRUE(waitUntil([&] { return app->store().index().recordings().size() == 1; }));
  EXPECT_EQ(app->store().index().recordings().front()->title(), "plain");
  // The import of plain.m4a has succeeded, and yet there is a message: the hint shares the place
  // of the last error, so a message there does not by itself mean a failed import.
  EXPECT_EQ(app->recorder()->lastError(), MainWindowRules::unlistedImportFilesText(2));
  // The window shows it among its notices.
  QStringList messages;
  for (const QVariant& notice : model.notices()) messages << notice.toMap().value("message").toString();
  EXPECT_TRUE(messages.contains(QString::fromStdString(MainWindowRules::unlistedImportFilesText(2))))
      << messages.join(" | ").toStdString();
  QQuickWindow* window = qobject_cast<QQuickWindow*>(app->mainWindow()->window().window());
  ASSERT_TRUE(waitUntil([&] { return window->isExposed(); }));
  testing::saveScreenshot(window->grabWindow(), "main-window-import-hint");

  const std::filesystem::path broken = folder / "broken.m4a";
  // The extension fits but the content is text, so the file gets past any choice by name and fails
  // once it is read.
  std::ofstream(broken) << "no audio";
  model.importFiles({QFile::decodeName(QByteArray::fromStdString(broken.string()))});
  ASSERT_TRUE(waitUntil([&] {
    // While there is no error, value_or gives an empty string, which does not start with the
    // prefix, so the wait goes on. The hint from before does not satisfy it either.
    return app->recorder()->lastError().value_or("").starts_with(RecordingFileTranscription::kImportFailedPrefix);
  }));
  model.importFiles({QFile::decodeName(QByteArray::fromStdString((folder / "plain.m4a").string()))});
  // One recording from the dialog and this one make two, so the broken file has left no row
  // behind. That the error is gone afterwards is the effect of this import.
  ASSERT_TRUE(waitUntil([&] { return app->store().index().recordings().size() == 2; }));
  EXPECT_EQ(app->recorder()->lastError(), std::nullopt);
}

TEST_F(ShellControlsTest, RenamingFromTheRowMenuTypesIntoTheFieldAndTheRowShowsTheNewTitle) {
  const std::string id = "20250601-080000-RN01";
  startShell();
  addRecording(id, "週次定例", clock.date(), 60);
  app->openRecordingInMainWindow(std::nullopt, std::nullopt);
  MainWindowShell& main = *app->mainWindow();
  QQuickWindow* window = qobject_cast<QQuickWindow*>(main.window().window());
  ASSERT_TRUE(waitUntil([&] { return window->isExposed(); }));
  (void)main.window().grab();
  QQuickItem* root = window->contentItem();
  auto* menu = root->findChild<QObject*>("rowMenu");
  ASSERT_NE(menu, nullptr);
  // As with deleting, the shared menu is told its recording first and its item is then triggered
  // by hand.
  menu->setProperty("recordingID", QString::fromStdString(id));
  QMetaObject::invokeMethod(menu, "open");
  auto* item = root->findChild<QObject*>("renameMenuItem");
  ASSERT_NE(item, nullptr);
  QMetaObject::invokeMethod(item, "triggered");
  QMetaObject::invokeMethod(menu, "close");
  auto* field = qobject_cast<QQuickItem*>(root->findChild<QObject*>("renameField"));
  ASSERT_NE(field, nullptr);
  // The keys are sent to the window, which passes them to the item with focus, so typing has to
  // wait until the field has it.
  ASSERT_TRUE(waitUntil([&] { return field->hasActiveFocus(); }));
  // Selects the old title so that the typing replaces it; without this, "monthly" could end up
  // joined to 週次定例.
  QTest::keyClick(window, Qt::Key_A, Qt::ControlModifier);
  for (char c : std::string("monthly")) QTest::keyClick(window, c);
  QTest::keyClick(window, Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] { return app->store().index().recording(id)->title() == "monthly"; }));
  // The list's row says so at once.
  QAbstractItemModel* rows = qobject_cast<QAbstractItemModel*>(app->libraryList()->rowsObject());
  ASSERT_NE(rows, nullptr);
  // The title's role number is looked up by its name, the name QML uses too, so the test does not
  // depend on how the roles are numbered.
  const QHash<int, QByteArray> roles = rows->roleNames();
  const int titleRole = roles.key("title");
  bool shown = false;
  // Goes through all rows, so it does not matter where the recording stands in the list or what
  // other rows there are.
  for (int r = 0; r < rows->rowCount(); ++r) shown = shown || rows->index(r, 0).data(titleRole).toString() == "monthly";
  EXPECT_TRUE(shown);
}

// What 「AI 用コピー」 puts on the clipboard, pasted into the library's search field: the field
// keeps its one line and the words, and the notice that nothing matches keeps to a few lines
// instead of covering the list.
TEST_F(ShellControlsTest, AMultiLinePasteIntoTheSearchFieldKeepsItOnOneLine) {
  startShell();
  addRecording("20250601-080000-SP01", "週次定例", clock.date(), 60);
  app->openRecordingInMainWindow(std::nullopt, std::nullopt);
  MainWindowShell& main = *app->mainWindow();
  QQuickWindow* window = qobject_cast<QQuickWindow*>(main.window().window());
  ASSERT_TRUE(waitUntil([&] { return window->isExposed(); }));
  (void)main.window().grab();
  QQuickItem* root = window->contentItem();
  auto* field = qobject_cast<QQuickItem*>(root->findChild<QObject*>("searchField"));
  ASSERT_NE(field, nullptr);
  // Measured while the field is still empty, as the height that it has to keep after the paste and
  // at both window widths below.
  const double oneLine = field->height();
  QString pasted = "# 週次定例\n\n";
  // Sixty lines ending in a carriage return and a line feed. With the two bare line feeds before
  // them and the paragraph separator after them, the text holds three kinds of line break.
  for (int i = 0; i < 60; ++i) pasted += QString("[%1:00] 相手: 見積もりの件です。\r\n").arg(i);
  pasted += "最後の行\u2029おわり";
  QGuiApplication::clipboard()->setText(pasted);
  field->forceActiveFocus();
  // The paste goes to the item with focus, so the key is sent once the field has it.
  ASSERT_TRUE(waitUntil([&] { return field->hasActiveFocus(); }));
  QTest::keyClick(window, Qt::Key_V, Qt::ControlModifier);
  (void)main.window().grab();

  const QString text = field->property("text").toString();
  // The two line feeds after the heading become two spaces, whereas a carriage return with its
  // line feed becomes a single one, as between the first line and [1:00]. The paragraph separator
  // near the end becomes one space as well.
  EXPECT_TRUE(text.startsWith("# 週次定例  [0:00] 相手: 見積もりの件です。 [1:00]")) << text.left(60).toStdString();
  EXPECT_TRUE(text.endsWith("最後の行 おわり")) << text.right(20).toStdString();
  for (QChar c : {QChar('\n'), QChar('\r'), QChar(0x2028), QChar(0x2029)}) EXPECT_FALSE(text.contains(c));
  // The list searches for the same cleaned text that the field shows, not for what was on the
  // clipboard.
  EXPECT_EQ(app->libraryList()->property("searchText").toString(), text);
  EXPECT_EQ(field->height(), oneLine);

  // Nothing matches: the notice names the search by its beginning, within a few lines. The
  // summaries are searched in the background, so the notice shows once that search has ended.
  QQuickItem* description = nullptr;
  // Each try draws a frame before it looks, so an item that the finished search brings up can be
  // found as visible.
  ASSERT_TRUE(waitUntil([&] {
    (void)main.window().grab();
    description = testing::findVisibleChild(root, "emptyDescription");
    return description != nullptr;
  }));
  // The notice quotes the start of the search and closes the quotation with an ellipsis, which is
  // how sixty lines fit into three at most.
  EXPECT_TRUE(description->property("text").toString().startsWith("“# 週次定例  [0:00] 相手:"));
  EXPECT_TRUE(description->property("text").toString().endsWith("…” に一致する録音はありません"));
  EXPECT_LE(description->property("lineCount").toInt(), 3);
  // A narrow and a wide window, as text that wraps in one may fit in the other; the field must
  // keep its height in both.
  for (int width : {1100, 1680}) {
    window->resize(width, 700);
    testing::saveScreenshot(main.window().grab(), QString("library-search-multiline-paste-%1").arg(width));
    EXPECT_EQ(field->height(), oneLine);
  }
}

TEST_F(ShellControlsTest, TrimsConfirmationOpensOnItsButton) {
  startShell();
  const std::string id = "20250601-080000-TR01";
  ensureStorageDirectories();
  std::filesystem::create_directories(recordingFolderURL(id));
  writeTone(recordingFileURL(id, recording_files::kMic), 6.0);
  RecordingMeta meta;
  meta.id = id;
  meta.title = "トリム";
  meta.createdAt = clock.date();
  meta.status = "transcribed";
  // The metadata file and the audio are written before the row is added and the recording opened,
  // so that the detail finds a complete, transcribed recording.
  ASSERT_TRUE(writeRecordingMeta(meta));
  addRecording(id, "トリム", clock.date(), 6.0);
  app->openRecordingInMainWindow(id, std::nullopt);
  MainWindowShell& main = *app->mainWindow();
  QQuickWindow* window = qobject_cast<QQuickWindow*>(main.window().window());
  DetailViewModel& detail = *app->detail();
  // Trimming applies to the recording that the detail holds, so the test waits until it is this
  // one.
  ASSERT_TRUE(waitUntil([&] { return detail.recordingID() == id; }));
  detail.trim();
  ASSERT_TRUE(waitUntil([&] {
    (void)main.window().grab();
    // The button is looked up anew at each try, after a frame has been drawn, as it may appear or
    // become enabled some frames after trimming begins.
    auto* button = window->contentItem()->findChild<QQuickItem*>("confirmTrimButton");
    return button && button->isVisible() && button->isEnabled();
  }));
  auto* button = window->contentItem()->findChild<QQuickItem*>("confirmTrimButton");
  QMetaObject::invokeMethod(button, "clicked");
  auto* question = window->contentItem()->findChild<QObject*>("trimConfirmation");
  ASSERT_NE(question, nullptr);
  // The question is left unanswered: what is checked is that the button leads to it, not the cut
  // itself.
  EXPECT_TRUE(waitUntil([&] { return question->property("opened").toBool(); }));
  testing::saveScreenshot(main.window().grab(), "detail-trim-confirmation");
}

// ---- The dock policy.

TEST_F(ShellControlsTest, TheScreenRecordingWindowDoesNotCountAsAnOpenWindow) {
  // With the icon not asked for at all times, the activation policy depends on the open windows.
  // The setting and the missing permission are in place before the launch.
  defaults.setBool("showDockIconAlways", false);
  screenCapture->setState(platform::permissions::ScreenCaptureState::denied);
  startShell();
  // The launch may have opened the main window; closing it brings the count to zero, so what is
  // counted later comes from the windows opened below.
  if (QWindow* main = shell->windows().window("main")) main->close();
  ASSERT_TRUE(waitUntil([&] { return shell->dockPolicy().openWindowCount() == 0; }));
  // Calls the recorder's hook directly, as it would be called when the permission turns out to be
  // missing.
  app->recorder()->hooks.onScreenRecordingPermissionMissing();
  ASSERT_TRUE(shell->windows().isVisible("screen-recording"));
  // The earlier count was awaited, so a count can change some time after a window opens. This
  // pause lets a wrong increase arrive before zero is checked.
  runUntilIdle(std::chrono::milliseconds(50));
  EXPECT_EQ(shell->dockPolicy().openWindowCount(), 0u);
  EXPECT_NE(activation.policy(), platform::ui::ActivationPolicy::Policy::regular);
  // An ordinary window is opened for contrast: it raises the count to one and changes the policy,
  // which shows that the zero above was not due to a count that stands still.
  shell->windows().open("terms");
  EXPECT_TRUE(waitUntil([&] { return shell->dockPolicy().openWindowCount() == 1; }));
  EXPECT_EQ(activation.policy(), platform::ui::ActivationPolicy::Policy::regular);
}

}  // namespace
}  // namespace ostrel
