/*
 * Tests what the recorder proposes as meetings come and go: starting a recording, splitting the
 * running one, or continuing the previous one. Nothing is captured; the fixture puts the recorder
 * into the recording state by hand, and the tests feed it calendar events, Meet codes and captions
 * while moving a manual clock. Results are read from the linkage and continuation state,
 * meta.json, the telemetry spool and a fake notification center. The fixtures build on each other,
 * adding first a previous recording with its candidate and then recorded holds and releases.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "library/model/recording_meta.h"
#include "library/model/storage_locations.h"
#include "meetings/caption_intake.h"
#include "platform/json/json_reading.h"
#include "platform/log/log_sinks.h"
#include "platform/notify/notification_center.h"
#include "platform/testing/qt/run_until_idle.h"
#include "session/recorder/recorder_continuation.h"
#include "session/recorder/recorder_publishing_marks.h"
#include "session/recorder/recorder_telemetry.h"
#include "session/recorder/recording_edits.h"
#include "session/recorder/recording_linkage.h"
#include "session/recorder/recording_run.h"
#include "session/shared/continuation_detector.h"
#include "session/tests/recorder_test_support.h"

namespace ostrel {
namespace {

using platform::notify::FakeNotificationCenter;

// The length is fixed at 30 minutes, so two events with the same title and start also share their
// end. That matters where a linked meeting is recognised by title, start and end.
CalendarEvent meeting(const std::string& title, platform::Date start, std::optional<std::string> link = std::nullopt) {
  CalendarEvent event;
  event.title = title;
  event.start = start;
  event.end = start.addingSeconds(1800);
  event.hangoutLink = std::move(link);
  return event;
}

// The recorder's state for one recording, without capture.
class RecorderSuggestionsTest : public testing::RecorderTest {
 protected:
  void SetUp() override {
    RecorderTest::SetUp();
    // Posted Qt events need an explicit push when no event loop is running; this gives the test
    // clock the means to deliver them.
    clock.setPump([] { QCoreApplication::sendPostedEvents(); });
    recorder->hooks.notifications = &center;
    // Catches the suggestion as title and event id instead of posting it. Removals still go to the
    // fake center, so the tests look for offers here and for withdrawals there.
    recorder->linkage().postRecordSuggestion = [this](const std::string& title, const std::string& id) {
      posted.push_back(title + "|" + id);
    };
  }

  // Outstanding work runs while the center and the posted list still exist, since the hooks point
  // at both. The base is torn down after that.
  void TearDown() override {
    platform::testing::runUntilIdle(std::chrono::milliseconds(200));
    RecorderTest::TearDown();
  }

  // The state a start leaves: the run holds the record it wrote.
  void beginRecording(std::function<void(RecordingMeta&)> meta = {}) {
    ASSERT_TRUE(recorder->run().beginRecord(writeMeta(id, std::move(meta))));
    recorder->setCurrentID(id);
    recorder->setCurrentTitle(std::string("定例"));
    // The start is the clock's current time, which later offsets in the tests are measured from.
    recorder->run().begin(clock.date(), RecordingTitleSource::default_);
    recorder->setPhase(RecorderPhase::recording);
  }

  // Returns the actions of one event type in spool order, so a test can check a whole sequence
  // such as shown, then expired.
  std::vector<std::string> telemetry(const std::string& type) {
    // Waits for the writes queued on the store's strand; without this the latest reports could be
    // missing from the lines read.
    recorder->telemetry().spoolStore->strand().sync();
    std::vector<std::string> actions;
    for (const auto& line : recorder->telemetry().spoolStore->readLines()) {
      auto parsed = platform::json::parseDocument(line);
      // Lines that do not parse or have another type are passed over. A matching line without an
      // action still counts, as an empty string.
      if (!parsed || parsed.value().value("type", std::string()) != type) continue;
      actions.push_back(parsed.value()["payload"].value("action", std::string()));
    }
    return actions;
  }

  FakeNotificationCenter center;
  std::vector<std::string> posted;
  const std::string id = folderID(5);
};

TEST_F(RecorderSuggestionsTest, ARecordSuggestionIsMadeForAMeetingBegunUnderNinetySecondsAgoAfterAStop) {
  struct Case {
    const char* name;
    double begunAgo;
    double stoppedBeforeStart;  // how long before the meeting's start the last stop was
    bool suggested;
  };
  // The two limits treat their edge differently: a meeting begun 90 s ago is already too old,
  // while a stop 600 s before the start is still recent enough.
  const Case cases[] = {
      {"begun 89 s ago", 89, 0, true},
      {"begun 90 s ago", 90, 0, false},
      {"stopped 600 s before the start", 10, 600, true},
      {"stopped 601 s before the start", 10, 601, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    posted.clear();
    const platform::Date now = clock.date();
    // The case name goes into the title to keep the four meetings apart, so an offer made for one
    // is not mistaken for an offer of another.
    const auto event = meeting(std::string("会議 ") + c.name, now.addingSeconds(-c.begunAgo));
    // The stop is placed relative to the meeting's start, not to now, so the two conditions can be
    // varied separately.
    recorder->run().noteStop(StopReason::manual, event.start.addingSeconds(-c.stoppedBeforeStart), std::nullopt);
    recorder->linkage().handleCalendarEventStarted(now, {event}, {});
    EXPECT_EQ(posted.size(), c.suggested ? 1u : 0u);
    EXPECT_EQ(recorder->linkage().liveRecordNotificationIDs().count(event.id()), c.suggested ? 1u : 0u);
  }
  // Two of the four cases lead to an offer, and the refused ones leave no report.
  EXPECT_EQ(telemetry("record-suggestion"), (std::vector<std::string>{"shown", "shown"}));
}

TEST_F(RecorderSuggestionsTest, ARecordSuggestionIsHeldBackForHalfAnHourAndItsNotificationGoesAfterNinetySeconds) {
  const auto event = meeting("週次", clock.date().addingSeconds(-5));
  recorder->linkage().handleCalendarEventStarted(clock.date(), {event}, {});
  EXPECT_TRUE(posted.empty()) << "no stop since launch: nothing";
  // The meeting began 5 s ago and the stop was 60 s ago, so the stop lies 55 s before the start,
  // well within the limit.
  recorder->run().noteStop(StopReason::manual, clock.date().addingSeconds(-60), std::nullopt);
  recorder->linkage().handleCalendarEventStarted(clock.date(), {event}, {});
  ASSERT_EQ(posted, (std::vector<std::string>{"週次|" + event.id()}));
  clock.advanceSeconds(30);
  recorder->linkage().handleCalendarEventStarted(clock.date(), {event}, {});
  EXPECT_TRUE(center.removedDelivered().empty());
  // Together with the 30 s above, this makes the offer 90 s old, the age at which its notification
  // is withdrawn even though no event is passed in.
  clock.advanceSeconds(60);
  recorder->linkage().handleCalendarEventStarted(clock.date(), {}, {});
  EXPECT_EQ(center.removedDelivered(), (std::vector<std::string>{"ostrel.recordsuggestion." + event.id()}));
  EXPECT_TRUE(recorder->linkage().liveRecordNotificationIDs().empty());
  // A later copy of the same meeting, begun again inside the half hour, is not suggested.
  auto again = event;
  again.start = clock.date().addingSeconds(-5);
  // The offer is noted by hand under the copy's own id at an age of 1799 s. One second later it
  // reaches 1800 s and no longer holds the suggestion back.
  recorder->linkage().noteRecordSuggestionOffered(again.id(), clock.date().addingSeconds(-1799));
  recorder->linkage().handleCalendarEventStarted(clock.date(), {again}, {});
  EXPECT_EQ(posted.size(), 1u);
  clock.advanceSeconds(1);
  recorder->linkage().handleCalendarEventStarted(clock.date(), {again}, {});
  EXPECT_EQ(posted.size(), 2u);
}

TEST_F(RecorderSuggestionsTest, ASplitIsOfferedForAMeetingBegunMoreThanAMinuteAfterTheStartButNeverForTheLinkedOne) {
  beginRecording();
  const platform::Date started = *recorder->run().startDate();
  // Begins 120 s into the recording, so it would qualify for a split if it were not the linked
  // meeting.
  auto linked = meeting("定例", started.addingSeconds(120));
  recorder->linkage().setActiveLinkedEvent(LinkedEventSnapshot::fromEvent(linked));
  // Moves past the start of all three meetings, so none of them is turned down for lying in the
  // future.
  clock.advanceSeconds(130);
  // Exactly 60 s after the start is not enough; the event at 61 s is the first that counts.
  const auto at60 = meeting("六十秒後", started.addingSeconds(60));
  const auto at61 = meeting("六十一秒後", started.addingSeconds(61));
  // Same title, start and end as the link, no Google identifier: the linked meeting.
  recorder->linkage().handleCalendarEventStarted(clock.date(), {linked, at60}, {});
  EXPECT_EQ(recorder->linkage().splitSuggestion(), std::nullopt);
  recorder->linkage().handleCalendarEventStarted(clock.date(), {linked, at60, at61}, {});
  ASSERT_TRUE(recorder->linkage().splitSuggestion());
  EXPECT_EQ(recorder->linkage().splitSuggestion()->title, "六十一秒後");
  EXPECT_EQ(recorder->linkage().splitSuggestion()->trigger, SplitSuggestion::Trigger::eventStart);

  // It expires 10 s later and the same meeting is not offered again in this recording.
  clock.advanceSeconds(9.9);
  EXPECT_TRUE(recorder->linkage().splitSuggestion());
  // Now 10 s have passed since the offer, and the suggestion goes without any further call to the
  // linkage.
  clock.advanceSeconds(0.1);
  EXPECT_EQ(recorder->linkage().splitSuggestion(), std::nullopt);
  recorder->linkage().handleCalendarEventStarted(clock.date(), {at61}, {});
  EXPECT_EQ(recorder->linkage().splitSuggestion(), std::nullopt);
  // The second attempt with the same meeting adds no report, so the list ends with the expiry.
  EXPECT_EQ(telemetry("split-suggestion"), (std::vector<std::string>{"shown", "expired"}));
}

TEST_F(RecorderSuggestionsTest, AShownSplitIsReportedClearedByARelinkThatLocksTheLinkageAndRewritesTheTerms) {
  beginRecording([](RecordingMeta& meta) { meta.attendeeNames = std::vector<std::string>{"佐藤", "鈴木"}; });
  // Marks the title as the user's own. The relink below replaces it all the same and sets the
  // source to calendar.
  recorder->run().retitle(RecordingTitleSource::user);
  // Traced through the relink: 佐藤 matches an old attendee and goes, 予算 stays, and 鈴木 with its
  // trailing space is no exact match, so it stays and is trimmed. 田中 is both a term and a new
  // attendee and appears once, and 高橋 is added at the end.
  recorder->edits().setCurrentContextTerms({"佐藤", "予算", "鈴木 ", "田中"});
  recorder->linkage().showSplitSuggestion(std::nullopt, "別の Meet 会議", SplitSuggestion::Trigger::meetCodeSwitch);
  auto event = meeting("設計レビュー", clock.date(), "https://meet.google.com/abc-defg-hij");
  event.attendeeNames = {"田中", "高橋"};
  recorder->relinkCurrentRecording(event);

  EXPECT_EQ(recorder->linkage().splitSuggestion(), std::nullopt);
  // Withdrawing the suggestion through a relink is reported as cleared, unlike one that runs out
  // of time.
  EXPECT_EQ(telemetry("split-suggestion"), (std::vector<std::string>{"shown", "cleared"}));
  EXPECT_TRUE(recorder->linkage().linkageLockedByUser());
  EXPECT_EQ(recorder->currentTitle(), "設計レビュー");
  EXPECT_EQ(recorder->run().titleSource(), RecordingTitleSource::calendar);
  EXPECT_EQ(recorder->linkage().currentMeetCode(), "abc-defg-hij");
  // The code taken from the chosen event counts as confirmed although no live code or caption has
  // arrived.
  EXPECT_TRUE(recorder->linkage().liveMeetCodeConfirmed());
  // Old attendee names go (exact text only), the new ones follow, duplicates after trimming drop.
  EXPECT_EQ(recorder->edits().currentContextTerms(), (std::vector<std::string>{"予算", "鈴木", "田中", "高橋"}));
  const auto meta = readRecordingMeta(id);
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->meetMeetingCode, "abc-defg-hij");
  EXPECT_EQ(meta->eventLinkSource, "user");
  EXPECT_EQ(meta->attendeeNames, (std::vector<std::string>{"田中", "高橋"}));
  // The terms in memory and those in meta.json must agree after the relink.
  EXPECT_EQ(meta->contextTerms, recorder->edits().currentContextTerms());
}

TEST_F(RecorderSuggestionsTest, LiveMeetCodesFollowTheMeetingAndOnlyTheMeetShapeIsTaken) {
  auto eventA = meeting("A 会議", clock.date(), "https://meet.google.com/aaa-bbbb-ccc");
  eventA.attendeeNames = {"佐藤"};
  beginRecording([&](RecordingMeta& meta) {
    meta.meetMeetingCode = "aaa-bbbb-ccc";
    meta.linkedEvent = LinkedEventSnapshot::fromEvent(eventA);
    meta.eventLinkSource = "auto";
    meta.attendeeNames = eventA.attendeeNames;
  });
  recorder->linkage().beginRecording(std::string("aaa-bbbb-ccc"), false, LinkedEventSnapshot::fromEvent(eventA));
  recorder->edits().setCurrentContextTerms({"佐藤", "予算"});
  // Taken once the setup has written the file, so an unchanged time below shows that the rejected
  // codes caused no write at all.
  const auto before = std::filesystem::last_write_time(recordingFileURL(id, "meta.json"));

  // These are a path, upper case letters, a valid code with a path behind it, and an empty string.
  // The shape matters because caption files are named after the code.
  for (const std::string bad : {"../x", "ABC-DEFG-HIJ", "abc-defg-hij/../../y", ""}) {
    recorder->noteCaptionMeetCode(bad);
    recorder->applyLiveMeetCode(bad);
  }
  EXPECT_TRUE(recorder->linkage().liveCaptionCodes().empty());
  EXPECT_EQ(recorder->linkage().currentMeetCode(), "aaa-bbbb-ccc");
  EXPECT_EQ(readRecordingMeta(id)->meetMeetingCode, "aaa-bbbb-ccc");
  EXPECT_EQ(std::filesystem::last_write_time(recordingFileURL(id, "meta.json")), before);

  // A was never seen live: B replaces it without a split, and A's stale link is dropped.
  recorder->noteCaptionMeetCode("xyz-wxyz-xyz");
  // The new code reaches the recorder both as a caption code and as the live code. Only the second
  // call is expected to change the meeting.
  recorder->applyLiveMeetCode("xyz-wxyz-xyz");
  EXPECT_EQ(recorder->linkage().currentMeetCode(), "xyz-wxyz-xyz");
  EXPECT_EQ(recorder->linkage().splitSuggestion(), std::nullopt);
  auto meta = readRecordingMeta(id);
  EXPECT_EQ(meta->meetMeetingCode, "xyz-wxyz-xyz");
  EXPECT_EQ(meta->linkedEvent, std::nullopt);
  EXPECT_EQ(meta->attendeeNames, std::nullopt);
  EXPECT_EQ(recorder->linkage().activeLinkedEvent(), std::nullopt);
  // 佐藤 was a term only through the dropped meeting's attendees and leaves with it; 予算 has no such
  // tie and stays.
  EXPECT_EQ(recorder->edits().currentContextTerms(), (std::vector<std::string>{"予算"}));

  // B is live now: a switch to C keeps meta.json at B and offers a split.
  recorder->applyLiveMeetCode("ccc-cccc-ccc");
  // The code in memory moves on to the new meeting while the one on disk stays, because the audio
  // so far belongs to the old one.
  EXPECT_EQ(recorder->linkage().currentMeetCode(), "ccc-cccc-ccc");
  EXPECT_EQ(recorder->linkage().metaMeetCodeBeforeSwitch(), "xyz-wxyz-xyz");
  EXPECT_EQ(readRecordingMeta(id)->meetMeetingCode, "xyz-wxyz-xyz");
  ASSERT_TRUE(recorder->linkage().splitSuggestion());
  // The events hold no meeting with this code, so the suggestion falls back to a general title.
  EXPECT_EQ(recorder->linkage().splitSuggestion()->title, "別の Meet 会議");
  EXPECT_EQ(recorder->linkage().splitSuggestion()->trigger, SplitSuggestion::Trigger::meetCodeSwitch);
}

class ContinuationTest : public RecorderSuggestionsTest {
 protected:
  // The previous recording began 900 s ago and lasted 600 s, so it ended 300 s before the test
  // starts. The candidate describes that same recording and its code.
  void SetUp() override {
    RecorderSuggestionsTest::SetUp();
    store->edits().insertRecording(previous, "前回", previousStart, 600);
    candidate.recordingID = previous;
    candidate.title = "前回";
    candidate.endedAt = previousStart.addingSeconds(600);
    candidate.meetMeetingCode = code;
    candidate.meetCodeMatches = true;
  }

  // Both arguments are seconds from the previous recording's start, and negative values lie before
  // it. Caption lines store Unix milliseconds, hence the factor of 1000.
  void caption(double startAfter, double endAfter) {
    CaptionLine line;
    line.speaker = "佐藤";
    line.startMs = (previousStart.unixSeconds() + startAfter) * 1000;
    line.endMs = (previousStart.unixSeconds() + endAfter) * 1000;
    ASSERT_TRUE(appendMeetCaptionLine(line, code).hasValue());
  }

  const std::string previous = folderID(4);
  // Read once when the fixture is built, so advancing the clock later does not move the previous
  // recording.
  const platform::Date previousStart = clock.date().addingSeconds(-900);
  const std::string code = "abc-defg-hij";
  ContinuationCandidate candidate;
};

TEST_F(ContinuationTest, ACaptionIsEvidenceWhenItEndsHalfASecondAfterThePreviousStart) {
  EXPECT_FALSE(recorder->evaluateContinuationCandidate(candidate)) << "no captions";
  // A line that does not decode is passed over.
  std::filesystem::create_directories(meetCaptionsDirectory());
  {
    // The block closes the stream, so the broken line is on disk before the helper appends to the
    // same file.
    std::ofstream(meetCaptionsDirectory() / (code + ".jsonl")) << "{not a caption\n";
  }
  caption(-5, 0.4);
  EXPECT_FALSE(recorder->evaluateContinuationCandidate(candidate));
  // An end at exactly 0.5 s counts. The earlier line that ended at 0.4 s is still in the file, and
  // one fitting line is enough.
  caption(-5, 0.5);
  EXPECT_TRUE(recorder->evaluateContinuationCandidate(candidate));
  // Removes the caption that already fits; otherwise it would answer for the checks at the other
  // end of the recording.
  std::filesystem::remove_all(meetCaptionsDirectory());
  // The previous recording ends at 600 s, so this caption starts 2.0 s after it and is too late.
  // The next one, at 1.9 s, still counts.
  caption(600 + 2.0, 700);
  EXPECT_FALSE(recorder->evaluateContinuationCandidate(candidate)) << "begun 2 s after the recording's end";
  caption(600 + 1.9, 700);
  EXPECT_TRUE(recorder->evaluateContinuationCandidate(candidate));
  auto other = candidate;
  // The captions on disk would be evidence, but a code without the Meet shape is not looked up.
  other.meetMeetingCode = "../" + code;
  EXPECT_FALSE(recorder->evaluateContinuationCandidate(other));
}

TEST_F(ContinuationTest, AProvisionalNotificationRequestedBeforeTwoQuickChoicesIsNeverPosted) {
  beginRecording();
  recorder->continuation().setContinuationCandidate(candidate);
  std::vector<std::string> held;
  recorder->continuation().seams.hold = [&](const std::string& target) { held.push_back(target); };
  // Joining automatically sets four things at once: the provisional mode, the plan from this
  // recording to the previous one, the backend suppression and one hold on the previous recording.
  recorder->autoJoinContinuation(id, candidate);
  EXPECT_EQ(recorder->continuation().continuationMode(), ContinuationMode::provisional);
  EXPECT_EQ(recorder->continuation().continuationPlans().at(id), previous);
  EXPECT_EQ(recorder->marks().backendSuppressedIDs().count(id), 1u);
  EXPECT_EQ(held, (std::vector<std::string>{previous}));
  recorder->chooseContinuation(true, true);
  EXPECT_EQ(recorder->continuation().continuationMode(), ContinuationMode::confirmed);
  EXPECT_EQ(held.size(), 1u) << "confirmed without a second hold";
  // Declining removes the plan as well as the mode, so a later merge has nothing to act on.
  recorder->chooseContinuation(false, true);
  EXPECT_EQ(recorder->continuation().continuationMode(), ContinuationMode::off);
  EXPECT_EQ(recorder->continuation().continuationPlans().count(id), 0u);
  // Gives a notification that is still on its way time to arrive; checking at once would pass even
  // if it came later.
  platform::testing::runUntilIdle(std::chrono::milliseconds(300));
  for (const auto& request : center.added()) EXPECT_NE(request.identifier, "ostrel.continuation.provisional");

  // Left alone, the request is posted.
  recorder->autoJoinContinuation(id, candidate);
  ASSERT_TRUE(platform::testing::waitUntil([&] { return center.find("ostrel.continuation.provisional") != nullptr; }));
}

TEST_F(ContinuationTest, ACaptionOfTheCandidatesCodeIsEvidenceOnlyWhileAContinuationIsUnderWay) {
  beginRecording();
  recorder->continuation().setContinuationCandidate(candidate);
  // Counts the calls that report evidence, to tell a noted code from one that was acted on.
  int marked = 0;
  recorder->continuation().seams.markEvidence = [&] { ++marked; };
  // With no continuation under way the code is kept among the live ones, but neither the caption
  // sign nor the evidence call follows.
  recorder->noteCaptionMeetCode(code);
  EXPECT_EQ(recorder->linkage().liveCaptionCodes().count(code), 1u);
  EXPECT_FALSE(recorder->continuation().continuationSigns().captionSeen);
  EXPECT_EQ(marked, 0);
  recorder->continuation().setContinuationMode(ContinuationMode::provisional);
  recorder->noteCaptionMeetCode(code);
  EXPECT_TRUE(recorder->continuation().continuationSigns().captionSeen);
  EXPECT_EQ(marked, 1);
}

}  // namespace
}  // namespace ostrel

namespace ostrel {
namespace {

// ---- Switches of the live Meet code and the split suggestions they offer.

TEST_F(RecorderSuggestionsTest, ASecondSwitchReplacesTheFirstSuggestionWhoseExpiryNeverFires) {
  beginRecording();
  // Confirms a first code as live. A change from an unconfirmed code would replace it without
  // offering a split.
  recorder->linkage().confirmLiveMeetCode("aaa-aaaa-aaa", 0);
  recorder->applyLiveMeetCode("bbb-bbbb-bbb");
  ASSERT_TRUE(recorder->linkage().splitSuggestion());
  // Both offers can carry the same title, so the token is what tells them apart.
  const auto firstToken = recorder->linkage().splitSuggestion()->token;
  // The second offer is made at 6 s and so lasts until 16 s, while the first would have ended at
  // 10 s.
  clock.advanceSeconds(6);
  recorder->applyLiveMeetCode("ccc-cccc-ccc");
  ASSERT_TRUE(recorder->linkage().splitSuggestion());
  EXPECT_NE(recorder->linkage().splitSuggestion()->token, firstToken);
  // After two switches this still names the first code, not the one in between.
  EXPECT_EQ(recorder->linkage().metaMeetCodeBeforeSwitch(), "aaa-aaaa-aaa");
  // The first one's ten seconds pass: the second stays.
  clock.advanceSeconds(5);
  ASSERT_TRUE(platform::testing::runUntilIdle());
  EXPECT_TRUE(recorder->linkage().splitSuggestion());
  // Replacing an offer reports the old one as cleared before the new one is shown. At 11 s there
  // is still no expiry, although the first offer's time has passed.
  EXPECT_EQ(telemetry("split-suggestion"), (std::vector<std::string>{"shown", "cleared", "shown"}));
  // Nobody acts on the second: it expires without a "cleared".
  clock.advanceSeconds(5);
  ASSERT_TRUE(platform::testing::runUntilIdle());
  EXPECT_FALSE(recorder->linkage().splitSuggestion());
  EXPECT_EQ(telemetry("split-suggestion"), (std::vector<std::string>{"shown", "cleared", "shown", "expired"}));
  // Every split report carries the code from before the first switch.
  recorder->telemetry().spoolStore->strand().sync();
  for (const auto& line : recorder->telemetry().spoolStore->readLines()) {
    auto parsed = platform::json::parseDocument(line);
    ASSERT_TRUE(parsed);
    if (parsed.value().value("type", std::string()) == "split-suggestion") {
      EXPECT_EQ(parsed.value().value("meetingCode", std::string()), "aaa-aaaa-aaa");
    }
  }
}

TEST_F(RecorderSuggestionsTest, AnEventIsSuggestedOnceAMeetingWithoutOneEveryTimeAndTheLinkedOneNever) {
  // Both events begin before the recording does and run for 30 minutes, so they overlap the span
  // that is searched.
  auto linked = meeting("定例", clock.date().addingSeconds(-60), "https://meet.google.com/aaa-aaaa-aaa");
  auto other = meeting("別件", clock.date().addingSeconds(-30), "https://meet.google.com/bbb-bbbb-bbb");
  events = {linked, other};
  beginRecording();
  // The events are chosen for the span from the start to now.
  clock.advanceSeconds(120);
  // The linked event without its Google identifier still counts by title, start and end.
  recorder->linkage().setActiveLinkedEvent(LinkedEventSnapshot::fromEvent(linked));
  // Starts from a confirmed code that belongs to neither event, so each code applied below is a
  // real switch.
  recorder->linkage().confirmLiveMeetCode("zzz-zzzz-zzz", 0);

  recorder->applyLiveMeetCode("aaa-aaaa-aaa");
  // The code leads to the linked event, and switching to the recording's own meeting offers
  // nothing.
  EXPECT_FALSE(recorder->linkage().splitSuggestion());
  recorder->applyLiveMeetCode("bbb-bbbb-bbb");
  ASSERT_TRUE(recorder->linkage().splitSuggestion());
  EXPECT_EQ(recorder->linkage().splitSuggestion()->title, "別件");
  // Takes the offer away so that the next check cannot see a leftover. The meeting stays
  // remembered as suggested, as the repeat further down shows.
  recorder->linkage().clearSplitSuggestion(true);
  recorder->applyLiveMeetCode("ccc-cccc-ccc");
  ASSERT_TRUE(recorder->linkage().splitSuggestion());
  EXPECT_EQ(recorder->linkage().splitSuggestion()->title, "別の Meet 会議");
  recorder->linkage().clearSplitSuggestion(true);
  recorder->applyLiveMeetCode("bbb-bbbb-bbb");
  EXPECT_FALSE(recorder->linkage().splitSuggestion()) << "already suggested in this recording";
  // Without an event there is nothing to remember, so the general suggestion comes a second time.
  recorder->applyLiveMeetCode("ddd-dddd-ddd");
  ASSERT_TRUE(recorder->linkage().splitSuggestion());
  EXPECT_EQ(recorder->linkage().splitSuggestion()->title, "別の Meet 会議");
}

TEST_F(RecorderSuggestionsTest, ARecordSuggestionStaysEightyNineSecondsWhileIdleAndGoesOnceRecording) {
  const std::string early = "early", late = "late", unknown = "unknown";
  // All three count as posted, but the last gets no offer time. It is withdrawn like the one that
  // is 90 s old, while the one at 89 s stays.
  for (const auto& eventID : {early, late, unknown}) recorder->linkage().noteRecordSuggestionPosted(eventID);
  recorder->linkage().noteRecordSuggestionOffered(early, clock.date().addingSeconds(-90));
  recorder->linkage().noteRecordSuggestionOffered(late, clock.date().addingSeconds(-89));
  recorder->linkage().withdrawRecordSuggestionNotifications(clock.date());
  EXPECT_EQ(recorder->linkage().liveRecordNotificationIDs(), std::set<std::string>{late});
  EXPECT_EQ(center.removedDelivered(), (std::vector<std::string>{"ostrel.recordsuggestion.early",
                                                                 "ostrel.recordsuggestion.unknown"}));
  // Starting is enough: the notification goes before the recording phase is reached, whatever its
  // age.
  recorder->setIsStarting(true);
  recorder->linkage().withdrawRecordSuggestionNotifications(clock.date());
  EXPECT_TRUE(recorder->linkage().liveRecordNotificationIDs().empty());
  // The half hour is open at its end: 1799.9 s is still recent and 1800 s is not.
  EXPECT_TRUE(RecordingLinkage::isRecentRecordSuggestion(clock.date().addingSeconds(-1799.9), clock.date()));
  EXPECT_FALSE(RecordingLinkage::isRecentRecordSuggestion(clock.date().addingSeconds(-1800), clock.date()));
}

TEST_F(RecorderSuggestionsTest, ALiveCodeDropsOnlyTheLinkOfAnotherMeetCode) {
  CalendarEvent withCode = meeting("A", clock.date(), "https://meet.google.com/aaa-aaaa-aaa");
  CalendarEvent withoutCode = meeting("B", clock.date());
  RecordingMeta meta;
  meta.linkedEvent = LinkedEventSnapshot::fromEvent(withCode);
  meta.eventLinkSource = "auto";
  // The repeated name checks the return value, which lists each dropped attendee once in order of
  // first appearance.
  meta.attendeeNames = std::vector<std::string>{"佐藤", "鈴木", "佐藤"};
  // The function changes the meta it is given, so the case with the matching code works on a copy.
  RecordingMeta same = meta;
  EXPECT_TRUE(RecordingLinkage::applyMeetCodeToMeta(same, "aaa-aaaa-aaa").empty());
  EXPECT_TRUE(same.linkedEvent);
  EXPECT_EQ(RecordingLinkage::applyMeetCodeToMeta(meta, "bbb-bbbb-bbb"), (std::vector<std::string>{"佐藤", "鈴木"}));
  EXPECT_EQ(meta.meetMeetingCode, "bbb-bbbb-bbb");
  EXPECT_FALSE(meta.linkedEvent);
  EXPECT_FALSE(meta.eventLinkSource);
  EXPECT_FALSE(meta.attendeeNames);
  RecordingMeta noCode;
  // An event without a Meet link cannot contradict the live code, so the link and its attendees
  // are kept and no names are returned.
  noCode.linkedEvent = LinkedEventSnapshot::fromEvent(withoutCode);
  noCode.attendeeNames = std::vector<std::string>{"田中"};
  EXPECT_TRUE(RecordingLinkage::applyMeetCodeToMeta(noCode, "bbb-bbbb-bbb").empty());
  EXPECT_TRUE(noCode.linkedEvent);
  EXPECT_EQ(noCode.attendeeNames, std::vector<std::string>{"田中"});
}

// ---- The continuation after a live relink.

class RelinkJoinTest : public ContinuationTest {
 protected:
  void SetUp() override {
    ContinuationTest::SetUp();
    beginRecording();
    // Replaces holding and releasing with two lists, so the tests see which recording was asked
    // for and nothing is really held.
    recorder->continuation().seams.hold = [this](const std::string& target) { held.push_back(target); };
    recorder->continuation().seams.release = [this](const std::string& target) { released.push_back(target); };
    // Ends 30 s after the previous start, which is valid evidence. A refused join in these tests
    // therefore has another cause than missing captions.
    caption(-5, 30);
    // Starts as not matching, so a match seen later must have been set by the relink.
    candidate.meetCodeMatches = false;
  }

  void relinkTo(const std::optional<std::string>& meetCode) {
    CalendarEvent event = meeting("続き", clock.date(), meetCode ? std::optional("https://meet.google.com/" + *meetCode)
                                                                 : std::nullopt);
    recorder->relinkCurrentRecording(event);
  }

  std::vector<std::string> held, released;
  std::shared_ptr<platform::log::CaptureSink> logSink = std::make_shared<platform::log::CaptureSink>();
  // Declared after the sink because it is initialised from it; members are built in order of
  // declaration.
  platform::log::ScopedSink logScope{logSink};
};

TEST_F(RelinkJoinTest, ARelinkToTheCandidatesMeetingJoinsItUpToFiveMinutesAfterItsEnd) {
  struct Case {
    const char* name;
    double endedAgo;
    bool published;
    bool joined;
  };
  // Exactly 300 s still joins and 301 s does not. The published case ended only 10 s ago, so its
  // age cannot be what stops it.
  for (const Case& c : {Case{"299 s", 299, false, true}, Case{"300 s", 300, false, true},
                        Case{"301 s", 301, false, false}, Case{"published", 10, true, false}}) {
    SCOPED_TRACE(c.name);
    // Written anew in each round, so a published state exists only in the case that asks for it.
    writeMeta(previous, [&](RecordingMeta& meta) {
      if (c.published) meta.drivePublish = DrivePublishState{"published", std::nullopt, false, std::nullopt, std::nullopt};
    });
    candidate.endedAt = clock.date().addingSeconds(-c.endedAgo);
    // The mode and the candidate are set back because the round before may have joined and marked
    // the candidate as matching.
    recorder->continuation().setContinuationMode(ContinuationMode::off);
    recorder->continuation().setContinuationCandidate(candidate);
    held.clear();
    relinkTo(code);
    EXPECT_TRUE(recorder->continuation().continuationCandidate()->meetCodeMatches);
    EXPECT_EQ(recorder->continuation().continuationMode() == ContinuationMode::provisional, c.joined);
    EXPECT_EQ(held, c.joined ? std::vector<std::string>{previous} : std::vector<std::string>{});
    // The skip must be logged exactly when no join happens, so a silent refusal fails here as
    // well.
    EXPECT_EQ(logSink->contains("continuation relink auto-join skipped: previous recording not holdable target=" + previous),
              !c.joined);
    // A skip line from this round would otherwise satisfy the check in the next one.
    logSink->clear();
  }
}

TEST_F(RelinkJoinTest, ARelinkAwayUndoesAnAutomaticJoinButNotTheUsers) {
  for (const std::string origin : {"auto", "user"}) {
    SCOPED_TRACE(origin);
    candidate.meetCodeMatches = true;
    recorder->continuation().setContinuationCandidate(candidate);
    recorder->continuation().setContinuationMode(ContinuationMode::provisional);
    // The origin stored in the record decides whether leaving the meeting may undo the join; the
    // mode is the same in both rounds.
    recorder->editRecord(id, [&](RecordingMeta& meta) { meta.continuationOrigin = origin; });
    released.clear();
    relinkTo(std::string("zzz-zzzz-zzz"));
    EXPECT_FALSE(recorder->continuation().continuationCandidate()->meetCodeMatches);
    EXPECT_TRUE(recorder->continuation().continuationSigns().meetCodeSwitched);
    if (origin == "auto") {
      EXPECT_EQ(recorder->continuation().continuationMode(), ContinuationMode::off);
      // Undoing the join also releases the previous recording, which would otherwise stay held
      // with no continuation to wait for.
      EXPECT_EQ(released, std::vector<std::string>{previous});
    } else {
      EXPECT_EQ(recorder->continuation().continuationMode(), ContinuationMode::provisional);
      EXPECT_TRUE(released.empty());
    }
  }
  // Declined by the user: a relink back to the meeting does not join.
  recorder->continuation().setContinuationMode(ContinuationMode::off);
  recorder->continuation().setDeclinedByUser(true);
  // The previous recording ends right now, so the five-minute limit cannot be the reason that no
  // join follows; the user's refusal is.
  candidate.endedAt = clock.date();
  recorder->continuation().setContinuationCandidate(candidate);
  held.clear();
  relinkTo(code);
  EXPECT_EQ(recorder->continuation().continuationMode(), ContinuationMode::off);
  EXPECT_TRUE(held.empty());
}

}  // namespace
}  // namespace ostrel
