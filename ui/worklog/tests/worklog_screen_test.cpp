/*
 * Drives the worklog screen's view model against a real store and session, with a fake API, an
 * in-memory keychain and a clock that stands still. The WorklogModeViewTest cases call the static
 * text functions directly. The WorklogScreenTest cases load a plan, act on the screen, wait for
 * the event loop to go idle and then read properties, the store's phase or the fake's counters.
 * Where a phase is hard to hold, such as registering or consenting, the test sets it on the store
 * itself.
 */
#include <gtest/gtest.h>

#include "backend/backend_session.h"
#include "platform/clock/manual_clock.h"
#include "platform/json/json_dates.h"
#include "platform/settings/defaults_store.h"
#include "platform/testing/qt/run_until_idle.h"
#include "ui/app_state.h"
#include "ui/worklog/worklog_mode_view_model.h"

namespace ostrel {
namespace {

using Phase = WorklogStore::Phase;
using Problem = WorklogRegisterResult::Failure::Problem;
using S = WorklogMaterialGaps::Situation;

// The string must parse, as value() throws on an empty optional; with its offset it names one
// instant whatever the machine's time zone.
platform::Date atWorklogScreen(const char* iso) { return platform::json::parseIso8601(iso, true).value(); }

// Key, label and slice title all carry the key, so items in one plan can be told apart.
WorklogItem itemWorklogScreen(std::string key, std::string date, WorklogItem::Status status, long long minutes = 60) {
  WorklogItem made;
  made.key = key;
  made.date = std::move(date);
  made.label = "案件 " + key;
  made.status = status;
  made.minutes = minutes;
  // The slice stays at 10:00–11:00 Tokyo time on 2 June whatever date the item gets, so a test for
  // another day must replace or clear it.
  made.slices = {{atWorklogScreen("2025-06-02T01:00:00Z"), atWorklogScreen("2025-06-02T02:00:00Z"), "作業 " + key}};
  return made;
}

// Answers every plan request with `plan` and every registration with `registered`.
class FakeWorklogAPI : public WorklogAPI {
 public:
  QCoro::Task<WorklogResult<WorklogPlan>> plan(std::string week, std::vector<WorklogRecording>,
                                               platform::CancellationToken) override {
    // Keeps the requested week so a test can check what was asked for. The answer does not depend
    // on it: the same plan comes back for every week.
    weeks.push_back(WorklogWeek(WorklogWeek::date(week).value()));
    co_return planned;
  }
  QCoro::Task<WorklogResult<WorklogRegisterResult>> registerPlan(std::string, std::vector<WorklogRecording>,
                                                                 std::vector<std::string>, std::vector<std::string>,
                                                                 std::vector<std::string>,
                                                                 platform::CancellationToken) override {
    // Counted when the task runs, so a test has to settle before it reads the number.
    ++registrations;
    co_return registered;
  }

  WorklogPlan planned;
  WorklogRegisterResult registered;
  std::vector<WorklogWeek> weeks;
  int registrations = 0;
};

// Builds the whole chain from clock to screen afresh for each test, so phases, selections and
// counters do not carry over. A test may change the fake's plan before calling load(), since
// nothing is requested until then.
class WorklogScreenTest : public ::testing::Test {
 protected:
  WorklogScreenTest() {
    // The session is restored to the end here, before the first plan request.
    QCoro::waitFor(session.restore());
    api.planned = {"2025-06-02", {itemWorklogScreen("a", "2025-06-02", WorklogItem::Status::newItem)}, std::nullopt, {}};
    api.registered.week = "2025-06-02";
    appState.setMode(AppState::WindowMode::worklog);
  }
  // An ASSERT returns only from the function it stands in, so a failed wait is recorded but the
  // calling test runs on.
  void settle() { ASSERT_TRUE(platform::testing::runUntilIdle()); }
  void load() {
    screen.appear();
    settle();
  }
  std::string text(const char* property) const { return screen.property(property).toString().toStdString(); }

  // Tuesday 3 June 2025, 10:00 in Tokyo.
  platform::ManualClock clock{atWorklogScreen("2025-06-03T10:00:00+09:00")};
  // Members are built in declaration order, so each one that takes references to others has to
  // stand below them: the clock comes first, the screen last.
  platform::web::UrlSession urlSession{clock};
  platform::web::WebAuthSession webAuth{clock, [](const QUrl&) { return true; }};
  platform::secrets::InMemoryKeychain keychain;
  platform::DefaultsStore defaults;
  BackendSession session{defaults, keychain, urlSession, webAuth, [] {}};
  FakeWorklogAPI api;
  // The callback's task completes at once with true, so it never holds up a test.
  WorklogStore store{api, session, {}, [] { return []() -> QCoro::Task<bool> { co_return true; }(); }, clock,
                     WorklogMemory(defaults, clock)};
  AppState appState;
  WorklogModeViewModel screen{store, appState, clock};
};

TEST(WorklogModeViewTest, TheWeekTitleNamesThisWeekLastWeekOrTheMondaysDate) {
  struct Case {
    const char* now;
    const char* shown;
    std::string title;
  };
  // The last two cases turn on the time zone. Monday 12 January 00:30 in Tokyo is Sunday 11
  // January in UTC; counted in UTC, the week of 29 December would be last week, but in Tokyo it is
  // two weeks back and is named by its Monday.
  const std::vector<Case> cases = {
      {"2025-06-03T10:00:00+09:00", "2025-06-02T00:00:00+09:00", "今週の工数"},
      {"2025-06-03T10:00:00+09:00", "2025-05-26T00:00:00+09:00", "先週の工数"},
      {"2026-03-18T10:00:00+09:00", "2026-03-02T00:00:00+09:00", "3/2週の工数"},
      // Monday 00:30 in Tokyo is still Sunday in UTC.
      {"2026-01-12T00:30:00+09:00", "2025-12-29T00:00:00+09:00", "12/29週の工数"},
      {"2026-01-12T00:30:00+09:00", "2026-01-05T00:00:00+09:00", "先週の工数"},
  };
  for (const Case& c : cases) EXPECT_EQ(WorklogModeView::weekTitle(WorklogWeek(atWorklogScreen(c.shown)), atWorklogScreen(c.now)), c.title) << c.shown;
}

TEST(WorklogModeViewTest, EachProblemReadsByTheEffectItHad) {
  struct Case {
    Problem problem;
    WorklogEffect effect;
    std::string text;
  };
  // The same problem reads differently by effect: a failed update says the former event is still
  // there, while a partly written one says old and new overlap. Only planChanged is checked with a
  // single effect.
  const std::vector<Case> cases = {
      {Problem::planChanged, WorklogEffect::remove, "集計が変わったため登録しませんでした"},
      {Problem::notWritten, WorklogEffect::update, "書き直せませんでした（前の予定のまま）"},
      {Problem::notWritten, WorklogEffect::remove, "削除できませんでした"},
      {Problem::notWritten, WorklogEffect::add, "書き込めませんでした"},
      {Problem::partlyWritten, WorklogEffect::remove, "一部だけ削除されています"},
      {Problem::partlyWritten, WorklogEffect::update, "前の予定と新しい予定が重なっています"},
      {Problem::partlyWritten, WorklogEffect::add, "一部の時間だけ登録されています"},
  };
  for (const Case& c : cases) EXPECT_EQ(WorklogModeView::problemText({"k", "t", c.effect, c.problem}), c.text);
}

TEST(WorklogModeViewTest, TheEmptyStateAndTheHintFollowTheActivityRecordSituation) {
  // Wraps the gaps in an optional, since the functions under test also take nullopt for a plan
  // without such information.
  const auto gaps = [](S situation, std::vector<std::string> missing) {
    WorklogMaterialGaps made;
    made.situation = situation;
    made.missingWeekdays = std::move(missing);
    return std::optional<WorklogMaterialGaps>(made);
  };
  // Only missing past weekdays with screen recording not granted, or not effective, hint.
  EXPECT_FALSE(WorklogModeView::showsScreenRecordingHint(std::nullopt, false, true));
  EXPECT_FALSE(WorklogModeView::showsScreenRecordingHint(gaps(S::notYetArrived, {}), false, false));
  // With a weekday missing, the flags true and false are the one pair that gives no hint; false
  // with false and true with true both give it, as checked next.
  EXPECT_FALSE(WorklogModeView::showsScreenRecordingHint(gaps(S::absent, {"2025-06-02"}), true, false));
  EXPECT_TRUE(WorklogModeView::showsScreenRecordingHint(gaps(S::absent, {"2025-06-02"}), false, false));
  EXPECT_TRUE(WorklogModeView::showsScreenRecordingHint(gaps(S::absent, {"2025-06-02"}), true, true));

  const auto none = WorklogModeView::emptyState(std::nullopt, false);
  // With no gaps known there is nothing to explain: no description, no reload and no hint.
  EXPECT_EQ(none, (WorklogModeView::EmptyState{"この週に登録できる予定はありません", "calendar", std::nullopt, false, false}));
  const auto waiting = WorklogModeView::emptyState(gaps(S::notYetArrived, {}), false);
  EXPECT_EQ(waiting.title, "今日の記録はまだ届いていません");
  EXPECT_TRUE(waiting.showsReload);
  // The three situations share image and buttons. Reload is offered only while today's record may
  // still arrive, and the hint follows the flag passed in.
  for (S situation : {S::absent, S::unreadable, S::present}) {
    const auto state = WorklogModeView::emptyState(gaps(situation, {"2025-06-02"}), true);
    EXPECT_FALSE(state.showsReload);
    EXPECT_TRUE(state.showsHint);
    EXPECT_EQ(state.image, "doc.text.magnifyingglass");
    EXPECT_TRUE(state.description.has_value());
  }
  // The description is built from the note, so the expected text is put together from note()
  // rather than repeating its wording here.
  auto unreadable = gaps(S::unreadable, {});
  unreadable->unreadableDays = {"2025-06-02"};
  EXPECT_EQ(*WorklogModeView::emptyState(unreadable, false).description,
            unreadable->note().value_or(std::string()) + "。壊れているため集計できません。");
}

TEST_F(WorklogScreenTest, TheCurrentWeekCannotStepForwardAndSaysTheHoursAheadStayOut) {
  // Nothing has been loaded yet, so there is no time to show.
  EXPECT_EQ(text("loadedAtText"), "");
  load();
  EXPECT_EQ(text("pane"), "review");
  EXPECT_EQ(text("weekTitle"), "今週の工数");
  EXPECT_FALSE(screen.nextEnabled());
  EXPECT_EQ(text("loadedAtText"), "10:00 時点の集計");
  // Only the ending is compared. The sentence about the hours ahead belongs to the current week,
  // and the check after stepping back shows it gone.
  const std::string note = screen.summary().value("note").toString().toStdString();
  EXPECT_TRUE(note.ends_with("週報では 0.5 時間単位に丸められます。 これからの時間は登録しません。")) << note;

  screen.stepWeek(-7);
  settle();
  EXPECT_EQ(text("weekTitle"), "先週の工数");
  // The week was requested by its Monday, yet equals one made from Monday noon: a WorklogWeek
  // compares by week, not by the instant it was made from.
  EXPECT_EQ(api.weeks.back(), WorklogWeek(atWorklogScreen("2025-05-26T12:00:00+09:00")));
  EXPECT_TRUE(screen.nextEnabled());
  EXPECT_FALSE(screen.summary().value("note").toString().endsWith(QStringLiteral("登録しません。")));

  // The figures' time is left out of the phases without a plan.
  store.setPhase(Phase::failed("失敗"));
  EXPECT_EQ(text("loadedAtText"), "");
  EXPECT_EQ(text("failureMessage"), "失敗");
}

TEST_F(WorklogScreenTest, APlanWithOnlyCleanupIsReviewedAndAnEmptyOneExplainsItself) {
  // No items, but one cleanup key: there is still something to register, so the review pane shows
  // with its button enabled and an empty day list.
  api.planned = {"2025-06-02", {}, std::nullopt, {"z"}};
  load();
  EXPECT_EQ(text("pane"), "review");
  EXPECT_TRUE(screen.dayList().isEmpty());
  EXPECT_EQ(text("registerTitle"), "カレンダーを更新");
  EXPECT_TRUE(screen.registerEnabled());

  // With the cleanup key gone as well, the same plan has nothing left to do and the empty pane
  // takes over.
  api.planned.cleanup.clear();
  screen.reload();
  settle();
  EXPECT_EQ(text("pane"), "empty");
  EXPECT_EQ(screen.emptyStateMap().value("image").toString().toStdString(), "calendar");
  EXPECT_EQ(screen.emptyStateMap().value("description").toString(), QString());
}

TEST_F(WorklogScreenTest, ADayWithoutCountedMinutesShowsADash) {
  // Zero minutes and no slices, on a day of its own, so that day's total comes from this item
  // alone.
  WorklogItem zero = itemWorklogScreen("b", "2025-06-03", WorklogItem::Status::newItem, 0);
  zero.slices.clear();
  api.planned.items.push_back(zero);
  load();
  const QVariantList days = screen.dayList();
  ASSERT_EQ(days.size(), 2);
  EXPECT_EQ(days[0].toMap().value("label").toString().toStdString(), "6/2(月)");
  // The first day still has its 60 minutes, which shows the dash is decided day by day.
  EXPECT_NE(days[0].toMap().value("total").toString().toStdString(), "—");
  EXPECT_EQ(days[1].toMap().value("total").toString().toStdString(), "—");
}

TEST_F(WorklogScreenTest, DeletionsAskFirstWithTheButtonTheChangesCallFor) {
  // One registered and one new item, so that toggling each in turn gives an update with a deletion
  // and then a deletion alone.
  api.planned.items = {itemWorklogScreen("r", "2025-06-02", WorklogItem::Status::registered),
                       itemWorklogScreen("n", "2025-06-02", WorklogItem::Status::newItem)};
  api.registered.items = api.planned.items;
  load();
  // A new item starts out checked and so counts as an addition; the button texts below rest on
  // that.
  const bool newChecked = store.changes().keys(WorklogEffect::add).size() == 1;
  ASSERT_TRUE(newChecked);

  // Without deletions the registration starts at once.
  screen.requestRegister();
  EXPECT_FALSE(screen.showsDeleteConfirmation());
  settle();
  EXPECT_EQ(api.registrations, 1);
  screen.returnToReview();
  EXPECT_EQ(text("pane"), "review");

  // Unchecking a registered item turns it into a deletion. The new item is still checked, so the
  // button names both deleting and registering.
  screen.toggle("r");
  ASSERT_EQ(store.changes().keys(WorklogEffect::remove), std::vector<std::string>{"r"});
  screen.requestRegister();
  EXPECT_TRUE(screen.showsDeleteConfirmation());
  EXPECT_EQ(text("deleteButton"), "削除して登録");
  EXPECT_EQ(text("deleteQuestion"), "1件をカレンダーから削除しますか？");
  screen.cancelDelete();
  EXPECT_FALSE(screen.showsDeleteConfirmation());
  // Cancelling leaves the review as it was, and the count shows that no request went out.
  EXPECT_EQ(store.phase().kind, Phase::Kind::review);
  EXPECT_EQ(api.registrations, 1);

  // With the new item unchecked too, only the deletion is left and the button drops the word for
  // registering.
  screen.toggle("n");
  screen.requestRegister();
  EXPECT_EQ(text("deleteButton"), "削除");
  screen.confirmDelete();
  settle();
  EXPECT_EQ(api.registrations, 2);
  EXPECT_FALSE(screen.showsDeleteConfirmation());
}

TEST_F(WorklogScreenTest, WhileRegisteringTheScreenCannotBeLeftOrChanged) {
  load();
  // The plan is copied out because the phase that holds it is replaced on the next line.
  const WorklogPlan plan = *store.phase().plan;
  store.setPhase(Phase::registering(plan));
  EXPECT_FALSE(screen.previousEnabled());
  EXPECT_FALSE(screen.registerEnabled());
  EXPECT_FALSE(screen.dayList()[0].toMap().value("rows").toList()[0].toMap().value("enabled").toBool());
  // Both calls must do nothing here: leaving or reloading would drop the phase of a registration
  // under way.
  screen.exitCommand();
  screen.reload();
  EXPECT_EQ(store.phase().kind, Phase::Kind::registering);
  EXPECT_EQ(appState.mode(), AppState::WindowMode::worklog);

  store.setPhase(Phase::review(plan));
  screen.exitCommand();
  EXPECT_EQ(store.phase().kind, Phase::Kind::idle);
  EXPECT_EQ(appState.mode(), AppState::WindowMode::library);
}

// Closing or dismissing the sheet goes through the store's phase. While consenting both are
// refused; once consent is merely needed, a dismissal sets the phase to idle and returns to the
// library.
TEST_F(WorklogScreenTest, TheConsentSheetClosesToTheLibraryExceptWhileConsenting) {
  WorklogConsentSheetModel& sheet = *screen.consent();
  store.setPhase(Phase::consenting());
  EXPECT_TRUE(sheet.isPresented());
  sheet.close();
  sheet.dismissed();
  EXPECT_EQ(store.phase().kind, Phase::Kind::consenting);
  EXPECT_EQ(appState.mode(), AppState::WindowMode::worklog);

  // The argument marks an earlier refusal, which is what makes the sheet show its denial text.
  store.setPhase(Phase::needsConsent(true));
  EXPECT_TRUE(sheet.showsDenial());
  sheet.dismissed();
  EXPECT_EQ(store.phase().kind, Phase::Kind::idle);
  EXPECT_FALSE(sheet.isPresented());
  EXPECT_EQ(appState.mode(), AppState::WindowMode::library);

  // The next showing loads again.
  load();
  EXPECT_EQ(store.phase().kind, Phase::Kind::review);
}

}  // namespace
}  // namespace ostrel
