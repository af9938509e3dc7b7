/*
 * Runs the rename, delete and merge commands on a library store and a customer roster together,
 * since one command can change both. Recordings are made with a given counterparty name, customers
 * are added by noting a name as used, and the checks then read the recording's meta, the library's
 * table and the roster. The last test needs neither store: it feeds counting, suggestions and best
 * match with tables built in place.
 */
#include <gtest/gtest.h>

#include "library/tests/library_store_test_support.h"
#include "people/counterparty_commands.h"
#include "people/customer_store.h"
#include "platform/testing/support/immutable_file.h"

namespace ostrel {
namespace {

using namespace CounterpartyCommands;
using testing::LibraryStoreTest;

class CounterpartyCommandsTest : public LibraryStoreTest {
 protected:
  // A recording whose meta.json names `name` (or has a record without a name).
  std::string recordingWith(std::optional<std::string> name) {
    // Each recording takes the next folder number, so recordings within a test never share a
    // folder.
    const std::string id = folderID(next++);
    writeMeta(id, [&](RecordingMeta& m) {
      m.counterparty = CounterpartyMeta{name, "llm", std::string("high"), platform::Date::fromUnixSeconds(1700000000)};
    });
    store->edits().insertRecording(id, "t", now, 2);
    return id;
  }
  // Both the meta and its counterparty record are dereferenced unchecked, so pass only ids made by
  // recordingWith. An empty result means a record without a name.
  std::optional<std::string> nameOf(const std::string& id) { return readRecordingMeta(id)->counterparty->name; }

  CustomerStore customers{appBaseDirectory() / "customers.json", clock};
  int next = 1;
};

TEST_F(CounterpartyCommandsTest, RenameRewritesEverySpellingOfTheCounterparty) {
  // Names are compared by a key that ignores case and spaces, so b and c are one counterparty,
  // while "Acme" has a different key and must stay untouched.
  const std::string a = recordingWith("Acme"), b = recordingWith("ACME  inc"), c = recordingWith("Acme Inc"),
                    other = recordingWith("Globex"), none = recordingWith(std::nullopt);
  customers.noteUsed("Acme Inc", now);
  const std::string acme = customers.customerMatching("Acme Inc")->id;
  // The full stop counts in the key, so "Acme Inc" differs from the new name and is kept as an
  // alias. The recordings are still found through it.
  ASSERT_TRUE(customers.rename(acme, "Acme Inc."));  // aliases: Acme Inc
  customers.noteUsed("Globex", now);

  // A blank or identical new name is no change. A name held by another customer is refused, and
  // the conflict reports the stored spelling "Globex", not the typed "GLOBEX".
  EXPECT_EQ(rename("Acme Inc.", "   ", store->edits(), customers, now), RenameOutcome(Unchanged{}));
  EXPECT_EQ(rename("Acme Inc.", "Acme Inc.", store->edits(), customers, now), RenameOutcome(Unchanged{}));
  EXPECT_EQ(rename("Acme Inc.", "GLOBEX", store->edits(), customers, now), RenameOutcome(Conflict{"Globex"}));
  // The refused calls must not have touched the recordings.
  EXPECT_EQ(nameOf(c), "Acme Inc");

  // Renaming to one of its own aliases: the alias becomes the name.
  EXPECT_EQ(rename("Acme Inc.", "acme inc", store->edits(), customers, now), RenameOutcome(Renamed{2}));
  // The two recordings counted are b and c, both matched through the alias "Acme Inc". The name
  // and the alias trade places in the roster.
  EXPECT_EQ(customers.customerWithID(acme)->name, "acme inc");
  EXPECT_EQ(customers.customerWithID(acme)->aliases, std::vector<std::string>{"Acme Inc."});
  // From here b and c hold exactly "acme inc", so the later rename that differs only in spaces
  // finds nothing to rewrite and counts 0.
  EXPECT_EQ(nameOf(b), "acme inc");
  EXPECT_EQ(nameOf(c), "acme inc");
  EXPECT_EQ(nameOf(a), "Acme");  // another key: not this customer
  EXPECT_EQ(nameOf(other), "Globex");
  EXPECT_EQ(nameOf(none), std::nullopt);
  // Only the name is replaced; the rest of the record survives the rewrite.
  EXPECT_EQ(readRecordingMeta(b)->counterparty->confidence, "high");
  // The library's table has to follow the meta, or lists would go on showing the old name.
  EXPECT_EQ(store->index().counterparties().at(b).name, "acme inc");

  // Old and new differ only in runs of spaces: the roster keeps its name, and recordings
  // with another spelling get the canonical one.
  EXPECT_EQ(rename("acme  inc", "acme inc", store->edits(), customers, now), RenameOutcome(Renamed{0}));

  // A name without a customer yet: the roster gains it with the old name as alias.
  EXPECT_EQ(rename("ACME", "Acme Holdings", store->edits(), customers, now), RenameOutcome(Renamed{1}));
  // Recording a, spelled "Acme", is the one rewritten. The alias takes the spelling passed as the
  // old name, "ACME", not the one in the recording.
  const auto holdings = customers.customerMatching("Acme Holdings");
  ASSERT_TRUE(holdings);
  EXPECT_EQ(holdings->aliases, std::vector<std::string>{"ACME"});
  EXPECT_EQ(nameOf(a), "Acme Holdings");
  // A blank old name is a roster failure, unlike a blank new name, which counts as unchanged.
  EXPECT_EQ(rename(" ", "Name", store->edits(), customers, now), RenameOutcome(RosterFailed{}));
}

// A record that cannot be rewritten is neither counted nor renamed in the library's table.
TEST_F(CounterpartyCommandsTest, ARecordThatCannotBeWrittenKeepsItsNameAndIsNotCounted) {
  // Both spellings share a key, so the rename tries both recordings; one locked file leaves a
  // count of 1.
  const std::string locked = recordingWith("Initech"), open = recordingWith("INITECH");
  // The guard comes after the meta has been written and must live until the checks are done. Where
  // the file cannot be locked, the test is skipped, as the rename would then succeed for both.
  platform::testing::ImmutableFile guard(recordingFileURL(locked, "meta.json"));
  if (!guard.active()) GTEST_SKIP() << guard.reason();
  EXPECT_EQ(rename("Initech", "Initech KK", store->edits(), customers, now), RenameOutcome(Renamed{1}));
  EXPECT_EQ(nameOf(locked), "Initech");
  EXPECT_EQ(store->index().counterparties().at(locked).name, "Initech");
  EXPECT_EQ(nameOf(open), "Initech KK");
}

TEST_F(CounterpartyCommandsTest, DeletingACustomerNeedsNoRecordingToUseIt) {
  // One recording says "Used Co" and two say "used co"; the refusal has to count all three.
  for (int i = 0; i < 3; ++i) recordingWith(i == 0 ? "Used Co" : "used co");
  customers.noteUsed("Used Co", now);
  customers.noteUsed("Idle Co", now);
  const std::string idle = customers.customerMatching("Idle Co")->id;
  // The rename leaves "Idle Co" as an alias, so the delete below finds its customer through an old
  // name and takes the name and the alias away together.
  ASSERT_TRUE(customers.rename(idle, "Idle Corp"));
  EXPECT_EQ(deleteCustomer("USED CO", store->index(), customers), DeleteOutcome(InUse{3}));
  EXPECT_EQ(deleteCustomer("Idle Co", store->index(), customers), DeleteOutcome(Deleted{}));
  EXPECT_FALSE(customers.customerMatching("Idle Corp"));
  EXPECT_FALSE(customers.customerMatching("Idle Co"));
  EXPECT_EQ(deleteCustomer("Nobody", store->index(), customers), DeleteOutcome(NotFound{}));
  // The customer left is "Used Co", which the refused delete kept.
  EXPECT_EQ(customers.customers().size(), 1u);
}

TEST_F(CounterpartyCommandsTest, MergeMovesTheSourceIntoTheTargetAndRewritesItsRecordings) {
  const std::string a = recordingWith("Acme"), b = recordingWith("Globex");
  customers.noteUsed("Acme", now);
  customers.noteUsed("Globex", now);
  // A merge is refused when both names lead to the same customer, or when the target is not in the
  // roster.
  EXPECT_FALSE(merge("Acme", "acme", store->edits(), customers));
  EXPECT_FALSE(merge("Acme", "Nobody", store->edits(), customers));
  EXPECT_TRUE(merge("Acme", "Globex", store->edits(), customers));
  EXPECT_EQ(customers.customers().size(), 1u);
  // The source's name lives on as an alias of the target, so looking it up now gives "Globex".
  EXPECT_EQ(customers.customerMatching("acme")->name, "Globex");
  EXPECT_EQ(nameOf(a), "Globex");
  EXPECT_EQ(nameOf(b), "Globex");
}

TEST(CounterpartyIndex, CountsSuggestionsAndBestMatch) {
  using CounterpartyIndex::AliasTable;
  const auto named = [](const char* name) { return CounterpartyFilter::named(name); };
  // Recording 3 has a record without a name and recording 4 has no record, so both count as
  // unclassified. The lookup turns "acme" into "Acme", which adds 1 and 2 together; names it does
  // not know are counted as they stand.
  const std::map<std::string, CounterpartyMeta> table{
      {"1", {std::string("acme"), "llm", std::nullopt, {}}}, {"2", {std::string("Acme"), "user", std::nullopt, {}}},
      {"3", {std::nullopt, "llm", std::nullopt, {}}}, {"5", {std::string("Other"), "llm", std::nullopt, {}}}};
  const auto counts = CounterpartyIndex::counts({"1", "2", "3", "4", "5"}, table, [](const std::string& name) {
    return name == "acme" ? std::optional<std::string>("Acme") : std::nullopt;
  });
  EXPECT_EQ(counts, (CounterpartyCounts{{named("Acme"), 2}, {CounterpartyFilter::unclassified(), 2}, {named("Other"), 1}}));

  // Empty query: everything, most used first, equal counts by numeric, caseless order.
  CounterpartyCounts many{{named("a10"), 1}, {named("A2"), 1}, {named("b"), 1}};
  // With the three names above and "top" this makes 24 entries, so the 12 results below show the
  // cap.
  for (int i = 0; i < 20; ++i) many[named(("z" + std::to_string(i)).c_str())] = 1;
  many[named("top")] = 5;
  const auto all = CounterpartyIndex::suggestions("", many, {});
  ASSERT_EQ(all.size(), 12u);
  EXPECT_EQ(all[0], named("top"));
  // Numbers inside names compare by value, so 2 comes before 10 although a plain caseless
  // comparison would put "a10" first.
  EXPECT_EQ(all[1], named("A2"));
  EXPECT_EQ(all[2], named("a10"));
  EXPECT_EQ(all[3], named("b"));

  // "holdings" occurs only in the alias, yet the suggestion is the customer's name.
  const AliasTable aliases{{"Acme", {"Acme Holdings KK"}}};
  EXPECT_EQ(CounterpartyIndex::suggestions("holdings", counts, aliases), std::vector<CounterpartyFilter>{named("Acme")});
  // Part of the unclassified label is enough to suggest it, but only if the counts hold such an
  // entry; with "Acme" alone the list is empty.
  EXPECT_EQ(CounterpartyIndex::suggestions("分類", counts, aliases),
            std::vector<CounterpartyFilter>{CounterpartyFilter::unclassified()});
  EXPECT_EQ(CounterpartyIndex::suggestions("分類", {{named("Acme"), 1}}, aliases), std::vector<CounterpartyFilter>{});
  // Best match ignores case and outer spaces and has no alias table, so "holdings" finds nothing.
  // The full unclassified label matches even when nothing is counted under it.
  EXPECT_EQ(CounterpartyIndex::bestMatch(" ACME ", counts), named("Acme"));
  EXPECT_EQ(CounterpartyIndex::bestMatch("holdings", counts), std::nullopt);
  EXPECT_EQ(CounterpartyIndex::bestMatch("未分類", {{named("Acme"), 1}}), CounterpartyFilter::unclassified());
  EXPECT_EQ(CounterpartyIndex::bestMatch("  ", counts), std::nullopt);
  EXPECT_EQ(CounterpartyFilter::unclassified().displayName(), "未分類");
}

}  // namespace
}  // namespace ostrel
