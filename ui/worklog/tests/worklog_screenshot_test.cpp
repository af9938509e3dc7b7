/*
 * Draws the real worklog view in its main states and saves a picture of each, checking along the
 * way that the right pane, sheet or dialog is visible. A fake API answers any week with a plan
 * holding each kind of row, a fixed clock keeps the titles stable, and the view is built over the
 * same store and view model the test drives. The single test walks through the states in order, so
 * each step starts from the phase and selection the one before it left. The pictures are saved for
 * viewing and are not compared with stored ones.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFontDatabase>
#include <QImage>
#include <QQuickItem>

#include "backend/backend_session.h"
#include "platform/clock/manual_clock.h"
#include "platform/json/json_dates.h"
#include "platform/settings/defaults_store.h"
#include "platform/testing/qt/run_until_idle.h"
#include "ui/app_state.h"
#include "ui/model_views.h"
#include "ui/worklog/worklog_mode_view_model.h"

namespace ostrel {
namespace {

using Phase = WorklogStore::Phase;
using Status = WorklogItem::Status;
using Kind = WorklogItem::Kind;

platform::Date at(const std::string& iso) { return platform::json::parseIso8601(iso, true).value(); }

// Joins day and time with Tokyo's offset: "2025-06-02" and "10:00" give 2025-06-02T10:00:00+09:00.
WorklogItem::Slice slice(const std::string& day, const char* from, const char* to, std::string title) {
  return {at(day + "T" + from + ":00+09:00"), at(day + "T" + to + ":00+09:00"), std::move(title)};
}

// A week with every kind of row: new work, a registered meeting, a retimed change, an
// overlay, an item left only in the calendar.
WorklogPlan weekPlan(const std::string& monday, const std::string& tuesday) {
  WorklogItem work{"w1", monday, Kind::work, "アクメ 基盤刷新", Status::newItem, 90, {slice(monday, "10:00", "11:30", "設計レビュー資料の作成")}, {}};
  WorklogItem meeting{"m1", monday, Kind::meeting, "ベータ商事 定例", Status::registered, 30,
                      {slice(monday, "14:00", "14:30", "定例ミーティング")}, {slice(monday, "14:00", "14:30", "定例ミーティング")}};
  // Planned for 09:00–10:00 but at 09:30–10:30 in the calendar under the same title, so it is
  // retimed; the 16:00 slice has no planned counterpart and exists in the calendar alone.
  WorklogItem changed{"c1", tuesday, Kind::work, "アクメ 基盤刷新", Status::changed, 60,
                      {slice(tuesday, "09:00", "10:00", "API 実装")}, {slice(tuesday, "09:30", "10:30", "API 実装"), slice(tuesday, "16:00", "16:30", "追加の打ち合わせ")}};
  WorklogItem overlay{"o1", tuesday, Kind::overlay, "全社朝会", Status::newItem, 15, {slice(tuesday, "08:45", "09:00", "朝会")}, {}};
  // No planned slices and zero minutes, only a calendar slice. The test later unchecks this item
  // by its key to bring about a deletion.
  WorklogItem orphan{"x1", tuesday, Kind::work, "ガンマ工業 見積", Status::orphan, 0, {}, {slice(tuesday, "16:00", "17:00", "見積作成")}};
  return {monday, {work, meeting, changed, overlay, orphan}, std::vector<WorklogMaterialDay>{{monday, WorklogMaterialDay::State::present}}, {}};
}

class FakeWorklogAPI : public WorklogAPI {
 public:
  QCoro::Task<WorklogResult<WorklogPlan>> plan(std::string week, std::vector<WorklogRecording>,
                                               platform::CancellationToken) override {
    const std::string monday = week;
    // The dates come from the requested week, so stepping to another week still gives full Monday
    // and Tuesday rows.
    const std::string tuesday = WorklogWeek::dateKey(WorklogWeek::addingDays(WorklogWeek::date(week).value(), 1));
    co_return weekPlan(monday, tuesday);
  }
  QCoro::Task<WorklogResult<WorklogRegisterResult>> registerPlan(std::string, std::vector<WorklogRecording>,
                                                                 std::vector<std::string>, std::vector<std::string>,
                                                                 std::vector<std::string>,
                                                                 platform::CancellationToken) override {
    co_return WorklogRegisterResult{};
  }
};

QString screenshotFolder() {
  QString base = qEnvironmentVariable("OSTREL_SCREENSHOT_DIR");
  // The environment variable chooses the folder; unset or empty, the pictures go under the
  // system's temporary folder.
  if (base.isEmpty()) base = QDir::tempPath() + "/ostrel-screenshots";
  // mkpath also creates missing parents and succeeds when the folder is already there, so calling
  // this for each shot does no harm.
  QDir().mkpath(base);
  return base;
}

class WorklogScreens : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without this font the Japanese text would be drawn in another font or as missing glyphs and
    // the pictures would be of little use, so the setup stops here.
    ASSERT_TRUE(QFontDatabase::families().contains(QStringLiteral("Noto Sans CJK JP")));
    QCoro::waitFor(session.restore());
    appState.setMode(AppState::WindowMode::worklog);
    screen.setScreenRecordingState(false, false);
    // The view is made last, once session, mode and recording state are set, so its first drawing
    // already has them.
    view = makeWorklogView(screen);
    ASSERT_TRUE(view->errors().isEmpty()) << view->errors().join("\n").toStdString();
  }
  QImage shot(const QString& name) {
    // Lets pending tasks, bindings and layout finish before the grab; otherwise the picture could
    // show the state before the latest change.
    platform::testing::runUntilIdle(std::chrono::milliseconds(30));
    QImage image = view->grab();
    const QString path = screenshotFolder() + "/" + name + ".png";
    EXPECT_TRUE(image.save(path)) << path.toStdString();
    std::printf("screenshot: %s\n", path.toUtf8().constData());
    return image;
  }
  // An object that cannot be found counts as not visible, so a mistyped name fails a positive
  // check but would pass a negated one.
  bool visible(const char* name) const {
    QObject* object = view->findObject(QString::fromLatin1(name));
    return object && object->property("visible").toBool();
  }
  std::string text(const char* name) const { return view->findItem(QString::fromLatin1(name))->property("text").toString().toStdString(); }

  // Wednesday 4 June 2025, 18:00 in Tokyo.
  platform::ManualClock clock{at("2025-06-04T18:00:00+09:00")};
  platform::web::UrlSession urlSession{clock};
  platform::web::WebAuthSession webAuth{clock, [](const QUrl&) { return true; }};
  platform::secrets::InMemoryKeychain keychain;
  platform::DefaultsStore defaults;
  BackendSession session{defaults, keychain, urlSession, webAuth, [] {}};
  FakeWorklogAPI api;
  WorklogStore store{api, session, {}, [] { return []() -> QCoro::Task<bool> { co_return true; }(); }, clock,
                     WorklogMemory(defaults, clock)};
  AppState appState;
  WorklogModeViewModel screen{store, appState, clock};
  // Declared last so that it is destroyed first, while the view model and store it draws from
  // still exist.
  std::unique_ptr<ModelQuickView> view;
};

TEST_F(WorklogScreens, ThisWeekAndLastWeekAreReviewedAndTheirSheetsDrawn) {
  // The test does not call appear() itself; running the loop for the first shot is what brings the
  // store to review.
  const QImage thisWeek = shot("worklog-this-week");
  ASSERT_EQ(store.phase().kind, Phase::Kind::review);
  EXPECT_TRUE(visible("reviewPane"));
  EXPECT_EQ(text("weekTitle"), "今週の工数");
  EXPECT_FALSE(view->findItem("nextWeek")->isEnabled());

  screen.stepWeek(-7);
  const QImage lastWeek = shot("worklog-last-week");
  EXPECT_EQ(text("weekTitle"), "先週の工数");
  EXPECT_TRUE(view->findItem("nextWeek")->isEnabled());
  // Both weeks have the same rows, so the pictures differ through titles, dates and the forward
  // button.
  EXPECT_NE(lastWeek, thisWeek);

  // Unchecking the item left only in the calendar deletes it: registering asks first.
  screen.toggle("x1");
  ASSERT_EQ(store.changes().keys(WorklogEffect::remove), std::vector<std::string>{"x1"});
  screen.requestRegister();
  shot("worklog-delete-confirmation");
  EXPECT_TRUE(visible("deleteConfirmation"));
  // "キャンセル" closes the dialog and ends the confirmation; the next request opens it again.
  QMetaObject::invokeMethod(view->findObject("deleteConfirmation"), "reject");
  // The rejection has to travel from the dialog back to the view model, hence a wait rather than
  // an immediate check.
  EXPECT_TRUE(platform::testing::waitUntil([&] { return !screen.showsDeleteConfirmation(); }));
  screen.requestRegister();
  EXPECT_TRUE(platform::testing::waitUntil([&] { return visible("deleteConfirmation"); }));
  // The other direction: the view model ends the confirmation and the dialog has to follow.
  screen.cancelDelete();
  EXPECT_TRUE(platform::testing::waitUntil([&] { return !visible("deleteConfirmation"); }));

  // From here on the phases are set directly, since the fake API never leads to them.
  store.setPhase(Phase::needsConsent(true));
  shot("worklog-consent-sheet");
  EXPECT_TRUE(visible("consentSheet"));
  store.setPhase(Phase::consenting());
  shot("worklog-consent-sheet-consenting");

  const WorklogPlan plan = weekPlan("2025-05-26", "2025-05-27");
  // One failure for w1 is enough to make the outcome pane list a problem.
  store.setPhase(Phase::done(WorklogOutcome(store.changes(), {{"w1", WorklogRegisterResult::Failure::Problem::notWritten}}), plan));
  shot("worklog-outcome-with-failure");
  EXPECT_TRUE(visible("outcomePane"));
  // No items and no cleanup keys, so a review phase shows the empty state instead of the list.
  store.setPhase(Phase::review(WorklogPlan{"2025-05-26", {}, std::nullopt, {}}));
  shot("worklog-empty");
  EXPECT_TRUE(visible("emptyState"));
  EXPECT_TRUE(view->errors().isEmpty()) << view->errors().join("\n").toStdString();
}

}  // namespace
}  // namespace ostrel
