/*
 * Drives the glossary's management view model against a store on a database in a temporary
 * directory. The tests act through the view as the editor would, then compare its form and list
 * with the store. Where it matters that a change was saved, a second store is opened on the same
 * database.
 */
#include <gtest/gtest.h>

#include "library/index_store.h"
#include "platform/clock/manual_clock.h"
#include "platform/testing/support/temporary_directory.h"
#include "ui/people/glossary_management_view_model.h"

namespace ostrel {
namespace {

class GlossaryEditorTest : public ::testing::Test {
 protected:
  // Built from the bottom up, as each object refers to the one before it. The members are declared
  // in the same order, so they are destroyed in reverse and none outlives what it uses.
  void SetUp() override {
    auto made = makeIndexModelContainer(dir.path() / "index.store");
    ASSERT_TRUE(made);
    container = std::move(made).value();
    store = std::make_unique<GlossaryStore>(container->database(), clock);
    view = std::make_unique<GlossaryManagementViewModel>(*store);
  }
  std::shared_ptr<GlossaryTerm> add(const std::string& text, std::optional<std::string_view> memo = std::nullopt) {
    return store->add(text, memo);
  }
  std::vector<std::string> listed() const {
    std::vector<std::string> texts;
    for (const auto& term : view->filteredTerms()) texts.push_back(term->term);
    return texts;
  }
  // The view's methods take the id as a QString, while the terms hold a std::string.
  QString id(const std::shared_ptr<GlossaryTerm>& term) const { return QString::fromStdString(term->id); }

  platform::testing::TemporaryDirectory dir;
  platform::ManualClock clock;
  std::unique_ptr<IndexModelContainer> container;
  std::unique_ptr<GlossaryStore> store;
  std::unique_ptr<GlossaryManagementViewModel> view;
};

TEST_F(GlossaryEditorTest, AddingTrimsAndEmptiesTheFieldButABlankFieldIsLeftAsTyped) {
  // Spaces alone keep the button disabled, and calling addTerm() all the same must neither add a
  // term nor touch the field.
  view->setNewTerm("   ");
  EXPECT_FALSE(view->addEnabled());
  view->addTerm();
  EXPECT_EQ(view->newTerm(), "   ");
  EXPECT_TRUE(store->terms().empty());

  view->setNewTerm(" 東京 ");
  EXPECT_TRUE(view->addEnabled());
  view->addTerm();
  EXPECT_EQ(store->termTexts(), std::vector<std::string>{"東京"});
  EXPECT_EQ(view->newTerm(), "");

  // A text already in the glossary changes nothing and still empties the field.
  view->setNewTerm("東京");
  view->addTerm();
  EXPECT_EQ(store->terms().size(), 1u);
  EXPECT_EQ(view->newTerm(), "");
}

TEST_F(GlossaryEditorTest, TheSearchMatchesTermOrMemoCaselesslyAndNamesAFailedQueryAsTyped) {
  add("ABC Holdings");
  add("北支店", std::string_view("旧 xAbCx 部門"));
  add("Other", std::string_view("memo"));
  struct Case {
    std::string search;
    std::vector<std::string> listed;
    std::string message;
  };
  // "abc" finds the first term by its text and 北支店 by the memo, where it sits inside xAbCx. The
  // blank search lists everything, with Other before 北支店 although it was added later, so the list
  // is not in order of adding. The failed search is quoted with its spaces.
  const std::vector<Case> cases = {
      {"abc", {"ABC Holdings", "北支店"}, ""},
      {" \n ", {"ABC Holdings", "Other", "北支店"}, ""},
      {"MEMO", {"Other"}, ""},
      {"  zz ", {}, "「  zz 」に一致する語はありません。"},
  };
  for (const Case& c : cases) {
    view->setSearchText(c.search);
    EXPECT_EQ(listed(), c.listed) << c.search;
    EXPECT_EQ(view->listMessageQt().toStdString(), c.message) << c.search;
    EXPECT_EQ(view->rowList().size(), static_cast<qsizetype>(c.listed.size()));
  }
}

TEST_F(GlossaryEditorTest, TheSearchRowAppearsAtSevenTermsAndItsSearchGoesWithIt) {
  std::vector<std::shared_ptr<GlossaryTerm>> terms;
  // Six terms stay just below the limit; the seventh brings the search row.
  for (int i = 1; i <= 6; ++i) terms.push_back(add("語" + std::to_string(i)));
  EXPECT_FALSE(view->showsSearchRow());
  terms.push_back(add("語7"));
  EXPECT_TRUE(view->showsSearchRow());

  view->setSearchText("語7");
  EXPECT_TRUE(view->showsClearSearch());
  EXPECT_EQ(listed(), std::vector<std::string>{"語7"});
  // 語1 is not in the filtered list, yet its removal takes the count from seven to six and so ends
  // the search as well.
  view->requestDelete(id(terms[0]));
  view->deletePendingTerm();
  // No field would be left to clear a search that still filtered the list.
  EXPECT_FALSE(view->showsSearchRow());
  EXPECT_EQ(view->searchText(), "");
  // All six remaining terms are listed again, which shows that the filter itself is gone and not
  // just its text.
  EXPECT_EQ(listed().size(), 6u);
}

TEST_F(GlossaryEditorTest, ARefusedSaveKeepsTheFormAndAnEmptiedMemoIsRemoved) {
  const auto alpha = add("Alpha", std::string_view("最初"));
  add("Beta");
  view->beginEdit(id(alpha));
  EXPECT_EQ(view->editingID(), alpha->id);
  EXPECT_EQ(view->editTerm(), "Alpha");
  EXPECT_EQ(view->editNote(), "最初");

  // Another term already has this text, so the save is refused: the form stays open with what was
  // typed and the store keeps both terms.
  view->setEditTerm("Beta");
  view->saveEdit();
  EXPECT_EQ(view->editingID(), alpha->id);
  EXPECT_EQ(view->editTerm(), "Beta");
  EXPECT_EQ(store->termTexts(), (std::vector<std::string>{"Alpha", "Beta"}));

  view->setEditTerm(" ");
  EXPECT_FALSE(view->saveEnabled());
  view->setEditTerm("Alpha 2");
  view->setEditNote("");
  view->saveEdit();
  EXPECT_EQ(view->editingID(), std::nullopt);
  // The store edits the object it handed out, so the pointer from add() shows the new values.
  EXPECT_EQ(alpha->term, "Alpha 2");
  EXPECT_EQ(alpha->note, std::nullopt);
  // A fresh store reads the database, which proves that the memo is gone there too and not only in
  // memory.
  EXPECT_EQ(GlossaryStore(container->database(), clock).terms().front()->note, std::nullopt);
}

TEST_F(GlossaryEditorTest, RemovalAsksFirstAndCancelKeepsTheTerm) {
  const auto tokyo = add("東京");
  view->requestDelete(id(tokyo));
  EXPECT_TRUE(view->showsDeleteConfirmation());
  EXPECT_EQ(view->deleteTitleQt().toStdString(), "「東京」を単語帳から削除しますか？");
  EXPECT_EQ(view->deleteMessageQt().toStdString(), "以後の文字起こしでこの用語は補正されなくなります。");
  view->cancelDelete();
  EXPECT_FALSE(view->showsDeleteConfirmation());
  EXPECT_EQ(store->terms().size(), 1u);

  // Deleting the term that is being edited must also close its form, which would otherwise refer
  // to a term that no longer exists.
  view->beginEdit(id(tokyo));
  view->requestDelete(id(tokyo));
  view->deletePendingTerm();
  EXPECT_FALSE(view->showsDeleteConfirmation());
  EXPECT_EQ(view->editingID(), std::nullopt);
  EXPECT_TRUE(GlossaryStore(container->database(), clock).terms().empty());
  EXPECT_EQ(view->listMessageQt().toStdString(), "まだ単語がありません。各録音の用語からも追加できます。");
}

}  // namespace
}  // namespace ostrel
