/*
 * Checks the glossary against a real index database in a temporary directory: adding, updating and
 * upserting terms, their order, and the prompt text made from them. One store does the work, and a
 * second one on the same database shows what was saved. Terms are handed out as shared objects, so
 * a test sees an update through the term it already holds.
 */
#include <gtest/gtest.h>

#include "library/index_store.h"
#include "people/glossary_store.h"
#include "platform/clock/manual_clock.h"
#include "platform/testing/support/temporary_directory.h"

namespace ostrel {
namespace {

class GlossaryStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = makeIndexModelContainer(dir.path() / "index.store");
    ASSERT_TRUE(made);
    // The assertion above returns early on failure, before the container is taken. The store uses
    // the container's database, so it is declared after it and destroyed first.
    container = std::move(made).value();
    store = std::make_unique<GlossaryStore>(container->database(), clock);
  }
  // A fresh store has no earlier list in memory, so this gives only what reached the database.
  std::vector<std::string> reopenedTexts() { return GlossaryStore(container->database(), clock).termTexts(); }

  platform::testing::TemporaryDirectory dir;
  platform::ManualClock clock;
  std::unique_ptr<IndexModelContainer> container;
  std::unique_ptr<GlossaryStore> store;
};

TEST_F(GlossaryStoreTest, AddTrimsKeepsOneTermPerTextAndLeavesAPresentMemo) {
  // Trimming covers the full-width space U+3000 too, so this text is blank and no term is made.
  EXPECT_EQ(store->add(" \u3000\n "), nullptr);
  EXPECT_TRUE(store->terms().empty());
  const auto tokyo = store->add("\u3000東京 ", std::string_view("首都 "));
  ASSERT_TRUE(tokyo);
  EXPECT_EQ(tokyo->term, "東京");
  EXPECT_EQ(tokyo->note, "首都");
  EXPECT_EQ(tokyo->id.size(), 36u);
  // Adding a present text gives back the same term and ignores the new memo; upsert is the call
  // that replaces it.
  EXPECT_EQ(store->add("東京", std::string_view("別のメモ")), tokyo);
  EXPECT_EQ(tokyo->note, "首都");
  // Case-sensitive, canonically equal texts are one term.
  EXPECT_NE(store->add("abc"), nullptr);
  EXPECT_NE(store->add("ABC"), store->add("abc"));
  EXPECT_EQ(store->add("Caf\u00e9"), store->add("Cafe\u0301"));
  EXPECT_EQ(store->add("memo", std::string_view("   "))->note, std::nullopt);
  // The five are 東京, abc, ABC, Café and memo: case separates terms, but the two ways of encoding é
  // do not.
  EXPECT_EQ(store->terms().size(), 5u);
  EXPECT_EQ(reopenedTexts().size(), 5u);
}

TEST_F(GlossaryStoreTest, UpdateRefusesBlankAndTakenTextsAndUpsertSetsOrClearsTheMemo) {
  const auto a = store->add("Alpha");
  const auto b = store->add("Beta");
  // A text taken by another term is refused, but a term may keep its own text, as the "Alpha"
  // update below does to change only the memo.
  EXPECT_FALSE(store->update(a, "Beta", std::nullopt));
  EXPECT_FALSE(store->update(a, " ", std::string_view("x")));
  EXPECT_EQ(a->term, "Alpha");
  EXPECT_TRUE(store->update(a, "Alpha", std::string_view(" 新メモ ")));
  EXPECT_EQ(a->note, "新メモ");
  EXPECT_TRUE(store->update(a, " Gamma ", std::string_view("  ")));
  EXPECT_EQ(a->term, "Gamma");
  EXPECT_EQ(a->note, std::nullopt);

  EXPECT_EQ(store->upsert("Beta", std::string_view("説明")), b);
  EXPECT_EQ(b->note, "説明");
  // Leaving the memo out clears it; it does not mean "keep the present one".
  EXPECT_EQ(store->upsert("Beta"), b);
  EXPECT_EQ(b->note, std::nullopt);
  EXPECT_EQ(store->upsert(" "), nullptr);
  const auto delta = store->upsert("Delta", std::string_view("d"));
  ASSERT_TRUE(delta);
  EXPECT_EQ(delta->note, "d");
  EXPECT_EQ(reopenedTexts(), (std::vector<std::string>{"Beta", "Delta", "Gamma"}));
}

TEST_F(GlossaryStoreTest, StoreOrderIsNumericAndCaselessWhileTheMergedListIsByCodePoint) {
  for (const char* text : {"a10", "B", "a2"}) store->add(text);
  EXPECT_EQ(store->termTexts(), (std::vector<std::string>{"a2", "a10", "B"}));
  // By code point "B" comes before "a", and "a10" before "a2" because "1" is less than "2".
  EXPECT_EQ(GlossaryStore::dedupedTerms(store->termTexts(), {}), (std::vector<std::string>{"B", "a10", "a2"}));
  // Texts are trimmed before they are compared, within and across both lists, so five entries
  // shrink to two.
  EXPECT_EQ(GlossaryStore::dedupedTerms({"x", " x ", "y"}, {"y\n", "x"}), (std::vector<std::string>{"x", "y"}));
}

TEST_F(GlossaryStoreTest, ThePromptSectionListsTheMergedTermsUnderItsHeaderAndNeverAMemo) {
  store->add("東京", std::string_view("メモは送らない"));
  store->add("Kappa");
  // "Kappa" is in both lists and appears once, and the blank entry is dropped.
  const auto section = GlossaryStore::promptSection(store->termTexts(), {"Kappa", "   ", "会議室"});
  EXPECT_EQ(section.terms, (std::vector<std::string>{"Kappa", "会議室", "東京"}));
  EXPECT_EQ(section.section, std::optional<std::string>(
                                 "## 表記辞書（読み・表記の統一のみに使用。ここの語を要約へ無理に登場させない）\n"
                                 "- Kappa\n"
                                 "- 会議室\n"
                                 "- 東京"));
  // With nothing left after trimming there is no section at all, not a header without terms.
  for (const auto& [glossary, context] : std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>>{
           {{}, {}}, {{" "}, {"\u3000", "\t\n"}}}) {
    const auto none = GlossaryStore::promptSection(glossary, context);
    EXPECT_TRUE(none.terms.empty());
    EXPECT_FALSE(none.section);
  }
}

TEST_F(GlossaryStoreTest, AFailedFetchLeavesTheGlossaryEmpty) {
  store->add("東京");
  ASSERT_EQ(store->termTexts().size(), 1u);
  // Dropping the table behind the store's back makes the next fetch fail. The reload must then
  // empty the list, not keep the old terms.
  ASSERT_TRUE(container->database().exec("DROP TABLE GlossaryTerm"));
  store->reload();
  EXPECT_TRUE(store->terms().empty());
  EXPECT_EQ(store->add("大阪")->term, "大阪");  // the failed save is ignored
}

}  // namespace
}  // namespace ostrel
