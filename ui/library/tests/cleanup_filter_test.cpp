/*
 * Pins down which recordings a cleanup may delete. `isEligible` judges one snapshot by its status,
 * flags and running work, while `candidates` adds the age, the scope and the delete mode from the
 * criteria. The cases build snapshots relative to one fixed instant and compare the ids that come
 * back, in input order.
 */
#include <gtest/gtest.h>

#include "ui/library/cleanup_filter.h"

namespace ostrel {
namespace {

using namespace CleanupFilter;

// A fixed instant keeps the cutoff arithmetic exact and independent of the day the tests run.
const platform::Date kNow = platform::Date::fromUnixSeconds(1750000000);

// Takes an age rather than a date: an age of 60 gives a creation time of 1749999940.
Snapshot snapshot(std::string id, double ageSeconds, RecordingStatus status = RecordingStatus::recorded) {
  return {std::move(id), platform::Date::fromUnixSeconds(kNow.unixSeconds() - ageSeconds), status};
}

std::vector<std::string> ids(const std::vector<Snapshot>& snapshots) {
  std::vector<std::string> out;
  for (const auto& s : snapshots) out.push_back(s.id);
  return out;
}

TEST(CleanupFilter, TheCutoffIsStrictWholeDaysBeforeNow) {
  const Criteria week{DeleteMode::entire, 7, StatusScope::all};
  // Seven days are 604800 seconds. A recording of exactly that age stays, one a millisecond older
  // goes, and one a second younger stays.
  const std::vector<Snapshot> rows{snapshot("at", 7 * 86400), snapshot("before", 7 * 86400 + 0.001),
                                   snapshot("newer", 7 * 86400 - 1)};
  EXPECT_EQ(ids(candidates(rows, week, Busy::empty(), kNow)), std::vector<std::string>{"before"});
  EXPECT_TRUE(candidates({}, week, Busy::empty(), kNow).empty());

  // With zero days the cutoff is now itself, so a recording one second old qualifies and one made
  // at this very instant does not.
  const Criteria today{DeleteMode::entire, 0, StatusScope::all};
  EXPECT_EQ(ids(candidates({snapshot("past", 1), snapshot("now", 0)}, today, Busy::empty(), kNow)),
            std::vector<std::string>{"past"});
}

TEST(CleanupFilter, SafetyExcludesRunningBrokenPlannedHeldAndBusyRecordings) {
  struct Case {
    Snapshot snapshot;
    bool eligible;
  };
  // These two keep the default recorded status, which is eligible in the table below, so it is the
  // flag alone that rules them out.
  Snapshot planned = snapshot("planned", 60);
  planned.hasContinuationPlan = true;
  Snapshot held = snapshot("held", 60);
  held.driveHeld = true;
  const Case cases[] = {
      {snapshot("recorded", 60, RecordingStatus::recorded), true},
      {snapshot("transcribed", 60, RecordingStatus::transcribed), true},
      {snapshot("summarized", 60, RecordingStatus::summarized), true},
      {snapshot("failed", 60, RecordingStatus::failed), true},
      {snapshot("recording", 60, RecordingStatus::recording), false},
      {snapshot("finalizing", 60, RecordingStatus::finalizing), false},
      {snapshot("summarizing", 60, RecordingStatus::summarizing), false},
      {snapshot("needsRepair", 60, RecordingStatus::needsRepair), false},
      {planned, false},
      {held, false},
  };
  for (const Case& c : cases) EXPECT_EQ(isEligible(c.snapshot, Busy::empty()), c.eligible) << c.snapshot.id;

  // Pointers to members let one loop fill a single set of a fresh `Busy` each time, so every kind
  // of work must block on its own.
  std::set<std::string> Busy::*sets[] = {&Busy::recording, &Busy::transcribing, &Busy::summarizing, &Busy::trimming,
                                         &Busy::diarizing, &Busy::exporting,    &Busy::merging};
  // Far older than the one-day criteria below and in an eligible status, so nothing but the busy
  // entry can exclude it.
  const Snapshot old = snapshot("old", 400 * 86400.0, RecordingStatus::summarized);
  for (auto set : sets) {
    Busy busy;
    (busy.*set).insert("old");
    EXPECT_FALSE(isEligible(old, busy));
    EXPECT_TRUE(candidates({old}, {DeleteMode::entire, 1, StatusScope::all}, busy, kNow).empty());
  }
}

TEST(CleanupFilter, ScopeAndModeNarrowTheSafeOldRecordings) {
  // Has the transcribed status but no audio left: it is still a candidate when whole recordings
  // are deleted, and drops out when just the audio would be.
  Snapshot gone = snapshot("gone", 30 * 86400.0, RecordingStatus::transcribed);
  gone.audioDeleted = true;
  const std::vector<Snapshot> rows{snapshot("recorded", 30 * 86400.0, RecordingStatus::recorded),
                                   snapshot("transcribed", 30 * 86400.0, RecordingStatus::transcribed),
                                   snapshot("summarized", 30 * 86400.0, RecordingStatus::summarized),
                                   snapshot("failed", 30 * 86400.0, RecordingStatus::failed), gone};
  auto pick = [&](DeleteMode mode, StatusScope scope) {
    return ids(candidates(rows, {mode, 7, scope}, Busy::empty(), kNow));
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(pick(DeleteMode::entire, StatusScope::all), (V{"recorded", "transcribed", "summarized", "failed", "gone"}));
  EXPECT_EQ(pick(DeleteMode::entire, StatusScope::summarizedOnly), (V{"summarized"}));
  // Everything without the summarized status counts as unsummarized, the failed recording
  // included.
  EXPECT_EQ(pick(DeleteMode::entire, StatusScope::unsummarizedOnly), (V{"recorded", "transcribed", "failed", "gone"}));
  EXPECT_EQ(pick(DeleteMode::audioOnly, StatusScope::all), (V{"recorded", "transcribed", "summarized", "failed"}));
  EXPECT_TRUE(isEligible(snapshot("fresh", 60), Busy::empty())) << "no age test";
  // The raw values are compared as exact text, so renaming an enumerator must not change them.
  EXPECT_EQ(rawValue(StatusScope::unsummarizedOnly), "unsummarizedOnly");
  EXPECT_EQ(rawValue(DeleteMode::audioOnly), "audioOnly");
}

}  // namespace
}  // namespace ostrel
