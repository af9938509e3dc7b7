/*
 * Drives a TermsWindowViewModel over a fake recorder and checks where edits to terms and notes end
 * up. While nothing records they go to the recorder's pending values, and during a recording they
 * are written to the current one. A phase change made with setPhase() is what moves the window
 * between the two, so the tests put the recorder's id and values in place first. The fixture signs
 * a session in against a fake backend, because the extraction depends on it.
 */
#include <gtest/gtest.h>

#include "backend/backend_session.h"
#include "backend/session_token_store.h"
#include "backend/tests/fake_backend.h"
#include "library/index_store.h"
#include "people/glossary_store.h"
#include "platform/clock/manual_clock.h"
#include "platform/settings/defaults_store.h"
#include "platform/testing/qt/run_until_idle.h"
#include "platform/testing/support/temporary_directory.h"
#include "ui/app_state.h"
#include "ui/people/terms_window_view_model.h"
#include "ui/people/testing/fake_terms_recorder.h"

namespace ostrel {
namespace {

using Terms = std::vector<std::string>;
using testing::FakeTermsRecorder;

class TermsWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = makeIndexModelContainer(dir.path() / "index.store");
    ASSERT_TRUE(made);
    container = std::move(made).value();
    glossary = std::make_unique<GlossaryStore>(container->database(), clock);
    backend.setHandler([](const testing::RecordedRequest&) {
      return testing::FakeReply::json(200, R"({"email":"user@example.com"})");
    });
    // The token has to be in the keychain before restore() runs: the session comes up signed in
    // from it, and the extraction tests rely on that.
    ASSERT_TRUE(saveSessionToken(keychain, "T"));
    QCoro::waitFor(session.restore());
    // The extractor passed here ignores its text and gives one fixed term, so an extraction adds
    // one term at most.
    window = std::make_unique<TermsWindowViewModel>(
        recorder, *glossary, session, appState,
        [](std::string) -> QCoro::Task<std::optional<Terms>> { co_return Terms{"抽出語"}; });
    window->setOpenMainWindow([this] { ++mainWindowOpens; });
  }
  // Lets tasks that a test left running finish while the members they use still exist: TearDown()
  // runs before the fixture is destroyed.
  void TearDown() override { platform::testing::runUntilIdle(std::chrono::milliseconds(20)); }
  TermChipEditorModel& editor() { return *window->editor(); }

  platform::testing::TemporaryDirectory dir;
  platform::ManualClock clock;
  std::unique_ptr<IndexModelContainer> container;
  std::unique_ptr<GlossaryStore> glossary;
  testing::FakeBackend backend;
  platform::web::UrlSession urlSession{clock};
  platform::web::WebAuthSession webAuth{clock, [](const QUrl&) { return true; }};
  platform::secrets::InMemoryKeychain keychain;
  platform::DefaultsStore defaults;
  BackendSession session{defaults, keychain, urlSession, webAuth, [] {}};
  AppState appState;
  FakeTermsRecorder recorder;
  // Declared after the recorder, glossary, session and app state it was given, so it is destroyed
  // before them.
  std::unique_ptr<TermsWindowViewModel> window;
  int mainWindowOpens = 0;
};

TEST_F(TermsWindowTest, WhileIdleTheEditsWaitInMemoryForTheNextRecording) {
  EXPECT_EQ(window->targetLine(), "次の録音に適用されます");
  editor().setNotes("事前メール");
  editor().add();
  editor().setEditingText("株式会社テスト");
  editor().commitEdit();
  EXPECT_EQ(recorder.pendingTerms, Terms{"株式会社テスト"});
  EXPECT_EQ(recorder.pendingNotes, "事前メール");
  EXPECT_TRUE(recorder.currentTerms.empty());
  EXPECT_TRUE(recorder.written.empty());

  // The recorder takes them over at the start; the window follows.
  recorder.id = "R1";
  // The move is made by hand, and before setPhase(), so that the values are in place when the
  // window reads them.
  recorder.currentTerms = recorder.pendingTerms;
  recorder.pendingTerms.clear();
  recorder.setPhase(RecorderPhase::recording);
  EXPECT_EQ(window->targetLine(), "この録音に適用されます");
  EXPECT_EQ(editor().terms(), Terms{"株式会社テスト"});
}

TEST_F(TermsWindowTest, WhileRecordingEveryChangeIsWrittenAtOnceAndEmptiedValuesGoToo) {
  recorder.id = "R1";
  recorder.currentTerms = {"A"};
  recorder.currentNotes = "メモ";
  recorder.setPhase(RecorderPhase::recording);
  // Each write carries both values: removing A writes the old notes with no terms, then clearing
  // the notes writes an empty pair.
  editor().remove(0);
  editor().setNotes("");
  ASSERT_EQ(recorder.written.size(), 2u);
  EXPECT_EQ(recorder.written[0], (std::pair<std::string, Terms>{"メモ", {}}));
  EXPECT_EQ(recorder.written[1], (std::pair<std::string, Terms>{"", {}}));
  EXPECT_TRUE(recorder.pendingTerms.empty());

  // An extraction of n new terms writes n times.
  editor().setNotes("本文");
  // Cleared after setNotes(), which writes once itself, so that the count below covers the
  // extraction alone.
  recorder.written.clear();
  editor().startExtraction();
  ASSERT_TRUE(platform::testing::runUntilIdle());
  EXPECT_EQ(recorder.currentTerms, Terms{"抽出語"});
  EXPECT_EQ(recorder.written.size(), 1u);

  // Without a recording identifier the change is dropped.
  recorder.id.reset();
  recorder.written.clear();
  editor().setNotes("捨てられる");
  EXPECT_EQ(recorder.currentNotes, "本文");
  EXPECT_TRUE(recorder.written.empty());
}

TEST_F(TermsWindowTest, StoppingShowsTheNoticeUntilClosedAndSwitchesToThePendingValues) {
  recorder.id = "R1";
  recorder.currentTerms = {"録音中"};
  recorder.currentNotes = "録音中のメモ";
  recorder.pendingTerms = {"次回"};
  recorder.setPhase(RecorderPhase::recording);
  editor().startExtraction();
  ASSERT_TRUE(platform::testing::runUntilIdle());
  ASSERT_EQ(editor().extractNotice(), "1 件を追加しました。");
  EXPECT_FALSE(window->showsStoppedNotice());
  recorder.setPhase(RecorderPhase::finalizing);
  EXPECT_TRUE(window->showsStoppedNotice());
  EXPECT_EQ(window->targetLine(), "次の録音に適用されます");
  EXPECT_EQ(editor().terms(), Terms{"次回"});
  // The notes shown changed, so the notice about the other recording's extraction goes.
  EXPECT_EQ(editor().notes(), "");
  EXPECT_EQ(editor().extractNotice(), std::nullopt);

  // Starts from another mode, so that the library mode below has to come from openLibrary().
  appState.setMode(AppState::WindowMode::settings);
  window->openLibrary();
  EXPECT_EQ(appState.mode(), AppState::WindowMode::library);
  EXPECT_EQ(mainWindowOpens, 1);
  EXPECT_TRUE(window->showsStoppedNotice());

  // It stays across a new start and goes only when closed.
  recorder.setPhase(RecorderPhase::recording);
  EXPECT_TRUE(window->showsStoppedNotice());
  window->closeStoppedNotice();
  EXPECT_FALSE(window->showsStoppedNotice());
}

TEST_F(TermsWindowTest, PromotionMovesTheTermAndEveryRepeatIntoTheGlossary) {
  recorder.id = "R1";
  recorder.currentTerms = {"X", "Y", "X"};
  recorder.setPhase(RecorderPhase::recording);
  ASSERT_TRUE(editor().hasPromotion());
  // Index 2 is the second X. Both copies, at 0 and 2, leave the recording's terms, and the
  // glossary gains X once.
  editor().promote(2);
  EXPECT_EQ(recorder.currentTerms, Terms{"Y"});
  EXPECT_EQ(glossary->termTexts(), Terms{"X"});
  EXPECT_EQ(editor().appliedGlossaryTerms(), Terms{"X"});
  EXPECT_EQ(recorder.written.back().second, Terms{"Y"});
}

TEST_F(TermsWindowTest, SignedOutTheEditorShowsTheSignInHint) {
  EXPECT_TRUE(editor().showsExtraction());
  session.signOut();
  EXPECT_FALSE(editor().showsExtraction());
  // Notes are given so that a lack of text cannot be what keeps the extraction from starting.
  editor().setNotes("本文");
  editor().startExtraction();
  EXPECT_FALSE(editor().isExtracting());
}

}  // namespace
}  // namespace ostrel
