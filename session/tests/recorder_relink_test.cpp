/*
 * Tests how a recording's title, linked event, terms and notes change after its folder has been
 * written. The first fixture works on stored recordings: add() writes meta.json and the index row,
 * relinkRecordingEvent changes them, and the test reads the file, the index and the collected
 * drive renames to compare. The second puts the recorder through the steps of a start, so that
 * calls on the current recording find an ID, a record and a phase. Time there moves only when a
 * test advances the clock, while drive work needs the event loop to run until idle. Both fixtures
 * drain that loop before the base teardown begins.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "backend/session_token_store.h"
#include "library/model/recording_start_linkage.h"
#include "library/recording_holds.h"
#include "platform/testing/qt/run_until_idle.h"
#include "session/recorder/recorder_continuation.h"
#include "session/recorder/recorder_notices.h"
#include "session/recorder/recording_edits.h"
#include "session/recorder/recording_run.h"
#include "session/tests/recorder_test_support.h"
#include "transcription/live/live_transcript.h"

namespace ostrel {
namespace {

using Source = RecordingTitleSource;

// The event lasts 1800 seconds from its start. The all-day and attending flags keep their
// defaults, which the linkable-events test relies on to count as timed and attended.
CalendarEvent meetingRecorderRelink(const std::string& title, platform::Date start, std::vector<std::string> attendees = {},
                      std::optional<std::string> link = std::nullopt) {
  CalendarEvent event;
  event.title = title;
  event.start = start;
  event.end = start.addingSeconds(1800);
  event.attendeeNames = std::move(attendees);
  event.hangoutLink = std::move(link);
  return event;
}

// Recordings at rest with a signed-in session. No recording is in progress unless a test sets the
// current ID and phase itself.
class StoredRelinkTest : public testing::RecorderTest {
 protected:
  void SetUp() override {
    RecorderTest::SetUp();
    // A restored token is a provisional sign-in, which counts as signed in.
    ASSERT_TRUE(saveSessionToken(keychain, "T"));
    // Blocks until the restore coroutine has finished; without the wait, the assertion after it
    // could look at the state before the token was taken up.
    QCoro::waitFor(session.restore());
    ASSERT_TRUE(session.state().isSignedIn());
  }

  void TearDown() override {
    // Work that a relink left in the queue runs here, before the base teardown starts to take the
    // fixture apart.
    platform::testing::runUntilIdle(std::chrono::milliseconds(50));
    RecorderTest::TearDown();
  }

  // The file and the index row start with the same title and source, so a later difference comes
  // from the relink. The change callback runs last and may override any field of the file, but the
  // row is still built from the arguments: a title set in the callback would leave the two apart.
  RecordingMeta add(const std::string& id, const std::string& title, Source source,
                    const std::function<void(RecordingMeta&)>& change = {}) {
    RecordingMeta meta = writeMeta(id, [&](RecordingMeta& m) {
      m.title = title;
      m.titleSource = source;
      m.drivePublish = DrivePublishState{"draft", std::nullopt, false, std::nullopt, std::nullopt};
      if (change) change(m);
    });
    store->edits().insertRecording(id, title, meta.createdAt, meta.duration);
    // insertRecording takes no title source, so this second call is what hands the index the
    // source along with the title.
    store->edits().updateTitle(id, title, source);
    return meta;
  }

  // Cases that fall back expect exactly this string. An unlink has no event to take a start from,
  // so the time the fixture gives its recordings must lead to the same default title as this
  // moment.
  std::string defaultTitle() const { return RecordingStartLinkage::defaultTitle(platform::Date::fromUnixSeconds(1748768400)); }
};

// Titles that came from a calendar event or from Meet go with their link, and the default title
// takes their place. A typed title outlives an unlink and an untitled event, but gives way to an
// event that has a name of its own.
TEST_F(StoredRelinkTest, TheTitleFollowsWhoSetItAndOnlyAChangedTitleReachesTheDocument) {
  const auto start = platform::Date::fromUnixSeconds(1748768400);
  const CalendarEvent named = meetingRecorderRelink("週次定例", start);
  // The title is a placeholder and not an empty string, yet a relink has to treat it as no title:
  // the cases below expect it never to be stored.
  const CalendarEvent untitled = meetingRecorderRelink("(無題)", start);
  struct Case {
    const char* name;
    std::string title;
    Source source;
    std::optional<CalendarEvent> event;
    std::string expectedTitle;
    Source expectedSource;
  };
  const std::vector<Case> cases = {
      {"unlink a calendar title", "定例", Source::calendar, std::nullopt, defaultTitle(), Source::default_},
      {"unlink a Meet title", "Meet の題", Source::meet, std::nullopt, defaultTitle(), Source::default_},
      {"unlink a typed title", "私の題", Source::user, std::nullopt, "私の題", Source::user},
      {"unlink a default title", defaultTitle(), Source::default_, std::nullopt, defaultTitle(), Source::default_},
      {"untitled event keeps a typed title", "私の題", Source::user, untitled, "私の題", Source::user},
      {"untitled event replaces a calendar title", "定例", Source::calendar, untitled, defaultTitle(), Source::default_},
      {"untitled event replaces a Meet title", "Meet の題", Source::meet, untitled, defaultTitle(), Source::default_},
      {"a named event replaces a typed title", "私の題", Source::user, named, "週次定例", Source::calendar},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh folder for each case, so that no title or link is carried over from the case before.
    const std::string id = folderID(++n);
    add(id, c.title, c.source);
    // The list of renames grows through the whole loop, so only the difference counts. The first
    // two cases add one each; the third starts at 2 and must still find 2 at its end.
    const std::size_t renames = drive.renameCalls().size();
    ASSERT_TRUE(recorder->relinkRecordingEvent(id, c.event));
    // Queued work has to finish before the renames are counted. Otherwise a missing rename might
    // just be late, and an expected zero would prove nothing.
    ASSERT_TRUE(platform::testing::runUntilIdle());
    const auto meta = readRecordingMeta(id);
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->title, c.expectedTitle);
    EXPECT_EQ(meta->titleSource, c.expectedSource);
    EXPECT_EQ(store->index().recording(id)->title(), c.expectedTitle);
    // An unlink is a choice of the user as well: the source reads "user" even when no event
    // remains.
    EXPECT_EQ(meta->eventLinkSource, "user");
    EXPECT_EQ(meta->linkedEvent.has_value(), c.event.has_value());
    // The texts alone decide. Unlinking a recording that already has the default title leaves the
    // same text, so no rename may be sent.
    const bool changed = c.title != c.expectedTitle;
    ASSERT_EQ(drive.renameCalls().size() - renames, changed ? 1u : 0u);
    if (changed) { EXPECT_EQ(drive.renameCalls().back().title, c.expectedTitle); }
  }
}

TEST_F(StoredRelinkTest, TermsLoseThePreviousAttendeesTakeTheNewOnesAndVanishWhenEmpty) {
  const std::string id = folderID(1);
  add(id, "定例", Source::calendar, [](RecordingMeta& m) {
    m.attendeeNames = std::vector<std::string>{"佐藤"};
    // Each entry tries one rule. "佐藤" goes because it is an attendee of the old event, " 予算 "
    // equals "予算" once trimmed and is dropped as a duplicate, and the empty term disappears.
    // "Budget" and "budget" both stay, as the comparison respects case.
    m.contextTerms = std::vector<std::string>{"佐藤", "予算", " 予算 ", "", "Budget", "budget"};
    m.meetMeetingCode = "aaa-aaaa-aaa";
  });
  auto event = meetingRecorderRelink("設計", platform::Date::fromUnixSeconds(1748768400), {"鈴木", "予算"},
                       "https://meet.google.com/bbb-bbbb-bbb");
  ASSERT_TRUE(recorder->relinkRecordingEvent(id, event));
  auto meta = readRecordingMeta(id);
  // Surviving terms keep their order and the new attendees follow. "鈴木" is appended, while "予算" is
  // already among the terms and is not added twice, although it stays in the attendee list below.
  EXPECT_EQ(meta->contextTerms, (std::vector<std::string>{"予算", "Budget", "budget", "鈴木"}));
  EXPECT_EQ(meta->attendeeNames, (std::vector<std::string>{"鈴木", "予算"}));
  // The code is taken from the new event's link and replaces the old one.
  EXPECT_EQ(meta->meetMeetingCode, "bbb-bbbb-bbb");
  EXPECT_EQ(meta->linkedEvent, LinkedEventSnapshot::fromEvent(event));

  const std::string lone = folderID(2);
  add(lone, "定例", Source::calendar, [](RecordingMeta& m) {
    m.attendeeNames = std::vector<std::string>{"佐藤"};
    m.contextTerms = std::vector<std::string>{"佐藤"};
    m.meetMeetingCode = "aaa-aaaa-aaa";
  });
  ASSERT_TRUE(recorder->relinkRecordingEvent(lone, std::nullopt));
  meta = readRecordingMeta(lone);
  // When the last term goes, the field itself is unset and does not stay behind as an empty list.
  EXPECT_FALSE(meta->contextTerms);
  EXPECT_FALSE(meta->attendeeNames);
  EXPECT_FALSE(meta->meetMeetingCode);
  EXPECT_FALSE(meta->linkedEvent);
}

// A refusal must return false and leave the file, the folder and the drive document as they were.
TEST_F(StoredRelinkTest, ABusyVanishedOrFinalizingRecordingIsRefusedAndNothingChanges) {
  const std::string id = folderID(1), target = folderID(2);
  add(id, "定例", Source::calendar);
  add(target, "前回", Source::calendar);
  const auto event = meetingRecorderRelink("別件", platform::Date::fromUnixSeconds(1748768400));
  const auto metaFile = recordingFileURL(id, recording_files::kMeta);
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::function<void()> undo;
  };
  // Each arrange step brings about one reason to refuse and undo takes it back, so a refusal in
  // one case cannot be owed to the state of another.
  const std::vector<Case> cases = {
      {"trimming", [&] { recorder->busy().edit(HoldKind::trimming, [&](auto& ids) { ids.insert(id); }); },
       [&] { recorder->busy().set(HoldKind::trimming, {}); }},
      {"merging", [&] { ASSERT_TRUE(store->work().beginMerging({id, target})); }, [&] { store->work().endMerging({id, target}); }},
      {"planned", [&] { recorder->continuation().setContinuationPlans({{id, target}}); }, [&] { recorder->continuation().setContinuationPlans({}); }},
      {"finalizing",
       [&] {
         recorder->setCurrentID(id);
         recorder->setPhase(RecorderPhase::finalizing);
       },
       [&] {
         recorder->setCurrentID(std::nullopt);
         recorder->setPhase(RecorderPhase::idle);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The write time also catches a relink that rewrites the file with the same contents, which
    // the title check alone would miss.
    const auto before = std::filesystem::last_write_time(metaFile);
    c.arrange();
    EXPECT_FALSE(recorder->relinkRecordingEvent(id, event));
    EXPECT_EQ(std::filesystem::last_write_time(metaFile), before);
    EXPECT_EQ(readRecordingMeta(id)->title, "定例");
    c.undo();
  }
  // The recording vanished: no row and no folder come back.
  store->deletion().deleteRecording(store->index().recording(id));
  EXPECT_FALSE(recorder->relinkRecordingEvent(id, event));
  EXPECT_FALSE(std::filesystem::exists(recordingFolderURL(id)));
  // An unreadable meta.json is left as it is.
  std::filesystem::resize_file(recordingFileURL(target, recording_files::kMeta), 3);
  // Three bytes cannot hold a readable record. The size check after this call shows that no fresh
  // record was written over the damaged one.
  EXPECT_FALSE(recorder->relinkRecordingEvent(target, event));
  EXPECT_EQ(std::filesystem::file_size(recordingFileURL(target, recording_files::kMeta)), 3u);
  // Holds for the whole test: none of the refusals above sent a rename.
  EXPECT_TRUE(drive.renameCalls().empty());
}

// Only the empty string removes the field. Two spaces are stored as they are, so the notes are not
// trimmed, unlike titles and terms.
TEST_F(StoredRelinkTest, MeetingNotesAreWrittenAsTypedAndEmptyNotesRemoveThem) {
  const std::string id = folderID(1);
  add(id, "定例", Source::calendar);
  recorder->edits().writeMeetingNotes("  ", id);
  EXPECT_EQ(readRecordingMeta(id)->meetingNotes, "  ");
  recorder->edits().writeMeetingNotes("", id);
  EXPECT_FALSE(readRecordingMeta(id)->meetingNotes);
}

// ---- The recording in progress.

class CurrentRecordingTest : public testing::RecorderTest {
 protected:
  static Notice::Action action(Notice::Action::Type type) {
    Notice::Action made;
    made.type = type;
    return made;
  }

  void SetUp() override {
    RecorderTest::SetUp();
    // Lets the clock deliver posted Qt events, since these tests advance time by hand and do not
    // run the loop in between.
    clock.setPump([] { QCoreApplication::sendPostedEvents(); });
  }

  void TearDown() override {
    platform::testing::runUntilIdle(std::chrono::milliseconds(50));
    RecorderTest::TearDown();
  }

  // The state a start leaves: the run holds the record it wrote.
  void beginRecording() {
    // The run takes over the record that was just written to disk. The phase comes last, so that
    // once it says recording, the ID and the start date are already set.
    ASSERT_TRUE(recorder->run().beginRecord(writeMeta(id)));
    recorder->setCurrentID(id);
    recorder->run().begin(clock.date(), RecordingTitleSource::default_);
    recorder->setPhase(RecorderPhase::recording);
  }

  const std::string id = folderID(7);
};

// A rename counts only in the recording phase: before it there is no title to set, and once
// finalizing has begun the stored title stays.
TEST_F(CurrentRecordingTest, ARenameWhileRecordingSanitisesOrFallsBackToTheDefaultTitle) {
  recorder->renameCurrentRecording("まだ");
  EXPECT_FALSE(recorder->currentTitle()) << "idle";
  beginRecording();
  recorder->renameCurrentRecording("   ");
  // The clock has not moved since beginRecording(), so its date is still the start from which the
  // default title is made.
  EXPECT_EQ(recorder->currentTitle(), RecordingStartLinkage::defaultTitle(clock.date()));
  EXPECT_EQ(recorder->run().titleSource(), Source::default_);
  EXPECT_EQ(readRecordingMeta(id)->title, *recorder->currentTitle());

  std::string longTitle;
  for (int i = 0; i < 150; ++i) longTitle += "😀";  // two UTF-16 units each
  recorder->renameCurrentRecording(longTitle);
  const auto stored = readRecordingMeta(id)->title;
  // 150 emoji make 300 UTF-16 units and the title is cut to 200, which leaves 100 whole emoji.
  // QString counts these units; std::string::size() would count four bytes for each emoji.
  EXPECT_EQ(QString::fromStdString(stored).size(), 200);
  EXPECT_EQ(readRecordingMeta(id)->titleSource, Source::user);

  recorder->setPhase(RecorderPhase::finalizing);
  recorder->renameCurrentRecording("遅すぎ");
  EXPECT_EQ(readRecordingMeta(id)->title, stored);
}

// Each change restarts the half-second wait, and the pending save belongs to the recording that
// was current when the change was made.
TEST_F(CurrentRecordingTest, NotesAreSavedHalfASecondAfterTheLastChangeOnlyIntoTheirRecording) {
  beginRecording();
  for (int i = 0; i < 20; ++i) {
    recorder->edits().updateMeetingNotes("メモ" + std::to_string(i));
    clock.advanceSeconds(0.1);
  }
  // Two seconds have passed, but no gap between changes exceeded 0.1 seconds, so nothing has been
  // saved yet.
  EXPECT_FALSE(readRecordingMeta(id)->meetingNotes);
  // The loop already advanced 0.1 seconds after the last change; with these 0.4 the half second is
  // full and only the last text is written.
  clock.advanceSeconds(0.4);
  EXPECT_EQ(readRecordingMeta(id)->meetingNotes, "メモ19");
  EXPECT_FALSE(recorder->edits().meetingNotesSaveTask());

  // Emptied notes leave no field.
  recorder->edits().updateMeetingNotes("");
  clock.advanceSeconds(0.5);
  EXPECT_FALSE(readRecordingMeta(id)->meetingNotes);

  // The recording changed before the save: nothing is written into the next one.
  recorder->edits().updateMeetingNotes("前の録音へ");
  const std::string next = folderID(8);
  writeMeta(next);
  // The current ID moves on while the save is still waiting. When it falls due, the text is
  // dropped: neither the new recording nor the old one receives it.
  recorder->setCurrentID(next);
  clock.advanceSeconds(0.5);
  EXPECT_FALSE(readRecordingMeta(next)->meetingNotes);
  EXPECT_FALSE(readRecordingMeta(id)->meetingNotes);
}

TEST_F(CurrentRecordingTest, TheLiveTextNeedsARecordingAndExportsTheCommittedSegments) {
  EXPECT_FALSE(recorder->liveTranscriptText());
  beginRecording();
  recorder->setCurrentTitle(std::string("週次"));
  TranscriptSegment segment;
  segment.startSeconds = 1;
  segment.endSeconds = 2;
  segment.text = "おはようございます";
  recorder->live().commit(segment);
  const auto text = recorder->liveTranscriptText();
  ASSERT_TRUE(text);
  // Searching for the title and the text leaves the rest of the export's layout free to change.
  EXPECT_NE(text->find("週次"), std::string::npos);
  EXPECT_NE(text->find("おはようございます"), std::string::npos);
}

TEST_F(CurrentRecordingTest, TheLinkableEventsAreTodaysAttendedTimedOnesNearestTheStartAtMostEight) {
  EXPECT_TRUE(recorder->linkableEventsForCurrentRecording().empty());
  beginRecording();
  const platform::Date start = clock.date();
  for (int i = 0; i < 10; ++i) {
    // Offsets alternate sides and grow: +60, -120, +180, up to -600 seconds. Sorted by distance
    // from the start, the events come out as 0 to 9, whereas sorting by start time would give
    // another order. The limit of eight then drops 8 and 9.
    const double offset = (i % 2 == 0 ? 1 : -1) * 60.0 * (i + 1);
    events.push_back(meetingRecorderRelink("会議" + std::to_string(i), start.addingSeconds(offset)));
  }
  // Both extra events begin exactly at the recording's start. If either were not filtered out, it
  // would come first and shift the titles checked below.
  auto allDay = meetingRecorderRelink("終日", start);
  allDay.isAllDay = true;
  auto declined = meetingRecorderRelink("欠席", start);
  declined.attending = false;
  events.push_back(allDay);
  events.push_back(declined);
  const auto linkable = recorder->linkableEventsForCurrentRecording();
  ASSERT_EQ(linkable.size(), 8u);
  for (std::size_t i = 0; i < linkable.size(); ++i) EXPECT_EQ(linkable[i].title, "会議" + std::to_string(i));
}

TEST_F(CurrentRecordingTest, NoticeActionsReachTheirTargets) {
  std::vector<Notice::Action::Type> navigated;
  // Collects the actions handed on for navigation. The dismiss below must not show up here, as the
  // notices deal with it themselves.
  recorder->notices().navigationHandler = [&](const Notice::Action& action) { navigated.push_back(action.type); };
  recorder->notices().setStopNotice(std::string("保存しました"));
  recorder->notices().perform(action(Notice::Action::Type::dismiss), Notice::Kind::stop);
  EXPECT_FALSE(recorder->notices().stopNotice());
  recorder->notices().perform(action(Notice::Action::Type::openSettings), Notice::Kind::error);
  EXPECT_EQ(navigated, std::vector<Notice::Action::Type>{Notice::Action::Type::openSettings});

  beginRecording();
  ContinuationCandidate candidate;
  candidate.recordingID = folderID(3);
  candidate.endedAt = clock.date();
  recorder->continuation().setContinuationCandidate(candidate);
  std::vector<std::string> held;
  // Stands in for the hold on the earlier recording, so the test sees which one was asked for.
  recorder->continuation().seams.hold = [&](const std::string& target) { held.push_back(target); };
  recorder->notices().perform(action(Notice::Action::Type::markContinuation), Notice::Kind::continuation);
  EXPECT_EQ(recorder->continuation().continuationMode(), ContinuationMode::confirmed);
  EXPECT_EQ(held, std::vector<std::string>{candidate.recordingID});
  // The user's refusal is remembered apart from the mode: besides switching continuation off, it
  // sets the declined flag.
  recorder->notices().perform(action(Notice::Action::Type::markStandalone), Notice::Kind::continuation);
  EXPECT_EQ(recorder->continuation().continuationMode(), ContinuationMode::off);
  EXPECT_TRUE(recorder->continuation().declinedByUser());
}

}  // namespace
}  // namespace ostrel
