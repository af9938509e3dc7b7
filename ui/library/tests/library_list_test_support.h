/*
 * Provides the common ground for the library list tests: a store in a temporary home, a customer
 * roster, the application state and a fake environment, with a list built over them on demand.
 * Tests first add rows and roster names, then call `makeList()`, then act. The roster also serves
 * the application state, which asks it for the main spelling of a name.
 */
#pragma once

#include <memory>
#include <string>

#include "library/recording.h"
#include "library/tests/library_store_test_support.h"
#include "people/customer_store.h"
#include "platform/testing/qt/run_until_idle.h"
#include "ui/library/library_list_view_model.h"
#include "ui/library/testing/fake_library_list_environment.h"

namespace ostrel::testing {

// A fixed zone keeps dates and month sections the same on every machine.
inline const LibraryCalendar kTokyo{QTimeZone("Asia/Tokyo")};

// A store with rows, a roster, the application state and a list over them.
class LibraryListTest : public LibraryStoreTest {
 protected:
  void SetUp() override {
    LibraryStoreTest::SetUp();
    platform::testing::pumpPostedEvents(clock);
    customers = std::make_unique<CustomerStore>(home.path() / "customers.json", clock);
    // A name the roster doesn't know yields nullopt, not the name itself, so the caller can tell
    // the two apart.
    appState.setCanonicalizeCounterparty([this](const std::string& name) -> std::optional<std::string> {
      if (auto customer = customers->customerMatching(name)) return customer->name;
      return std::nullopt;
    });
  }
  void TearDown() override {
    // The list goes first; work it has posted is then drained while the store and the roster still
    // exist.
    list.reset();
    platform::testing::runUntilIdle();
  }

  // Rows made before the list exists; `daysAgo` counts back from the clock.
  std::shared_ptr<Recording> add(int n, const std::string& title, double daysAgo = 0,
                                 std::optional<std::optional<std::string>> counterparty = std::nullopt,
                                 double duration = 60) {
    const std::string id = folderID(n);
    // Subtracting `n` gives every row its own time and puts lower numbers first: `add(1)` is one
    // second old, `add(2)` two.
    const platform::Date created = platform::Date::fromUnixSeconds(now.unixSeconds() - daysAgo * 86400 - n);
    std::filesystem::create_directories(recordingFolderURL(id));
    store->edits().insertRecording(id, title, created, duration);
    // The outer optional says whether a decision is stored at all, the inner one whether it has a
    // name, so an engaged optional holding nullopt means "none".
    if (counterparty) { EXPECT_TRUE(store->edits().setUserCounterparty(id, *counterparty)); }
    return store->index().recording(id);
  }
  // Makes aliases by renaming the customer to the alias and back again, which leaves the alias as
  // a second name. The customer is looked up by its alias in between, as that is its current name
  // then.
  void roster(const std::string& name, const std::vector<std::string>& aliases = {}) {
    customers->noteUsed(name, clock.date());
    for (const std::string& alias : aliases) {
      const auto customer = customers->customerMatching(name);
      const std::string current = customer->name;
      customers->rename(customer->id, alias);
      customers->rename(customers->customerMatching(alias)->id, current);
    }
  }
  // A second call destroys the earlier list, and references to it with it.
  LibraryListViewModel& makeList() {
    list = std::make_unique<LibraryListViewModel>(store->index(), store->search(), store->deletion(), holds, appState,
                                                  *customers, environment, clock, kTokyo);
    return *list;
  }
  // Needs `makeList()` to have run, since it reads through `list`.
  std::vector<std::string> listed() const {
    std::vector<std::string> titles;
    for (const auto& row : list->filteredRecordings()) titles.push_back(row->title());
    return titles;
  }

  AppState appState;
  std::unique_ptr<CustomerStore> customers;
  FakeLibraryListEnvironment environment;
  // Declared last and so destroyed first, before the members that its constructor was given.
  std::unique_ptr<LibraryListViewModel> list;
};

}  // namespace ostrel::testing
