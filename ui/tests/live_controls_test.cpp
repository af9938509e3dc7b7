/*
 * Checks the parts of the live recording panel: level meters, recording card, controls, calendar
 * event choice, notes, copy button and Markdown drawing. Tests either call static functions with
 * fixed inputs or drive a model over a FakeLiveRecorder, whose fields are set directly and whose
 * calls list shows which commands reached it and in what order. Calendar times are hours after one
 * Tokyo midnight and are read back in the Tokyo zone. Where a delay matters, a ManualClock stands
 * in for real time, so the test decides exactly when a pending step ends.
 */
#include <gtest/gtest.h>

#include "backend/markdown_block.h"
#include "platform/clock/manual_clock.h"
#include "platform/qt/awaitables.h"
#include "platform/testing/qt/run_until_idle.h"
#include "ui/live/live_copy_button.h"
#include "ui/live/markdown_view.h"
#include "ui/live/meeting_notes_editor.h"
#include "ui/live/recording_card.h"
#include "ui/live/recording_controls.h"
#include "ui/live/recording_event_row.h"
#include "ui/live/live_relink_row.h"
#include "ui/testing/fake_live_recorder.h"

namespace ostrel {
namespace {

using testing::FakeLiveRecorder;

const QTimeZone kTokyo("Asia/Tokyo");
// 2025-06-16 00:00 in Tokyo.
const platform::Date kMidnight = platform::Date::fromUnixSeconds(1749999600);

// Hours may be fractional, negative or past 24: at(-0.5) is 23:30 of the day before and at(24) is
// the next midnight.
platform::Date at(double hours) { return kMidnight.addingSeconds(hours * 3600); }

// Sets only title and times; a test that needs an all-day, declined or identified event changes
// the result afterwards.
CalendarEvent event(std::string title, double startHours, double endHours) {
  CalendarEvent e;
  e.title = std::move(title);
  e.start = at(startHours);
  e.end = at(endHours);
  return e;
}

std::vector<std::string> titles(const std::vector<CalendarEvent>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(e.title);
  return out;
}

TEST(LevelMeters, FillAndRows) {
  // An active bar shows three times the level, capped at 1: 0.2 fills 0.6 of it, while 1/3 and 0.4
  // both fill it. An inactive bar is empty even at full level.
  EXPECT_EQ(BarMeter::fillFraction(0, true), 0);
  EXPECT_DOUBLE_EQ(BarMeter::fillFraction(0.2f, true), 0.2f * 3.0);
  EXPECT_EQ(BarMeter::fillFraction(1.0f / 3.0f, true), 1);
  EXPECT_EQ(BarMeter::fillFraction(0.4f, true), 1);
  EXPECT_EQ(BarMeter::fillFraction(1, false), 0);

  FakeLiveRecorder recorder;
  recorder.phase_ = RecorderPhase::recording;
  recorder.micLevel_ = 0.2f;
  // The level is above zero on purpose, so the empty speaker bar below comes from the missing
  // speaker and not from silence.
  recorder.speakerLevel_ = 0.5f;
  recorder.hasSpeaker_ = false;
  auto speaker = DualLevelMeter::speakerRow(recorder);
  EXPECT_EQ(speaker.iconColor, "gray");
  EXPECT_TRUE(speaker.titleTertiary);
  EXPECT_EQ(BarMeter::fillFraction(speaker.barLevel, speaker.barActive), 0);
  EXPECT_EQ(speaker.barColor, "gray");
  EXPECT_FALSE(speaker.canToggle);

  // Muted by hand: orange icon, flat bar, caption.
  recorder.mic_.manual = true;
  auto mic = DualLevelMeter::microphoneRow(recorder);
  EXPECT_EQ(mic.iconColor, "orange");
  EXPECT_FALSE(mic.barActive);
  EXPECT_EQ(mic.presentation.caption, "マイク停止中");
  // Meet muted but still recording: live icon, moving bar, caption with the Meet badge.
  recorder.mic_ = {false, true, false};
  mic = DualLevelMeter::microphoneRow(recorder);
  EXPECT_EQ(mic.iconColor, "blue");
  EXPECT_TRUE(mic.barActive);
  EXPECT_DOUBLE_EQ(BarMeter::fillFraction(mic.barLevel, mic.barActive), 0.2f * 3.0);
  EXPECT_TRUE(mic.presentation.showsMeetBadge);

  recorder.phase_ = RecorderPhase::finalizing;
  EXPECT_FALSE(DualLevelMeter::microphoneRow(recorder).canToggle);
  // The speaker has to exist here, or the refusal to toggle could come from its absence, as it did
  // above, and not from the phase.
  recorder.hasSpeaker_ = true;
  EXPECT_FALSE(DualLevelMeter::speakerRow(recorder).canToggle);
}

TEST(RecordingCard, StatusStopAndDetails) {
  using S = RecordingCard::StatusLine;
  // The elapsed text gains an hours field at 3600 seconds: 3599 is still 59:59.
  EXPECT_EQ(RecordingCard::statusLine(RecorderPhase::recording, 3599), (S{"録音中", false, "59:59"}));
  EXPECT_EQ(RecordingCard::statusLine(RecorderPhase::finalizing, 3600), (S{"保存中…", true, "1:00:00"}));

  FakeLiveRecorder recorder;
  recorder.phase_ = RecorderPhase::recording;
  AppState state;
  // The three callbacks only log a name, which makes the order open, activate, dismiss visible.
  std::vector<std::string> actions;
  RecordingCardModel card(recorder, &state,
                          {[&] { actions.push_back("open"); }, [&] { actions.push_back("activate"); },
                           [&] { actions.push_back("dismiss"); }});
  // Starts away from the library so that openDetails has to change both the mode and the
  // selection.
  state.setMode(AppState::WindowMode::settings);
  card.openDetails();
  EXPECT_EQ(state.mode(), AppState::WindowMode::library);
  EXPECT_EQ(state.selection(), AppState::Selection::live());
  // Again, with the live screen already shown: the window still opens and the panel closes.
  card.openDetails();
  EXPECT_EQ(actions, (std::vector<std::string>{"open", "activate", "dismiss", "open", "activate", "dismiss"}));

  actions.clear();
  card.stop();
  // The panel is dismissed within stop() itself, while the recorder's call is looked for only
  // after the event loop has run dry.
  EXPECT_EQ(actions, (std::vector<std::string>{"dismiss"}));
  platform::testing::runUntilIdle();
  EXPECT_EQ(recorder.calls, (std::vector<std::string>{"stop"}));
  EXPECT_FALSE(card.stopEnabled());
  // Once stopped, the toggles must not reach the recorder, so the list still holds the single
  // stop.
  card.toggleMic();
  card.toggleSpeaker();
  EXPECT_EQ(recorder.calls.size(), 1u);
}

TEST(RecordingControls, TextsChipsAndContinuation) {
  EXPECT_EQ(RecordingControls::meetLeaveCountdownText(7), "会議を退出しました。7秒後に録音を停止します");
  EXPECT_EQ(RecordingControls::meetLeaveCountdownText(0), "会議を退出しました。0秒後に録音を停止します");
  // A count of zero gives no badge at all rather than "0".
  EXPECT_EQ(RecordingControls::termsBadge(0), std::nullopt);
  EXPECT_EQ(RecordingControls::termsBadge(12), "12");

  auto chips = RecordingControls::summaryStyleChips(SummaryStyle::success);
  std::vector<std::pair<std::string, bool>> seen;
  for (const auto& c : chips) seen.push_back({c.text, c.isSelected});
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, bool>>{
                      {"汎用", false}, {"議事録", false}, {"サクセス", true}, {"顧客連絡", false}}));

  // The 5.0 keeps the division in floating point; 5 / 60 would be 0 and the time 09:00 instead of
  // 09:05.
  const platform::Date nineOhFive = at(9 + 5.0 / 60);
  // Without the end time of a previous recording there is nothing to continue, so no row is made.
  EXPECT_EQ(RecordingControls::continuationRow(std::nullopt, ContinuationMode::off, kTokyo), std::nullopt);
  struct Case {
    ContinuationMode mode;
    std::vector<std::string> actions;
  };
  // The order of the titles matters as well as their presence, because the model is told which
  // button was pressed by its index.
  const Case cases[] = {{ContinuationMode::off, {"続きにする"}},
                        {ContinuationMode::provisional, {"単独にする", "続きにする"}},
                        {ContinuationMode::confirmed, {"単独にする"}}};
  for (const auto& c : cases) {
    auto row = RecordingControls::continuationRow(nineOhFive, c.mode, kTokyo);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->actionTitles, c.actions);
  }
  EXPECT_EQ(RecordingControls::continuationRow(nineOhFive, ContinuationMode::off, kTokyo)->content.title,
            "前回の録音（09:05 終了）の続きですか？");

  // The chip of the selected style still sets it, in every phase.
  FakeLiveRecorder recorder;
  recorder.phase_ = RecorderPhase::finalizing;
  recorder.candidateEndedAt_ = nineOhFive;
  recorder.mode_ = ContinuationMode::provisional;
  RecordingControlsModel model(recorder, kTokyo);
  model.chooseStyle(0);
  // In the provisional row index 0 is 単独にする, logged as solo, and index 1 is 続きにする, logged as join.
  model.chooseContinuationAction(0);
  model.chooseContinuationAction(1);
  EXPECT_EQ(recorder.calls, (std::vector<std::string>{"style:general", "solo", "join"}));
}

TEST(RelinkEventMenu, EventsOfTheDayNearestFirst) {
  auto allDay = event("終日", 0, 24);
  allDay.isAllDay = true;
  auto declined = event("欠席", 10, 11);
  declined.attending = false;
  // Four of these must go: one that starts the day before although it reaches into this day, the
  // all-day one, the declined one and one starting at the next midnight. That leaves three here
  // and eight evening ones, eleven in all, of which the menu keeps eight.
  std::vector<CalendarEvent> events = {event("前日から", -0.5, 0.5), allDay, declined, event("朝", 8, 9),
                                       event("昼", 12, 13), event("同時刻の早い方", 9.5, 10), event("翌日", 24, 25)};
  for (int i = 0; i < 8; ++i) events.push_back(event("夕方" + std::to_string(i), 17 + i * 0.1, 18));
  auto day = RelinkEventMenu::eventsOfDay(events, at(10), at(10), kTokyo);
  ASSERT_EQ(day.size(), 8u);
  const auto dayTitles = titles(day);
  // Distances of the starts from 10:00 are 0.5 hours for 09:30 and 2 hours for both 08:00 and
  // 12:00, so the last two are ordered by the earlier start.
  EXPECT_EQ(std::vector<std::string>(dayTitles.begin(), dayTitles.begin() + 3),
            (std::vector<std::string>{"同時刻の早い方", "朝", "昼"}));
  for (const auto& title : dayTitles) {
    EXPECT_NE(title, "前日から");
    EXPECT_NE(title, "翌日");
    EXPECT_NE(title, "終日");
    EXPECT_NE(title, "欠席");
  }
  // Equal distance: the earlier start first.
  auto tie = RelinkEventMenu::eventsOfDay({event("後", 11, 12), event("先", 9, 10)}, at(10), at(10), kTokyo);
  EXPECT_EQ(titles(tie), (std::vector<std::string>{"先", "後"}));
}

TEST(RelinkEventMenu, CandidatesByOverlapThenNearnessAndTheCheckmark) {
  // Against 10:00–12:00 the overlaps are 0.25, 2, 1, 1 and 0 hours. The two with one hour are
  // settled by how near they start to 10:00: 09:30 is half an hour away, 11:00 a full one. Events
  // without overlap stay in the list and fill it up to eight.
  std::vector<CalendarEvent> events = {event("少し", 9, 10.25), event("全部", 10, 12), event("遠い同じ", 11, 13),
                                       event("近い同じ", 9.5, 11), event("外", 14, 15)};
  for (int i = 0; i < 6; ++i) events.push_back(event("外" + std::to_string(i), 15 + i, 16 + i));
  auto ranked = RelinkEventMenu::candidateEvents(events, at(10), at(12));
  ASSERT_EQ(ranked.size(), 8u);
  const auto rankedTitles = titles(ranked);
  EXPECT_EQ(std::vector<std::string>(rankedTitles.begin(), rankedTitles.begin() + 5),
            (std::vector<std::string>{"全部", "近い同じ", "遠い同じ", "少し", "外"}));
  // A negative duration: every overlap is 0, so nearness of the start decides.
  auto negative = RelinkEventMenu::candidateEvents({event("遠", 13, 14), event("近", 9, 10)}, at(10), at(9));
  // The starts 09:00 and 13:00 lie one and three hours from the recording's start at 10:00.
  EXPECT_EQ(titles(negative), (std::vector<std::string>{"近", "遠"}));

  auto linked = event("定例", 10, 11);
  auto snapshot = LinkedEventSnapshot::fromEvent(linked);
  EXPECT_FALSE(RelinkEventMenu::isCurrent(linked, std::nullopt));
  EXPECT_TRUE(RelinkEventMenu::isCurrent(linked, snapshot));
  auto other = linked;
  other.googleEventID = "g2";
  EXPECT_TRUE(RelinkEventMenu::isCurrent(other, snapshot));  // the current one has no identifier
  // With identifiers on both sides they alone decide: g2 fails although title and times are equal,
  // and g1 matches although the title has changed.
  snapshot.googleEventID = "g1";
  EXPECT_FALSE(RelinkEventMenu::isCurrent(other, snapshot));
  other.googleEventID = "g1";
  other.title = "改名";
  EXPECT_TRUE(RelinkEventMenu::isCurrent(other, snapshot));
}

// Drives a RecordingEventRowModel with a scripted calendar. Requested windows and relink attempts
// are logged, `next` holds the answer for the coming load, and `accept` is what the relink
// callback returns. The row is declared last because its callbacks reach the other members through
// `this`: they are built before it and destroyed after it.
class EventRowTest : public ::testing::Test {
 protected:
  EventRowTest() { platform::testing::pumpPostedEvents(clock); }

  // Every fetch waits `delay` seconds and then answers with `next`.
  QCoro::Task<CalendarResult> fetch(platform::Date from, platform::Date to) {
    windows.push_back({from, to});
    // The answer is taken before the wait, so a test can change `next` for a second load while the
    // first is still pending.
    CalendarResult answer = next;
    // One second of the manual clock: a load started at 0 ends at 1, and one started at 0.5 ends
    // at 1.5.
    auto waiting = platform::sleep(clock, platform::ClockKind::uptime, platform::seconds(1));
    co_await waiting;
    co_return answer;
  }

  platform::ManualClock clock;
  CalendarResult next = std::vector<CalendarEvent>{};
  std::vector<std::pair<platform::Date, platform::Date>> windows;
  std::vector<std::string> relinked;
  bool accept = true;
  int reloads = 0;
  RecordingEventRowModel row{[this](platform::Date f, platform::Date t) { return fetch(f, t); },
                             [this](const std::string& id, const std::optional<CalendarEvent>& e) {
                               // Logged before the verdict is returned, so refused attempts appear
                               // in the list too.
                               relinked.push_back(id + ":" + (e ? e->title : "none"));
                               return accept;
                             },
                             kTokyo};
};

TEST_F(EventRowTest, TheWindowAroundTheRecording) {
  // The window reaches two hours beyond both ends of the recording: 10:00 plus 7200 seconds ends
  // at 12:00, which gives 08:00 to 14:00.
  auto [from, to] = RecordingEventRowModel::fetchWindow(at(10), 7200);
  EXPECT_EQ(from, at(8));
  EXPECT_EQ(to, at(14));
  auto [longFrom, longTo] = RecordingEventRowModel::fetchWindow(at(0), 300000);
  // With two hours on both sides this window would last 314400 seconds; it is cut to 259140 and
  // centred on the recording. The two offsets from the start therefore add up to the duration:
  // 20430 + 279570 = 300000.
  EXPECT_DOUBLE_EQ(longTo.secondsSince(longFrom), 259140);
  EXPECT_DOUBLE_EQ(longFrom.secondsSince(at(0)) + longTo.secondsSince(at(0)), 300000);
  // A negative duration counts as zero, which leaves two hours on either side of the start.
  auto [negFrom, negTo] = RecordingEventRowModel::fetchWindow(at(10), -50);
  EXPECT_EQ(negFrom, at(8));
  EXPECT_EQ(negTo, at(12));

  EXPECT_EQ(RecordingEventRowModel::label(std::nullopt, kTokyo), "予定：なし");
  EXPECT_EQ(RecordingEventRowModel::label(LinkedEventSnapshot::fromEvent(event("定例", 10, 11)), kTokyo),
            "予定：定例 10:00–11:00");
}

TEST_F(EventRowTest, StaleLoadsAreDroppedAndFailuresHaveTheirTexts) {
  row.setRecording({"rec-1", at(10), 3600}, std::nullopt);
  row.change();  // not signed in
  EXPECT_FALSE(row.showPopover());
  row.setSignedIn(true);
  next = std::vector<CalendarEvent>{event("最初", 10, 11)};
  row.change();
  EXPECT_TRUE(row.isLoading());
  // Closing the popover does not cancel the load in flight, so its answer still arrives later and
  // has to be recognised as stale.
  row.closePopover();
  next = std::vector<CalendarEvent>{event("二度目", 10, 11)};
  clock.advanceSeconds(0.5);
  row.change();
  // The time is now 1.0. The first load, begun at 0, has answered, but the second, begun at 0.5,
  // is the current one and runs until 1.5; the row must neither show the old events nor stop
  // loading.
  clock.advanceSeconds(0.5);  // the first load ends: dropped
  EXPECT_TRUE(row.isLoading());
  EXPECT_TRUE(row.candidates().empty());
  clock.advanceSeconds(0.5);
  EXPECT_FALSE(row.isLoading());
  EXPECT_EQ(titles(row.candidates()), (std::vector<std::string>{"二度目"}));
  EXPECT_FALSE(row.candidateRows()[0].toMap()["checked"].toBool());

  next = platform::fail(CalendarFailure(CalendarError::unauthorized()));
  // A failed reload sets the error text but leaves the earlier candidates in the model, which is
  // why relinkCandidate(0) further down still finds an event.
  row.reloadCandidates();
  clock.advanceSeconds(1);
  EXPECT_EQ(row.loadError(), "サインインが切れています。サインインし直してください。");
  EXPECT_EQ(row.candidates().size(), 1u);  // kept, not shown
  next = platform::fail(CalendarFailure(CalendarError::server()));
  row.reloadCandidates();
  // The old error goes as soon as a reload starts, before the new answer is there.
  EXPECT_FALSE(row.loadError().has_value());
  clock.advanceSeconds(1);
  EXPECT_EQ(row.loadError(), "予定を取得できませんでした。");

  // A refused relink keeps the popover open; an accepted one closes it.
  accept = false;
  row.relinkCandidate(0);
  EXPECT_TRUE(row.rejected());
  EXPECT_TRUE(row.showPopover());
  accept = true;
  row.setOnRelinked([this] { ++reloads; });
  row.unlink();
  EXPECT_FALSE(row.showPopover());
  EXPECT_EQ(reloads, 1);
  // Both attempts carry the recording's id; unlinking is a relink without an event, logged as
  // "none".
  EXPECT_EQ(relinked, (std::vector<std::string>{"rec-1:二度目", "rec-1:none"}));

  // Another recording while loading: the late result is ignored and the popover closed.
  row.change();
  row.setRecording({"rec-2", at(10), 3600}, std::nullopt);
  clock.advanceSeconds(1);
  EXPECT_FALSE(row.showPopover());
  EXPECT_FALSE(row.isLoading());
  // The candidate kept from rec-1 is gone as well, so an event found for one recording cannot be
  // offered for another.
  EXPECT_TRUE(row.candidates().empty());
}

TEST(PreviousRecordingLink, PrefixesAndHelp) {
  using T = PreviousRecordingLink::Texts;
  // The first text is the link with its arrow, the second the help. A series match is named only
  // in the help, while a counterparty match is named in both.
  EXPECT_EQ(PreviousRecordingLink::texts(PreviousRecordingLink::Match::series, "3/5", "定例"),
            (T{"前回: 3/5 定例 →", "同じ定例の前回: 3/5 定例"}));
  EXPECT_EQ(PreviousRecordingLink::texts(PreviousRecordingLink::Match::counterparty, "2024/3/5", "商談"),
            (T{"前回（同じ相手）: 2024/3/5 商談 →", "同じ相手の前回: 2024/3/5 商談"}));
}

TEST(MeetingNotes, CounterAndLimitInUtf16Units) {
  FakeLiveRecorder recorder;
  recorder.notes_ = "前のメモ";
  MeetingNotesEditor editor(recorder);
  // The recorder already holds notes, yet the editor stays empty until appear() loads them.
  // Loading counts as a change of text and is passed back to the recorder once.
  EXPECT_TRUE(editor.showsPlaceholder());
  EXPECT_EQ(editor.counterText(), "0 / 4,000");
  editor.appear();
  EXPECT_EQ(recorder.calls, (std::vector<std::string>{"notes:前のメモ"}));

  struct Case {
    QString text;
    QString counter;
    bool over;
  };
  QString emoji2001;
  // An emoji outside the basic plane takes two UTF-16 units, so 2001 of them count as 4002 and
  // exceed the limit although there are fewer than 4000 characters.
  for (int i = 0; i < 2001; ++i) emoji2001 += QString::fromUtf8("😀");
  const Case cases[] = {{QString(4000, 'a'), "4,000 / 4,000", false},
                        {QString(4001, 'a'), "4,001 / 4,000", true},
                        {emoji2001, "4,002 / 4,000", true}};
  for (const auto& c : cases) {
    editor.setText(c.text);
    EXPECT_EQ(editor.counterText(), c.counter);
    EXPECT_EQ(editor.overLimit(), c.over);
  }
  // One call from appear() and one for each of the three cases: text over the limit is reported
  // too, only marked.
  EXPECT_EQ(recorder.calls.size(), 4u);
}

// Collects what the button writes, in place of the system clipboard. The writer captures `this`,
// so the object must outlive the button that holds it.
struct RecordingPasteboard {
  std::vector<std::string> writes;
  LiveAICopyButton::ClipboardWriter writer() {
    return [this](const std::string& text) { writes.push_back(text); };
  }
};

TEST(LiveCopyButton, EnabledOnlyWhileRecordingWithContentAndResetsAfterOneAndAHalfSeconds) {
  // Whitespace alone is no content, but one channel with a visible character is enough, whatever
  // the others hold.
  EXPECT_FALSE(LiveAICopyButton::hasContent({}, {{TranscriptChannel::mic, " \n\t"}}));
  EXPECT_TRUE(LiveAICopyButton::hasContent({}, {{TranscriptChannel::mic, " "}, {TranscriptChannel::speaker, " x"}}));

  platform::ManualClock clock;
  platform::testing::pumpPostedEvents(clock);
  FakeLiveRecorder recorder;
  RecordingPasteboard pasteboard;
  LiveAICopyButton button(recorder, pasteboard.writer(), clock);
  // Unfinished text already counts as content; only the phase keeps the button disabled here.
  recorder.live().setVolatileText(TranscriptChannel::mic, "あ");
  EXPECT_FALSE(button.enabled());
  recorder.setPhase(RecorderPhase::recording);
  EXPECT_TRUE(button.enabled());

  // Being enabled depends on the live transcript, but the copied text comes from the recorder's
  // export. While that is unset, nothing is written and the title does not claim a copy.
  button.copy();  // nothing to export
  EXPECT_TRUE(pasteboard.writes.empty());
  EXPECT_FALSE(button.copied());
  recorder.transcriptText_ = "# 録音中\n";
  button.copy();
  EXPECT_EQ(pasteboard.writes, (std::vector<std::string>{"# 録音中\n"}));
  EXPECT_EQ(button.title(), "コピーしました");
  clock.advanceSeconds(1);
  // A second copy does not extend the message: the reset set at 0 still fires at 1.5, half a
  // second after this press.
  button.copy();
  clock.advanceSeconds(0.5);  // the first copy's reset
  EXPECT_FALSE(button.copied());
  EXPECT_EQ(button.title(), "AI 用コピー");
  recorder.setPhase(RecorderPhase::finalizing);
  EXPECT_FALSE(button.enabled());
}

TEST(MarkdownView, BlocksAsTheyAreDrawn) {
  using K = MarkdownBlock::Kind;
  // The sample mixes forms that are easily confused. The line starting with ・ is a bullet, but the
  // one starting with • is a paragraph; "2)" is drawn as "2."; and "---" followed by a carriage
  // return is a paragraph, not a rule. One level of nesting changes the marker and indents by 14.
  auto items = MarkdownView::items(MarkdownBlock::parse(
      "# 見出し\n### 小見出し\n- a\n  - b\n・c\n•d\n2) 二\n---\r\n|x|y|\n|z|\n```\n  code\n```\n> 引用\n"));
  struct Seen {
    K kind;
    std::string marker;
    double indent;
    std::string font;
    bool operator==(const Seen&) const = default;
  };
  std::vector<Seen> seen;
  for (const auto& i : items) seen.push_back({i.kind, i.marker, i.leadingIndent, MarkdownView::fontName(i.font)});
  EXPECT_EQ(seen, (std::vector<Seen>{{K::heading, "", 0, "title3Bold"},
                                     {K::heading, "", 0, "subheadlineSemibold"},
                                     {K::bullet, "•", 0, "callout"},
                                     {K::bullet, "◦", 14, "callout"},
                                     {K::bullet, "•", 0, "callout"},
                                     {K::paragraph, "", 0, "callout"},
                                     {K::ordered, "2.", 0, "callout"},
                                     {K::paragraph, "", 0, "callout"},
                                     {K::table, "", 0, "captionMonospaced"},
                                     {K::code, "", 0, "captionMonospaced"},
                                     {K::quote, "", 0, "callout"}}));
  EXPECT_EQ(items[0].topPadding, 4);
  EXPECT_EQ(items[1].topPadding, 2);
  EXPECT_EQ(items[8].text, "|x|y|\n|z|");
  EXPECT_EQ(items[9].text, "  code");
  EXPECT_TRUE(items[10].secondary);

  // A blank line ends a table, so there are two. Separator rows are not kept as rows; they only
  // set hasHeader, even when they stand first or last, and the second table is left with the
  // single row "|e|".
  auto tables = MarkdownBlock::parse("|a|b|\n|c|d|\n\n|---|\n|e|\n|:-:|\n");
  ASSERT_EQ(tables.size(), 2u);
  EXPECT_FALSE(tables[0].hasHeader);
  EXPECT_EQ(tables[1].rawRows, (std::vector<std::string>{"|e|"}));
  EXPECT_TRUE(tables[1].hasHeader);
  // A fence that is never closed runs to the end of the input, and its lines stay as they are: "#
  // a" is no heading and the tab survives.
  auto open = MarkdownBlock::parse("```\n# a\n\tb");
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].lines, (std::vector<std::string>{"# a", "\tb"}));
  // A tab nests an item one level. After a blank line the depth starts afresh, so the item
  // indented by four spaces is at level 0.
  auto tabs = MarkdownBlock::parse("- a\n\t- b\n- c\n\n    - d");
  std::vector<int> levels;
  for (const auto& b : tabs) levels.push_back(b.level);
  EXPECT_EQ(levels, (std::vector<int>{0, 1, 0, 0}));
}

TEST(MarkdownView, AToDosBoxTakesTheBulletsPlace) {
  // Only a space, x or X between the brackets makes a box, and only in a bullet item. "[y]" stays
  // in the text after a normal bullet, and a numbered item keeps its number with the brackets as
  // text.
  const auto items = MarkdownView::items(MarkdownBlock::parse("- [ ] 見積もり送付\n  - [x] 日程調整\n- [X] 議事録\n- [y] 角括弧\n1. [ ] 番号付き"));
  std::vector<std::pair<std::string, std::string>> seen;
  for (const auto& i : items) seen.emplace_back(i.marker, i.text);
  const auto rich = [](const char* text) { return MarkdownView::inlineRichText(text); };
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::string>>{{"☐", rich("見積もり送付")},
                                                                    {"☑", rich("日程調整")},
                                                                    {"☑", rich("議事録")},
                                                                    {"•", rich("[y] 角括弧")},
                                                                    {"1.", rich("[ ] 番号付き")}}));
  EXPECT_EQ(items[1].leadingIndent, 14);
}

TEST(MarkdownView, InlineStylesAreEscapedRichText) {
  // The text ends up as markup, so its own angle brackets must be escaped, inside code spans too,
  // or the tag in the sample would vanish from view. The pre-wrap style preserves runs of spaces.
  EXPECT_EQ(MarkdownView::inlineRichText("**強調** と <タグ>"),
            "<span style=\"white-space: pre-wrap\"><b>強調</b> と &lt;タグ&gt;</span>");
  EXPECT_EQ(MarkdownView::inlineRichText("`a<b`"), "<span style=\"white-space: pre-wrap\"><code>a&lt;b</code></span>");
}

}  // namespace
}  // namespace ostrel
