/*
 * Checks how AppState reacts when a recording is shown and when its properties are assigned. The
 * first test runs a table of filters and recordings, each on a new state, and looks at whether the
 * filter survives. The second counts change signals, which stay silent for equal values, except
 * that each show asks for a search reset.
 */
#include <gtest/gtest.h>

#include "app/tests/signal_counter.h"

#include "ui/app_state.h"

namespace {

using ostrel::AppState;
using ostrel::CounterpartyFilter;
using ostrel::CounterpartyMeta;

// "noname" has no name at all and "empty" has an empty one; the first matches the unclassified
// filter, the second does not. "missing" in the table is deliberately absent from this map.
std::map<std::string, CounterpartyMeta> counterparties() {
  std::map<std::string, CounterpartyMeta> out;
  out["acme"] = CounterpartyMeta{std::string("ＡＣＭＥ株式会社"), "user", std::nullopt, {}};
  out["noname"] = CounterpartyMeta{std::nullopt, "llm", std::nullopt, {}};
  out["empty"] = CounterpartyMeta{std::string(""), "llm", std::nullopt, {}};
  out["case"] = CounterpartyMeta{std::string("acme"), "llm", std::nullopt, {}};
  return out;
}

TEST(AppState, ShowRecordingClearsOnlyAFilterThatWouldHideTheRecording) {
  struct Case {
    std::optional<CounterpartyFilter> filter;
    std::string id;
    bool canonicalize;
    bool cleared;
  } cases[] = {
      {std::nullopt, "acme", false, false},
      // Both sides go through the roster: "ACME" and "ＡＣＭＥ株式会社" share a canonical name.
      {CounterpartyFilter::named("ACME"), "acme", true, false},
      {CounterpartyFilter::named("ACME"), "acme", false, true},
      {CounterpartyFilter::named("ACME"), "missing", true, true},
      {CounterpartyFilter::named("ACME"), "noname", true, true},
      {CounterpartyFilter::unclassified(), "acme", true, true},
      {CounterpartyFilter::unclassified(), "noname", true, false},
      {CounterpartyFilter::unclassified(), "missing", true, false},
      // An empty name is a name.
      {CounterpartyFilter::unclassified(), "empty", false, true},
      // Without a roster names compare exactly: case matters.
      {CounterpartyFilter::named("ACME"), "case", false, true},
  };
  for (const auto& c : cases) {
    AppState state;
    if (c.canonicalize) {
      // Maps both spellings to "Acme", so the filter "ACME" matches the recording "acme" and is
      // kept. Without this function the two strings differ and the filter is cleared.
      state.setCanonicalizeCounterparty([](const std::string& name) -> std::optional<std::string> {
        if (name == "ACME" || name == "ＡＣＭＥ株式会社") return std::string("Acme");
        return std::nullopt;
      });
    }
    state.setCounterpartyFilter(c.filter);
    state.showRecording(c.id, counterparties());
    EXPECT_EQ(state.lastShowRecordingClearedFilter(), c.cleared) << c.id;
    // A filter is left only if the case set one and it was not cleared, so the case without a
    // filter must end without one.
    EXPECT_EQ(state.counterpartyFilter().has_value(), c.filter.has_value() && !c.cleared) << c.id;
    EXPECT_EQ(state.selection(), AppState::Selection::recording(c.id));
    // Exactly one, since the state is new for each case.
    EXPECT_EQ(state.searchResetRequests(), 1);
  }
}

TEST(AppState, EqualAssignmentsAreSilentButEveryShowResetsTheSearch) {
  AppState state;
  ostrel::testing::SignalCounter selection(&state, &AppState::selectionChanged);
  ostrel::testing::SignalCounter search(&state, &AppState::searchResetRequestsChanged);
  ostrel::testing::SignalCounter mode(&state, &AppState::modeChanged);
  ostrel::testing::SignalCounter filter(&state, &AppState::counterpartyFilterChanged);

  state.showRecording("a", {});
  state.showRecording("a", {});
  EXPECT_EQ(selection.count(), 1);
  // The second show changes no selection but still counts as a search request.
  EXPECT_EQ(search.count(), 2);

  state.setSelection(AppState::Selection::live());
  state.setSelection(AppState::Selection::live());
  EXPECT_EQ(selection.count(), 2);

  // No signal is expected, because library is already the mode of a new state.
  state.setMode(AppState::WindowMode::library);
  EXPECT_EQ(mode.count(), 0);
  state.setMode(AppState::WindowMode::worklog);
  EXPECT_EQ(mode.count(), 1);

  state.setCounterpartyFilter(CounterpartyFilter::named("x"));
  state.setCounterpartyFilter(CounterpartyFilter::named("x"));
  state.setCounterpartyFilter(CounterpartyFilter::unclassified());
  // Three assignments but two changes: the repeated "x" is equal to the value before it.
  EXPECT_EQ(filter.count(), 2);
}

}  // namespace
