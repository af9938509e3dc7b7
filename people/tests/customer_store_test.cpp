/*
 * Checks the customer roster through its JSON file: a store reads the file when it is opened, and
 * changes are written back to it. Tests place bytes in a temporary directory, open a store on
 * them, change it, then read the file or open a second store to see what was kept. To learn
 * whether a call wrote anything, a test deletes the file first and looks for it afterwards.
 * Customers are matched by a key that ignores case, spaces and full-width forms.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "people/customer_store.h"
#include "platform/clock/manual_clock.h"
#include "platform/json/json_dates.h"
#include "platform/testing/support/temporary_directory.h"

namespace ostrel {
namespace {

namespace stdfs = std::filesystem;
using platform::Date;

// The parse result is dereferenced unchecked, so pass only valid literals.
Date iso(const char* text) { return *platform::json::parseIso8601(text); }

class CustomerStoreTest : public ::testing::Test {
 protected:
  // Binary mode keeps the bytes as they are, which the exact comparisons depend on.
  std::string read(const stdfs::path& path) const {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }
  // Replaces the whole file. The temporary stream closes at the end of the statement, so a store
  // opened next sees all the bytes.
  void write(const std::string& bytes) const { std::ofstream(url, std::ios::binary) << bytes; }
  std::unique_ptr<CustomerStore> open() { return std::make_unique<CustomerStore>(url, clock); }
  // Lists the copies set aside next to the roster, in no particular order.
  std::vector<std::string> asideFiles() const {
    std::vector<std::string> names;
    for (const auto& entry : stdfs::directory_iterator(dir.path())) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("customers.json.bak-")) names.push_back(name);
    }
    return names;
  }

  platform::testing::TemporaryDirectory dir;
  // Initialised from dir, so it must stay declared after it.
  stdfs::path url = dir.path() / "customers.json";
  platform::ManualClock clock{iso("2025-06-01T09:00:00Z")};
};

TEST_F(CustomerStoreTest, TheRosterIsWrittenCompactSortedWithUpperCaseIdsAndWholeSeconds) {
  // The input differs from the written form on purpose: unsorted keys, a lower-case id and a date
  // with a +09:00 offset.
  write(R"([{"name":"A/B 商事","id":"0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d","aliases":["ab"],)"
        R"("createdAt":"2025-01-02T03:04:05Z","lastUsedAt":"2025-02-03T04:05:06+09:00"}])");
  auto store = open();
  ASSERT_EQ(store->customers().size(), 1u);
  EXPECT_EQ(store->customers()[0].id, "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D");
  // The loose spelling finds the existing customer, and the stored name is returned. The extra
  // 0.75 seconds must be gone from the file.
  EXPECT_EQ(store->noteUsed("  A/B   商事 ", Date::fromUnixSeconds(iso("2025-06-01T09:00:00Z").unixSeconds() + 0.75)),
            "A/B 商事");
  // The slash in the name is written escaped, while the Japanese text is written as it is.
  EXPECT_EQ(read(url),
            R"([{"aliases":["ab"],"createdAt":"2025-01-02T03:04:05Z","id":"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D",)"
            R"("lastUsedAt":"2025-06-01T09:00:00Z","name":"A\/B 商事"}])");
  EXPECT_TRUE(asideFiles().empty());
  // What was written reads back the same (the fraction of the date was not written).
  const Customer written = store->customers()[0];
  auto again = open();
  ASSERT_EQ(again->customers().size(), 1u);
  EXPECT_EQ(again->customers()[0].name, written.name);
  EXPECT_EQ(again->customers()[0].lastUsedAt, iso("2025-06-01T09:00:00Z"));
}

TEST_F(CustomerStoreTest, FilesThatDoNotDecodeGiveAnEmptyRoster) {
  // This has all the fields but the aliases, so the third case fails for their absence alone, and
  // the next two add aliases of a wrong type.
  const std::string good = R"("id":"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D","name":"A","createdAt":"2025-01-02T03:04:05Z",)"
                           R"("lastUsedAt":"2025-01-02T03:04:05Z")";
  // The remaining cases are broken JSON, an object in place of the array, an id that is no UUID
  // and a date with a fraction of a second. None of them may throw or give a partial roster.
  for (const std::string& bytes : std::vector<std::string>{
           std::string("{not json"), std::string(R"({"customers":[]})"), "[{" + good + "}]",
        "[{" + good + R"(,"aliases":"A"}])", "[{" + good + R"(,"aliases":[1]}])",
        R"([{"id":"not-a-uuid","name":"A","aliases":[],"createdAt":"2025-01-02T03:04:05Z","lastUsedAt":"2025-01-02T03:04:05Z"}])",
        R"([{"id":"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D","name":"A","aliases":[],"createdAt":"2025-01-02T03:04:05.5Z","lastUsedAt":"2025-01-02T03:04:05Z"}])"}) {
    write(bytes);
    EXPECT_TRUE(open()->customers().empty()) << bytes;
  }
  // A missing file gives an empty roster just as a bad one does.
  stdfs::remove(url);
  EXPECT_TRUE(open()->customers().empty());
}

// A roster that cannot be read is all the user's customers: it is kept aside, byte for
// byte, before the first change replaces the file, and the new roster grows from there.
TEST_F(CustomerStoreTest, AnUnreadableRosterIsKeptAsideBeforeTheFirstWrite) {
  // Valid JSON, but without aliases and dates, so it does not decode.
  const std::string corrupt = R"([{"id":"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D","name":"Acme"}])";
  write(corrupt);
  auto store = open();
  EXPECT_TRUE(store->customers().empty());
  // Opening alone must neither change the file nor set a copy aside; that waits for the first
  // write.
  EXPECT_EQ(read(url), corrupt);
  EXPECT_TRUE(asideFiles().empty());

  EXPECT_EQ(store->noteUsed("Globex", clock.date()), "Globex");
  ASSERT_EQ(asideFiles().size(), 1u);
  // Only the length of the name is compared, so the time in it is not pinned down.
  EXPECT_EQ(asideFiles().front().size(), std::string("customers.json.bak-yyyyMMdd-HHmmss").size());
  EXPECT_EQ(read(dir.path() / asideFiles().front()), corrupt);
  // By now the file holds a good roster, so a second write must not set aside another copy.
  EXPECT_EQ(store->noteUsed("Initech", clock.date()), "Initech");
  EXPECT_EQ(asideFiles().size(), 1u);
  auto reopened = open();
  ASSERT_EQ(reopened->customers().size(), 2u);
  EXPECT_EQ(reopened->customers()[0].name, "Globex");
  EXPECT_EQ(reopened->customers()[1].name, "Initech");
}

TEST_F(CustomerStoreTest, NoteUsedFindsCustomersThroughTheirKeysAndOnlyMovesDatesForward) {
  auto store = open();
  // A blank name gives back an empty string and creates neither a customer nor a file.
  EXPECT_EQ(store->noteUsed(" \n\t ", clock.date()), "");
  EXPECT_FALSE(stdfs::exists(url));
  EXPECT_FALSE(store->customerMatching("   "));

  // The later date is used first, so the second call tries to move the date back. It must leave
  // both dates alone and return the stored spelling.
  const Date early = iso("2025-01-01T00:00:00Z"), late = iso("2025-03-01T00:00:00Z");
  EXPECT_EQ(store->noteUsed("ACME INC", late), "ACME INC");
  EXPECT_EQ(store->noteUsed("  Acme   Inc\n", early), "ACME INC");
  ASSERT_EQ(store->customers().size(), 1u);
  EXPECT_EQ(store->customers()[0].lastUsedAt, late);
  EXPECT_EQ(store->customers()[0].createdAt, late);
  // The earlier date still rewrote the file.
  stdfs::remove(url);
  EXPECT_EQ(store->noteUsed("acmeinc", early), "ACME INC");
  EXPECT_TRUE(stdfs::exists(url));
  // Full-width spellings are the same customer too.
  EXPECT_EQ(store->customerMatching("ＡＣＭＥ　ＩＮＣ")->name, "ACME INC");
}

TEST_F(CustomerStoreTest, RenameKeepsTheOldNameAsAnAliasAndRefusesAnotherCustomersName) {
  auto store = open();
  store->noteUsed("Acme", iso("2025-01-01T00:00:00Z"));
  store->noteUsed("Globex", iso("2025-02-01T00:00:00Z"));
  const std::string acme = store->customerMatching("Acme")->id;
  const std::string globex = store->customerMatching("Globex")->id;

  // "Acme" and "ACME" have the same key, so the old spelling is not kept as an alias. "Acme
  // Holdings" has another key, so the next rename keeps "ACME".
  EXPECT_TRUE(store->rename(acme, "ACME"));
  EXPECT_EQ(store->customerWithID(acme)->aliases, std::vector<std::string>{});
  EXPECT_TRUE(store->rename(acme, "Acme Holdings"));
  EXPECT_EQ(store->customerWithID(acme)->aliases, std::vector<std::string>{"ACME"});
  // Back to the alias: it becomes the name, the old name an alias.
  EXPECT_TRUE(store->rename(acme, " acme "));
  EXPECT_EQ(store->customerWithID(acme)->name, "acme");
  EXPECT_EQ(store->customerWithID(acme)->aliases, std::vector<std::string>{"Acme Holdings"});
  // Renaming to the present name succeeds, unlike the refusals below.
  EXPECT_TRUE(store->rename(acme, "acme"));

  // A taken name, a blank name and an unknown id are each refused. The snapshot and the deleted
  // file show that nothing changed in memory and nothing was written.
  const auto before = store->customers();
  stdfs::remove(url);
  EXPECT_FALSE(store->rename(acme, "GLOBEX"));
  EXPECT_FALSE(store->rename(acme, "   "));
  EXPECT_FALSE(store->rename("00000000-0000-4000-8000-000000000000", "New"));
  EXPECT_EQ(store->customers(), before);
  EXPECT_FALSE(stdfs::exists(url));
  EXPECT_EQ(store->customerWithID(globex)->name, "Globex");
}

TEST_F(CustomerStoreTest, MergeTakesTheSpellingsAndTheWiderDates) {
  auto store = open();
  // The source has the later date and the target the earlier one, so the merged customer must take
  // its creation date from one side and its last use from the other.
  store->noteUsed("Acme", iso("2025-03-01T00:00:00Z"));
  store->noteUsed("ACME Corp", iso("2025-01-01T00:00:00Z"));
  store->noteUsed("Initech", iso("2025-02-01T00:00:00Z"));
  const std::string acme = store->customerMatching("Acme")->id;
  const std::string corp = store->customerMatching("ACME Corp")->id;
  ASSERT_TRUE(store->rename(corp, "Acme Corporation"));  // aliases: ACME Corp

  stdfs::remove(url);
  // Merging a customer into itself or into an unknown id does nothing, not even a write. Without
  // the first check the customer could be lost.
  store->merge(acme, acme);
  store->merge(acme, "00000000-0000-4000-8000-000000000000");
  EXPECT_FALSE(stdfs::exists(url));
  EXPECT_EQ(store->customers().size(), 3u);

  store->merge(acme, corp);
  ASSERT_EQ(store->customers().size(), 2u);
  const Customer merged = *store->customerWithID(corp);
  EXPECT_EQ(merged.name, "Acme Corporation");
  // The target's own aliases stay in front, and the source's name is appended.
  EXPECT_EQ(merged.aliases, (std::vector<std::string>{"ACME Corp", "Acme"}));
  EXPECT_EQ(merged.createdAt, iso("2025-01-01T00:00:00Z"));
  EXPECT_EQ(merged.lastUsedAt, iso("2025-03-01T00:00:00Z"));
  EXPECT_EQ(store->customers()[0].id, corp);

  // A source whose name is the target's up to case and spaces adds no alias and still goes.
  const std::string initech = store->customerMatching("Initech")->id;
  store->noteUsed("INI TECH", iso("2025-04-01T00:00:00Z"));
  ASSERT_EQ(store->customers().size(), 2u);  // the same key: no new customer
  EXPECT_TRUE(store->rename(initech, "Initech KK"));
  // Its last use on 1 April is after the 1 March of "Acme Corporation", so it leads the list,
  // which runs from the most recently used.
  store->noteUsed("initech kk", iso("2025-04-01T00:00:00Z"));
  EXPECT_EQ(store->knownNames(), (std::vector<std::string>{"Initech KK", "Acme Corporation"}));
  store->remove(initech);
  EXPECT_EQ(store->knownNames(), std::vector<std::string>{"Acme Corporation"});
}

TEST_F(CustomerStoreTest, TheFirstOfTwoCustomersSharingAnAliasKeyIsFoundAndBadInputStaysConsistent) {
  const std::string huge(10000, 'x');
  // Both customers hold an alias with the key "shared", and the first one repeats it. Such a file
  // still loads, and the lookup gives the customer that comes first.
  write(R"([{"aliases":["Shared","shared","Shared"],"createdAt":"2025-01-01T00:00:00Z","id":"11111111-1111-4111-8111-111111111111","lastUsedAt":"2025-01-01T00:00:00Z","name":"First"},)"
        R"({"aliases":["SHARED"],"createdAt":"2025-01-01T00:00:00Z","id":"22222222-2222-4222-8222-222222222222","lastUsedAt":"2025-01-01T00:00:00Z","name":")" +
        huge + R"("}])");
  auto store = open();
  ASSERT_EQ(store->customers().size(), 2u);
  EXPECT_EQ(store->customerMatching("sha red")->name, "First");
  // Loading does not cut names: all 10,000 characters are still there. The cut to 64 happens when
  // a name is noted or renamed.
  EXPECT_EQ(store->knownNames(), (std::vector<std::string>{"First", huge}));
  // A name of 10,000 characters is stored in its normalised (cut) form.
  EXPECT_EQ(store->noteUsed(std::string(10000, 'y'), clock.date()), std::string(64, 'y'));
  EXPECT_TRUE(store->rename("22222222-2222-4222-8222-222222222222", std::string(10000, 'z')));
  EXPECT_EQ(store->customerWithID("22222222-2222-4222-8222-222222222222")->name, std::string(64, 'z'));
  store->merge("22222222-2222-4222-8222-222222222222", "11111111-1111-4111-8111-111111111111");
  const Customer first = *store->customerWithID("11111111-1111-4111-8111-111111111111");
  // After the target's aliases come the source's name and then its aliases. "SHARED" is dropped
  // because its key is already there, but the repeats that were in the file stay, as does the
  // uncut old name.
  EXPECT_EQ(first.aliases, (std::vector<std::string>{"Shared", "shared", "Shared", std::string(64, 'z'), huge}));
  // The dates used here are whole seconds; a fraction would be lost in the file and make the two
  // rosters differ.
  EXPECT_EQ(open()->customers(), store->customers());
}

}  // namespace
}  // namespace ostrel
