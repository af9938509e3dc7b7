/*
 * Checks how a new recording gets its title, attendees and context terms from a calendar event,
 * and how these change when the event is swapped or removed later. An event is first chosen from a
 * list by its times relative to a fixed now; a linkage built from it then supplies the defaults,
 * and relinking weighs them against the current title and where that came from. Term normalization
 * and the store that holds a pending start request are tested alongside. The tests pass the
 * current time in, so their results do not depend on the clock.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "library/model/context_terms.h"
#include "library/model/pending_start_request.h"
#include "library/model/recording_start_linkage.h"
#include "platform/testing/support/temporary_directory.h"

namespace ostrel {
namespace {

using Source = RecordingTitleSource;

class RecordingStartLinkageScopedTimeZone {
 public:
  // Members are initialized before the constructor body runs, so tzset already reads the TZ value
  // given to env_.
  explicit RecordingStartLinkageScopedTimeZone(const char* zone) : env_("TZ", zone) { ::tzset(); }
  ~RecordingStartLinkageScopedTimeZone() { ::tzset(); }

 private:
  platform::testing::ScopedEnv env_;
};

const platform::Date kNow = platform::Date::fromUnixSeconds(1'741'338'300);  // 2025-03-07 09:05 UTC
// Seconds allowed on either side of now: an event may start up to this much later or have ended up
// to this much earlier.
constexpr double kWindow = 600;

// Offsets are seconds relative to kNow, negative for the past. Without a link argument the event
// has no hangout link at all, which differs from an empty one when a tie is decided.
CalendarEvent event(std::string title, double startOffset, double endOffset,
                    std::optional<std::string> link = std::nullopt) {
  CalendarEvent e;
  e.title = std::move(title);
  e.start = kNow.addingSeconds(startOffset);
  e.end = kNow.addingSeconds(endOffset);
  e.hangoutLink = std::move(link);
  return e;
}

// Returns "-" when no event is chosen, so the table can list plain titles; no event in it may
// carry that title.
std::string chosenTitle(const std::vector<CalendarEvent>& events) {
  auto chosen = RecordingStartLinkage::chooseEvent(events, kNow, kWindow);
  return chosen ? chosen->title : "-";
}

TEST(RecordingStartLinkageTest, ChoosesTheEventUnderWayOrJustEnded) {
  // Both events span the current moment, so only the all-day flag and the declined invitation can
  // rule them out.
  auto allDay = event("all day", -3600, 3600);
  allDay.isAllDay = true;
  auto declined = event("declined", -60, 3600);
  declined.attending = false;
  struct Case {
    const char* name;
    std::vector<CalendarEvent> events;
    std::string expected;
  };
  // The limit of 600 s is inclusive: a start in 600 s counts, one in 601 s does not. Among events
  // running or about to start, the smallest distance to the start wins, whichever side of now it
  // lies on, so -300 and 300 tie. A tie goes to the event with a link, where an empty link counts
  // as one, and otherwise to the first listed. An event that has ended is picked by latest end,
  // and gives way to a running one even if that started much earlier.
  const std::vector<Case> cases = {
      {"only all-day and declined", {allDay, declined}, "-"},
      {"starts in 600 s", {event("soon", 600, 1800)}, "soon"},
      {"starts in 601 s", {event("later", 601, 1800)}, "-"},
      {"ends exactly now", {event("ending", -1800, 0)}, "ending"},
      {"ended 601 s ago", {event("old", -3600, -601)}, "-"},
      {"nearest start wins", {event("far", -1200, 600), event("near", -300, 600)}, "near"},
      {"tie: the later one has a link", {event("a", -300, 600), event("b", 300, 900, "")}, "b"},
      {"tie: both have links", {event("a", -300, 600, "x"), event("b", 300, 900, "y")}, "a"},
      {"tie: neither has a link", {event("a", -300, 600), event("b", 300, 900)}, "a"},
      {"tie: only the first has a link", {event("a", -300, 600, "x"), event("b", 300, 900)}, "a"},
      {"under way beats just ended", {event("ended", -1800, -30), event("running", -3000, 60)}, "running"},
      {"the latest end wins", {event("earlier", -1800, -400), event("later", -1800, -100)}, "later"},
  };
  for (const auto& c : cases) EXPECT_EQ(chosenTitle(c.events), c.expected) << c.name;
}

TEST(RecordingStartLinkageTest, DefaultTitleUsesTheLocalTimeZone) {
  RecordingStartLinkageScopedTimeZone zone("Asia/Tokyo");
  // Nine hours before kNow is 00:05 UTC, which is 09:05 on the same day in Tokyo.
  EXPECT_EQ(RecordingStartLinkage::defaultTitle(kNow.addingSeconds(-9 * 3600)), "録音 2025/03/07 09:05");
}

TEST(RecordingStartLinkageTest, WithoutAnEventEverythingIsDefault) {
  const RecordingStartLinkage linkage(std::nullopt, kNow);
  EXPECT_EQ(linkage.title, RecordingStartLinkage::defaultTitle(kNow));
  EXPECT_EQ(linkage.titleSource, Source::default_);
  EXPECT_FALSE(linkage.meetCode);
  EXPECT_FALSE(linkage.attendeeNames);
  EXPECT_TRUE(linkage.seedTerms.empty());
  // This flag needs an event that lacks a meeting code; having no event at all leaves it false.
  EXPECT_FALSE(linkage.linkedEventWithoutMeet);
  EXPECT_FALSE(linkage.linkedEvent);
}

TEST(RecordingStartLinkageTest, TakesTitleMeetCodeNamesAndSnapshotFromTheEvent) {
  // The spaces and the line break around the title must be gone from the linkage, while the
  // snapshot is still taken from the event as it stands.
  auto e = event("  定例会議\n", -60, 1800, "https://meet.google.com/abc-defg-hij?authuser=0");
  e.attendeeNames = {"佐藤", "Kim"};
  const RecordingStartLinkage linkage(e, kNow);
  EXPECT_EQ(linkage.title, "定例会議");
  EXPECT_EQ(linkage.titleSource, Source::calendar);
  EXPECT_EQ(linkage.meetCode, "abc-defg-hij");
  EXPECT_EQ(linkage.attendeeNames, e.attendeeNames);
  EXPECT_EQ(linkage.seedTerms, e.attendeeNames);
  EXPECT_FALSE(linkage.linkedEventWithoutMeet);
  EXPECT_EQ(linkage.linkedEvent, LinkedEventSnapshot::fromEvent(e));
}

TEST(RecordingStartLinkageTest, UnusableTitlesAndMissingMeetCodesStillLink) {
  // A title of "(無題)" is treated like a blank one, and blanks include the ideographic space
  // U+3000. Such an event still gets linked, but the recording falls back to the default title and
  // its source.
  for (const char* title : {"(無題)", "   ", "\u3000\t"}) {
    // A link without a meeting code in it counts the same as no link.
    for (const auto& link : {std::optional<std::string>(), std::optional<std::string>("https://x")}) {
      const auto e = event(title, -60, 1800, link);
      const RecordingStartLinkage linkage(e, kNow);
      EXPECT_EQ(linkage.title, RecordingStartLinkage::defaultTitle(kNow)) << title;
      EXPECT_EQ(linkage.titleSource, Source::default_);
      EXPECT_FALSE(linkage.meetCode);
      EXPECT_TRUE(linkage.linkedEventWithoutMeet);
      // The event's empty name list turns into an absent value here, whereas seedTerms is an empty
      // list.
      EXPECT_FALSE(linkage.attendeeNames);
      EXPECT_TRUE(linkage.seedTerms.empty());
      EXPECT_EQ(linkage.linkedEvent, LinkedEventSnapshot::fromEvent(e));
    }
  }
}

TEST(RecordingStartLinkageTest, SanitizedTitleCutsAtWholeCharacters) {
  EXPECT_EQ(RecordingStartLinkage::sanitizedTitle(std::string(250, 'a')), std::string(200, 'a'));
  // After 199 letters one unit of the 200 is left, and the emoji needs more than one. It is left
  // out whole instead of being split, so the result is 199 long.
  const std::string emojiAcrossTheLimit = std::string(199, 'b') + "😀" + "tail";
  EXPECT_EQ(RecordingStartLinkage::sanitizedTitle(emojiAcrossTheLimit), std::string(199, 'b'));
  EXPECT_EQ(RecordingStartLinkage::sanitizedTitle(" \u3000\n"), std::nullopt);
  // Trimming comes before the cut and is not repeated: the cut after 200 falls between the space
  // and the d, so the result ends in a space.
  EXPECT_EQ(RecordingStartLinkage::sanitizedTitle(std::string(199, 'c') + " d"), std::string(199, 'c') + " ");
}

TEST(RecordingStartLinkageTest, MeetTitleNeverReplacesAUserTitle) {
  struct Case {
    Source current;
    std::string eventTitle;
    std::string expectedTitle;
    Source expectedSource;
  };
  // A usable event title is trimmed, as " 週次 " shows. An unusable one is taken exactly as given,
  // even if it is only spaces, and does not fall back to the default title. The source becomes
  // meet in each case but the one where the user set the title.
  const std::vector<Case> cases = {
      {Source::user, "週次", "mine", Source::user},
      {Source::default_, " 週次 ", "週次", Source::meet},
      {Source::calendar, "(無題)", "(無題)", Source::meet},
      {Source::meet, "  ", "  ", Source::meet},
  };
  for (const auto& c : cases) {
    const auto [title, source] = RecordingStartLinkage::applyMeetTitle("mine", c.current, c.eventTitle);
    EXPECT_EQ(title, c.expectedTitle) << c.eventTitle;
    EXPECT_EQ(source, c.expectedSource) << c.eventTitle;
  }
}

TEST(RecordingStartLinkageTest, RelinkDecidesTitleAndSource) {
  const std::string fallback = RecordingStartLinkage::defaultTitle(kNow);
  const auto named = event("設計レビュー", -60, 1800);
  const auto untitled = event("(無題)", -60, 1800);
  struct Case {
    const char* name;
    std::optional<CalendarEvent> event;
    std::optional<std::string> currentTitle;
    Source currentSource;
    std::string expectedTitle;
    Source expectedSource;
    bool changed;
  };
  // A usable event title replaces even the user's own, but an untitled event or an unlink leaves a
  // user title alone. Titles from a calendar or a meeting fall back to the default one. If there
  // is no current title, the default fills in and counts as a change; with an untitled event the
  // source then still stays user. Setting the same title again is not a change.
  const std::vector<Case> cases = {
      {"user title gives way to a usable event title", named, "mine", Source::user, "設計レビュー", Source::calendar, true},
      {"user title kept for an untitled event", untitled, "mine", Source::user, "mine", Source::user, false},
      {"no user title for an untitled event", untitled, std::nullopt, Source::user, fallback, Source::user, true},
      {"meet title replaced by an untitled event", untitled, "meet", Source::meet, fallback, Source::default_, true},
      {"unlinking a calendar title", std::nullopt, "設計レビュー", Source::calendar, fallback, Source::default_, true},
      {"unlinking a meet title", std::nullopt, "meet", Source::meet, fallback, Source::default_, true},
      {"unlinking a user title", std::nullopt, "mine", Source::user, "mine", Source::user, false},
      {"unlinking without a title", std::nullopt, std::nullopt, Source::default_, fallback, Source::default_, true},
      {"same calendar title again", named, "設計レビュー", Source::calendar, "設計レビュー", Source::calendar, false},
  };
  for (const auto& c : cases) {
    const auto result = RecordingStartLinkage::relinked(c.event, kNow, c.currentTitle, c.currentSource, {}, {});
    // The linkage inside the result is the one the constructor gives for that event, whatever the
    // current title is.
    EXPECT_EQ(result.linkage, RecordingStartLinkage(c.event, kNow)) << c.name;
    EXPECT_EQ(result.title, c.expectedTitle) << c.name;
    EXPECT_EQ(result.titleSource, c.expectedSource) << c.name;
    EXPECT_EQ(result.titleChanged, c.changed) << c.name;
  }
}

TEST(RecordingStartLinkageTest, RelinkSwapsThePreviousAttendeesForTheNewOnes) {
  auto e = event("x", -60, 1800);
  e.attendeeNames = {"S", "A"};
  // The last two arguments are the previous attendees and the current terms. K came from the
  // previous event and is removed, leaving A and B; of the new names S and A, only S is appended
  // because A is already there.
  const auto result = RecordingStartLinkage::relinked(e, kNow, "x", Source::calendar, {"K"}, {"A", "K", "B"});
  EXPECT_EQ(result.terms, (std::vector<std::string>{"A", "B", "S"}));
  // Previous names are removed by exact text before the terms are trimmed. "K" goes, but " K" does
  // not match, stays, and is trimmed to "K" afterwards.
  const auto unlinked = RecordingStartLinkage::relinked(std::nullopt, kNow, "x", Source::user, {"K"}, {" K", "K", " B "});
  EXPECT_EQ(unlinked.terms, (std::vector<std::string>{"K", "B"}));
}

TEST(ContextTermsTest, NormalizeTrimsDropsEmptiesAndRepeats) {
  // Terms are compared after trimming, so "b\n" repeats "b", and the first occurrence keeps its
  // place.
  EXPECT_EQ(normalizeContextTerms({" a ", "", "\u3000", "b", "a", "b\n", "c"}), (std::vector<std::string>{"a", "b", "c"}));
}

TEST(PendingStartRequestTest, StoreHoldsOneRequestUntilTaken) {
  PendingStartRequestStore store;
  store.request = PendingStartRequest{event("first", 0, 60), SystemAudioStartMode::immediate};
  const PendingStartRequest second{std::nullopt, SystemAudioStartMode::afterBrowserMicActive};
  // A second request replaces the first; the store does not queue them.
  store.request = second;
  EXPECT_EQ(store.take(), second);
  EXPECT_FALSE(store.request);
  // Taking a request empties the store, so the same request cannot be handed out twice.
  EXPECT_FALSE(store.take());
  // Requests compare by the contents of their events: an end one second later is enough to make
  // them differ.
  EXPECT_NE((PendingStartRequest{event("a", 0, 60)}), (PendingStartRequest{event("a", 0, 61)}));
  EXPECT_EQ((PendingStartRequest{event("a", 0, 60)}), (PendingStartRequest{event("a", 0, 60)}));
}

}  // namespace
}  // namespace ostrel
