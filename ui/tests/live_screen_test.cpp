/*
 * Covers the live recording screen from its rules up to its view model. Static functions are first
 * checked with tables of cases: which unfinished rows appear, when scrolling follows the end and
 * what the header says. The list model and the view model are then run over a FakeLiveRecorder,
 * where changes to the transcript or phase go in and row signals, scroll requests and recorded
 * commands come out. Stop and automatic scrolling are checked after the event loop has been
 * drained, since they may take effect in a later turn.
 */
#include <gtest/gtest.h>

#include "platform/clock/manual_clock.h"
#include "platform/testing/qt/run_until_idle.h"
#include "ui/live/live_recording_view_model.h"
#include "ui/live/live_transcript_rows.h"
#include "ui/testing/fake_live_recorder.h"

namespace ostrel {
namespace {

using testing::FakeLiveRecorder;
using Rows = std::vector<LiveTranscriptRules::VolatileRow>;

// Every segment lasts one second, so a test places it in the list by its start alone.
TranscriptSegment seg(double start, TranscriptChannel channel, std::string text) {
  return {start, start + 1, channel, std::move(text), std::nullopt, std::nullopt};
}

TEST(LiveTranscriptRules, VolatileRowsPlaceholderAndLabels) {
  using C = TranscriptChannel;
  struct Case {
    std::map<C, std::string> table;
    Rows rows;
  };
  // The mic row comes before the speaker row. An empty text gives no row, and neither does the
  // mixed channel, even with text in it.
  const Case cases[] = {
      {{}, {}},
      {{{C::speaker, "b"}, {C::mic, "a"}}, {{C::mic, "a"}, {C::speaker, "b"}}},
      {{{C::mic, ""}, {C::mixed, "never"}}, {}},
      {{{C::mic, " "}}, {{C::mic, " "}}},  // emptiness is tested untrimmed
  };
  for (const auto& c : cases) EXPECT_EQ(LiveTranscriptRules::volatileRows(c.table), c.rows);

  EXPECT_TRUE(LiveTranscriptRules::showsWaitingPlaceholder({}, {}));
  EXPECT_FALSE(LiveTranscriptRules::showsWaitingPlaceholder({}, {{C::mic, "a"}}));

  using L = LiveTranscriptRules::ChannelLabel;
  EXPECT_EQ(LiveTranscriptRules::label(C::mic, true), (L{"自分", "blue"}));
  EXPECT_EQ(LiveTranscriptRules::label(C::speaker, true), (L{"相手", "teal"}));
  // Mixed audio has no single side to name, and without a speaker channel there is nothing to tell
  // apart, so both give no label.
  EXPECT_EQ(LiveTranscriptRules::label(C::mixed, true), std::nullopt);
  EXPECT_EQ(LiveTranscriptRules::label(C::speaker, false), std::nullopt);
}

TEST(LiveScrollPin, FollowsWithin48PointsAndWhileGrowing) {
  // The first metric is the distance from the visible bottom to the end of the content: 1000 - 400
  // - 500 = 100. Content shorter than the view would give 300 - 0 - 500 = -200, which is held at
  // 0.
  EXPECT_EQ(LiveScrollPin::metrics(1000, 400, 500), (LiveScrollPin::Metrics{100, 1000}));
  EXPECT_EQ(LiveScrollPin::metrics(300, 0, 500), (LiveScrollPin::Metrics{0, 300}));

  struct Case {
    const char* name;
    bool pinned;
    LiveScrollPin::Metrics before, after;
    LiveScrollPin::Update update;
  };
  // Metrics are distance to the end and content height; the first flag of the result is the new
  // pin. At equal height only the distance counts, with 48 still inside. When the height grows, an
  // existing pin survives even a distance of 200, because the content moved and not the reader.
  // The second flag is set only where the content grew and the pin holds.
  const Case cases[] = {
      {"scrolled 49 up", true, {0, 1000}, {49, 1000}, {false, false}},
      {"scrolled to 48", false, {100, 1000}, {48, 1000}, {true, false}},
      {"growth while following", true, {0, 1000}, {200, 1200}, {true, true}},
      {"growth while away", false, {100, 1000}, {300, 1200}, {false, false}},
      {"growth that lands near the end", false, {100, 1000}, {40, 1040}, {true, true}},
  };
  for (const auto& c : cases) EXPECT_EQ(LiveScrollPin::updatePin(c.pinned, c.before, c.after), c.update) << c.name;
}

TEST(LiveRecordingHeader, PhasesTitlesAndElapsed) {
  using H = LiveRecordingHeader::Header;
  struct Case {
    RecorderPhase phase;
    double elapsed;
    std::optional<std::string> title;
    H header;
  };
  // A meeting title replaces the status text. The first flag is set only for finalizing with a
  // title, since the header then no longer says 保存中… by itself.
  const Case cases[] = {
      {RecorderPhase::recording, 3599, std::nullopt, {"録音中", false, true, true, false, "59:59"}},
      {RecorderPhase::recording, 3600, std::string("定例"), {"定例", false, true, true, false, "1:00:00"}},
      {RecorderPhase::finalizing, 12, std::string("定例"), {"定例", true, false, false, true, "0:12"}},
      {RecorderPhase::finalizing, 12, std::nullopt, {"保存中…", false, false, false, true, "0:12"}},
  };
  for (const auto& c : cases) EXPECT_EQ(LiveRecordingHeader::header(c.phase, c.elapsed, c.title), c.header);
}

// Holds the clock and the recorder. Models are created inside the tests, after the recorder they
// refer to, and are therefore destroyed before it.
class LiveScreenTest : public ::testing::Test {
 protected:
  LiveScreenTest() { platform::testing::pumpPostedEvents(clock); }
  platform::ManualClock clock;
  FakeLiveRecorder recorder;
};

TEST_F(LiveScreenTest, TheListInsertsOneRowPerCommitAndDropsTheVolatileRowWithIt) {
  LiveTranscriptListModel rows(recorder.live(), [this] { return recorder.hasSpeaker(); });
  LiveTranscript& live = recorder.live();
  EXPECT_TRUE(rows.showsWaitingPlaceholder());
  live.setVolatileText(TranscriptChannel::mic, "こんに");
  EXPECT_FALSE(rows.showsWaitingPlaceholder());
  ASSERT_EQ(rows.rowCount(), 1);
  EXPECT_TRUE(rows.data(rows.index(0), LiveTranscriptListModel::VolatileRole).toBool());

  std::vector<int> inserted;
  int resets = 0;
  // Connected only now, so the insertion of the volatile row above is not counted and the list
  // holds commits alone.
  QObject::connect(&rows, &QAbstractItemModel::rowsInserted, [&](const QModelIndex&, int first, int) { inserted.push_back(first); });
  QObject::connect(&rows, &QAbstractItemModel::modelReset, [&] { ++resets; });
  live.commit(seg(5, TranscriptChannel::mic, "こんにちは"));
  live.commit(seg(7, TranscriptChannel::speaker, "どうも"));
  // A late speaker segment lands before the later ones.
  live.commit(seg(6, TranscriptChannel::speaker, "はい"));
  live.commit(seg(8, TranscriptChannel::mixed, "混在"));
  EXPECT_EQ(resets, 0);
  // The volatile row goes with the first commit; then one row per commit where it landed.
  EXPECT_EQ(inserted, (std::vector<int>{0, 1, 1, 3}));
  ASSERT_EQ(rows.rowCount(), 4);
  std::vector<std::string> texts, labels;
  for (int i = 0; i < rows.rowCount(); ++i) {
    texts.push_back(rows.data(rows.index(i), LiveTranscriptListModel::TextRole).toString().toStdString());
    labels.push_back(rows.data(rows.index(i), LiveTranscriptListModel::LabelRole).toString().toStdString());
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"こんにちは", "はい", "どうも", "混在"}));
  EXPECT_EQ(labels, (std::vector<std::string>{"自分", "相手", "相手", ""}));

  recorder.hasSpeaker_ = false;
  // The speaker question is asked again whenever a label is read, so committed rows lose theirs
  // too.
  EXPECT_EQ(rows.data(rows.index(1), LiveTranscriptListModel::LabelRole).toString(), "");

  live.reset();
  EXPECT_EQ(rows.rowCount(), 0);
  EXPECT_TRUE(rows.showsWaitingPlaceholder());
}

TEST_F(LiveScreenTest, TheBannerShowsItsKindsWithTheirButtonsAndHandsThePressedActionBack) {
  using A = Notice::Action::Type;
  const Notice continuation{Notice::Kind::continuation, Notice::Severity::info, "前の録音の続きかもしれません",
                            {{A::markStandalone, std::nullopt}, {A::markContinuation, std::nullopt}}, false};
  const Notice error{Notice::Kind::error, Notice::Severity::error, "失敗", {{A::dismiss, std::nullopt}}, true};
  recorder.notices_ = {error, continuation};
  LiveRecordingViewModel screen(recorder, QTimeZone("Asia/Tokyo"));
  const QVariantList shown = screen.notices();
  // The recorder has two notices, but the error is not among the kinds this banner shows, although
  // it stands first.
  ASSERT_EQ(shown.size(), 1);
  const QVariantMap row = shown[0].toMap();
  EXPECT_EQ(row["kind"].toInt(), static_cast<int>(Notice::Kind::continuation));
  EXPECT_EQ(row["message"].toString().toStdString(), continuation.message);
  EXPECT_EQ(row["actions"].toStringList(), (QStringList{"単独にする", "続きにする"}));

  // The second argument is the index of the button in the shown row: 1 is 続きにする, which hands back
  // markContinuation together with the notice's kind.
  screen.performNoticeAction(static_cast<int>(Notice::Kind::continuation), 1);
  // Not on this banner, or no such button: nothing.
  screen.performNoticeAction(static_cast<int>(Notice::Kind::error), 0);
  screen.performNoticeAction(static_cast<int>(Notice::Kind::continuation), 2);
  screen.performNoticeAction(static_cast<int>(Notice::Kind::continuation), -1);
  ASSERT_EQ(recorder.noticeActions.size(), 1u);
  EXPECT_EQ(recorder.noticeActions[0].first.type, A::markContinuation);
  EXPECT_EQ(recorder.noticeActions[0].second, Notice::Kind::continuation);
}

TEST_F(LiveScreenTest, RenameCommitsOnceAndFinalizingHidesIt) {
  LiveRecordingViewModel screen(recorder, QTimeZone("Asia/Tokyo"));
  EXPECT_TRUE(screen.idle());
  recorder.title_ = "週次定例";
  recorder.setPhase(RecorderPhase::recording);
  EXPECT_TRUE(screen.showsRename());
  screen.beginRename();
  EXPECT_EQ(screen.titleDraft(), "週次定例");
  // An empty title is a valid rename and reaches the recorder as such.
  screen.setTitleDraft("");
  screen.commitTitleRename();
  // The first commit ends the renaming, so this one finds nothing to commit and a single call is
  // logged.
  screen.commitTitleRename();  // the field's submit and the button
  EXPECT_EQ(recorder.calls, (std::vector<std::string>{"rename:"}));
  EXPECT_FALSE(screen.isRenamingTitle());

  // A cancelled rename keeps the draft until the pencil fills it again.
  screen.beginRename();
  screen.setTitleDraft("途中");
  screen.cancelRename();
  EXPECT_EQ(screen.titleDraft(), "途中");
  // Cancelling also ends the renaming, so the draft that is still there must not be sent by a late
  // submit.
  screen.commitTitleRename();
  EXPECT_EQ(recorder.calls.size(), 1u);

  screen.stop();
  platform::testing::runUntilIdle();
  EXPECT_EQ(recorder.calls.back(), "stop");
  EXPECT_FALSE(screen.showsRename());
  EXPECT_FALSE(screen.stopEnabled());
  EXPECT_TRUE(screen.showsSavingBadge());
  // A second press while the recording is being saved must not reach the recorder again, hence the
  // count of one.
  screen.stop();
  platform::testing::runUntilIdle();
  EXPECT_EQ(std::count(recorder.calls.begin(), recorder.calls.end(), "stop"), 1);
}

TEST_F(LiveScreenTest, ThePinStopsFollowingAndTheJumpButtonResumes) {
  LiveRecordingViewModel screen(recorder, QTimeZone("Asia/Tokyo"));
  struct Counter {
    int n = 0;
    int count() const { return n; }
  } scrolls;
  QObject::connect(&screen, &LiveRecordingViewModel::scrollToBottomRequested, [&] { ++scrolls.n; });
  recorder.setPhase(RecorderPhase::recording);
  screen.listAppeared();
  platform::testing::runUntilIdle();
  // Appearing asks for one scroll, so the list opens at its end.
  EXPECT_EQ(scrolls.count(), 1);

  // The content grows while following, and a commit comes: both scroll, in a later turn.
  screen.scrollGeometryChanged(1000, 500, 500);
  recorder.live().commit(seg(1, TranscriptChannel::mic, "a"));
  // Both requests are still waiting in the event queue. They are not merged, so the count goes
  // from 1 to 3 once it runs.
  EXPECT_EQ(scrolls.count(), 1);
  platform::testing::runUntilIdle();
  EXPECT_EQ(scrolls.count(), 3);

  // 49 points up: no more following.
  screen.scrollGeometryChanged(1000, 451, 500);
  // 1000 - 451 - 500 = 49, one point beyond the limit, with the height unchanged.
  EXPECT_FALSE(screen.pinnedToBottom());
  recorder.live().commit(seg(2, TranscriptChannel::mic, "b"));
  recorder.live().setVolatileText(TranscriptChannel::speaker, "c");
  // The content grows by 100 while the reader is away, which leaves 149 to the end. Neither this
  // nor the new texts may pull the view down.
  screen.scrollGeometryChanged(1100, 451, 500);
  platform::testing::runUntilIdle();
  EXPECT_EQ(scrolls.count(), 3);
  EXPECT_FALSE(screen.pinnedToBottom());

  screen.jumpToLatest();
  EXPECT_EQ(scrolls.count(), 4);  // at once
  EXPECT_TRUE(screen.pinnedToBottom());
  // The distances are now 0, then 100, which releases the pin, then 48, which takes it back
  // without the button.
  screen.scrollGeometryChanged(1100, 600, 500);
  screen.scrollGeometryChanged(1100, 500, 500);
  EXPECT_FALSE(screen.pinnedToBottom());
  screen.scrollGeometryChanged(1100, 552, 500);
  EXPECT_TRUE(screen.pinnedToBottom());
}

TEST_F(LiveScreenTest, TheRelinkRowAndItsMenu) {
  LiveRecordingViewModel screen(recorder, QTimeZone("Asia/Tokyo"));
  EXPECT_EQ(screen.linkedEventLabel(), "予定：なし");
  CalendarEvent standup;
  standup.title = "朝会";
  standup.start = platform::Date::fromUnixSeconds(1750032000);  // 09:00 in Tokyo
  standup.end = standup.start.addingSeconds(900);
  CalendarEvent review = standup;
  review.title = "レビュー";
  review.start = standup.start.addingSeconds(3600);
  recorder.events_ = {standup, review};
  recorder.linked_ = LinkedEventSnapshot::fromEvent(standup);
  recorder.setPhase(RecorderPhase::recording);
  // The label on this screen carries the title only, without the times.
  EXPECT_EQ(screen.linkedEventLabel(), "予定：朝会");
  EXPECT_TRUE(screen.showsRelinkMenu());
  QVariantList entries = screen.relinkEntries();
  ASSERT_EQ(entries.size(), 2);
  // Entries are prefixed with the start in the zone given to the screen, and the checkmark follows
  // the linked snapshot.
  EXPECT_EQ(entries[0].toMap()["title"].toString(), "09:00 朝会");
  EXPECT_TRUE(entries[0].toMap()["checked"].toBool());
  EXPECT_FALSE(entries[1].toMap()["checked"].toBool());
  // The entry is chosen by the id from its own map, and the recorder must receive the event behind
  // it.
  screen.relinkEntry(entries[1].toMap()["id"].toString());
  screen.unlinkEvent();
  EXPECT_EQ(recorder.calls, (std::vector<std::string>{"relink:レビュー", "relink:none"}));
  recorder.setPhase(RecorderPhase::finalizing);
  // The link can no longer be changed from here once the recording is being finalized.
  EXPECT_FALSE(screen.showsRelinkMenu());
}

}  // namespace
}  // namespace ostrel
