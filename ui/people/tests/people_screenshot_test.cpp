#include <gtest/gtest.h>

#include <QDir>
#include <QFontDatabase>
#include <QImage>
#include <QQuickItem>
#include <QWindow>

#include "backend/backend_session.h"
#include "backend/session_token_store.h"
#include "backend/tests/fake_backend.h"
#include "library/index_store.h"
#include "platform/clock/manual_clock.h"
#include "platform/settings/defaults_store.h"
#include "platform/testing/qt/run_until_idle.h"
#include "platform/testing/support/temporary_directory.h"
#include "ui/app_state.h"
#include "ui/model_views.h"
#include "ui/people/glossary_management_view_model.h"
#include "ui/people/terms_window_view_model.h"
#include "ui/people/testing/fake_terms_recorder.h"

namespace ostrel {
namespace {

// The environment variable picks the folder, with one under the system's temporary path as the
// fallback. It is created when absent, because saving an image does not create folders.
QString screenshotFolder() {
  QString base = qEnvironmentVariable("OSTREL_SCREENSHOT_DIR");
  if (base.isEmpty()) base = QDir::tempPath() + "/ostrel-screenshots";
  QDir().mkpath(base);
  return base;
}

QImage shot(ModelQuickView& view, const QString& name) {
  // Property changes reach the items through the event loop, so it has to run before the grab or
  // the picture could show the state before the change.
  platform::testing::runUntilIdle(std::chrono::milliseconds(30));
  QImage image = view.grab();
  const QString path = screenshotFolder() + "/" + name + ".png";
  // EXPECT rather than ASSERT, as a fatal assertion cannot be used in a function that returns a
  // value.
  EXPECT_TRUE(image.save(path)) << path.toStdString();
  std::printf("screenshot: %s\n", path.toUtf8().constData());
  return image;
}

// Pixels darker than the window background: text, chips, borders.
int inkPixels(const QImage& image, QRect area) {
  const QImage img = image.convertToFormat(QImage::Format_RGB32);
  int ink = 0;
  // QRect's bottom() and right() are the last row and column inside it, hence <=: a height of 520
  // from 0 ends at 519. The area must lie within the image.
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) ink += qGray(img.pixel(x, y)) < 160;
  }
  return ink;
}

// An object that is not found counts as hidden, so an item that was never created and one that is
// switched off read the same.
bool visible(ModelQuickView& view, const char* name) {
  QObject* object = view.findObject(QString::fromLatin1(name));
  return object && object->property("visible").toBool();
}

class PeopleScreens : public ::testing::Test {
 protected:
  void SetUp() override {
    // The texts are Japanese and the pixel counts depend on the glyphs drawn, so without this font
    // the test ends here.
    ASSERT_TRUE(QFontDatabase::families().contains(QStringLiteral("Noto Sans CJK JP")));
    auto made = makeIndexModelContainer(dir.path() / "index.store");
    ASSERT_TRUE(made);
    container = std::move(made).value();
    glossary = std::make_unique<GlossaryStore>(container->database(), clock);
  }

  platform::testing::TemporaryDirectory dir;
  platform::ManualClock clock;
  std::unique_ptr<IndexModelContainer> container;
  std::unique_ptr<GlossaryStore> glossary;
};

TEST_F(PeopleScreens, TheGlossaryEditorWithSevenTermsShowsItsSearchAndFilters) {
  const char* terms[][2] = {{"株式会社アクメ", "主要顧客"}, {"ベータ商事", ""}, {"山田 太郎", "アクメの部長"},
                            {"Project Falcon", "来期の案件"}, {"KPI", ""}, {"OKR", "四半期目標"}, {"ガンマ工業", ""}};
  for (const auto& [term, memo] : terms) {
    glossary->add(term, *memo ? std::optional<std::string_view>(memo) : std::nullopt);
  }
  GlossaryManagementViewModel vm(*glossary);
  auto view = makeGlossaryEditorView(vm);
  ASSERT_TRUE(view->errors().isEmpty()) << view->errors().join("\n").toStdString();
  const QImage all = shot(*view, "glossary-editor");
  EXPECT_TRUE(visible(*view, "searchRow"));

  vm.setSearchText("アクメ");
  const QImage searched = shot(*view, "glossary-editor-search");
  // アクメ matches 株式会社アクメ by its text and 山田 太郎 by the memo アクメの部長, which makes two rows.
  EXPECT_EQ(vm.rowList().size(), 2);
  // Two rows instead of seven must leave less ink in the list's area, which shows that the filter
  // reached the screen and not just the model.
  EXPECT_GT(inkPixels(all, QRect(20, 140, 420, 400)), inkPixels(searched, QRect(20, 140, 420, 400)));

  vm.beginEdit(QString::fromStdString(vm.filteredTerms().front()->id));
  shot(*view, "glossary-editor-edit");

  vm.setSearchText(" 該当なし ");
  shot(*view, "glossary-editor-no-match");
  EXPECT_TRUE(visible(*view, "listMessage"));
  EXPECT_FALSE(visible(*view, "termRows"));
  EXPECT_TRUE(view->errors().isEmpty()) << view->errors().join("\n").toStdString();
}

TEST_F(PeopleScreens, TheTermsWindowWhileRecordingAndAfterTheStop) {
  glossary->add("株式会社アクメ");
  glossary->add("KPI");
  testing::FakeBackend backend;
  // Every request gets the same account as its reply, whatever it asks for.
  backend.setHandler([](const testing::RecordedRequest&) {
    return testing::FakeReply::json(200, R"({"email":"user@example.com"})");
  });
  platform::web::UrlSession urlSession{clock};
  platform::web::WebAuthSession webAuth{clock, [](const QUrl&) { return true; }};
  platform::secrets::InMemoryKeychain keychain;
  platform::DefaultsStore defaults;
  BackendSession session{defaults, keychain, urlSession, webAuth, [] {}};
  // The token has to be stored before restore() so that the session comes up signed in; the notes
  // box depends on that.
  ASSERT_TRUE(saveSessionToken(keychain, "T"));
  QCoro::waitFor(session.restore());
  AppState appState;
  testing::FakeTermsRecorder recorder;
  recorder.id = "R1";
  recorder.currentTerms = {"ベータ商事", "山田 太郎", "Project Falcon", "四半期レビュー"};
  recorder.currentNotes = "来週の打ち合わせでは Project Falcon の予算と、ベータ商事の山田さんの件を確認します。";
  // The phase is set before the view model exists, so the model starts out as recording and can
  // see the stop further down.
  recorder.setPhase(RecorderPhase::recording);
  TermsWindowViewModel vm(recorder, *glossary, session, appState,
                          [](std::string) -> QCoro::Task<std::optional<std::vector<std::string>>> {
                            // This term is neither in the recording nor in the glossary, so it is
                            // appended and the status line has a notice to show.
                            co_return std::vector<std::string>{"予算委員会"};
                          });
  auto view = makeTermsWindowView(vm);
  ASSERT_TRUE(view->errors().isEmpty()) << view->errors().join("\n").toStdString();
  EXPECT_EQ(view->window()->size(), QSize(420, 520));
  vm.editor()->startExtraction();
  const QImage recording = shot(*view, "terms-window-recording");
  EXPECT_EQ(view->findItem("targetLine")->property("text").toString().toStdString(), "この録音に適用されます");
  EXPECT_FALSE(visible(*view, "stoppedNotice"));
  EXPECT_TRUE(visible(*view, "notesBox"));
  EXPECT_TRUE(visible(*view, "statusLine"));
  EXPECT_GT(inkPixels(recording, QRect(0, 0, 420, 520)), 3000);

  // Finalizing is no longer recording: the notice appears and the editor moves to the pending
  // values, which are empty in the fake, so the picture must differ.
  recorder.setPhase(RecorderPhase::finalizing);
  const QImage stopped = shot(*view, "terms-window-stopped");
  EXPECT_TRUE(visible(*view, "stoppedNotice"));
  EXPECT_EQ(view->findItem("targetLine")->property("text").toString().toStdString(), "次の録音に適用されます");
  EXPECT_NE(stopped, recording);

  // Signing out takes the extractor away from the editor, and the notes box goes with it.
  session.signOut();
  shot(*view, "terms-window-signed-out");
  EXPECT_FALSE(visible(*view, "notesBox"));
  EXPECT_TRUE(view->errors().isEmpty()) << view->errors().join("\n").toStdString();
}

}  // namespace
}  // namespace ostrel
