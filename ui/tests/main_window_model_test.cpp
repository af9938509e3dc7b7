/*
 * Checks the main window's rules as plain functions, then the model that works on the shared app
 * state. In the fixture tests one model is built on the state, a fake recorder and a defaults
 * store; a test changes one of these or calls the model, then looks at the selection, the commands
 * that reached the recorder and the number of playback unloads. The fake never changes phase by
 * itself, so a test sets the phase by hand between steps.
 */
#include <gtest/gtest.h>

#include "platform/settings/defaults_store.h"
#include "platform/testing/qt/run_until_idle.h"
#include "ui/main_window_model.h"

namespace {

using ostrel::AppState;
using Mode = ostrel::AppState::WindowMode;
using Sel = ostrel::AppState::Selection;
namespace MW = ostrel::MainWindowRules;
using ostrel::RecorderPhase;

// Answers queries from public fields and logs the commands it receives. Assigning a field emits
// nothing: finish() sends its own signal, but a test that fills notices_ has to emit
// noticesChanged itself.
class FakeRecorder : public ostrel::MainWindowRecorder {
 public:
  RecorderPhase phase_ = RecorderPhase::idle;
  bool starting_ = false;
  std::optional<std::string> finished_;
  // Starts and stops share one list, so a test can compare their order as well as their number.
  std::vector<std::string> calls;
  std::vector<std::string> imported;
  std::string lastError;

  RecorderPhase phase() const override { return phase_; }
  bool isStarting() const override { return starting_; }
  std::optional<std::string> lastFinishedRecordingID() const override { return finished_; }
  void startFromUser() override { calls.push_back("start"); }
  void stopFromUser() override { calls.push_back("stop"); }
  // Replaces the list, so it holds the paths of the latest import only.
  void importAudioFiles(const std::vector<std::string>& paths) override { imported = paths; }
  void setLastError(const std::string& text) override { lastError = text; }
  std::vector<ostrel::Notice> notices() const override { return notices_; }
  void performNoticeAction(const ostrel::Notice::Action& action, ostrel::Notice::Kind kind) override {
    performed.emplace_back(action.type, kind);
  }
  std::vector<ostrel::Notice> notices_;
  std::vector<std::pair<ostrel::Notice::Action::Type, ostrel::Notice::Kind>> performed;
  void finish(const std::string& id) {
    // The id is stored before the signal goes out, because a directly connected slot that asks for
    // it during the emit would otherwise read the previous one.
    finished_ = id;
    Q_EMIT lastFinishedRecordingGenerationChanged();
  }
};

class MainWindowFixture : public ::testing::Test {
 protected:
  // The model is declared after the state, recorder and defaults it is built from, so they exist
  // before it and outlive it. unloads already holds 0 when this body runs.
  MainWindowFixture() : model(state, recorder, defaults) {
    model.setUnloadPlayback([this] { ++unloads; });
  }
  AppState state;
  FakeRecorder recorder;
  platform::DefaultsStore defaults;
  ostrel::MainWindowModel model;
  int unloads = 0;
};

TEST(MainWindowRules, DetailAreaByModeAndSelection) {
  struct Row {
    Mode mode;
    bool worklog;
    std::optional<Sel> selection;
    MW::DetailArea area;
  };
  // Settings mode wins over a selected recording. Worklog mode needs its flag: the third row has
  // it off and falls through to the selection, while the fourth has it on in library mode, where
  // it changes nothing.
  const Row rows[] = {
      {Mode::settings, false, Sel::recording("r1"), MW::DetailArea::settings},
      {Mode::worklog, true, std::nullopt, MW::DetailArea::worklog},
      {Mode::worklog, false, Sel::recording("r1"), MW::DetailArea::recordingDetail},
      {Mode::library, true, Sel::live(), MW::DetailArea::live},
      {Mode::library, true, std::nullopt, MW::DetailArea::placeholder},
  };
  for (const auto& r : rows) EXPECT_EQ(MW::detailArea(r.mode, r.worklog, r.selection), r.area);
}

TEST(MainWindowRules, BannerRecordButtonAndSettingsToggle) {
  // In library mode the flags true, false give no banner, false, false offers the permission
  // steps, and true, true points to the system settings. The settings and worklog cases reuse flag
  // pairs that do give a banner in the library, so it is the mode that removes it.
  EXPECT_EQ(MW::screenRecordingBanner(Mode::library, true, false), std::nullopt);
  EXPECT_EQ(MW::screenRecordingBanner(Mode::library, false, false)->actionTitle, "許可の手順を見る");
  EXPECT_EQ(MW::screenRecordingBanner(Mode::library, true, true)->actionTitle, "システム設定を開く");
  EXPECT_EQ(MW::screenRecordingBanner(Mode::settings, false, false), std::nullopt);
  EXPECT_EQ(MW::screenRecordingBanner(Mode::worklog, true, true), std::nullopt);

  // The last flag is false while finalizing or starting, when a press has nothing to do, and true
  // for plain idle and recording. The starting case uses an idle phase, so starting overrides the
  // idle button.
  EXPECT_EQ(MW::recordButton(RecorderPhase::finalizing, false), (MW::RecordButton{"録音を開始", "record.circle", false, false}));
  EXPECT_EQ(MW::recordButton(RecorderPhase::idle, true), (MW::RecordButton{"開始中…", "", false, false}));
  EXPECT_EQ(MW::recordButton(RecorderPhase::recording, false), (MW::RecordButton{"録音を停止", "stop.fill", true, true}));
  EXPECT_EQ(MW::recordButton(RecorderPhase::idle, false), (MW::RecordButton{"録音を開始", "record.circle", false, true}));

  EXPECT_EQ(MW::toggledSettingsMode(Mode::worklog), Mode::settings);
  // The rule sees only the current mode, so leaving settings leads to the library even if the
  // worklog was open before.
  EXPECT_EQ(MW::toggledSettingsMode(Mode::settings), Mode::library);
  EXPECT_EQ(MW::toggledSettingsMode(Mode::library), Mode::settings);
}

TEST_F(MainWindowFixture, ShowsTheSelectedRecordingAndKeepsTheSelectionValid) {
  model.setRecordingIDs({"r1", "r2"});
  state.setSelection(Sel::recording("r2"));
  EXPECT_EQ(model.detailAreaName(), "detail");
  EXPECT_EQ(model.detailRecordingID(), "r2");
  // Deleting another recording keeps it; deleting it clears it.
  model.setRecordingIDs({"r2"});
  EXPECT_EQ(state.selection(), Sel::recording("r2"));
  // The selected r2 is missing from the new list, so the selection is cleared and does not move on
  // to r3.
  model.setRecordingIDs({"r3"});
  EXPECT_EQ(state.selection(), std::nullopt);
  EXPECT_EQ(model.detailAreaName(), "placeholder");
}

// The count follows every change of selection below, even between two states without a recording:
// nothing to r1, r1 to r2, r2 to live and live to nothing give 1, 2, 3 and 4. Selecting r1 again
// adds nothing.
TEST_F(MainWindowFixture, PlaybackUnloadsOnlyWhenTheSelectedRecordingChanges) {
  state.setSelection(Sel::recording("r1"));
  EXPECT_EQ(unloads, 1);
  state.setSelection(Sel::recording("r1"));
  EXPECT_EQ(unloads, 1);
  state.setSelection(Sel::recording("r2"));
  EXPECT_EQ(unloads, 2);
  state.setSelection(Sel::live());
  EXPECT_EQ(unloads, 3);
  state.setSelection(std::nullopt);
  EXPECT_EQ(unloads, 4);
}

// A finished recording takes over the selection only from the live screen. After r9 the selection
// is a recording, so r10 leaves it alone. r9 stays selected although the model was given no
// recording IDs, so the list is not consulted at that moment.
TEST_F(MainWindowFixture, TheLiveScreenFollowsTheFinishedRecordingOnly) {
  state.setSelection(Sel::live());
  recorder.finish("r9");
  EXPECT_EQ(state.selection(), Sel::recording("r9"));
  recorder.finish("r10");
  EXPECT_EQ(state.selection(), Sel::recording("r9"));
}

TEST_F(MainWindowFixture, ClosingGoesBackToTheLibraryAndReleasesPlayback) {
  state.setMode(Mode::settings);
  model.windowClosed();
  EXPECT_EQ(state.mode(), Mode::library);
  // Nothing was ever selected here, so this unload cannot come from a change of selection.
  EXPECT_EQ(unloads, 1);
}

TEST_F(MainWindowFixture, RecordImportAndOptIn) {
  model.record();
  // Lets any work posted by record() finish before the phase is changed for the next press; a call
  // that ran late could otherwise act on the wrong phase.
  platform::testing::runUntilIdle();
  recorder.phase_ = RecorderPhase::recording;
  model.record();
  platform::testing::runUntilIdle();
  recorder.phase_ = RecorderPhase::finalizing;
  model.record();
  platform::testing::runUntilIdle();
  // Three presses but two calls: the one during finalizing is ignored.
  EXPECT_EQ(recorder.calls, (std::vector<std::string>{"start", "stop"}));

  model.importFiles({"/tmp/a.m4a", "/tmp/b.mov"});
  EXPECT_EQ(recorder.imported, (std::vector<std::string>{"/tmp/a.m4a", "/tmp/b.mov"}));
  model.importFailed("権限がありません");
  EXPECT_EQ(recorder.lastError, "ファイルを選択できませんでした: 権限がありません");

  int permissionRequests = 0;
  model.setRequestScreenRecordingPermission([&] { ++permissionRequests; });
  model.setPendingPostSignInSetup(true);
  model.declineOptIn();
  EXPECT_FALSE(model.askOptIn());
  // Asks whether a value was stored at all, which a stored false would also fail: declining leaves
  // the setting untouched.
  EXPECT_FALSE(defaults.hasPersistentValue("autoOpenMeet"));
  // The first answer ended the question, so it has to be raised again to test the other one.
  model.setPendingPostSignInSetup(true);
  model.acceptOptIn();
  EXPECT_FALSE(model.askOptIn());
  EXPECT_TRUE(defaults.boolForKey("autoStopWhenAway"));
  EXPECT_TRUE(defaults.boolForKey("autoOpenMeet"));
  EXPECT_TRUE(defaults.boolForKey("autoStartRecordingOnMeet"));
  // The counter spans both answers, so declining and accepting together lead to a single request.
  EXPECT_EQ(permissionRequests, 1);
}

TEST_F(MainWindowFixture, TheBannerShowsItsKindsInOrderAndOnlyItsOwnButtonsAct) {
  using ostrel::Notice;
  using K = Notice::Kind;
  ostrel::NoticeSources sources;
  sources.micSuspendedNotice = "マイクが一時停止しています";
  sources.diskSpaceNotice = "空き容量が残り 2 GB です";
  sources.continuationNotice = "前の録音の続きとして扱います";
  sources.stopNotice = "会議が終わったため録音を停止しました";
  sources.storeRecoveryNotice = "録音の索引を作り直しました。";
  sources.lastError = "書き出せませんでした";
  // Six sources are filled and the expired sign-in adds a seventh notice to choose from. The
  // banner shows five, leaving out the microphone and disk space ones.
  recorder.notices_ = ostrel::buildNotices(sources, false, ostrel::BackendSession::SignInNotice::expired);
  int changes = 0;
  QObject::connect(&model, &ostrel::MainWindowModel::noticesChanged, [&] { ++changes; });
  // The notices were assigned without a signal, so the test sends it. One signal from the recorder
  // must become exactly one from the model.
  Q_EMIT recorder.noticesChanged();
  EXPECT_EQ(changes, 1);

  std::vector<int> kinds;
  for (const auto& row : model.notices()) kinds.push_back(row.toMap()["kind"].toInt());
  // The order is not the one in which the sources were filled: the error was set last and comes
  // first.
  EXPECT_EQ(kinds, (std::vector<int>{int(K::error), int(K::stop), int(K::storeRecovery), int(K::signInAttention),
                                     int(K::continuation)}));
  const QVariantMap error = model.notices()[0].toMap();
  EXPECT_EQ(error["color"].toString(), "red");
  EXPECT_EQ(error["actions"].toStringList(), QStringList{"閉じる"});

  // A press on a kind the banner does not show, or past a notice's buttons, does nothing.
  model.performNoticeAction(int(K::micSuspended), 0);
  // The error has a single button at index 0, so index 1 is the first position past it.
  model.performNoticeAction(int(K::error), 1);
  // The stop notice is in the banner but has no button, so even index 0 is past the end.
  model.performNoticeAction(int(K::stop), 0);
  EXPECT_TRUE(recorder.performed.empty());
  model.performNoticeAction(int(K::signInAttention), 0);
  model.performNoticeAction(int(K::storeRecovery), 0);
  using T = Notice::Action::Type;
  EXPECT_EQ(recorder.performed, (std::vector<std::pair<T, K>>{{T::signIn, K::signInAttention},
                                                               {T::dismiss, K::storeRecovery}}));
}

}  // namespace

