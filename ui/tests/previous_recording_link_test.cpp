/*
 * Checks which earlier recording is offered as the previous one: the latest in the same event
 * series that has not failed, or, without an event, one with the same counterparty. The fixture
 * writes numbered recordings into the library store and its index, then asks for the link of one
 * of them.
 */
#include <gtest/gtest.h>

#include "library/tests/library_store_test_support.h"
#include "people/customer_store.h"
#include "ui/app_state.h"
#include "ui/live/recording_event_row.h"

namespace ostrel {
namespace {

using platform::Date;

class PreviousRecordingLinkTest : public testing::LibraryStoreTest {
 protected:
  void add(int n, const std::string& title, double day, std::optional<std::string> series,
           std::optional<std::string> counterparty = std::nullopt) {
    writeMeta(folderID(n), [&](RecordingMeta& m) {
      if (series) {
        LinkedEventSnapshot event;
        event.recurringEventID = series;
        event.title = title;
        m.linkedEvent = event;
      }
      if (counterparty) m.counterparty = CounterpartyMeta{counterparty, "user", std::nullopt, Date()};
    });
    // Day 7 is printed as 6/8 in the labels and day 1 as 6/2. The metadata is written before this
    // and the index refreshed after it, so the refresh finds the series and the counterparty in
    // place.
    store->edits().insertRecording(folderID(n), title, Date::fromUnixSeconds(1748736000 + day * 86400), 1);
    store->index().reindexRecording(folderID(n));
  }
  std::optional<PreviousRecordingLink::Link> link(int n) {
    return PreviousRecordingLink::previousRecording(store->index(), *customers, folderID(n), now);
  }

  void SetUp() override {
    // The base has to run first, since the customer store is built from its directory and clock.
    LibraryStoreTest::SetUp();
    customers = std::make_unique<CustomerStore>(appBaseDirectory() / "customers.json", clock);
  }
  std::unique_ptr<CustomerStore> customers;
};

TEST_F(PreviousRecordingLinkTest, SeriesFirstThenTheSameCounterpartyAndAFailedOneSkipped) {
  add(1, "定例 1", 0, std::string("weekly"));
  add(2, "定例 2", 7, std::string("weekly"));
  add(3, "定例 3", 14, std::string("weekly"));
  auto third = link(3);
  ASSERT_TRUE(third);
  EXPECT_EQ(third->id, folderID(2));
  EXPECT_EQ(third->texts.label, "前回: 6/8 定例 2 →");
  EXPECT_EQ(third->texts.help, "同じ定例の前回: 6/8 定例 2");
  store->edits().setStatus(folderID(2), RecordingStatus::failed);
  EXPECT_EQ(link(3)->id, folderID(1));
  EXPECT_FALSE(link(1).has_value());

  // Without an event: the same counterparty, whatever its spacing and case; through the
  // roster, an alias finds the customer's main name.
  add(4, "商談", 1, std::nullopt, std::string("ABC 商事"));
  add(5, "商談 2", 2, std::nullopt, std::string("abc商事"));
  auto fifth = link(5);
  ASSERT_TRUE(fifth);
  EXPECT_EQ(fifth->match, PreviousRecordingLink::Match::counterparty);
  EXPECT_EQ(fifth->texts.label, "前回（同じ相手）: 6/2 商談 →");

  customers->noteUsed("株式会社XYZ", now);
  // The old name goes on working as an alias, so recordings 6 and 7, saved under the new and the
  // old name, lead to the same customer.
  ASSERT_TRUE(customers->rename(customers->customers().front().id, "XYZ社"));
  EXPECT_EQ(PreviousRecordingLink::canonicalCounterpartyName("株式会社XYZ", *customers), "XYZ社");
  // A blank name gives no value, so it cannot serve as a counterparty to match on.
  EXPECT_EQ(PreviousRecordingLink::canonicalCounterpartyName("  ", *customers), std::nullopt);
  add(6, "打合せ", 3, std::nullopt, std::string("XYZ社"));
  add(7, "打合せ 2", 4, std::nullopt, std::string("株式会社XYZ"));
  EXPECT_EQ(link(7)->id, folderID(6));

  AppState state;
  PreviousRecordingLink::open(state, store->index(), folderID(6));
  EXPECT_EQ(state.selection(), AppState::Selection::recording(folderID(6)));
}

}  // namespace
}  // namespace ostrel
