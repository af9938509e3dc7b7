/*
 * Renders the live recording window, the recording card and a markdown view from a fake recorder,
 * then checks the grabbed images by counting dark or coloured pixels and the QML items by their
 * properties. A test sets fields on the recorder or the models, grabs a frame and reads the
 * result. Where data changes while a view exists, posted work has to run, or a new frame be drawn,
 * before layout and pictures can be trusted to match it. View errors are usually checked again at
 * the end, because a binding can fail later, when data arrives.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFontDatabase>
#include <QImage>
#include <QQuickItem>
#include <QQuickView>

#include "backend/markdown_block.h"
#include "library/index_store.h"
#include "people/glossary_store.h"
#include "platform/clock/manual_clock.h"
#include "platform/testing/qt/run_until_idle.h"
#include "platform/testing/support/temporary_directory.h"
#include "ui/live/live_screen_models.h"
#include "ui/live/markdown_view.h"
#include "ui/live_views.h"
#include "ui/testing/fake_live_recorder.h"
#include "ui/testing/screenshots.h"
#include "ui/testing/quick_items.h"

namespace ostrel {
namespace {

using testing::findVisualChild;
using testing::saveScreenshot;

// Pixels darker than the light window background: glyphs, bars, buttons.
int inkPixels(const QImage& image) {
  // qGray goes by brightness, so not every strong colour is ink: red FF3B30 gives 124 and counts,
  // while orange FF9500 gives 162 and does not. Orange needs the colour count below.
  return testing::countPixels(image, [](QRgb p) { return qGray(p) < 160; });
}

// Pixels of a colour: red-ish, blue-ish or teal-ish.
int colouredPixels(const QImage& image, QRgb target) {
  // All three channels must lie within 39 of the target. For red FF3B30 that means red 216 to 255,
  // green 20 to 98 and blue 9 to 87, which leaves room for some blending at glyph edges.
  return testing::countPixels(image, [target](QRgb p) {
    return std::abs(qRed(p) - qRed(target)) < 40 && std::abs(qGreen(p) - qGreen(target)) < 40 &&
           std::abs(qBlue(p) - qBlue(target)) < 40;
  });
}

// The last row is in view (the list's margins aside).
bool showsTheEnd(QQuickItem* list) {
  // A ListView can move originY away from 0 as it estimates row heights, so the offset is taken
  // relative to it. With a height of 400 and a content height of 1000, an offset of 599 already
  // counts as the end; the 1 absorbs fractional pixels.
  const double offset = list->property("contentY").toDouble() - list->property("originY").toDouble();
  return offset + list->height() >= list->property("contentHeight").toDouble() - 1;
}

// Answers both requests with a server failure, so no test can get an assist result through a
// request. The assist test puts its results straight into the store instead.
class NoClient : public LiveAssistAPI {
 public:
  QCoro::Task<platform::Result<CatchupResult, AssistFailure>> catchup(std::vector<TranscriptSegment>,
                                                                      std::optional<std::string>) override {
    co_return platform::fail(AssistFailure(AssistError{AssistError::Kind::server, 0}));
  }
  QCoro::Task<platform::Result<ExplainResult, AssistFailure>> explain(std::vector<TranscriptSegment>,
                                                                      std::optional<std::string>) override {
    co_return platform::fail(AssistFailure(AssistError{AssistError::Kind::server, 0}));
  }
};

// Owns everything behind the views. Members are destroyed in reverse order, and that order
// matters: models goes before the recorder, glossary and clock it was given, the glossary before
// the container whose database it uses, and the container before the directory that holds its
// file.
class LiveScreenshots : public ::testing::Test {
 protected:
  void SetUp() override {
    // The texts are Japanese, so without this font the glyphs, and with them the pixel counts,
    // would depend on the machine's fallback. A fatal failure in SetUp also keeps the test body
    // from running.
    ASSERT_TRUE(QFontDatabase::families().contains(QStringLiteral("Noto Sans CJK JP"))) << "fonts-noto-cjk is not installed";
    platform::testing::pumpPostedEvents(clock);
    auto made = makeIndexModelContainer(dir.path() / "index.store");
    // value() is taken only after this check. The glossary then needs the container's database and
    // the models need the glossary, which fixes the order of the steps below.
    ASSERT_TRUE(made);
    container = std::move(made).value();
    glossary = std::make_unique<GlossaryStore>(container->database(), clock);
    // The glossary goes in as a raw pointer and stays owned by the fixture. The fixed time zone
    // keeps the models independent of the machine's own zone.
    models = std::make_unique<LiveScreenModels>(LiveScreenModels::Dependencies{
        recorder, clock, {}, nullptr, glossary.get(),
        {[] { return true; }, [] { return std::optional<std::string>("T"); }},
        [](TokenProvider) { return std::make_unique<NoClient>(); }, {}, {}, QTimeZone("Asia/Tokyo")});
  }
  // Puts the fake in the middle of a meeting. Plain field writes tell no view anything, so a test
  // that changes a field while a view exists has to call notify() afterwards.
  void fillRecording() {
    recorder.title_ = "週次定例ミーティング";
    recorder.elapsed_ = 1834;
    recorder.micLevel_ = 0.2f;
    recorder.speakerLevel_ = 0.12f;
    CalendarEvent event;
    event.title = "週次定例";
    // 1750032000 is 2025-06-16 00:00 UTC, which is 09:00 in the Tokyo zone given to the models;
    // the event ends an hour later.
    event.start = platform::Date::fromUnixSeconds(1750032000);
    event.end = event.start.addingSeconds(3600);
    recorder.linked_ = LinkedEventSnapshot::fromEvent(event);
    recorder.style_ = SummaryStyle::minutes;
    recorder.terms_ = 3;
    recorder.transcriptText_ = "# 週次定例ミーティング";
    LiveTranscript& live = recorder.live();
    const char* lines[][2] = {{"mic", "おはようございます。今日は来期の予算について確認させてください。"},
                              {"speaker", "はい、資料は昨日共有したものをご覧ください。"},
                              {"mic", "KPI の定義が少し変わったと聞きましたが、どのあたりでしょうか。"},
                              {"speaker", "継続率の計算から無料期間を除くようにしました。"}};
    // Each line lasts 4 seconds and starts 5 after the one before: 3 to 7, 8 to 12, 13 to 17 and
    // 18 to 22, so the segments do not overlap.
    double t = 3;
    for (auto& line : lines) {
      // The std::string makes this a comparison of text; == on two char pointers would compare
      // addresses.
      live.commit({t, t + 4, std::string(line[0]) == "mic" ? TranscriptChannel::mic : TranscriptChannel::speaker,
                   line[1], std::nullopt, std::nullopt});
      t += 5;
    }
    // Not committed, yet it takes a row of its own in the list: four commits and this text give
    // the 5 rows expected below.
    live.setVolatileText(TranscriptChannel::speaker, "それと、次回の日程ですが");
    // The phase changes last, so whatever reacts to it finds the transcript and the other fields
    // complete.
    recorder.setPhase(RecorderPhase::recording);
  }

  platform::ManualClock clock;
  platform::testing::TemporaryDirectory dir;
  std::unique_ptr<IndexModelContainer> container;
  std::unique_ptr<GlossaryStore> glossary;
  testing::FakeLiveRecorder recorder;
  std::unique_ptr<LiveScreenModels> models;
};

// Keeps one view through three phases, so it checks that the view updates in place, not only that
// it is built correctly for a given state.
TEST_F(LiveScreenshots, IdleRecordingAndFinalizing) {
  auto view = makeLiveRecordingView(*models);
  ASSERT_TRUE(view->errors().isEmpty()) << view->errors().join("\n").toStdString();
  QImage idle = view->grab();
  saveScreenshot(idle, "live-idle");

  fillRecording();
  platform::testing::runUntilIdle();
  QImage recording = view->grab();
  saveScreenshot(recording, "live-recording");
  auto* list = view->findItem("liveTranscriptList");
  ASSERT_NE(list, nullptr);
  EXPECT_TRUE(list->isVisible());
  EXPECT_EQ(list->property("count").toInt(), 5);

  recorder.setPhase(RecorderPhase::finalizing);
  platform::testing::runUntilIdle();
  QImage finalizing = view->grab();
  saveScreenshot(finalizing, "live-finalizing");
  // Rename has to disappear while finalizing. For the stop button only the disabled state is
  // checked, not whether it is still shown.
  EXPECT_FALSE(view->findItem("renameButton")->isVisible());
  EXPECT_FALSE(view->findItem("stopButton")->isEnabled());

  EXPECT_TRUE(view->errors().isEmpty()) << view->errors().join("\n").toStdString();
  // The ink limits are absolute counts and belong to this size. A device pixel ratio other than 1
  // would change the grabbed size and fail here.
  EXPECT_EQ(idle.size(), QSize(900, 900));
  EXPECT_GT(inkPixels(idle), 500);
  // Measured against the idle frame, so the parts drawn in both phases cannot satisfy it alone.
  EXPECT_GT(inkPixels(recording), 4 * inkPixels(idle));
  // The stop button's red, the microphone's blue label and bar, the speaker's teal label.
  EXPECT_GT(colouredPixels(recording, qRgb(0xFF, 0x3B, 0x30)), 1000);
  EXPECT_GT(colouredPixels(recording, qRgb(0x30, 0xB0, 0xC7)), 50);
  EXPECT_NE(recording, finalizing);
}

TEST_F(LiveScreenshots, TheNoticeBannerAndItsButtons) {
  fillRecording();
  // Assigned before the view is made, so the view starts with both notices and no notify() is
  // needed.
  recorder.notices_ = {
      {Notice::Kind::diskSpace, Notice::Severity::warning, "空き容量が残り 2 GB です", {}, false},
      {Notice::Kind::continuation, Notice::Severity::info, "前の録音の続きとして録音しています",
       {{Notice::Action::Type::markStandalone, std::nullopt}}, false}};
  auto view = makeLiveRecordingView(*models);
  ASSERT_TRUE(view->errors().isEmpty()) << view->errors().join("\n").toStdString();
  QImage banner = view->grab();
  saveScreenshot(banner, "live-notices");
  // The disk space warning has no actions, so the button found here can only be the continuation
  // notice's, and the press below must report that kind.
  QQuickItem* button = findVisualChild(view->findItem("notices"), "noticeAction");
  ASSERT_NE(button, nullptr);
  EXPECT_TRUE(button->isVisible());
  EXPECT_EQ(button->property("text").toString(), "単独にする");
  // The warning's orange tint and text.
  EXPECT_GT(colouredPixels(banner, qRgb(0xFF, 0x95, 0x00)), 100);
  // Emits the button's own clicked signal, which runs its QML handler without a mouse event or a
  // position on screen. On the same thread the call is direct, so the recorder holds the action by
  // the next line.
  QMetaObject::invokeMethod(button, "clicked");
  ASSERT_EQ(recorder.noticeActions.size(), 1u);
  EXPECT_EQ(recorder.noticeActions[0].first.type, Notice::Action::Type::markStandalone);
  EXPECT_EQ(recorder.noticeActions[0].second, Notice::Kind::continuation);
  EXPECT_TRUE(view->errors().isEmpty()) << view->errors().join("\n").toStdString();
}

TEST_F(LiveScreenshots, TheRecordingCardShowsEveryNoticeAndItsButtonsReachTheRecorder) {
  fillRecording();
  // The card is the panel's only notice stack while recording: every kind shows in it.
  NoticeSources sources;
  sources.lastError = "システム音声を取得できませんでした";
  sources.micSuspendedNotice = "マイクが一時停止しています";
  sources.continuationNotice = "前の録音の続きとして録音しています";
  // Three sources are filled and the rest stay empty, which gives the three notices counted below.
  recorder.notices_ = buildNotices(sources, true, BackendSession::SignInNotice::none);
  auto card = makeRecordingCardView(*models);
  ASSERT_TRUE(card->errors().isEmpty()) << card->errors().join("\n").toStdString();
  QImage image = card->grab();
  saveScreenshot(image, "recording-card-notices");
  QQuickItem* stack = card->findItem("cardNotices");
  ASSERT_NE(stack, nullptr);
  EXPECT_TRUE(stack->isVisible());
  EXPECT_EQ(models->meters()->notices().size(), 3);
  // The error's red text and the warning's orange.
  EXPECT_GT(colouredPixels(image, qRgb(0xFF, 0x3B, 0x30)), 100);
  EXPECT_GT(colouredPixels(image, qRgb(0xFF, 0x95, 0x00)), 50);
  // The stack can hold several buttons and the search returns one of them. The checks on its text,
  // action and kind pin it to the error notice.
  QQuickItem* dismiss = findVisualChild(stack, "noticeAction");
  ASSERT_NE(dismiss, nullptr);
  EXPECT_EQ(dismiss->property("text").toString(), "閉じる");
  QMetaObject::invokeMethod(dismiss, "clicked");
  ASSERT_EQ(recorder.noticeActions.size(), 1u);
  EXPECT_EQ(recorder.noticeActions[0].first.type, Notice::Action::Type::dismiss);
  EXPECT_EQ(recorder.noticeActions[0].second, Notice::Kind::error);

  // Without notices the stack takes no room in the card.
  QQuickItem* root = qobject_cast<QQuickView*>(card->window())->rootObject();
  // Both heights are read before the notices are cleared, since the stack's own height may change
  // once it is empty. With 500 for the root and 90 for the stack, the root must end up below 411,
  // so the whole stack height is gone to within a pixel.
  const qreal withNotices = root->height();
  const qreal stackHeight = stack->height();
  // Guards the comparison below: with a stack of almost no height, a card that hardly shrank would
  // pass.
  ASSERT_GT(stackHeight, 30);
  recorder.notices_.clear();
  // Clearing the vector signals nothing by itself. After notify() the stack must be hidden at
  // once, without an idle run.
  recorder.notify();
  EXPECT_FALSE(stack->isVisible());
  // The card is laid out again when the next frame is drawn.
  EXPECT_TRUE(platform::testing::waitUntil([&] {
    // The grab belongs inside the condition: each try draws a frame, and without one the height
    // might never change.
    card->grab();
    return root->height() < withNotices - stackHeight + 1;
  }));
  EXPECT_TRUE(card->errors().isEmpty()) << card->errors().join("\n").toStdString();
}

TEST_F(LiveScreenshots, TheWaitingPlaceholderAndTheJumpButton) {
  // Recording with an empty transcript: the list stays hidden until something is committed.
  recorder.setPhase(RecorderPhase::recording);
  auto view = makeLiveRecordingView(*models);
  ASSERT_TRUE(view->errors().isEmpty()) << view->errors().join("\n").toStdString();
  QImage waiting = view->grab();
  saveScreenshot(waiting, "live-waiting");
  EXPECT_FALSE(view->findItem("liveTranscriptList")->isVisible());

  // Sixty lines overflow the list, which the scrolling checks need. Even numbers are the
  // microphone and odd ones the speaker. The times run from 0 to 179, so the line committed later
  // at 200 is the newest.
  for (int i = 0; i < 60; ++i)
    recorder.live().commit({i * 3.0, i * 3.0 + 2, i % 2 ? TranscriptChannel::speaker : TranscriptChannel::mic,
                            "発言 " + std::to_string(i) + "：議題の確認を続けています。", std::nullopt, std::nullopt});
  platform::testing::runUntilIdle();
  // The first idle run handles the new rows, this frame lays them out, and the second run handles
  // whatever the layout posts. Reading the position earlier could catch a list that has not
  // scrolled yet.
  view->grab();
  platform::testing::runUntilIdle();
  auto* list = view->findItem("liveTranscriptList");
  ASSERT_TRUE(list->isVisible());
  // Following: the newest line is at the bottom and no jump button shows.
  EXPECT_TRUE(showsTheEnd(list));
  EXPECT_FALSE(view->findItem("jumpToLatest")->isVisible());

  // Scrolls to the top through the property instead of a drag. The top is originY, which need not
  // be 0.
  list->setProperty("contentY", list->property("originY").toDouble());
  platform::testing::runUntilIdle();
  QImage scrolled = view->grab();
  saveScreenshot(scrolled, "live-scrolled-up");
  EXPECT_FALSE(models->screen()->pinnedToBottom());
  EXPECT_TRUE(view->findItem("jumpToLatest")->isVisible());
  // New text does not pull the list back while the user reads above.
  recorder.live().commit({200, 202, TranscriptChannel::mic, "新しい発言", std::nullopt, std::nullopt});
  platform::testing::runUntilIdle();
  view->grab();
  EXPECT_FALSE(showsTheEnd(list));
  // Goes through the model and not through a press, so the button's own handler is not covered
  // here.
  models->screen()->jumpToLatest();
  platform::testing::runUntilIdle();
  view->grab();
  EXPECT_TRUE(showsTheEnd(list));
  EXPECT_FALSE(view->findItem("jumpToLatest")->isVisible());
  EXPECT_TRUE(view->errors().isEmpty()) << view->errors().join("\n").toStdString();
}

TEST_F(LiveScreenshots, AssistCardsAndNotesFilled) {
  fillRecording();
  auto view = makeLiveRecordingView(*models);
  ASSERT_TRUE(view->errors().isEmpty()) << view->errors().join("\n").toStdString();
  models->notes()->setText("・予算は来週確定\n・KPI 定義の資料を共有する（佐藤さん）");
  models->assist()->store().setResult(
      CatchupResult{"来期予算と KPI 定義の変更", {"予算資料の確認", "継続率の定義変更"}, {"次回日程"}});
  platform::testing::runUntilIdle();
  QImage catchup = view->grab();
  saveScreenshot(catchup, "live-assist-catchup");

  // KPI is in the glossary before the explanation arrives and the other term is not, so the card
  // is drawn with one of each. The other term also has no reading.
  glossary->upsert("KPI", std::string_view("重要業績評価指標"));
  models->assist()->store().setResult(ExplainResult{{{"KPI", std::string("けーぴーあい"), "重要業績評価指標"},
                                                     {"継続率", std::nullopt, "一定期間後も利用を続ける顧客の割合"}},
                                                    std::string("定義は社内資料に準拠")});
  platform::testing::runUntilIdle();
  QImage explain = view->grab();
  saveScreenshot(explain, "live-assist-explain");
  EXPECT_TRUE(view->errors().isEmpty()) << view->errors().join("\n").toStdString();
  // The ink count alone could be met by the parts that did not change; this shows that the second
  // result altered the picture.
  EXPECT_NE(catchup, explain);
  EXPECT_GT(inkPixels(explain), 2000);
  auto* notes = view->findItem("meetingNotesText");
  ASSERT_NE(notes, nullptr);
  // The notes were set on the model after the view was made, so this proves that a later change
  // reaches the item.
  EXPECT_TRUE(notes->property("text").toString().startsWith("・予算"));
}

TEST_F(LiveScreenshots, TheRecordingCardAndAMarkdownSummary) {
  fillRecording();
  // fillRecording() has already changed the phase, and the models have existed since SetUp, so
  // these later writes are followed by a notify() of their own.
  recorder.countdown_ = 7;
  recorder.candidateEndedAt_ = platform::Date::fromUnixSeconds(1750032000);
  recorder.mode_ = ContinuationMode::provisional;
  recorder.notify();
  auto card = makeRecordingCardView(*models);
  ASSERT_TRUE(card->errors().isEmpty()) << card->errors().join("\n").toStdString();
  QImage cardImage = card->grab();
  saveScreenshot(cardImage, "recording-card");
  EXPECT_GT(cardImage.height(), 300);
  EXPECT_GT(inkPixels(cardImage), 1500);

  // The sample mixes headings, nested and middle-dot bullets, a numbered item, a quote, a rule, a
  // table and a fenced block. Only view errors and the amount of ink are checked, so a block
  // parsed as the wrong kind would not fail here.
  auto blocks = MarkdownBlock::parse(
      "# 週次定例 要約\n## 決定事項\n- 予算は来週確定\n  - 担当: 佐藤\n・KPI の定義を **継続率** に統一\n"
      "2) 次回までに資料共有\n> 顧客からの要望は別途整理\n---\n| 項目 | 担当 |\n|---|---|\n| 資料 | 佐藤 |\n```\nnote: 原文のまま\n```\n");
  auto markdown = makeMarkdownView(MarkdownView::variantItems(blocks));
  ASSERT_TRUE(markdown->errors().isEmpty()) << markdown->errors().join("\n").toStdString();
  QImage summary = markdown->grab();
  saveScreenshot(summary, "markdown-summary");
  EXPECT_GT(inkPixels(summary), 2000);
}

}  // namespace
}  // namespace ostrel
