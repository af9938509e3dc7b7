/*
 * Gives sample plan and register answers to runFuzzCases and decodes the bodies that come back,
 * asking nothing of a body that fails to decode. A body that does decode goes through useItems, so
 * both tests hold their results to the same checks: coverage that is not negative, fingerprints of
 * one length, and a plan that can be encoded again.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "backend/model/worklog_records.h"
#include "platform/testing/support/fuzz_cases.h"

namespace ostrel {
namespace {

using platform::testing::runFuzzCases;

constexpr int kWorklogAnswerCases = 1500;

// The two items differ in shape. The first mixes fractional seconds with a +09:00 offset, so its
// second slice starts at 16:30Z on the 6th and spans the first one; the other has no slices and a
// null calendar.
const std::string kItems =
    R"("items":[{"key":"k1","date":"2025-04-07","kind":"work","label":"資料作成","status":"new","minutes":90,)"
    R"("slices":[{"start":"2025-04-07T01:00:00.250Z","end":"2025-04-07T02:00:00Z","title":"作業"},)"
    R"({"start":"2025-04-07T01:30:00+09:00","end":"2025-04-07T03:00:00Z","title":"続き"}],)"
    R"("calendar":[{"start":"2025-04-07T01:00:00Z","end":"2025-04-07T02:00:00Z","title":"作業"}]},)"
    R"({"key":"m1","date":"2025-04-08","kind":"meeting","label":"定例","status":"registered","minutes":30,)"
    R"("slices":[],"calendar":null}])";
const std::string kMaterials =
    R"("materials":[{"date":"2025-04-07","state":"present"},{"date":"2025-04-08","state":"unreadable"}])";

// What the review screen does with items it was given: their minutes and the fingerprints
// it compares with the calendar, and the plan written again for the next request.
void useItems(const WorklogPlan& plan) {
  for (const WorklogItem& item : plan.items) {
    // Overlapping or odd times may shrink the total, but must not take it below zero.
    EXPECT_GE(WorklogItem::coveredMinutes(item.slices), 0);
    for (const std::string& print : item.calendarFingerprints()) EXPECT_EQ(print.size(), 16u);
  }
  EXPECT_TRUE(WorklogJSON::encode(plan.toJson()));
}

TEST(WorklogAnswerFuzz, APlanAnswerDecodesOrFailsAndWhatDecodesIsUsable) {
  runFuzzCases("worklog plan", {"{\"week\":\"2025-04-07\"," + kItems + "," + kMaterials + R"(,"cleanup":["c1"]})"},
               kWorklogAnswerCases, 0x706c616e, [](const std::string& body) {
                 if (auto plan = WorklogJSON::decodePlan(body)) useItems(*plan);
               });
}

TEST(WorklogAnswerFuzz, ARegisterAnswerDecodesOrFailsAndWhatDecodesIsUsable) {
  // The second body leaves out materials and cleanup altogether and has no items.
  runFuzzCases("worklog register result",
               {"{\"week\":\"2025-04-07\"," + kItems + "," + kMaterials +
                    R"(,"failed":[{"key":"k1","reason":"gone"},{"key":"m1","reason":"partial"}],"cleanup":[]})",
                R"({"week":"2025-04-07","items":[],"failed":[]})"},
               kWorklogAnswerCases, 0x72656773, [](const std::string& body) {
                 auto result = WorklogJSON::decodeRegisterResult(body);
                 if (!result) return;
                 // The failures are left behind here, since useItems takes a plan and a plan has
                 // no place for them.
                 useItems(WorklogPlan{result->week, result->items, result->materials, result->cleanup});
               });
}

}  // namespace
}  // namespace ostrel
