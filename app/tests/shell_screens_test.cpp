#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QColor>
#include <QDir>
#include <QFileDialog>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QListView>
#include <QScrollBar>
#include <QPointer>
#include <QQuickItem>
#include <QQuickView>
#include <QQuickWindow>
#include <QTest>
#include <QTextLayout>
#include <QTranslator>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "app/settings_adapters.h"
#include "app/tests/shell_controls_fixture.h"
#include "capture/mute_gate.h"
#include "capture/tools/audio_exporter.h"
#include "diagnostics/tests/archive_test_support.h"
#include "library/model/recording_summary.h"
#include "library/model/transcript.h"
#include "platform/core/standard_paths.h"
#include "platform/fs/atomic_file.h"
#include "platform/log/log_sinks.h"
#include "platform/log/recent_log.h"
#include "platform/log/testing/fake_log_store.h"
#include "platform/testing/support/temporary_directory.h"
#include "session/recorder/mute_control.h"
#include "transcription/model_manifests.h"
#include "transcription/models/speech_models.h"
#include "transcription/models/tests/export_hub.h"
#include "ui/settings/settings_cards.h"
#include "ui/settings/settings_view_model.h"
#include "ui/settings/testing/speech_job_row.h"
#include "vantrel/asr/nemo/testing/crafted_nemo.h"

namespace ostrel {
namespace {

using platform::testing::runUntilIdle;
using platform::testing::waitUntil;

QPoint centreOf(const QQuickItem* item) {
  return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
}

// The main window, shown and laid out.
QQuickWindow* shownMainWindow(AppComposition& app) {
  MainWindowShell* main = app.mainWindow();
  if (!main) return nullptr;
  auto* window = qobject_cast<QQuickWindow*>(main->window().window());
  if (!window || !waitUntil([&] { return window->isExposed(); })) return nullptr;
  (void)main->window().grab();
  return window;
}

QObject* child(QQuickWindow* window, const char* name) { return window->contentItem()->findChild<QObject*>(name); }

// Every object named `name` below `root`, through visual and object children alike: the
// entries of an open menu sit in the window's overlay.
void collectNamed(QObject* root, const QString& name, std::vector<QObject*>& found) {
  for (QObject* object : root->children()) {
    if (object->objectName() == name && std::find(found.begin(), found.end(), object) == found.end()) found.push_back(object);
    collectNamed(object, name, found);
  }
  if (auto* item = qobject_cast<QQuickItem*>(root)) {
    for (QQuickItem* visual : item->childItems()) {
      if (visual->objectName() == name && std::find(found.begin(), found.end(), visual) == found.end()) found.push_back(visual);
      collectNamed(visual, name, found);
    }
  }
}

std::vector<QObject*> named(QQuickWindow* window, const char* name) {
  std::vector<QObject*> found;
  collectNamed(window->contentItem(), QString::fromLatin1(name), found);
  return found;
}

bool settingsShown(QQuickWindow* window) {
  QObject* loader = child(window, "settingsScreen");
  return loader && loader->property("item").value<QObject*>() != nullptr;
}

// The main window on the settings screen, tall enough for every card at once.
QQuickWindow* shownSettingsScreen(AppComposition& app) {
  app.openRecordingInMainWindow(std::nullopt, std::nullopt);
  app.appState().setMode(AppState::WindowMode::settings);
  QQuickWindow* window = shownMainWindow(app);
  if (!window || !waitUntil([&] { return settingsShown(window); })) return nullptr;
  window->resize(1040, 7000);
  return window;
}

// The progress the card's row for stored recordings shows.
QString storedRowProgress(const SettingsViewModel& settings) {
  return testing::speechJobRow(settings, platform::speech::SpeechJob::japaneseStored).value("progressText").toString();
}

// The texts of every text item below `root`.
void collectTexts(QQuickItem* root, QStringList& texts) {
  for (QQuickItem* item : root->childItems()) {
    if (item->inherits("QQuickText")) texts << item->property("text").toString();
    collectTexts(item, texts);
  }
}

// The lines of a text item as it lays them out: its text in its font, wrapped as it wraps
// at its width.
QStringList laidOutLines(const QQuickItem* text, double width) {
  const QString content = text->property("text").toString();
  QTextLayout layout(content, text->property("font").value<QFont>());
  QTextOption option;
  option.setWrapMode(static_cast<QTextOption::WrapMode>(text->property("wrapMode").toInt()));
  layout.setTextOption(option);
  layout.beginLayout();
  QStringList lines;
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(width);
    lines << content.mid(line.textStart(), line.textLength());
  }
  layout.endLayout();
  return lines;
}

// A character of a file or folder name: a break between two of them cuts the name.
bool isNameCharacter(QChar c) {
  return c.unicode() < 0x80 && (c.isLetterOrNumber() || c == '-' || c == '.' || c == '_');
}

// ---- Controls that answer the first time.

TEST_F(ShellControlsTest, ThePanelsSettingsRowShowsTheSettingsScreenOnAFreshStart) {
  // Signed out, nothing the window shows changes after it opens; and, as on a desktop with a
  // tray, the launch opens no window, so the panel's row makes the main window.
  deleteSessionToken(keychain);
  launch();
  shell = std::make_unique<AppShell>(app->shellDependencies(), activation);
  ASSERT_FALSE(shell->windows().isVisible("main"));
  shell->openMenuBarPanel();
  ASSERT_TRUE(waitUntil([&] { return shell->panel().isVisible(); }));
  shell->panelModel().openSettings();
  ASSERT_TRUE(shell->windows().isVisible("main"));
  QQuickWindow* window = shownMainWindow(*app);
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(waitUntil([&] { return settingsShown(window); }));
  testing::saveScreenshot(app->mainWindow()->window().grab(), "main-settings-from-panel");
}

TEST_F(ShellControlsTest, TheMainWindowsKeysOpenTheSettingsAndQuit) {
  startShell();
  int terminated = 0;
  QObject::connect(&app->quitController(), &QuitController::terminate, [&] { ++terminated; });
  app->openRecordingInMainWindow(std::nullopt, std::nullopt);
  QQuickWindow* window = shownMainWindow(*app);
  ASSERT_NE(window, nullptr);
  window->requestActivate();
  ASSERT_TRUE(waitUntil([&] { return window->isActive(); }));

  // Ctrl+, shows the settings, and a second press keeps them.
  for (int press = 0; press < 2; ++press) {
    QTest::keyClick(window, Qt::Key_Comma, Qt::ControlModifier);
    EXPECT_TRUE(waitUntil([&] { return settingsShown(window); })) << "press " << press;
    EXPECT_EQ(app->appState().mode(), AppState::WindowMode::settings);
  }
  QTest::keyClick(window, Qt::Key_Q, Qt::ControlModifier);
  EXPECT_TRUE(waitUntil([&] { return terminated == 1; }));
}

TEST_F(ShellControlsTest, TheTitlesRenameButtonOpensItsFieldReadyToTypeEachTime) {
  const std::string id = "20250601-080000-RT01";
  ensureStorageDirectories();
  std::filesystem::create_directories(recordingFolderURL(id));
  writeTone(recordingFileURL(id, recording_files::kMic), 2.0);
  startShell();
  app->store().edits().insertRecording(id, "週次定例", clock.date(), 2.0);
  app->openRecordingInMainWindow(id, std::nullopt);
  QQuickWindow* window = shownMainWindow(*app);
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(waitUntil([&] { return app->detail()->recordingID() == id; }));
  auto* button = qobject_cast<QQuickItem*>(child(window, "renameTitleButton"));
  ASSERT_TRUE(waitUntil([&] { return (button = qobject_cast<QQuickItem*>(child(window, "renameTitleButton"))) && button->isVisible(); }));
  QObject* dialog = child(window, "renameTitleDialog");
  ASSERT_NE(dialog, nullptr);

  // Typed and confirmed with Enter; closed with Escape; typed again after that.
  struct Try {
    std::string typed;
    bool confirm;
    std::string title;
  } tries[] = {{"monthly", true, "monthly"}, {"x", false, "monthly"}, {"weekly", true, "weekly"}};
  for (const Try& t : tries) {
    SCOPED_TRACE(t.typed);
    QTest::mouseClick(window, Qt::LeftButton, {}, centreOf(button));
    ASSERT_TRUE(waitUntil([&] { return dialog->property("opened").toBool(); }));
    auto* field = qobject_cast<QQuickItem*>(child(window, "renameTitleField"));
    ASSERT_NE(field, nullptr);
    EXPECT_TRUE(waitUntil([&] { return field->hasActiveFocus(); }));
    if (t.typed == "monthly") testing::saveScreenshot(app->mainWindow()->window().grab(), "detail-rename-title");
    for (char c : t.typed) QTest::keyClick(window, c);
    QTest::keyClick(window, t.confirm ? Qt::Key_Return : Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return !dialog->property("visible").toBool(); }));
    EXPECT_EQ(app->store().index().recording(id)->title(), t.title);
  }
}

TEST_F(ShellControlsTest, TheIndicatorsMicrophoneButtonStaysWhereItWasWhenItMutes) {
  startShell();
  RecorderViewModel* recorder = app->recorder();
  recorder->setCurrentID("20250601-090000-MB01");
  recorder->run().begin(clock.date(), RecordingTitleSource::default_);
  recorder->setPhase(RecorderPhase::recording);
  recorder->mute().attachMicGate(std::make_shared<MuteGate>(0.5));
  FloatingPanel& indicator = app->recordingHud().indicatorPanel();
  ASSERT_TRUE(waitUntil([&] { return indicator.isVisible(); }));
  auto* view = static_cast<QQuickView*>(indicator.window());
  // A click on the pill opens its buttons.
  QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(30, 16));
  QQuickItem* mic = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    mic = testing::findVisibleChild(view->rootObject(), QStringLiteral("indicatorMicToggle"));
    return mic && view->width() == 228;
  }));
  (void)indicator.grab();
  const QPoint place = centreOf(mic);

  // Two clicks at the same place mute and unmute.
  for (const bool muted : {true, false}) {
    QTest::mouseClick(view, Qt::LeftButton, {}, place);
    ASSERT_TRUE(waitUntil([&] { return recorder->mute().micMute().manual == muted; })) << "muted " << muted;
    testing::saveScreenshot(indicator.grab(), muted ? "indicator-mic-muted" : "indicator-mic-open");
    EXPECT_EQ(centreOf(mic), place);
  }
  recorder->setPhase(RecorderPhase::idle);
}

// ---- An idle window draws nothing.

TEST_F(ShellControlsTest, TheOpenMainWindowDrawsNoFramesWhileNothingChanges) {
  const std::string id = "20250601-080000-ID01";
  ensureStorageDirectories();
  std::filesystem::create_directories(recordingFolderURL(id));
  writeTone(recordingFileURL(id, recording_files::kMic), 3.0);
  startShell();
  app->store().edits().insertRecording(id, "週次定例", clock.date(), 3.0);
  app->openRecordingInMainWindow(id, std::nullopt);
  QQuickWindow* window = shownMainWindow(*app);
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(waitUntil([&] {
    QObject* player = child(window, "playerDuration");
    return player && player->property("text").toString() != "0:00";
  }));
  int frames = 0;
  QObject::connect(window, &QQuickWindow::frameSwapped, [&] { ++frames; });
  // Five seconds on each screen, after the second in which it may still fade in what it loaded.
  auto framesOverFiveSeconds = [&] {
    QTest::qWait(1000);
    frames = 0;
    QTest::qWait(5000);
    return frames;
  };
  EXPECT_LE(framesOverFiveSeconds(), 2) << "the list and the detail";
  app->appState().setMode(AppState::WindowMode::settings);
  ASSERT_TRUE(waitUntil([&] { return settingsShown(window); }));
  EXPECT_LE(framesOverFiveSeconds(), 2) << "the settings";
}

TEST_F(ShellControlsTest, TheMainWindowShowingWorkUnderWayRedrawsOnlyAsItsSpinnersStep) {
  const std::string id = "20250601-080000-ID02";
  ensureStorageDirectories();
  std::filesystem::create_directories(recordingFolderURL(id));
  writeTone(recordingFileURL(id, recording_files::kMic), 3.0);
  startShell();
  app->store().edits().insertRecording(id, "取り込み中の会議", clock.date(), 3.0);
  // As while an import or a stop's stored pass decodes it: its row and its detail say so.
  app->recorder()->busy().set(HoldKind::transcribing, {id});
  app->openRecordingInMainWindow(id, std::nullopt);
  QQuickWindow* window = shownMainWindow(*app);
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(waitUntil([&] {
    QObject* badge = child(window, "detailProcessingBadge");
    return badge && badge->property("visible").toBool();
  }));
  int frames = 0;
  QObject::connect(window, &QQuickWindow::frameSwapped, [&] { ++frames; });
  auto framesOverFiveSeconds = [&] {
    QTest::qWait(1000);
    frames = 0;
    QTest::qWait(5000);
    return frames;
  };
  // A spinner that turned smoothly would have the window drawn every frame, hundreds in five
  // seconds, and with the pointer resting on it every frame's hover delivered again.
  EXPECT_LE(framesOverFiveSeconds(), 12) << "pointer away";
  QTest::mouseMove(window, QPoint(window->width() / 2, window->height() / 2));
  EXPECT_LE(framesOverFiveSeconds(), 12) << "pointer on the detail";
  QTest::mouseMove(window, QPoint(60, window->height() / 3));
  EXPECT_LE(framesOverFiveSeconds(), 12) << "pointer on the list";
  EXPECT_GE(frames, 2) << "the spinners show that the work goes on";
  app->recorder()->busy().set(HoldKind::transcribing, {});
}

// ---- Nothing resets under the user's hand.

TEST_F(ShellControlsTest, ThePanelsRowsKeepTheirStateWhileTheirCountdownsChange) {
  for (int i = 0; i < 9; ++i) {
    calendar.push_back({"e" + std::to_string(i), "予定 " + std::to_string(i), 600.0 + 600 * i, std::nullopt,
                        std::nullopt, "sato@example.com"});
  }
  startShell();
  RecorderViewModel* recorder = app->recorder();
  const std::vector<CalendarEvent> day{meetingAt("設計レビュー", clock.date().addingSeconds(-300))};
  recorder->meetEventsProvider = [&] { return day; };
  recorder->setCurrentID("20250601-090000-PR01");
  recorder->run().begin(clock.date(), RecordingTitleSource::default_);
  recorder->setPhase(RecorderPhase::recording);
  ASSERT_TRUE(waitUntil([&] { return shownEvents().size() == 9; }));
  shell->openMenuBarPanel();
  ASSERT_TRUE(waitUntil([&] { return shell->panel().isVisible(); }));
  shell->panelModel().toggleEvents();
  (void)shell->panel().grab();
  auto* view = qobject_cast<QQuickView*>(shell->panel().window());
  auto popover = [&] { return qobject_cast<QWindow*>(shell->panel().findItem("eventDetailPopover")); };
  // A minute on, the countdowns read otherwise.
  auto aMinuteOn = [&] {
    const QString before = shell->panelModel().todayEventRows().front().toMap().value("subtitle").toString();
    clock.advanceSeconds(60);
    const bool changed = waitUntil([&] {
      return shell->panelModel().todayEventRows().front().toMap().value("subtitle").toString() != before;
    });
    runUntilIdle(std::chrono::milliseconds(50));
    return changed;
  };

  // The recording card's 「変更」 menu stays open while the countdowns change.
  QQuickItem* relink = shownPanelItem("cardRelink");
  ASSERT_NE(relink, nullptr);
  QTest::mouseClick(view, Qt::LeftButton, {}, centreOf(relink));
  QPointer<QObject> menu = relink->findChild<QObject*>("relinkMenu");
  ASSERT_NE(menu, nullptr);
  ASSERT_TRUE(waitUntil([&] { return menu->property("opened").toBool(); }));
  ASSERT_TRUE(aMinuteOn());
  EXPECT_TRUE(menu && menu->property("opened").toBool());
  if (menu) QMetaObject::invokeMethod(menu, "close");

  // The list scrolled down, the pointer resting on a row in view until its detail opens.
  QQuickItem* scroll = shownPanelItem("eventsScroll");
  ASSERT_NE(scroll, nullptr);
  scroll->setProperty("contentY", 80);
  (void)shell->panel().grab();
  const QRectF inView = scroll->mapRectToScene(QRectF(0, 0, scroll->width(), scroll->height()));
  auto rowAt = [&](QPoint point) -> QQuickItem* {
    for (QObject* row : named(view, "eventRow")) {
      auto* item = qobject_cast<QQuickItem*>(row);
      if (item && item->isVisible() && item->mapRectToScene(item->boundingRect()).contains(point)) return item;
    }
    return nullptr;
  };
  const QPoint restingAt = (inView.topLeft() + QPointF(inView.width() / 2, 40)).toPoint();
  QPointer<QQuickItem> rested = rowAt(restingAt);
  ASSERT_NE(rested, nullptr);
  QTest::mouseMove(view, restingAt);
  // The row takes the pointer at its next frame; its detail opens 0.4 s later.
  ASSERT_TRUE(waitUntil([&] { return rested->property("color").value<QColor>().alpha() > 0; }));
  clock.advanceSeconds(0.4);
  ASSERT_TRUE(waitUntil([&] { return popover() && popover()->isVisible(); }));
  const QString restedOn = shell->panelModel().detailEventID();
  ASSERT_TRUE(aMinuteOn());
  testing::saveScreenshot(shell->panel().grab(), "panel-after-a-minute");
  EXPECT_NE(rested, nullptr);
  EXPECT_EQ(rowAt(restingAt), rested.data());
  EXPECT_DOUBLE_EQ(scroll->property("contentY").toDouble(), 80);
  EXPECT_TRUE(popover()->isVisible());
  EXPECT_EQ(shell->panelModel().detailEventID(), restedOn);
  recorder->setPhase(RecorderPhase::idle);
}

TEST_F(ShellControlsTest, ARelinkMenuLinksTheEventItShowedThoughTheCalendarChangedMeanwhile) {
  startShell();
  RecorderViewModel* recorder = app->recorder();
  std::vector<CalendarEvent> day{meetingAt("設計レビュー", clock.date().addingSeconds(-300)),
                                 meetingAt("週次定例", clock.date().addingSeconds(1200))};
  recorder->meetEventsProvider = [&] { return day; };
  recorder->setCurrentID("20250601-090000-RL01");
  recorder->run().begin(clock.date(), RecordingTitleSource::default_);
  recorder->setPhase(RecorderPhase::recording);
  shell->openMenuBarPanel();
  ASSERT_TRUE(waitUntil([&] { return shell->panel().isVisible(); }));
  (void)shell->panel().grab();
  auto* view = qobject_cast<QQuickView*>(shell->panel().window());
  QQuickItem* relink = shownPanelItem("cardRelink");
  ASSERT_NE(relink, nullptr);
  QTest::mouseClick(view, Qt::LeftButton, {}, centreOf(relink));
  QObject* menu = relink->findChild<QObject*>("relinkMenu");
  ASSERT_TRUE(waitUntil([&] { return menu && menu->property("opened").toBool(); }));
  testing::saveScreenshot(shell->panel().grab(), "panel-card-relink-menu");
  QObject* weekly = nullptr;
  for (QObject* entry : named(view, "relinkEntry"))
    if (entry->property("text").toString().endsWith("週次定例")) weekly = entry;
  ASSERT_NE(weekly, nullptr);

  // A refresh brings an event nearer to now while the menu is open.
  day.insert(day.begin(), meetingAt("立ち話", clock.date().addingSeconds(-60)));
  QMetaObject::invokeMethod(weekly, "triggered");
  ASSERT_TRUE(recorder->linkage().activeLinkedEvent());
  EXPECT_EQ(recorder->linkage().activeLinkedEvent()->title, "週次定例");
  recorder->setPhase(RecorderPhase::idle);
}

// ---- Words of this desktop.

// A run-time manifest in the user's config folder for the test's length.
class RuntimeManifest {
 public:
  RuntimeManifest(const std::string& folder, const std::string& json)
      : file_(ModelManifests::runtimeFolder() / (folder + ".json")) {
    std::filesystem::create_directories(file_.parent_path());
    std::ofstream(file_) << json;
  }
  ~RuntimeManifest() {
    std::error_code ignored;
    std::filesystem::remove(file_, ignored);
  }

 private:
  std::filesystem::path file_;
};

TEST_F(ShellControlsTest, TheSettingsScreenSaysWhatThisDesktopDetectsAndWhereTheModelsComeFrom) {
  const std::string digest(64, 'a');
  const RuntimeManifest diarization("speaker-diarization",
                                    R"({"hubRoot": "https://models.example.org", "repository": "example/diarization",
                                        "revision": "0123456789abcdef0123456789abcdef01234567",
                                        "files": [{"path": "Segmentation.mlmodelc/model.pt", "size": 21000000, "sha256": ")" +
                                        digest + R"("},
                                                  {"path": "plda-parameters.json", "size": 300000, "sha256": ")" + digest + R"("}]})");
  startShell();
  QQuickWindow* window = shownSettingsScreen(*app);
  ASSERT_NE(window, nullptr);
  testing::saveScreenshot(app->mainWindow()->window().grab(), "settings-whole-page");
  QStringList texts;
  collectTexts(qobject_cast<QQuickItem*>(child(window, "settingsScreen")), texts);
  ASSERT_GT(texts.size(), 50);

  for (const QString& shown : {
           QStringLiteral("Zoom / Teams（teams-for-linux）/ Slack / Discord がマイクを使い始めたら録音を提案し、マイクを離したら停止を提案します。"),
           QStringLiteral("Chrome / Chromium / Edge / Firefox / Brave。ブラウザ全体のマイク使用しか分からないため、サイト単位では判別できません。"),
           QStringLiteral("どのアプリを使っていても、Super+Shift+J で録音を開始・停止できます。同じキーを使う他のアプリやデスクトップのショートカットは効かなくなります。既定 ON。"),
           QStringLiteral("初回のみ約21.3 MBのモデルをダウンロードします（models.example.org・リビジョン固定・SHA-256 検証あり）。"),
           QString::fromStdString(SettingsCards::transcriptionNote())}) {
    EXPECT_TRUE(texts.contains(shown)) << shown.toStdString();
  }
  // Nothing names a facility, a maker's site or a file this desktop does not have.
  for (const QString& text : texts) {
    for (const char* foreign : {"FaceTime", "Safari", "Arc ", "HuggingFace", "docs/models.md", "ダウンロードを開く",
                                "Finder", "Dock", "macOS", "⌘"}) {
      EXPECT_FALSE(text.contains(QString::fromUtf8(foreign))) << text.toStdString();
    }
  }
}

TEST_F(ShellControlsTest, TheDetailScreenShowsOneLengthAndItsMenuAndSaveDialogWhole) {
  const std::string id = "20250601-080000-DL01";
  ensureStorageDirectories();
  std::filesystem::create_directories(recordingFolderURL(id));
  writeTone(recordingFileURL(id, recording_files::kMic), 20.6);
  Transcript transcript;
  transcript.locale = "ja-JP";
  TranscriptSegment segment;
  segment.endSeconds = 4;
  segment.channel = TranscriptChannel::speaker;
  segment.text = "見積もりの件です。";
  transcript.segments.push_back(segment);
  ASSERT_TRUE(platform::fs::AtomicFile::write(recordingFileURL(id, recording_files::kTranscript), transcript.toJson().dump())
                  .hasValue());
  startShell();
  app->store().edits().insertRecording(id, "週次定例", clock.date(), 20.6);
  app->openRecordingInMainWindow(id, std::nullopt);
  QQuickWindow* window = shownMainWindow(*app);
  ASSERT_NE(window, nullptr);

  // The header and the player read the same length.
  QObject* header = nullptr;
  QObject* player = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    header = child(window, "detailLength");
    player = child(window, "playerDuration");
    return header && player && player->property("text").toString() != "0:00";
  }));
  EXPECT_EQ(header->property("text").toString(), "0:21");
  EXPECT_EQ(player->property("text").toString(), "0:21");

  // The menu is as wide as its longest item.
  auto* more = qobject_cast<QQuickItem*>(child(window, "moreMenuButton"));
  ASSERT_NE(more, nullptr);
  QTest::mouseClick(window, Qt::LeftButton, {}, centreOf(more));
  QObject* menu = child(window, "detailMoreMenu");
  ASSERT_TRUE(waitUntil([&] { return menu && menu->property("opened").toBool(); }));
  testing::saveScreenshot(app->mainWindow()->window().grab(), "detail-more-menu");
  bool noteShown = false;
  for (int i = 0; i < menu->property("count").toInt(); ++i) {
    QQuickItem* item = nullptr;
    QMetaObject::invokeMethod(menu, "itemAt", Q_RETURN_ARG(QQuickItem*, item), Q_ARG(int, i));
    if (!item || !item->isVisible()) continue;
    const QString text = item->property("text").toString();
    // No manifest and no folder: the note says what the models are, as the settings' card does.
    noteShown = noteShown || text == "話者分離には pyannote の話者分離モデルが必要です（入手方法は設定の「話者分離」にあります）";
    EXPECT_GE(item->width(), item->implicitWidth()) << text.toStdString();
  }
  EXPECT_TRUE(noteShown);
  QMetaObject::invokeMethod(menu, "close");

  // The save dialog of an export names its file type in Japanese.
  app->detail()->exportTrack(QString::fromUtf8(AudioExporter::rawValue(AudioExporter::Track::mic)));
  QFileDialog* dialog = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    for (QWidget* widget : QApplication::topLevelWidgets())
      if (auto* found = qobject_cast<QFileDialog*>(widget); found && found->isVisible()) dialog = found;
    return dialog != nullptr;
  }));
  testing::saveScreenshot(dialog->grab().toImage(), "detail-export-dialog");
  EXPECT_EQ(dialog->nameFilters(), QStringList{"M4A 音声 (*.m4a)"});
  dialog->reject();
}

// Where `item` lies in its window.
QRectF sceneRect(const QQuickItem* item) { return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())); }

// The shown items among the direct children of `row`.
std::vector<QQuickItem*> shownChildren(QQuickItem* row) {
  std::vector<QQuickItem*> shown;
  for (QQuickItem* child : row->childItems())
    if (child->isVisible() && child->width() > 0) shown.push_back(child);
  return shown;
}

// What is wrong with the header's layout: items drawn over each other, a title or an event cut
// though the bar has room, 「変更」 away from its event, a row past the bar's buttons. Empty when
// nothing is.
std::vector<std::string> headerFaults(QQuickWindow* window) {
  std::vector<std::string> faults;
  auto item = [&](const char* name) { return testing::findVisibleChild(window->contentItem(), name); };
  QQuickItem* header = item("detailHeaderColumn");
  QQuickItem* info = item("detailInfoRow");
  QQuickItem* title = item("detailTitle");
  QQuickItem* event = item("eventLabel");
  QQuickItem* change = item("eventChangeButton");
  QQuickItem* toggle = item("inspectorToggle");
  if (!header || !info || !title || !event || !change || !toggle) return {"the header's items are missing"};
  const std::vector<QQuickItem*> items = shownChildren(info);
  for (std::size_t i = 0; i < items.size(); ++i) {
    const QRectF a = sceneRect(items[i]).adjusted(0.5, 0.5, -0.5, -0.5);
    for (std::size_t j = i + 1; j < items.size(); ++j) {
      if (a.intersects(sceneRect(items[j]))) faults.push_back("info items " + std::to_string(i) + " and " + std::to_string(j) + " overlap");
    }
    if (sceneRect(items[i]).right() > sceneRect(header).right() + 0.5) faults.push_back("info item " + std::to_string(i) + " runs past the header");
  }
  const double room = sceneRect(toggle).left() - sceneRect(header).left();
  for (QQuickItem* text : {title, event}) {
    if (text->property("truncated").toBool() && text->implicitWidth() + 40 < room) faults.push_back(text->objectName().toStdString() + " is cut with room to spare");
  }
  const double gap = sceneRect(change).left() - sceneRect(event).right();
  if (gap < 0 || gap > 8) faults.push_back("「変更」 is " + std::to_string(gap) + " px from its event");
  for (QQuickItem* row : {title, info, event})
    if (sceneRect(row).right() > sceneRect(toggle).left()) faults.push_back(row->objectName().toStdString() + " runs under the buttons");
  return faults;
}

// The text items of the inspector that the window's edge cuts.
std::vector<std::string> textsPastTheWindow(QQuickWindow* window) {
  std::vector<std::string> cut;
  QQuickItem* inspector = testing::findVisibleChild(window->contentItem(), "detailInspector");
  if (!inspector) return {"no inspector"};
  std::function<void(QQuickItem*)> visit = [&](QQuickItem* item) {
    if (!item->isVisible()) return;
    if (item->inherits("QQuickText") && !item->property("text").toString().isEmpty() &&
        sceneRect(item).right() > window->width() + 0.5) {
      cut.push_back(item->property("text").toString().toStdString());
    }
    for (QQuickItem* child : item->childItems()) visit(child);
  };
  visit(inspector);
  if (sceneRect(inspector).right() > window->width() + 0.5) cut.push_back("the inspector itself");
  return cut;
}

// A recording with a Drive document whose store failed, its summary and transcript, opened at
// 1100 px in three launches of the program over the same folder: the first builds the index
// and the waveform's peaks, the others find them, and the session comes back from the keyring.
TEST_F(ShellControlsTest, TheDetailHeaderKeepsItsLayoutAt1100PixelsAfterRelaunches) {
  ensureStorageDirectories();
  const std::string id = "20261229-122900-HD01";
  RecordingMeta meta;
  meta.id = id;
  meta.title = "取引先との四半期レビューと来期計画の打合せ（第3回）";
  meta.createdAt = clock.date().addingSeconds(-3600);
  meta.duration = 20;
  meta.status = "summarized";
  meta.drivePublish = DrivePublishState{"draft", std::nullopt, true, std::string("https://docs.google.com/document/d/x"),
                                        std::string("server")};
  std::filesystem::create_directories(recordingFolderURL(id));
  ASSERT_TRUE(writeRecordingMeta(meta));
  writeTone(recordingFileURL(id, recording_files::kMic), 20);
  writeTone(recordingFileURL(id, recording_files::kSpeaker), 20);
  Transcript transcript;
  transcript.locale = "ja-JP";
  for (int i = 0; i < 4; ++i) {
    TranscriptSegment segment;
    segment.startSeconds = 5 * i;
    segment.endSeconds = 5 * i + 4;
    segment.channel = i % 2 ? TranscriptChannel::speaker : TranscriptChannel::mic;
    segment.text = "見積もりの件です。来週の打ち合わせまでに資料をまとめて共有します。";
    transcript.segments.push_back(segment);
  }
  ASSERT_TRUE(platform::fs::AtomicFile::write(recordingFileURL(id, recording_files::kTranscript), transcript.toJson().dump())
                  .hasValue());
  RecordingSummary summary;
  summary.markdown = "## 決定事項\n- 来週までに資料を共有する\n";
  ASSERT_TRUE(
      platform::fs::AtomicFile::write(recordingFileURL(id, recording_files::kSummary), summary.toJson().dump()).hasValue());

  for (int run = 1; run <= 3; ++run) {
    SCOPED_TRACE("launch " + std::to_string(run));
    startShell();
    ASSERT_TRUE(waitUntil([&] { return app->backendSession().state().isSignedIn() && app->store().index().recording(id); }));
    app->openRecordingInMainWindow(id, std::nullopt);
    QQuickWindow* window = shownMainWindow(*app);
    ASSERT_NE(window, nullptr);
    window->resize(1100, 700);
    ASSERT_TRUE(waitUntil([&] {
      QQuickItem* badge = testing::findVisibleChild(window->contentItem(), "detailDriveBadge");
      return badge && badge->property("text").toString() == "Drive 保存失敗";
    }));
    (void)app->mainWindow()->window().grab();
    EXPECT_EQ(headerFaults(window), std::vector<std::string>{});
    if (run == 3) testing::saveScreenshot(app->mainWindow()->window().grab(), "detail-header-1100");

    // With the inspector open the column is narrower: the header wraps, the inspector stays inside.
    app->detail()->toggleInspector();
    (void)app->mainWindow()->window().grab();
    EXPECT_EQ(headerFaults(window), std::vector<std::string>{});
    EXPECT_EQ(textsPastTheWindow(window), std::vector<std::string>{});
    if (run == 3) testing::saveScreenshot(app->mainWindow()->window().grab(), "detail-inspector-1100");
    app->detail()->toggleInspector();

    if (run == 3) {
      window->resize(1680, 1000);
      (void)app->mainWindow()->window().grab();
      EXPECT_EQ(headerFaults(window), std::vector<std::string>{});
      testing::saveScreenshot(app->mainWindow()->window().grab(), "detail-header-full-width");
    }
    shell.reset();
    app.reset();
    runUntilIdle(std::chrono::milliseconds(100));
  }
}

// The visible file dialogs of the program.
std::vector<QFileDialog*> shownFileDialogs() {
  std::vector<QFileDialog*> shown;
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (auto* dialog = qobject_cast<QFileDialog*>(widget); dialog && dialog->isVisible()) shown.push_back(dialog);
  return shown;
}

TEST_F(ShellControlsTest, FileDialogsOpenOnceInTheLastFolderUsedWithTheirPlacesWhole) {
  // The dialogs' texts in Japanese, as the program installs them.
  QTranslator japanese;
  ASSERT_TRUE(japanese.load(QLocale(QLocale::Japanese, QLocale::Japan), "qt", "_",
                            QLibraryInfo::path(QLibraryInfo::TranslationsPath)));
  QCoreApplication::installTranslator(&japanese);
  const std::string id = "20250601-080000-FD01";
  ensureStorageDirectories();
  std::filesystem::create_directories(recordingFolderURL(id));
  writeTone(recordingFileURL(id, recording_files::kMic), 2.0);
  const std::filesystem::path folder = base / "会議の録音";
  std::filesystem::create_directories(folder);
  writeTone(folder / "定例.m4a", 1.0);
  startShell();
  app->store().edits().insertRecording(id, "週次定例", clock.date(), 2.0);
  app->openRecordingInMainWindow(id, std::nullopt);
  ASSERT_NE(shownMainWindow(*app), nullptr);
  ASSERT_TRUE(waitUntil([&] { return app->detail() && app->detail()->recordingID() == id; }));

  // インポート twice: the second click meets the open dialog.
  MainWindowModel& model = app->mainWindow()->model();
  model.chooseImportFiles();
  ASSERT_TRUE(waitUntil([&] { return !shownFileDialogs().empty(); }));
  model.chooseImportFiles();
  runUntilIdle(std::chrono::milliseconds(200));
  ASSERT_EQ(shownFileDialogs().size(), 1u);
  QFileDialog* open = shownFileDialogs().front();
  testing::saveScreenshot(open->grab().toImage(), "import-dialog");
  EXPECT_EQ(open->directory().absolutePath(), QDir::homePath());
  auto* places = open->findChild<QListView*>("sidebar");
  ASSERT_NE(places, nullptr);
  // Room for the longest name of a place beside a scroll bar: at the dialog's own width
  // 「コンピュータ」 met the edge and was cut.
  ASSERT_NE(places->verticalScrollBar(), nullptr);
  EXPECT_GE(places->viewport()->width(),
            places->sizeHintForColumn(0) + places->verticalScrollBar()->sizeHint().width());
  // Typed into the name field, as a person would.
  auto* name = open->findChild<QLineEdit*>("fileNameEdit");
  ASSERT_NE(name, nullptr);
  name->setText(QString::fromStdString((folder / "定例.m4a").string()));
  QMetaObject::invokeMethod(open, "accept");
  ASSERT_TRUE(waitUntil([&] { return app->store().index().recordings().size() == 2; }))
      << app->recorder()->lastError().value_or("");

  // The next dialog opens where the last file was chosen.
  app->detail()->exportTrack(QString::fromUtf8(AudioExporter::rawValue(AudioExporter::Track::mic)));
  ASSERT_TRUE(waitUntil([&] { return !shownFileDialogs().empty(); }));
  QFileDialog* save = shownFileDialogs().front();
  EXPECT_EQ(save->directory().absolutePath(), QString::fromStdString(folder.string()));
  save->reject();
}

TEST_F(ShellControlsTest, TheNoModelsMessageBreaksTheChosenFoldersPathOnlyBetweenItsParts) {
  const std::string id = "20250601-080000-NM01";
  ensureStorageDirectories();
  std::filesystem::create_directories(recordingFolderURL(id));
  writeTone(recordingFileURL(id, recording_files::kMic), 2.0);
  // Folder names as mktemp and versioned folders make them, with a dot before a digit: the
  // stored recordings' set is chosen from a folder that is not there.
  const std::string config = (platform::StandardPaths::configHome() / "tmp.27E04jALws" / "v1.5.2-rc.3").string();
  defaults.setString(SpeechModels::setKey(platform::speech::SpeechJob::japaneseStored), "whisper-tiny");
  defaults.setString(SpeechModels::folderKey(platform::speech::SpeechJob::japaneseStored), config);
  startShell();
  app->store().edits().insertRecording(id, "週次定例", clock.date(), 2.0);
  app->openRecordingInMainWindow(id, std::nullopt);
  QQuickWindow* window = shownMainWindow(*app);
  ASSERT_NE(window, nullptr);
  QQuickItem* note = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    note = qobject_cast<QQuickItem*>(child(window, "transcriptPlaceholderNote"));
    return note && note->property("text").toString().remove(QChar(0x2060)).contains("v1.5.2-rc.3");
  }));
  testing::saveScreenshot(app->mainWindow()->window().grab(), "detail-no-models");
  ASSERT_GT(laidOutLines(note, note->width()).size(), 1);
  // At its width and at every narrower one a window may give it.
  for (double width = note->width(); width >= 160; width -= 1) {
    const QStringList lines = laidOutLines(note, width);
    for (int i = 1; i < lines.size(); ++i) {
      const QString& before = lines[i - 1];
      ASSERT_FALSE(isNameCharacter(before.back()) && isNameCharacter(lines[i].front()))
          << width << " px: " << before.toStdString() << " | " << lines[i].toStdString();
    }
  }
}

// A checkpoint from the user's folder that declares what it does not hold (a stride of 2^61,
// whose span once wrapped to a wild read): the install is refused and the model card says why in
// Japanese, neither a signal nor the tool's English.
TEST_F(ShellControlsTest, TheModelCardSaysInJapaneseWhyTheUsersCheckpointCannotBecomeTheRecognisersModels) {
  namespace crafted = vantrel::testing;
  const std::filesystem::path mine = platform::StandardPaths::configHome() / "my-models";
  std::filesystem::create_directories(mine);
  std::ofstream(mine / "parakeet-tdt_ctc-0.6b-ja.nemo", std::ios::binary) << crafted::craftedNemo(crafted::torchArchive(
      {{"data.pkl", crafted::stateDictPickle({{"w", {9}, {std::int64_t(1) << 61}}})}, {"data/0", std::string(16, '\0')}}));
  defaults.setString(SpeechModels::setKey(platform::speech::SpeechJob::japaneseStored), "tdt-ja");
  defaults.setString(SpeechModels::folderKey(platform::speech::SpeechJob::japaneseStored), mine.string());
  startShell();
  QQuickWindow* window = shownSettingsScreen(*app);
  ASSERT_NE(window, nullptr);
  app->settingsScreens().makeSettingsScreen()->installSpeechModel(platform::speech::SpeechJob::japaneseStored);
  const QString cause =
      QStringLiteral("モデルの設置に失敗しました（parakeet-tdt_ctc-0.6b-ja.nemo が壊れているか、NeMo のチェックポイントではありません）");
  // The card's lines break only between a path's parts (word joiners inside them).
  const auto shown = [](const QQuickItem* item) { return item->property("text").toString().remove(QChar(0x2060)); };
  QQuickItem* line = nullptr;
  ASSERT_TRUE(waitUntil(
      [&] {
        std::vector<QQuickItem*> items{window->contentItem()};
        for (std::size_t i = 0; i < items.size() && !line; ++i) {
          for (QQuickItem* item : items[i]->childItems()) items.push_back(item);
          if (items[i]->inherits("QQuickText") && items[i]->isVisible() && shown(items[i]).contains(cause)) line = items[i];
        }
        return line != nullptr;
      },
      std::chrono::seconds(60)));
  // One failure phrase with its cause, not wrapped in another.
  EXPECT_TRUE(shown(line).startsWith(cause)) << shown(line).toStdString();
  EXPECT_FALSE(shown(line).contains("nemo-export")) << shown(line).toStdString();
  EXPECT_FALSE(shown(line).contains("malformed")) << shown(line).toStdString();
  const QImage page = app->mainWindow()->window().grab();
  const int top = int(line->mapToScene(QPointF(0, 0)).y() * page.height() / window->height());
  testing::saveScreenshot(page.copy(0, std::max(0, top - 420), page.width(), 560), "settings-model-card-refused-checkpoint");
}

// A set chosen for stored recordings and installed from the card, its files served by a hub on
// 127.0.0.1: while it installs, every row of the card keeps its place (no row's title or badge
// over another's) and the installing row says what it does from its first moment on.
TEST_F(ShellControlsTest, TheModelCardsRowsKeepTheirLayoutWhileASetInstalls) {
  ostrel::testing::ExportHub hub{"Ostrel/whisper-turbo-stand-in", "0123456789abcdef0123456789abcdef01234567"};
  platform::testing::TemporaryDirectory files;
  std::ofstream(files.path() / "config.json") << "{\"d_model\": 4}";
  {
    std::ofstream weights(files.path() / "model.safetensors", std::ios::binary);
    std::string block(1 << 20, '\0');
    for (int i = 0; i < 96; ++i) {
      std::fill(block.begin(), block.end(), char(i));
      weights << block;
    }
  }
  hub.serve(files.path());
  const RuntimeManifest manifest("whisper-large-v3-turbo", ostrel::testing::ExportHub::json(hub.manifest()));
  platform::testing::TemporaryDirectory cache;
  platform::testing::ScopedEnv held("HF_HUB_CACHE", cache.path().c_str());
  startShell();
  QQuickWindow* window = shownSettingsScreen(*app);
  ASSERT_NE(window, nullptr);
  window->resize(1100, 7000);
  const auto settings = app->settingsScreens().makeSettingsScreen();
  settings->chooseSpeechModel(platform::speech::SpeechJob::japaneseStored, "whisper-large-v3-turbo");
  (void)app->mainWindow()->window().grab();
  const auto rows = [&] {
    std::vector<QQuickItem*> found;
    for (QObject* object : named(window, "speechModelRow")) {
      auto* item = qobject_cast<QQuickItem*>(object);
      if (item && item->isVisible()) found.push_back(item);
    }
    std::sort(found.begin(), found.end(), [](QQuickItem* a, QQuickItem* b) { return a->mapToScene({0, 0}).y() < b->mapToScene({0, 0}).y(); });
    return found;
  };
  const auto installing = [&] {
    return app->speechModels().status(platform::speech::SpeechJob::japaneseStored).kind == SpeechJobStatus::Kind::installing;
  };
  // Where the stored row's set line sits in it, beside its badge.
  const auto setLineAt = [](QQuickItem* row) {
    QQuickItem* line = testing::findVisibleChild(row, "speechModelSet");
    return line ? line->mapToItem(row, QPointF(0, 0)).y() : -1.0;
  };
  const std::vector<QQuickItem*> before = rows();
  ASSERT_EQ(before.size(), 4u);
  std::vector<QPointer<QQuickItem>> made(before.begin(), before.end());
  const double lineAt = setLineAt(before[1]);
  ASSERT_GT(lineAt, 0);
  settings->installSpeechModel(platform::speech::SpeechJob::japaneseStored);
  int frames = 0;
  bool saved = false;
  QStringList steps;
  while (installing() && frames < 400) {
    // As the window shows it between frames, then as a grab lays it out.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    for (std::size_t i = 0; i < made.size(); ++i) {
      ASSERT_TRUE(made[i] && made[i]->isVisible()) << "row " << i << " was made anew at frame " << frames;
    }
    const QImage page = app->mainWindow()->window().grab();
    ++frames;
    const auto shown = rows();
    ASSERT_EQ(shown.size(), 4u);
    EXPECT_EQ(setLineAt(shown[1]), lineAt) << "frame " << frames;
    for (std::size_t i = 0; i < shown.size(); ++i) {
      const QRectF area = shown[i]->mapRectToScene(QRectF(0, 0, shown[i]->width(), shown[i]->height()));
      ASSERT_GT(area.height(), 40) << "row " << i << " frame " << frames;
      if (i + 1 < shown.size()) {
        EXPECT_LE(area.bottom(), shown[i + 1]->mapToScene({0, 0}).y() + 0.5) << "row " << i << " frame " << frames;
      }
      // Everything the row draws lies inside it.
      for (QQuickItem* item : shown[i]->childItems()) {
        if (!item->isVisible()) continue;
        const QRectF part = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
        EXPECT_GE(part.top(), area.top() - 0.5) << "row " << i << " frame " << frames;
        EXPECT_LE(part.bottom(), area.bottom() + 0.5) << "row " << i << " frame " << frames;
      }
    }
    const QString progress = storedRowProgress(*settings);
    if (!progress.isEmpty() && !steps.contains(progress.section(' ', 0, 0))) steps << progress.section(' ', 0, 0);
    if (!saved && progress.startsWith("ダウンロード中")) {
      const QRectF stored = shown[1]->mapRectToScene(QRectF(0, 0, shown[1]->width(), shown[1]->height()));
      const double scale = page.height() / window->height();
      testing::saveScreenshot(page.copy(QRectF(0, (stored.top() - 140) * scale, page.width(), (stored.height() + 420) * scale).toAlignedRect()),
                              "settings-model-card-installing");
      saved = true;
    }
  }
  EXPECT_GT(frames, 0);
  ASSERT_TRUE(waitUntil([&] { return !installing(); }, std::chrono::seconds(60)));
  EXPECT_EQ(app->speechModels().status(platform::speech::SpeechJob::japaneseStored).kind, SpeechJobStatus::Kind::installed)
      << app->speechModels().status(platform::speech::SpeechJob::japaneseStored).why;
  // Never a count of nothing before the first byte: each step is named.
  ASSERT_FALSE(steps.isEmpty());
  for (const QString& step : steps) {
    EXPECT_TRUE(step == "準備中…" || step == "確認中…" || step == "ダウンロード中…") << step.toStdString();
  }
}

// The speaker labels' card on a fresh start with no source of their models (as here): it says
// what is needed and how to get it, offers no download, and keeps every line inside the card at
// 1100 px and at full width.
TEST_F(ShellControlsTest, TheSpeakerLabelCardSaysWhatItNeedsAndHowToGetItAt1100PixelsAndAtFullWidth) {
  startShell();
  QQuickWindow* window = shownSettingsScreen(*app);
  ASSERT_NE(window, nullptr);
  for (const int width : {1100, 1680}) {
    SCOPED_TRACE(width);
    window->resize(width, 7000);
    (void)app->mainWindow()->window().grab();
    QQuickItem* set = testing::findVisibleChild(window->contentItem(), "diarizationSet");
    ASSERT_NE(set, nullptr);
    QQuickItem* card = set->parentItem();
    EXPECT_EQ(testing::findVisibleChild(card, "diarizationDownload"), nullptr);
    const QRectF area = card->mapRectToScene(QRectF(0, 0, card->width(), card->height()));
    QStringList texts;
    std::function<void(QQuickItem*)> visit = [&](QQuickItem* item) {
      if (!item->isVisible()) return;
      if (item->inherits("QQuickText") && !item->property("text").toString().isEmpty()) {
        texts << item->property("text").toString().remove(QChar(0x2060));
        const QRectF shown = item->mapRectToScene(QRectF(0, 0, item->property("contentWidth").toDouble(), item->height()));
        EXPECT_LE(shown.right(), area.right() + 0.5) << item->property("text").toString().toStdString();
      }
      for (QQuickItem* child : item->childItems()) visit(child);
    };
    visit(card);
    EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [](const QString& text) {
      return text.startsWith("話者分離には pyannote") && text.contains("CC-BY-4.0）が必要です。");
    })) << texts.join(" | ").toStdString();
    const QImage page = app->mainWindow()->window().grab();
    const double scale = page.height() / window->height();
    const QRect crop = QRectF(area.x() * scale - 24, area.y() * scale - 24, area.width() * scale + 48, area.height() * scale + 48)
                           .toAlignedRect()
                           .intersected(page.rect());
    testing::saveScreenshot(page.copy(crop), width == 1100 ? "settings-speaker-labels-1100" : "settings-speaker-labels-full-width");
  }
}

// ---- Diagnostics a user can send.

// The run that crashed is the one a user sends the archive for.
TEST_F(ShellControlsTest, TheDiagnosticsArchiveCarriesTheLastDaysLinesOfEveryRunWhereTheJournalHasNone) {
  {
    // An earlier run, ended without a word.
    platform::log::RecentLog earlier;
    ASSERT_TRUE(earlier.persistTo(base / "logs" / "recent.log"));
    for (const auto& [hoursAgo, message] : {std::pair{25.0, "a line of two days ago"}, std::pair{2.0, "a line of the run that crashed"}}) {
      platform::log::LogRecord record;
      record.date = clock.date().addingSeconds(-3600 * hoursAgo);
      record.subsystem = platform::log::kSubsystem;
      record.category = "RecordingStop";
      record.message = message;
      earlier.keep(record);
    }
  }
  auto journal = std::make_shared<platform::log::FakeLogStore>();
  auto recent = std::make_shared<platform::log::RecentLog>();
  platform::log::ScopedSink keeping(
      std::make_shared<platform::log::RecentLogSink>(recent, std::make_shared<platform::log::CaptureSink>()));
  adjustEnvironment = [&](AppEnvironment& environment) {
    environment.journal = journal;
    environment.recentLog = recent;
  };
  startShell();
  platform::log::Logger("ShellScreensTest").notice("a line of this run");
  app->openRecordingInMainWindow(std::nullopt, std::nullopt);
  app->appState().setMode(AppState::WindowMode::settings);
  QQuickWindow* window = shownMainWindow(*app);
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(waitUntil([&] { return settingsShown(window); }));
  auto* screen = child(window, "settingsScreen")->property("item").value<QObject*>();
  QObject* settings = screen->property("settings").value<QObject*>();
  ASSERT_NE(settings, nullptr);

  QMetaObject::invokeMethod(settings, "exportDiagnostics");
  QFileDialog* dialog = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    for (QWidget* widget : QApplication::topLevelWidgets())
      if (auto* found = qobject_cast<QFileDialog*>(widget); found && found->isVisible()) dialog = found;
    return dialog != nullptr;
  }));
  EXPECT_EQ(dialog->nameFilters(), QStringList{"ZIP アーカイブ (*.zip)"});
  const std::filesystem::path archive = base / "support.zip";
  dialog->selectFile(QString::fromStdString(archive.string()));
  QMetaObject::invokeMethod(dialog, "accept");
  ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(archive); }, std::chrono::seconds(30)));
  const auto entries = testing::readArchive(archive);
  ASSERT_TRUE(entries.count("support/log.txt"));
  const std::string& log = entries.at("support/log.txt");
  EXPECT_NE(log.find("[notice] ShellScreensTest: a line of this run\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[notice] RecordingStop: a line of the run that crashed\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("a line of two days ago"), std::string::npos) << log;
  EXPECT_GT(journal->reads(), 0);
  // Unpacked, its folder is as open as a folder the program makes, not open to everyone.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  const auto modes = testing::readModes(archive);
  ASSERT_TRUE(modes.count("support/"));
  EXPECT_EQ(modes.at("support/") & 0777u, 0777u & ~std::uint32_t(mask));
}

}  // namespace
}  // namespace ostrel
