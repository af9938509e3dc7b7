/*
 * Checks what the library list shows for a given search, counterparty filter and background state.
 * Text typed in the search can turn into a filter, a request to show a hidden recording takes away
 * whatever hides it, and the status line reports notices, backfill and loading. The tests change
 * the application state, the fake environment or the clock and read the answers from the list.
 * Some effects come through posted work, so the tests let it run before they look.
 */
#include <gtest/gtest.h>

#include "ui/library/library_list_model.h"
#include "ui/library/tests/library_list_test_support.h"

namespace ostrel {
namespace {

using testing::LibraryListTest;
using V = std::vector<std::string>;
using Selection = AppState::Selection;
using EmptyState = LibraryListViewModel::EmptyState;

TEST_F(LibraryListTest, ACounterpartyFilterComparesRosterNamesAndKeepsUnknownWritingsApart) {
  roster("Acme Inc", {"アクメ"});
  // The doubled space matches a roster entry and is forgiven. "Beta Co" and "Beta  Co" below are
  // unknown to the roster, so they are compared as written and stay two names.
  add(1, "doubled", 0, "Acme  Inc");
  add(2, "alias", 0, "アクメ");
  add(3, "other", 0, "Beta Co");
  add(4, "other spelling", 0, "Beta  Co");
  add(5, "no entry");
  // A stored decision for "none", unlike the row before it, which has no decision; the
  // unclassified filter shows both.
  add(6, "no name", 0, std::optional<std::string>());
  auto& list = makeList();

  // The filter itself is given as an alias. Both sides are brought to the roster's main name, so
  // "Acme  Inc" is found as well.
  appState.setCounterpartyFilter(CounterpartyFilter::named("アクメ"));
  EXPECT_EQ(listed(), (V{"doubled", "alias"}));
  appState.setCounterpartyFilter(CounterpartyFilter::named("Beta Co"));
  EXPECT_EQ(listed(), V{"other"});
  appState.setCounterpartyFilter(CounterpartyFilter::unclassified());
  EXPECT_EQ(listed(), (V{"no entry", "no name"}));
  EXPECT_TRUE(list.isFiltering());
  ASSERT_EQ(list.sections().size(), 1u);
  // `rfind` with position 0 tests for the prefix.
  EXPECT_EQ(list.sections()[0].id.rfind("month-", 0), 0u) << "months while filtering";
}

TEST_F(LibraryListTest, ABlankSearchIsNoSearchAndSubmittingAKeyBecomesTheFilter) {
  roster("Acme Inc");
  add(1, "weekly", 0, "Acme Inc");
  add(2, "retro", 10);
  auto& list = makeList();

  // Spaces alone don't filter, so the sections keep their ordinary groups and submitting leaves
  // the text as it is.
  list.setSearchText("   ");
  EXPECT_FALSE(list.isFiltering());
  EXPECT_EQ(list.sections()[0].id, "group-0");
  EXPECT_EQ(list.emptyState(), EmptyState::none);
  list.applyCounterpartyQuery();
  EXPECT_FALSE(appState.counterpartyFilter());
  EXPECT_EQ(list.searchText(), "   ");

  list.setSearchText("nothing like it");
  list.applyCounterpartyQuery();
  EXPECT_FALSE(appState.counterpartyFilter());
  EXPECT_EQ(list.searchText(), "nothing like it") << "stays a plain search";

  // Submitting ignores the outer spaces, the case and the missing inner space, finds "Acme Inc"
  // and empties the field, as the filter has taken over.
  list.setSearchText(" acmeinc ");
  list.applyCounterpartyQuery();
  EXPECT_EQ(appState.counterpartyFilter(), CounterpartyFilter::named("Acme Inc"));
  EXPECT_EQ(list.searchText(), "");

  // The label of the unclassified group works as a key too, without any roster entry of that name.
  list.setSearchText("未分類");
  list.applyCounterpartyQuery();
  EXPECT_EQ(appState.counterpartyFilter(), CounterpartyFilter::unclassified());

  list.setSearchText("weekly");
  // An empty token list is how removing the filter token arrives here. The filter goes and the
  // typed text stays active.
  list.setSearchTokens({});
  EXPECT_FALSE(appState.counterpartyFilter());
  EXPECT_EQ(list.searchText(), "weekly") << "removing the token leaves the text";
  EXPECT_EQ(listed(), V{"weekly"});
}

TEST_F(LibraryListTest, SuggestionsAreTheTwelveMostUsedWithTheUnclassifiedOnes) {
  int n = 1;
  // Client c gets c + 1 recordings, from 1 for Client 0 to 14 for Client 13. The twelve largest
  // are 13 down to 2, so Clients 1 and 0 fall off the end.
  for (int c = 0; c < 14; ++c) {
    for (int k = 0; k <= c; ++k) add(n++, "r", 0, "Client " + std::to_string(c));
  }
  add(n++, "bare");
  auto& list = makeList();
  const auto suggestions = list.counterpartySuggestions();
  ASSERT_EQ(suggestions.size(), 12u);
  EXPECT_EQ(suggestions.front(), CounterpartyFilter::named("Client 13"));
  EXPECT_EQ(suggestions.back(), CounterpartyFilter::named("Client 2"));

  // The first character of the label is enough to suggest the unclassified group, which was not
  // among the twelve above.
  list.setSearchText("未");
  EXPECT_EQ(list.counterpartySuggestions(), std::vector{CounterpartyFilter::unclassified()});
  // Choosing a suggestion sets the filter and removes the text that led to it.
  list.chooseSuggestion(0);
  EXPECT_EQ(appState.counterpartyFilter(), CounterpartyFilter::unclassified());
  EXPECT_EQ(list.searchText(), "");
}

TEST_F(LibraryListTest, AShowRequestHiddenBySearchClearsItWithANoticeForThreeSeconds) {
  const auto hidden = add(1, "budget");
  add(2, "planning");
  auto& list = makeList();
  list.setSearchText("planning");

  appState.showRecording(hidden->id(), store->index().counterparties());
  platform::testing::runUntilIdle();
  EXPECT_EQ(list.searchText(), "");
  ASSERT_TRUE(list.statusBlock());
  EXPECT_TRUE(list.statusBlock()->filterResetNotice);
  clock.advanceSeconds(2);
  // The first notice would end at second 3 and this one ends at second 5. At second 4 it must
  // still show, so the old timer may not hide it; just past 5 it is gone.
  list.showFilterResetNotice();  // a second notice starts a new period
  clock.advanceSeconds(2);
  EXPECT_TRUE(list.showsFilterResetNotice()) << "the older hide does not cut the newer notice short";
  clock.advanceSeconds(1.01);
  platform::testing::runUntilIdle();
  EXPECT_FALSE(list.showsFilterResetNotice());
  EXPECT_FALSE(list.statusBlock());

  // Only the counterparty filter was in the way: notice, and the search stays.
  store->edits().setUserCounterparty(hidden->id(), "Other");
  // The recording now has a counterparty, so this filter hides it, while "budget" matches its
  // title and need not be cleared.
  appState.setCounterpartyFilter(CounterpartyFilter::unclassified());
  list.setSearchText("budget");
  appState.showRecording(hidden->id(), store->index().counterparties());
  platform::testing::runUntilIdle();
  EXPECT_EQ(list.searchText(), "budget");
  EXPECT_FALSE(appState.counterpartyFilter());
  EXPECT_TRUE(list.showsFilterResetNotice());
}

TEST_F(LibraryListTest, StatusBlockAndEmptyStatesFollowLoadingAndTheBackfill) {
  auto& list = makeList();
  EXPECT_EQ(list.emptyState(), EmptyState::emptyLibrary);
  EXPECT_EQ(list.emptyTitle(), "録音はまだありません");
  // A running recording has its own row, so the library no longer counts as empty although nothing
  // is stored yet.
  environment.setPhase(RecorderPhase::recording);
  EXPECT_EQ(list.emptyState(), EmptyState::none);
  EXPECT_TRUE(list.showsInProgressRow());
  environment.setPhase(RecorderPhase::idle);

  roster("Acme Inc");
  add(1, "weekly");
  list.setSearchText("zzz");
  platform::testing::runUntilIdle();
  EXPECT_EQ(list.emptyState(), EmptyState::noResults);
  EXPECT_EQ(list.emptyDescription(), "“zzz” に一致する録音はありません");
  list.setSearchText("");
  // The customer is in the roster but has no recordings, so the title names the filter and not a
  // search text.
  appState.setCounterpartyFilter(CounterpartyFilter::named("Acme Inc"));
  EXPECT_EQ(list.emptyTitle(), "“Acme Inc” の録音はありません");
  appState.setCounterpartyFilter(CounterpartyFilter::unclassified());
  // The one row has no counterparty, so it belongs to this filter and the list is not empty.
  EXPECT_EQ(list.emptyState(), EmptyState::none);

  environment.setBackfill(CounterpartyBackfillProgress{3, 10, 0}, CounterpartyBackfillPhase::running());
  ASSERT_TRUE(list.statusBlock());
  // The remark in brackets appears while the unclassified filter is on, as those rows dwindle when
  // the backfill decides them. Without that filter the count stands alone.
  EXPECT_EQ(list.statusBlock()->backfill, "過去の録音の相手を判定中 3/10（未分類から順に減ります）");
  appState.setCounterpartyFilter(std::nullopt);
  EXPECT_EQ(list.statusBlock()->backfill, "過去の録音の相手を判定中 3/10");
  // The phase decides, not the numbers: the progress is still 3 of 10, yet the line disappears.
  environment.setBackfill(CounterpartyBackfillProgress{3, 10, 0}, CounterpartyBackfillPhase::finished());
  EXPECT_FALSE(list.statusBlock());
  list.clearFilters();
  EXPECT_FALSE(appState.counterpartyFilter());
}

TEST_F(LibraryListTest, SummariesLoadingShowsAboveResultsAndInPlaceOfNoResults) {
  add(1, "weekly");
  // Only the summary contains the word searched for later; the title is "weekly".
  writeText(recordingFileURL(folderID(1), "summary.json"), R"({"markdown":"予算の話"})");
  auto& list = makeList();
  QObject::connect(&store->search(), &RecordingSearch::isLoadingSummariesForSearchChanged, [&] {
    // The signal fires at the end of the load as well, where the checks below would no longer
    // hold.
    if (!store->search().isLoadingSummariesForSearch()) return;
    // While the load runs: results get the status line, no results the centred text.
    list.setSearchText("weekly");
    EXPECT_TRUE(list.statusBlock() && list.statusBlock()->loadingSummaries);
    list.setSearchText("予算");
    EXPECT_EQ(list.emptyState(), EmptyState::loadingSummaries);
  });
  // Entering a search starts the load of the summaries, and the slot above then changes the text
  // while it runs.
  list.setSearchText("w");
  platform::testing::runUntilIdle();
  EXPECT_FALSE(store->search().isLoadingSummariesForSearch());
  // The slot left "予算" as the search, which the title does not contain, so the match comes from
  // the summary.
  EXPECT_EQ(listed(), V{"weekly"}) << "the summary became searchable";
}

TEST_F(LibraryListTest, SelectingARowBringsBackTheLibrary) {
  const auto row = add(1, "weekly");
  auto& list = makeList();
  // Both selections start from another window mode, so each has to switch back to the library by
  // itself.
  appState.setMode(AppState::WindowMode::settings);
  list.selectRecording(QString::fromStdString(row->id()));
  EXPECT_EQ(appState.selection(), Selection::recording(row->id()));
  EXPECT_EQ(appState.mode(), AppState::WindowMode::library);
  appState.setMode(AppState::WindowMode::worklog);
  list.selectLive();
  EXPECT_EQ(appState.selection(), Selection::live());
  EXPECT_EQ(appState.mode(), AppState::WindowMode::library);
  EXPECT_FALSE(list.isSelectionHidden()) << "live is never hidden";
}

}  // namespace
}  // namespace ostrel
