/*
 * Runs the real main window on prepared recordings, checks what the detail screen shows and saves
 * a picture of each state. The fixture joins the view model, window model and window on top of the
 * shared detail test support, with an idle recorder and computed waveform peaks. A test first
 * writes a recording's files, statuses and holds, then selects it, lets the window settle, and
 * looks up items by object name. The preparation comes before the selection so that the screen
 * loads the finished state. Window errors are asserted before the items, since a broken scene
 * would otherwise show up only as missing items.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFontDatabase>
#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>

#include <cmath>
#include <functional>

#include "platform/settings/defaults_store.h"
#include "ui/detail/tests/detail_test_support.h"
#include "ui/hud_windows.h"
#include "ui/main_window_model.h"

namespace ostrel {
namespace {

using testing::seg;
using Channel = TranscriptChannel;

// Falls back to a folder under the system's temporary directory when the variable is unset or
// empty.
QString screenshotFolder() {
  QString base = qEnvironmentVariable("OSTREL_SCREENSHOT_DIR");
  if (base.isEmpty()) base = QDir::tempPath() + "/ostrel-screenshots";
  // QImage::save doesn't create folders, so the folder has to exist before the first picture is
  // written.
  QDir().mkpath(base);
  return base;
}

// Pixels darker than the window background: text, bars, borders.
int inkPixels(const QImage& image, QRect area) {
  const QImage img = image.convertToFormat(QImage::Format_RGB32);
  int ink = 0;
  // QRect's bottom() and right() are the last row and column inside the rectangle, hence <=. The
  // area has to lie within the image, because pixel() has no meaningful value beyond it.
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) ink += qGray(img.pixel(x, y)) < 160;
  return ink;
}

// A recorder that is idle for good and ignores commands, so the main window model has something to
// ask and nothing in these tests can start a recording.
class NoRecorder : public MainWindowRecorder {
 public:
  RecorderPhase phase() const override { return RecorderPhase::idle; }
  bool isStarting() const override { return false; }
  std::optional<std::string> lastFinishedRecordingID() const override { return std::nullopt; }
  void startFromUser() override {}
  void stopFromUser() override {}
  void importAudioFiles(const std::vector<std::string>&) override {}
  void setLastError(const std::string&) override {}
};

class DetailScreens : public testing::DetailTest {
 protected:
  void SetUp() override {
    DetailTest::SetUp();
    // Other fonts have other widths, which would change the line breaks and pictures. A failed
    // assertion in SetUp makes gtest skip the test body, though TearDown still runs, with the
    // window and model possibly unset.
    ASSERT_TRUE(QFontDatabase::families().contains(QStringLiteral("Noto Sans CJK JP")));
    // A speech-like envelope instead of the flat test tones.
    detailPeaks = [](int bins) {
      // The second factor stays between 0.2 and 1, so the peaks run from 0.08 to 0.58 and no bar
      // is silent or at full scale. The formula depends on the index alone and gives the same wave
      // on each run.
      std::vector<float> peaks(static_cast<std::size_t>(bins));
      for (int i = 0; i < bins; ++i)
        peaks[i] = static_cast<float>(0.08 + 0.5 * std::fabs(std::sin(i * 0.13)) * (0.6 + 0.4 * std::sin(i * 0.031)));
      return peaks;
    };
    // Zone and locale are fixed here, so dates and numbers in the pictures don't follow the
    // settings of the machine.
    DetailViewModel::Dependencies deps{store->index(), store->edits(), store->deletion(), holds, appState, *playback,
                                       environment, clock, glossary.get(), nullptr, QTimeZone("Asia/Tokyo"),
                                       QLocale(QLocale::Japanese, QLocale::Japan), {}, customers.get()};
    // Replaces the reading of audio files. detailPeaks is looked up at each call and not copied,
    // and a duration of 0 yields no peaks, as with a recording that has nothing to play.
    deps.peaks = [this](const std::vector<WaveformPeaks::Request>&, int bins, double duration,
                        const platform::CancellationToken&) {
      return duration > 0 ? detailPeaks(bins) : std::vector<float>{};
    };
    detail = std::make_unique<DetailViewModel>(std::move(deps));
    // The window is built on this model and then given the detail view model, so both must exist
    // before it and stay until it is gone.
    model = std::make_unique<MainWindowModel>(appState, recorder, defaults);
    window = std::make_unique<MainWindow>(*model);
    window->setDetail(*detail);
    // A fixed size keeps the layout constant; the pixel area checked in the first test is tied to
    // it.
    window->window()->resize(1180, 760);
  }
  void TearDown() override {
    // The window goes first because it was built on the model and shows the detail; the base class
    // then takes down what its own SetUp made.
    window.reset();
    model.reset();
    DetailTest::TearDown();
  }
  // Selects the way the app does, through the shared state, and returns once the resulting work
  // has settled, so a caller can look at items at once.
  void select(const std::string& id) {
    appState.setSelection(AppState::Selection::recording(id));
    settle();
  }
  // Finds an item by object name among the scene's QObject descendants and returns null when there
  // is none, which is why the tests assert the pointer before reading properties.
  QQuickItem* item(const char* name) {
    auto* quick = qobject_cast<QQuickWindow*>(window->window());
    return quick->contentItem()->findChild<QQuickItem*>(name);
  }
  QImage shot(const QString& name) {
    // Pending events run first, so bindings and layout have caught up with the last change before
    // the picture is taken.
    platform::testing::runUntilIdle();
    QImage image = window->grab();
    const QString path = screenshotFolder() + "/" + name + ".png";
    // A picture that can't be saved fails the test but doesn't stop it, and the image is still
    // returned for checks on its pixels.
    EXPECT_TRUE(image.save(path)) << path.toStdString();
    std::printf("screenshot: %s\n", path.toUtf8().constData());
    return image;
  }

  std::function<std::vector<float>(int)> detailPeaks;
  NoRecorder recorder;
  // Declared before the model, like the recorder: members are destroyed in reverse order, so both
  // outlive the model that was given them.
  platform::DefaultsStore defaults;
  std::unique_ptr<MainWindowModel> model;
  std::unique_ptr<MainWindow> window;
};

TEST_F(DetailScreens, ASummarizedRecordingWithTwoSpeakers) {
  const std::string id = addRecording(kN, "週次定例ミーティング", 184, 182, [](RecordingMeta& meta) {
    meta.status = "summarized";
    meta.speakerOffsetSeconds = 0.8;
    meta.attendeeNames = std::vector<std::string>{"佐藤 花子", "鈴木 一郎"};
    meta.meetingNotes = "次回までに見積もりを更新する";
    meta.contextTerms = std::vector<std::string>{"アクメ", "見積もり"};
    meta.muteSpans = std::vector<MuteSpan>{{MuteSpan::Channel::mic, MuteKind::manual, 60, 75}};
    meta.linkedEvent = LinkedEventSnapshot{};
    meta.linkedEvent->title = "週次定例";
    meta.linkedEvent->start = meta.createdAt;
    // The linked event lasts 1800 s, half an hour, from the moment the recording was created.
    meta.linkedEvent->end = platform::Date::fromUnixSeconds(meta.createdAt.unixSeconds() + 1800);
  });
  ASSERT_TRUE(store->edits().setUserCounterparty(id, std::string("株式会社アクメ")));
  // The index entry carries its own status, so it is set here in addition to the one in the
  // metadata.
  store->index().recording(id)->setStatus(RecordingStatus::summarized);
  SpeakersArtifact run;
  run.audioSource = DiarizationAudioSource::speaker;
  run.runID = "run-1";
  run.clusters = {{"S1", 80, {1, 0}, 0.9}, {"S2", 60, {0, 1}, 0.9}};
  // The last span has much lower figures than the other two, so the final speaker segment, 96 to
  // 150, rests on a weaker match than the rest.
  run.spans = {{"S1", 4, 40, 0.9, 0.9}, {"S2", 40, 90, 0.9, 0.9}, {"S1", 90, 150, 0.3, 0.4}};
  ASSERT_TRUE(run.write(id).hasValue());
  // The names 話者1 and 話者2 follow the clusters S1 and S2 in time: each speaker segment overlaps a
  // span of its cluster.
  writeTranscript(id,
                  {seg(0, 4, Channel::mic, "では始めます。今日は見積もりの件からです。"),
                   seg(4.2, 40, Channel::speaker, "はい、先週いただいた条件で作り直しました。", "話者1"),
                   seg(40, 90, Channel::speaker, "納期は来月末で問題ありません。", "話者2"),
                   seg(92, 96, Channel::mic, "ありがとうございます。では次回までに更新します。"),
                   seg(96, 150, Channel::speaker, "よろしくお願いします。", "話者1")},
                  "diarization");
  writeSummary(id, "## 決定事項\n- 見積もりを来週までに更新する\n- 納期は来月末\n\n## ToDo\n- 佐藤: 条件の確認", "minutes");
  detail->setShowSummary(true);
  select(id);
  // 50 s lies inside the third segment, 40 to 90, so the picture shows a recording partly played.
  playback->seek(50);

  ASSERT_TRUE(window->errors().isEmpty()) << window->errors().join("\n").toStdString();
  ASSERT_NE(item("detailTitle"), nullptr);
  EXPECT_EQ(item("detailTitle")->property("text").toString(), "週次定例ミーティング");
  ASSERT_NE(item("transcriptList"), nullptr);
  // Neighbouring segments differ in channel or name, so each of the five gets a row of its own.
  EXPECT_EQ(item("transcriptList")->property("count").toInt(), 5);
  EXPECT_TRUE(item("detailInspector")->isVisible());
  const QImage image = shot("detail-summarized");
  // The area holds 500 * 60 = 30000 pixels. 200 dark ones are under one percent: enough to tell
  // bars from an empty strip without depending on their exact shape.
  EXPECT_GT(inkPixels(image, QRect(20, 160, 500, 60)), 200) << "the waveform is drawn";
}

TEST_F(DetailScreens, ARecordingStillBeingTranscribed) {
  const std::string id = addRecording(kN, "採用面談", 95);
  // The hold alone marks the recording as being transcribed. It is set before the selection, so
  // the screen opens in that state.
  holds.set(HoldKind::transcribing, {id});
  select(id);
  ASSERT_TRUE(window->errors().isEmpty()) << window->errors().join("\n").toStdString();
  ASSERT_NE(item("transcriptPlaceholder"), nullptr);
  EXPECT_EQ(item("transcriptPlaceholder")->property("text").toString(), "文字起こし処理中…");
  EXPECT_EQ(item("detailProcessingBadge")->property("text").toString(), "文字起こし中");
  shot("detail-transcribing");
}

TEST_F(DetailScreens, AnImportWhoseTranscriptionFailed) {
  // A finished but failed attempt, with no transcript written: the placeholder's note then has to
  // name the way to try again.
  const std::string id = addRecording(kN, "取り込み 2025/06/01", 95, std::nullopt,
                                      [](RecordingMeta& meta) { meta.transcriptionOutcome = "failed"; });
  select(id);
  ASSERT_TRUE(window->errors().isEmpty()) << window->errors().join("\n").toStdString();
  ASSERT_NE(item("transcriptPlaceholderNote"), nullptr);
  EXPECT_EQ(item("transcriptPlaceholderNote")->property("text").toString(),
            "文字起こしに失敗しました（再文字起こしでやり直せます）");
  shot("detail-transcription-failed");
}

TEST_F(DetailScreens, ARecordingThatNeedsRepair) {
  const std::string id = addRecording(kN, "録音 2025/06/01 18:00", 30);
  store->index().recording(id)->setStatus(RecordingStatus::needsRepair);
  select(id);
  ASSERT_TRUE(window->errors().isEmpty()) << window->errors().join("\n").toStdString();
  ASSERT_NE(item("brokenNotice"), nullptr);
  EXPECT_TRUE(item("brokenNotice")->isVisible());
  // The lambda in SetUp returns bars for any positive duration, so an empty list means that none
  // were loaded for the damaged recording.
  EXPECT_EQ(detail->combinedPeaks().size(), 0u);
  shot("detail-needs-repair");
}

TEST_F(DetailScreens, TrimMode) {
  const std::string id = addRecording(kN, "予算の打ち合わせ", 90, 90);
  writeTranscript(id, {seg(1, 8, Channel::mic, "予算の確認から始めましょう。"),
                       seg(9, 20, Channel::speaker, "はい、資料を共有します。")});
  select(id);
  // Comes after the selection because trimming needs a loaded playback. If the mode isn't entered,
  // the assertion below prints the duration, where 0 would point to audio that didn't load.
  detail->enterTrimMode();
  ASSERT_TRUE(detail->inTrimMode()) << playback->duration();
  detail->setTrimRange({12, 71});
  // The range was set from C++; the text and the button follow once the event loop has run.
  platform::testing::runUntilIdle();
  ASSERT_TRUE(window->errors().isEmpty()) << window->errors().join("\n").toStdString();
  ASSERT_NE(item("trimBar"), nullptr);
  ASSERT_NE(item("trimRange"), nullptr);
  // 71 s reads 1:11. The 59 s between the handles are well over the half second a trim needs, so
  // the button is enabled.
  EXPECT_EQ(item("trimRange")->property("text").toString(), "✂ 0:12 – 1:11");
  EXPECT_TRUE(item("confirmTrimButton")->isEnabled());
  shot("detail-trim");
}

TEST_F(DetailScreens, TheTranscriptGlidesToANewCurrentRow) {
  const std::string id = addRecording(kN, "長い打ち合わせ", 400);
  std::vector<TranscriptSegment> segments;
  // One segment every 6 s, the last from 354 to 359, within the 400 s of audio. Row 40 thus starts
  // at 240 s, and the list is far longer than its view.
  for (int i = 0; i < 60; ++i) segments.push_back(seg(i * 6, i * 6 + 5, Channel::mic, "発言 " + std::to_string(i)));
  writeTranscript(id, segments);
  select(id);
  // The picture is thrown away; rendering a frame makes the list lay out its rows, without which
  // its height and position mean little.
  window->grab();
  QQuickItem* list = item("transcriptList");
  ASSERT_NE(list, nullptr);
  auto* quick = qobject_cast<QQuickWindow*>(window->window());
  // The animation is a QObject but not an item, so the fixture's item() can't return it.
  QObject* glide = quick->contentItem()->findChild<QObject*>("transcriptScroll");
  ASSERT_NE(glide, nullptr);
  // The rows fill the space below the transcript's header.
  EXPECT_GT(list->height(), 200);
  const double before = list->property("contentY").toDouble();

  // The row at 4:01 becomes current: the list starts moving instead of jumping there.
  playback->seek(40 * 6 + 1);
  EXPECT_FALSE(detail->transcript().currentRowID().isEmpty());
  EXPECT_TRUE(glide->property("running").toBool());
  // No event has been processed since the seek, so the animation is running but hasn't taken a
  // step. A changed position would mean the list had jumped.
  EXPECT_DOUBLE_EQ(list->property("contentY").toDouble(), before);
  ASSERT_TRUE(platform::testing::waitUntil([&] { return !glide->property("running").toBool(); }));
  const double after = list->property("contentY").toDouble();
  EXPECT_GT(after, before);
  // It came to rest where centring the row puts it.
  QMetaObject::invokeMethod(list, "positionViewAtIndex", Q_ARG(int, 40), Q_ARG(int, 1));
  // Mode 1 is ListView.Center. Had the glide stopped early or overshot, this call would move the
  // view by more than the one pixel allowed.
  EXPECT_NEAR(list->property("contentY").toDouble(), after, 1.0);
  shot("detail-scrolled");
}

// The next item after `item` in its column that takes room.
QQuickItem* nextShown(QQuickItem* item) {
  // Relies on child items being listed in the order in which the column stacks them.
  const QList<QQuickItem*> siblings = item->parentItem()->childItems();
  for (qsizetype i = siblings.indexOf(item) + 1; i < siblings.size(); ++i)
    if (siblings[i]->isVisible() && siblings[i]->height() > 0) return siblings[i];
  // Nothing below takes room. Hidden items and those of zero height were passed over, since text
  // can't run into them.
  return nullptr;
}

TEST_F(DetailScreens, AMessageOfTheMainColumnThatWrapsKeepsItsLinesAboveWhatFollows) {
  struct Case {
    const char* name;
    const char* message;
    std::function<void(RecordingMeta&)> change;
    double micSeconds;
  };
  const std::vector<Case> cases{
      // No microphone track: the player's error names the missing file with its whole path.
      {"player-error", "playerError", {}, 0},
      {"audio-deleted", "audioDeletedNotice", [](RecordingMeta& meta) { meta.audioDeletedAt = meta.createdAt; }, 30},
      {"retranscribe-failed", "retranscribeFailedNotice",
       [](RecordingMeta& meta) { meta.transcriptionOutcome = "failed"; }, 30},
  };
  // A narrow window with the inspector open leaves the main column about 350 px.
  window->window()->resize(900, 760);
  // Opens the inspector, which takes its width from the main column and so forces the messages to
  // wrap.
  detail->setShowSummary(true);
  // Each case adds a recording of its own under the next number, so the selection really changes
  // from case to case.
  int n = kN;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = addRecording(n++, "打ち合わせ", c.micSeconds, std::nullopt, c.change);
    writeTranscript(id, {seg(0, 4, Channel::mic, "では始めます。")});
    select(id);
    window->grab();
    ASSERT_TRUE(window->errors().isEmpty()) << window->errors().join("\n").toStdString();
    QQuickItem* message = item(c.message);
    ASSERT_NE(message, nullptr);
    ASSERT_TRUE(message->isVisible());
    // The precondition of the check: a message that fits on one line would pass whether or not the
    // column makes room for wrapped text.
    ASSERT_GE(message->property("lineCount").toInt(), 2);
    QQuickItem* next = nextShown(message);
    ASSERT_NE(next, nullptr);
    // The end is measured from contentHeight, the height of the laid-out text, and not from the
    // item's height. An item that stays one line tall while its text wraps would look fine by its
    // own height. Mapping to the scene puts both items in the same coordinates.
    const double linesEnd = message->mapToScene(QPointF(0, message->property("contentHeight").toDouble())).y();
    EXPECT_LE(linesEnd, next->mapToScene(QPointF(0, 0)).y());
    shot(QStringLiteral("detail-wrapped-") + c.name);
  }
}

// An object of that name under `item` in the item tree, which reaches into list delegates.
QObject* findInTree(QQuickItem* item, const QString& name) {
  // Looks at an item's direct QObject children first, which is where a menu is found, as it isn't
  // an item itself. The descent is left to the loop below, which follows the visual tree; the
  // first match in depth-first order is returned.
  if (QObject* found = item->findChild<QObject*>(name, Qt::FindDirectChildrenOnly)) return found;
  for (QQuickItem* child : item->childItems())
    if (QObject* found = findInTree(child, name)) return found;
  return nullptr;
}

// The titles of the menu's items that take room when it is open.
QStringList shownItems(QObject* menu) {
  // Call this with the menu open: isVisible() takes the parents into account, so the entries of a
  // closed menu would all count as hidden.
  QStringList titles;
  const int count = menu->property("count").toInt();
  for (int i = 0; i < count; ++i) {
    QQuickItem* entry = nullptr;
    // The menu is reached through its meta-object, as it is held as a plain QObject. If the call
    // fails, entry stays null and is skipped.
    QMetaObject::invokeMethod(menu, "itemAt", Q_RETURN_ARG(QQuickItem*, entry), Q_ARG(int, i));
    if (entry && entry->isVisible() && entry->height() > 0) titles << entry->property("text").toString();
  }
  return titles;
}

// With a single speaker there is nobody to reassign a row to or merge with, so only renaming
// remains; a second speaker brings both submenus back.
TEST_F(DetailScreens, ARowsSpeakerMenuLeavesOutSubmenusWithNothingToOffer) {
  struct Case {
    const char* name;
    int speakers;
    bool attendees;
    QStringList shown;
  };
  const std::vector<Case> cases{
      {"one-speaker", 1, false, {"話者名を変更…"}},
      {"two-speakers", 2, true, {"話者名を変更…", "別の話者に割り当て直す", "統合"}},
  };
  int n = kN;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = addRecording(n++, "打ち合わせ", 60, 60, [&](RecordingMeta& meta) {
      if (c.attendees) meta.attendeeNames = std::vector<std::string>{"佐藤 花子", "鈴木 一郎"};
    });
    SpeakersArtifact run;
    run.audioSource = DiarizationAudioSource::speaker;
    run.runID = "run-1";
    run.clusters = {{"S1", 30, {1, 0}, 0.9}};
    run.spans = {{"S1", 0, 30, 0.9, 0.9}};
    std::vector<TranscriptSegment> segments{seg(0, 20, Channel::speaker, "はい、始めましょう。", "話者1")};
    // Cluster, span and segment are added together, so that the artifact and the transcript agree
    // on who speaks when.
    if (c.speakers == 2) {
      run.clusters.push_back({"S2", 30, {0, 1}, 0.9});
      run.spans.push_back({"S2", 30, 60, 0.9, 0.9});
      segments.push_back(seg(30, 50, Channel::speaker, "資料を共有します。", "話者2"));
    }
    ASSERT_TRUE(run.write(id).hasValue());
    writeTranscript(id, segments, "diarization");
    select(id);
    window->grab();
    auto* quick = qobject_cast<QQuickWindow*>(window->window());
    // The menu belongs to a list delegate, out of item()'s reach. With several rows this is the
    // first one found.
    QObject* menu = findInTree(quick->contentItem(), "rowSpeakerMenu");
    ASSERT_NE(menu, nullptr);
    QMetaObject::invokeMethod(menu, "open");
    // "opened" turns true only when the opening transition is over; before that the entries and
    // the picture could be incomplete.
    ASSERT_TRUE(platform::testing::waitUntil([&] { return menu->property("opened").toBool(); }));
    // The titles are joined into one string, so a failure prints both whole lists side by side.
    EXPECT_EQ(shownItems(menu).join(" | ").toStdString(), c.shown.join(" | ").toStdString());
    shot(QStringLiteral("detail-row-menu-") + c.name);
    QMetaObject::invokeMethod(menu, "close");
    // Waits until the menu is really gone, as closing may be animated too; otherwise it could
    // still lie over the window when the next case begins.
    ASSERT_TRUE(platform::testing::waitUntil([&] { return !menu->property("visible").toBool(); }));
  }
}

}  // namespace
}  // namespace ostrel
