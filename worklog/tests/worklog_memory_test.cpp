/*
 * Checks what WorklogMemory keeps for a week, the excluded keys and the fingerprints last written
 * for an item, and how the review's first selection is derived from them. The fixture hands one
 * in-memory store to the memory and reads it directly too, so a test can look at the stored JSON
 * or plant a malformed value under the same key. A fixed clock settles which weeks are old enough
 * to be pruned. The later tests save a starting state first, run one operation on it and load the
 * week again to see what that changed.
 */
#include <gtest/gtest.h>

#include "platform/clock/manual_clock.h"
#include "platform/json/json_dates.h"
#include "worklog/worklog_memory.h"

namespace ostrel {
namespace {

using platform::json::Json;
using Status = WorklogItem::Status;
using Slice = WorklogItem::Slice;
using E = WorklogEffect;
using Problem = WorklogRegisterResult::Failure::Problem;

platform::Date at(const char* iso) { return platform::json::parseIso8601(iso, true).value(); }
// The key must be a valid date, because the parsed result is dereferenced without a check.
WorklogWeek weekOf(const char* key) { return WorklogWeek(*WorklogWeek::date(key)); }

// Items differ by key, status and calendar alone; the date is fixed, and planned slices stay empty
// because these tests compare the calendar side.
WorklogItem item(std::string key, Status status, std::vector<Slice> calendar = {}) {
  WorklogItem i;
  i.key = std::move(key);
  i.date = "2025-04-07";
  i.status = status;
  i.calendar = std::move(calendar);
  return i;
}

const Slice kSlice{at("2025-04-07T01:00:00Z"), at("2025-04-07T02:00:00Z"), "作業"};
// Ends at 02:30 instead of 02:00 and is otherwise equal to kSlice, so a changed end time alone has
// to count as a hand edit.
const Slice kEdited{at("2025-04-07T01:00:00Z"), at("2025-04-07T02:30:00Z"), "作業"};

class WorklogMemoryTest : public ::testing::Test {
 protected:
  // Wednesday of the week of Monday 7 April 2025.
  platform::ManualClock clock{at("2025-04-09T12:00:00+09:00")};
  platform::DefaultsStore defaults;  // in memory
  // Declared after the store and the clock because members are built in declaration order and this
  // one is constructed from both.
  WorklogMemory memory{defaults, clock};
  WorklogWeek week = weekOf("2025-04-07");

  // Reads the store without going through WorklogMemory, so that entries load() would report as
  // empty still show up. An absent dictionary gives no weeks.
  std::vector<std::string> storedWeeks() const {
    std::vector<std::string> keys;
    const Json stored = defaults.object(WorklogMemory::kDefaultsKey).value_or(Json::object());
    for (const auto& [key, value] : stored.items()) keys.push_back(key);
    return keys;
  }
};

TEST_F(WorklogMemoryTest, SavesPrunesAndRemovesEmptyWeeks) {
  EXPECT_EQ(memory.load(week), WorklogMemory::Part{});
  for (const char* key : {"2025-01-27", "2025-02-03", "2025-02-10", "2025-03-31", "2025-04-07"})
    memory.save({{"x"}, {}}, weekOf(key));
  // The current week and the eight before it survive; 2025-02-03 is the ninth.
  EXPECT_EQ(storedWeeks(), (std::vector<std::string>{"2025-02-10", "2025-03-31", "2025-04-07"}));

  WorklogMemory::Part part{{"b", "a"}, {{"k", {"f2", "f1"}}}};
  memory.save(part, week);
  EXPECT_EQ(memory.load(week), part);
  const Json stored = defaults.object(WorklogMemory::kDefaultsKey).value().at("2025-04-07");
  // The excluded keys are a set, so "b", "a" comes back sorted; the fingerprints below are a list
  // and keep the order they were given in.
  EXPECT_EQ(stored.at("excluded"), Json({"a", "b"}));
  EXPECT_EQ(stored.at("written").at("k"), Json({"f2", "f1"}));

  // An empty part removes the week's entry instead of storing an empty one, and the other weeks
  // stay.
  memory.save({}, week);
  EXPECT_EQ(storedWeeks(), (std::vector<std::string>{"2025-02-10", "2025-03-31"}));
}

TEST_F(WorklogMemoryTest, AMalformedWeekCostsOnlyItself) {
  defaults.set(WorklogMemory::kDefaultsKey,
               Json{{"2025-03-31", {{"excluded", {"old"}}, {"written", {{"k", {"f"}}}}}},
                    {"2025-03-24", "not a week"},
                    {"2025-03-17", {{"excluded", 5}, {"written", {{"k", "not a list"}}}}}});
  EXPECT_EQ(memory.load(weekOf("2025-03-31")), (WorklogMemory::Part{{"old"}, {{"k", {"f"}}}}));
  EXPECT_EQ(memory.load(weekOf("2025-03-24")), WorklogMemory::Part{});
  EXPECT_EQ(memory.load(weekOf("2025-03-17")), WorklogMemory::Part{});  // wrong parts read as empty

  // Changing one week writes the whole dictionary back, which is when the string entry is dropped.
  // The week of 2025-03-17 survives because it is a dictionary, even though both of its parts have
  // the wrong type.
  memory.setExcluded("new", true, week);
  EXPECT_EQ(memory.load(weekOf("2025-03-31")), (WorklogMemory::Part{{"old"}, {{"k", {"f"}}}}));
  EXPECT_EQ(memory.load(week).excluded, std::set<std::string>{"new"});
  // The entry that is not a dictionary goes; the others stay as they were stored.
  EXPECT_EQ(storedWeeks(), (std::vector<std::string>{"2025-03-17", "2025-03-31", "2025-04-07"}));

  // A stored value that is not a dictionary at all reads as empty and is replaced.
  defaults.set(WorklogMemory::kDefaultsKey, Json::array({1, 2}));
  EXPECT_EQ(memory.load(weekOf("2025-03-31")), WorklogMemory::Part{});
  memory.setExcluded("x", true, week);
  EXPECT_EQ(storedWeeks(), std::vector<std::string>{"2025-04-07"});
}

// An item counts as hand-edited when its calendar's fingerprints differ from those stored for its
// key. What that does to the check mark depends on the status: it unchecks changed and new items
// but leaves an orphan checked.
TEST_F(WorklogMemoryTest, TheInitialSelectionFollowsWhatWasWritten) {
  const std::vector<std::string> written{kSlice.fingerprint()};
  memory.save({{"excludedChanged"},
               {{"changedSame", written}, {"changedEdited", written}, {"newEdited", written},
                {"orphanEdited", written}, {"excludedChanged", written}}},
              week);
  std::vector<WorklogItem> items{
      item("changedNone", Status::changed, {kSlice}),   // never written: hand-edited, unchecked
      item("changedSame", Status::changed, {kSlice}),   // as written: checked
      item("changedEdited", Status::changed, {kEdited}),
      item("newEdited", Status::newItem, {}),            // written before, now gone
      item("newFresh", Status::newItem, {}),
      item("orphanEdited", Status::orphan, {kEdited}),   // checked even when hand-edited
      item("registered", Status::registered, {kEdited}), // takes its calendar as written
      item("excludedChanged", Status::changed, {kEdited}),
  };
  // The call also writes: the registered item had no stored fingerprints, and its calendar is
  // recorded as its written state.
  WorklogSelection selection = memory.selection(items, week);
  // newFresh has neither stored fingerprints nor a calendar, so nothing differs and it starts
  // checked, while newEdited has a stored fingerprint its empty calendar no longer matches.
  EXPECT_EQ(selection.checked,
            (std::set<std::string>{"changedSame", "newFresh", "orphanEdited", "registered"}));
  // The registered item is missing here although its calendar holds kEdited, because that calendar
  // was just taken as the written one. An excluded item is still reported as edited.
  EXPECT_EQ(selection.handEdited, (std::set<std::string>{"changedNone", "changedEdited", "newEdited", "orphanEdited",
                                                         "excludedChanged"}));
  EXPECT_EQ(memory.load(week).written.at("registered"), std::vector<std::string>{kEdited.fingerprint()});
  EXPECT_EQ(memory.load(week).excluded, std::set<std::string>{"excludedChanged"});
}

TEST_F(WorklogMemoryTest, ARegistrationUpdatesWhatWasWritten) {
  // Marks an earlier registration. An entry that still equals it afterwards was left alone.
  const std::vector<std::string> old{"0000000000000000"};
  memory.save({{}, {{"deleted", old}, {"deleteRefused", old}, {"deletePartly", old}, {"cleanedUp", old},
                    {"cleanupFailed", old}, {"added", old}, {"addRefused", old}}},
              week);
  // The reply holds the items as they stand after the attempt. The two deletions that are not in
  // it differ only in whether a failure names them.
  std::vector<WorklogItem> reply{item("added", Status::registered, {kSlice}),
                                 item("addRefused", Status::newItem, {kSlice}),
                                 item("deletePartly", Status::changed, {kEdited})};
  std::vector<WorklogChanges::Entry> entries{{"added", "", E::add},          {"addRefused", "", E::add},
                                             {"deleted", "", E::remove},     {"deleteRefused", "", E::remove},
                                             {"deletePartly", "", E::remove}, {"kept", "", E::keep}};
  // A deletion or cleanup without a failure forgets its key, and one refused outright keeps its
  // old record. The keys to clean up come as a separate list because they have no entry among the
  // changes.
  memory.recordRegistration(reply,
                            {{"addRefused", Problem::planChanged},
                             {"deleteRefused", Problem::notWritten},
                             {"deletePartly", Problem::partlyWritten},
                             {"cleanupFailed", Problem::notWritten}},
                            entries, {"cleanedUp", "cleanupFailed"}, week);
  auto written = memory.load(week).written;
  EXPECT_EQ(written.count("deleted"), 0u);
  EXPECT_EQ(written.count("cleanedUp"), 0u);
  EXPECT_EQ(written.at("deleteRefused"), old);
  EXPECT_EQ(written.at("cleanupFailed"), old);
  // The reply does carry a calendar for this item, but the add was refused, so the old record has
  // to stand.
  EXPECT_EQ(written.at("addRefused"), old);
  EXPECT_EQ(written.at("added"), std::vector<std::string>{kSlice.fingerprint()});
  // A deletion that stopped halfway leaves something in the calendar, so the record becomes what
  // the reply shows there, neither the old value nor nothing.
  EXPECT_EQ(written.at("deletePartly"), std::vector<std::string>{kEdited.fingerprint()});
}

}  // namespace
}  // namespace ostrel
