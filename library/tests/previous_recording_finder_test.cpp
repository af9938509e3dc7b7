/*
 * Pins down how an earlier related recording is chosen for a given one. The table test feeds
 * hand-built candidates straight to the finder, which looks for the same event series first and
 * falls back to a matching counterparty name when that is allowed. Two shorter checks cover a name
 * resolver and the date label. The last test puts the same question to a library store, so the
 * keys there come from metadata written to disk before the recordings are inserted.
 */
#include "library/model/previous_recording_finder.h"

#include <gtest/gtest.h>

#include "library/library_store.h"
#include "library/tests/library_store_test_support.h"

namespace ostrel {
namespace {

using Finder = PreviousRecordingFinder;
using platform::Date;

Finder::Candidate candidate(std::string id, double at, std::optional<std::string> series = std::nullopt,
                            std::optional<std::string> instance = std::nullopt,
                            std::optional<std::string> party = std::nullopt,
                            RecordingStatus status = RecordingStatus::recorded) {
  std::optional<RecordingEventKeys> keys;
  // Keys stay absent when neither part is given, so a candidate without an event differs from one
  // whose keys hold only a series or only an instance.
  if (series || instance) keys = RecordingEventKeys{series, instance};
  return {std::move(id), Date::fromReferenceSeconds(at), status, keys, std::move(party)};
}

TEST(PreviousRecordingFinder, SeriesBeforeCounterpartyWithEligibilityRules) {
  // The name carries a leading space, a double space and a newline on purpose: the counterparty
  // cases match only if both sides are reduced to the same key.
  const Finder::Subject subject{"self", RecordingEventKeys{"s", "i-now"}, std::string(" ABC  商事\n"),
                                Date::fromReferenceSeconds(100)};
  struct Case {
    const char* name;
    std::vector<Finder::Candidate> candidates;
    bool allowCounterparty;
    Finder::Found expected;
  };
  // In the skipping case the expected "ok" at 20 is the oldest candidate. Every other one is
  // newer, so if its exclusion rule broke, it would win and show up in the result. "at-bound"
  // starts at exactly 100, the subject's own time, which does not count as before.
  const Case cases[] = {
      {"series wins over a newer counterparty",
       {candidate("old-series", 10, "s"), candidate("new-party", 90, std::nullopt, std::nullopt, "abc商事")},
       true,
       std::make_pair(std::string("old-series"), Finder::Match::series)},
      {"itself, failed, repair, not before and the same occurrence are skipped",
       {candidate("self", 50, "s"), candidate("failed", 60, "s", std::nullopt, std::nullopt, RecordingStatus::failed),
        candidate("repair", 61, "s", std::nullopt, std::nullopt, RecordingStatus::needsRepair),
        candidate("at-bound", 100, "s"), candidate("same-occurrence", 70, "s", "i-now"), candidate("ok", 20, "s")},
       true,
       std::make_pair(std::string("ok"), Finder::Match::series)},
      {"equal instants keep the first",
       {candidate("first", 30, "s"), candidate("second", 30, "s")},
       true,
       std::make_pair(std::string("first"), Finder::Match::series)},
      {"counterparty by case- and space-blind key",
       {candidate("party", 40, "other", std::nullopt, "abc 商事")},
       true,
       std::make_pair(std::string("party"), Finder::Match::counterparty)},
      {"counterparty by full-width key",
       {candidate("party", 40, "other", std::nullopt, "ＡＢＣ　商事")},
       true,
       std::make_pair(std::string("party"), Finder::Match::counterparty)},
      {"counterparty not allowed", {candidate("party", 40, std::nullopt, std::nullopt, "ABC商事")}, false, std::nullopt},
      {"a still recording candidate counts",
       {candidate("live", 40, "s", std::nullopt, std::nullopt, RecordingStatus::recording)},
       false,
       std::make_pair(std::string("live"), Finder::Match::series)},
  };
  for (const Case& c : cases) EXPECT_EQ(Finder::find(c.candidates, subject, c.allowCounterparty), c.expected) << c.name;

  // A name of only spaces yields no key. Without that rule two blank names would be equal and link
  // unrelated recordings.
  Finder::Subject blank = subject;
  blank.keys.reset();
  blank.counterpartyName = "   ";
  EXPECT_EQ(Finder::find({candidate("p", 1, std::nullopt, std::nullopt, "   ")}, blank, true), std::nullopt);
  const Finder::Resolver resolver = [](const std::string& name) -> std::optional<std::string> {
    if (name == "ABC") return std::string("abc 商事");
    return std::nullopt;
  };
  // The plain name "ABC" would not match "ABC商事". The resolver turns it into "abc 商事", whose key
  // equals the candidate's once case and spaces are ignored.
  blank.counterpartyName = "ABC";
  EXPECT_EQ(Finder::findResolvingCounterparty({candidate("p", 1, std::nullopt, std::nullopt, "ABC商事")}, blank, true,
                                              resolver),
            std::make_pair(std::string("p"), Finder::Match::counterparty));
}

TEST(PreviousRecordingFinder, DateLabelShowsTheYearOnlyOutsideTheReferenceYear) {
  // Noon UTC keeps the local date at 7 March in zones from twelve hours behind UTC to just under
  // twelve ahead.
  const Date march = Date::fromUnixSeconds(1741305600 + 12 * 3600);  // 2025-03-07 12:00 UTC
  EXPECT_EQ(Finder::dateLabel(march, Date::fromUnixSeconds(1748736000)), "3/7");
  // The reference instant is 1 June 2026, a year after the one above, so the label has to gain its
  // year.
  EXPECT_EQ(Finder::dateLabel(march, Date::fromUnixSeconds(1780272000)), "2025/3/7");
}

class PreviousRecordingStoreTest : public testing::LibraryStoreTest {};

TEST_F(PreviousRecordingStoreTest, TheStoreAsksWithItsCachedKeysAndCounterparties) {
  const std::string older = folderID(1), newer = folderID(2), lone = folderID(3);
  // Both recordings share a series through their metadata. It is written first because
  // insertRecording is passed no event keys.
  for (const std::string& id : {older, newer}) {
    writeMeta(id, [](RecordingMeta& m) {
      LinkedEventSnapshot event;
      event.recurringEventID = "weekly";
      m.linkedEvent = event;
    });
  }
  writeMeta(lone);
  store->edits().insertRecording(older, "o", Date::fromUnixSeconds(1748736000), 1);
  store->edits().insertRecording(newer, "n", Date::fromUnixSeconds(1748822400), 1);
  store->edits().insertRecording(lone, "l", Date::fromUnixSeconds(1748908800), 1);
  EXPECT_EQ(store->index().previousRecording(newer, {}), std::make_pair(older, Finder::Match::series));
  // Two older recordings exist, but the lone one shares neither a series nor a counterparty with
  // them, so being earlier is not enough.
  EXPECT_EQ(store->index().previousRecording(lone, {}), std::nullopt);
  EXPECT_EQ(store->index().previousRecording("unknown", {}), std::nullopt);
  EXPECT_EQ(store->index().previousRecordingCandidates().size(), 3u);
}

}  // namespace
}  // namespace ostrel
