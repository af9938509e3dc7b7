/*
 * Checks the worklog records exchanged as JSON: plans, register results and recordings, decoded
 * and encoded through WorklogJSON. Decoding is strict about required fields and known values but
 * lenient about optional lists, and the tests fix which is which. The rest covers what is computed
 * from slices, namely fingerprints and covered minutes, where the treatment of fractions of a
 * second decides the result.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

#include "backend/model/worklog_records.h"
#include "platform/json/json_dates.h"

namespace ostrel {
namespace {

using Slice = WorklogItem::Slice;
using Problem = WorklogRegisterResult::Failure::Problem;

platform::Date atWorklogRecords(const char* iso) { return platform::json::parseIso8601(iso, true).value(); }

// Builds one item by splicing raw JSON. `extra` follows the minutes and so has to begin with a
// comma, and `minutes` is inserted without quotes, which lets a test pass 1.5 or a quoted "30".
std::string itemJson(const std::string& extra = R"(,"slices":[],"calendar":[])", const char* status = "new",
                     const char* minutes = "30") {
  return std::string(R"({"key":"k1","date":"2025-04-07","kind":"work","label":"L","status":")") + status +
         R"(","minutes":)" + minutes + extra + "}";
}

// `tail` lands after the items array, so it too has to begin with a comma when it is not empty.
std::string planJson(const std::string& item, const std::string& tail = "") {
  return R"({"week":"2025-04-07","items":[)" + item + "]" + tail + "}";
}

TEST(WorklogRecords, PlanFieldsReadAsTheWireSaysOrTheWholePlanFails) {
  // The slice carries an unknown key, "x", which must be ignored.
  auto plan = WorklogJSON::decodePlan(planJson(itemJson(
      R"(,"slices":[{"start":"2025-04-07T01:00:00.250Z","end":"2025-04-07T02:00:00Z","title":"作業","x":1}])")));
  ASSERT_TRUE(plan) << plan.error().message;
  ASSERT_EQ(plan->items.size(), 1u);
  const WorklogItem& item = plan->items[0];
  EXPECT_EQ(item.id(), "k1");
  EXPECT_EQ(item.minutes, 30);
  EXPECT_EQ(item.kind, WorklogItem::Kind::work);
  ASSERT_EQ(item.slices.size(), 1u);
  EXPECT_EQ(item.slices[0].start, atWorklogRecords("2025-04-07T01:00:00.25Z"));  // with a fraction and without
  EXPECT_EQ(item.slices[0].end, atWorklogRecords("2025-04-07T02:00:00Z"));
  EXPECT_TRUE(item.calendar.empty());  // no "calendar"
  EXPECT_FALSE(plan->materials);       // no "materials": absent, not empty
  EXPECT_TRUE(plan->cleanup.empty());  // no "cleanup"

  auto nullCalendar = WorklogJSON::decodePlan(planJson(itemJson(R"(,"slices":[],"calendar":null)"),
                                                       R"(,"materials":[],"cleanup":null)"));
  ASSERT_TRUE(nullCalendar);
  EXPECT_TRUE(nullCalendar->items[0].calendar.empty());
  ASSERT_TRUE(nullCalendar->materials);
  EXPECT_TRUE(nullCalendar->materials->empty());
  auto noMaterials = WorklogJSON::decodePlan(planJson(itemJson(R"(,"slices":[],"calendar":null)")));
  // An empty materials list and a missing one must stay distinguishable, so plans that differ only
  // in this are unequal.
  EXPECT_NE(*nullCalendar, *noMaterials);

  // One bad value rejects the whole plan instead of dropping the item. The rows without a note
  // cover a slice start with no time of day, an unknown materials state, a start given as a
  // number, a missing week, and bodies that are not a JSON object.
  const std::string failing[] = {
      planJson(itemJson("")),                                          // no "slices"
      planJson(itemJson(R"(,"slices":[])", "pending")),                // unknown status
      planJson(itemJson(R"(,"slices":[])", "new", "1.5")),             // minutes with a fraction
      planJson(itemJson(R"(,"slices":[])", "new", "\"30\"")),          // minutes as text
      planJson(itemJson(R"(,"slices":[{"start":"2025-04-07","end":"2025-04-07T02:00:00Z","title":"t"}])")),
      planJson(itemJson(R"(,"slices":[])"), R"(,"materials":[{"date":"2025-04-07","state":"gone"}])"),
      planJson(itemJson(R"(,"slices":[{"start":1744000000,"end":"2025-04-07T02:00:00Z","title":"t"}])")),
      R"({"items":[]})",
      "[]",
      "not json",
  };
  for (const std::string& body : failing) EXPECT_FALSE(WorklogJSON::decodePlan(body)) << body;
}

TEST(WorklogRecords, DatesReadWithOrWithoutFractionsAndOtherwiseSayWhy) {
  EXPECT_EQ(WorklogJSON::decodeDate("2025-04-07T01:00:00Z").value(), atWorklogRecords("2025-04-07T01:00:00Z"));
  // An offset without a colon is accepted: 10:00:00.5 at +0900 is 01:00:00.5 UTC.
  EXPECT_EQ(WorklogJSON::decodeDate("2025-04-07T10:00:00.5+0900").value(), atWorklogRecords("2025-04-07T01:00:00.5Z"));
  auto failed = WorklogJSON::decodeDate("2025-04-07");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "not ISO 8601: 2025-04-07");

  // Sent with whole seconds, keys in field order.
  WorklogRecording recording{"R1", "定例", atWorklogRecords("2025-04-07T01:00:00.75Z"), atWorklogRecords("2025-04-07T02:00:00Z")};
  // The start's .75 s is cut, not rounded up to 01:00:01. Reading the text back therefore gives
  // the whole second, which is what the next check compares with.
  EXPECT_EQ(WorklogJSON::encode(recording.toJson()).value(),
            R"({"id":"R1","title":"定例","start":"2025-04-07T01:00:00Z","end":"2025-04-07T02:00:00Z"})");
  EXPECT_EQ(WorklogRecording::fromJson(platform::json::Json::parse(WorklogJSON::encode(recording.toJson()).value()))
                .value(),
            (WorklogRecording{"R1", "定例", atWorklogRecords("2025-04-07T01:00:00Z"), atWorklogRecords("2025-04-07T02:00:00Z")}));
}

TEST(WorklogRecords, RegisterResultsNeedTheirFailuresAndMapEveryReason) {
  // "gone" and "partial" have their own problems. Other text, here "quota" and the empty string,
  // falls back to notWritten, so a new reason does not break decoding.
  auto result = WorklogJSON::decodeRegisterResult(
      R"({"week":"2025-04-07","items":[],"failed":[{"key":"a","reason":"gone"},{"key":"b","reason":"partial"},)"
      R"({"key":"c","reason":"quota"},{"key":"d","reason":""}]})");
  ASSERT_TRUE(result) << result.error().message;
  ASSERT_EQ(result->failed.size(), 4u);
  EXPECT_EQ(result->failed[0], (WorklogRegisterResult::Failure{"a", Problem::planChanged}));
  EXPECT_EQ(result->failed[1].problem, Problem::partlyWritten);
  EXPECT_EQ(result->failed[2].problem, Problem::notWritten);
  EXPECT_EQ(result->failed[3].problem, Problem::notWritten);
  EXPECT_TRUE(result->cleanup.empty());
  EXPECT_FALSE(result->materials);

  // Unlike "cleanup" and "materials", the "failed" list is required, and so is the reason in each
  // entry.
  EXPECT_FALSE(WorklogJSON::decodeRegisterResult(R"({"week":"2025-04-07","items":[]})"));
  EXPECT_FALSE(WorklogJSON::decodeRegisterResult(R"({"week":"2025-04-07","items":[],"failed":[{"key":"a"}]})"));
}

TEST(WorklogRecords, SliceFingerprints) {
  // Reference values: the first 8 bytes of SHA-256 over "start|end|title", as hex.
  Slice slice{platform::Date::fromUnixSeconds(1744000000), platform::Date::fromUnixSeconds(1744003600), "作業"};
  // Eight bytes give 16 hex digits. A change to the hashed text or its separators changes this
  // value.
  EXPECT_EQ(slice.fingerprint(), "ce4639f62b6a15e1");
  // The hashed text is "-5|0|x"; rounding down would put -6 in place of -5.
  EXPECT_EQ(Slice({platform::Date::fromUnixSeconds(-5.7), platform::Date::fromUnixSeconds(0.4), "x"}).fingerprint(),
            "3c2cb469af9d867b");  // cut toward zero, "-" kept

  Slice subSecond{platform::Date::fromUnixSeconds(1744000000.9), platform::Date::fromUnixSeconds(1744003600.2), "作業"};
  // The .9 and .2 s are cut before hashing, so times that differ only below the second share a
  // fingerprint.
  EXPECT_EQ(subSecond.fingerprint(), slice.fingerprint());
  Slice retitled = slice;
  // A trailing space counts, as the title is hashed untrimmed.
  retitled.title = "作業 ";
  EXPECT_NE(retitled.fingerprint(), slice.fingerprint());

  WorklogItem item;
  item.calendar = {retitled, slice, retitled};
  std::vector<std::string> prints = item.calendarFingerprints();
  // Duplicates are kept: three slices give three fingerprints.
  ASSERT_EQ(prints.size(), 3u);
  EXPECT_TRUE(std::is_sorted(prints.begin(), prints.end()));
  // The two equal fingerprints are neighbours once sorted, but whether they come first or last
  // depends on the hash values.
  EXPECT_EQ(prints[0] == prints[1] || prints[1] == prints[2], true);
  for (const std::string& print : prints) {
    EXPECT_EQ(print.size(), 16u);
    EXPECT_EQ(print.find_first_not_of("0123456789abcdef"), std::string::npos);
  }
}

TEST(WorklogRecords, CoveredMinutesCountTheUnionOnce) {
  // Only the times matter for the minutes, so one title serves for all.
  auto span = [](const char* from, const char* to) { return Slice{atWorklogRecords(from), atWorklogRecords(to), "t"}; };
  struct Case {
    std::vector<Slice> slices;
    // Overlap counts once: 10:00 to 10:45 and 10:30 to 11:00 give 45 + 30 - 15 = 60. The third row
    // is out of order on purpose, 10:00 to 10:01:29 is 89 s and so 1 minute, and a slice inside
    // another adds nothing.
    long long minutes;
  } cases[] = {
      {{}, 0},
      {{span("2025-04-07T10:00:00Z", "2025-04-07T10:45:00Z"), span("2025-04-07T10:30:00Z", "2025-04-07T11:00:00Z")}, 60},
      {{span("2025-04-07T11:00:00Z", "2025-04-07T11:30:00Z"), span("2025-04-07T10:00:00Z", "2025-04-07T10:30:00Z")}, 60},
      {{span("2025-04-07T10:00:00Z", "2025-04-07T10:01:29Z")}, 1},
      {{span("2025-04-07T10:00:00Z", "2025-04-07T11:00:00Z"), span("2025-04-07T10:10:00Z", "2025-04-07T10:20:00Z")}, 60},
      {{span("2025-04-07T10:00:00Z", "2025-04-07T09:00:00Z")}, 0},  // end before start
      // Seconds are summed before the cut: 2 × 30 s is a minute.
      {{span("2025-04-07T10:00:00Z", "2025-04-07T10:00:30Z"), span("2025-04-07T11:00:00Z", "2025-04-07T11:00:30Z")}, 1},
  };
  // The index is printed because the rows have no names.
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(WorklogItem::coveredMinutes(cases[i].slices), cases[i].minutes) << i;
}

TEST(WorklogRecords, APlanWritesBackWhatItRead) {
  auto plan = WorklogJSON::decodePlan(planJson(
      itemJson(R"(,"slices":[{"start":"2025-04-07T01:00:00Z","end":"2025-04-07T02:00:00Z","title":"a/b"}],)"
               R"("calendar":[{"start":"2025-04-07T01:00:00Z","end":"2025-04-07T02:00:00Z","title":"c"}])"),
      R"(,"materials":[{"date":"2025-04-07","state":"unreadable"}],"cleanup":["x"])"));
  ASSERT_TRUE(plan);
  // The plan goes through its text form, so this covers the encoder as well as the field mapping.
  auto again = WorklogJSON::planFromJson(platform::json::Json::parse(WorklogJSON::encode(plan->toJson()).value()));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *plan);
  plan->materials.reset();
  // Absent materials leave the key out, which keeps them distinct from an empty list when read
  // again.
  EXPECT_EQ(WorklogJSON::encode(plan->toJson()).value().find("materials"), std::string::npos);
}

}  // namespace
}  // namespace ostrel
