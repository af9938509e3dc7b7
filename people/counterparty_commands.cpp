/*
 * Counts recordings per counterparty, searches and orders those counts, and renames, deletes or
 * merges a counterparty in the roster and the recordings. Counting folds alias spellings into the
 * customer's current name, and the search functions and the delete check build on such counts. A
 * rename or merge first collects the match keys of the old customer, then changes the roster, and
 * last rewrites the recordings that carry one of those keys. The roster goes first because it can
 * refuse a rename, and the recordings are then left alone.
 */
#include "people/counterparty_commands.h"

#include <algorithm>

#include "backend/summary_model.h"
#include "library/record_edits.h"
#include "library/recording_index.h"
#include "people/customer_store.h"
#include "platform/text/collation.h"

namespace ostrel {

namespace {

// Also the text that unclassified recordings are searched and sorted by, not only their label.
constexpr const char* kUnclassified = "未分類";

}  // namespace

std::string CounterpartyFilter::displayName() const { return name_ ? *name_ : std::string(kUnclassified); }

namespace CounterpartyIndex {

// An id with no entry in the table, or with an entry that has no name, counts as unclassified. An
// id listed twice counts twice.
CounterpartyCounts counts(const std::vector<std::string>& ids, const std::map<std::string, CounterpartyMeta>& table,
                          const Canonicalizer& canonicalize) {
  CounterpartyCounts result;
  for (const std::string& id : ids) {
    const auto entry = table.find(id);
    if (entry == table.end() || !entry->second.name) {
      ++result[CounterpartyFilter::unclassified()];
      continue;
    }
    const std::string& name = *entry->second.name;
    // Without a canonicalizer, or when it gives nothing, the stored name is the key. If "B" is an
    // alias of "A", two recordings under "A" and one under "B" give "A" a count of 3.
    std::optional<std::string> canonical = canonicalize ? canonicalize(name) : std::nullopt;
    ++result[CounterpartyFilter::named(canonical ? *canonical : name)];
  }
  return result;
}

// A name with no customer in the roster gives nothing here, so counts keeps it under its stored
// spelling instead of dropping it.
CounterpartyCounts rosterCounts(const std::vector<std::string>& ids,
                                const std::map<std::string, CounterpartyMeta>& table, const CustomerStore& customers) {
  return counts(ids, table, [&customers](const std::string& name) -> std::optional<std::string> {
    const auto normal = normalizedCounterpartyName(name);
    if (!normal) return std::nullopt;
    const auto customer = customers.customerMatching(*normal);
    if (!customer) return std::nullopt;
    return customer->name;
  });
}

// `queryKey` must already be a match key, since it is searched for inside match keys; an empty one
// accepts every filter.
bool matchesQuery(const CounterpartyFilter& filter, const std::string& queryKey, const AliasTable& aliases) {
  if (queryKey.empty()) return true;
  const auto contains = [&](const std::string& text) {
    return CustomerStore::matchKey(text).find(queryKey) != std::string::npos;
  };
  if (filter.isUnclassified()) return contains(kUnclassified);
  // The name can be dereferenced because the unclassified case has returned above.
  const std::string& name = *filter.name();
  if (contains(name)) return true;
  // Aliases are looked up by the exact canonical name, not by match key.
  const auto entry = aliases.find(name);
  if (entry == aliases.end()) return false;
  return std::any_of(entry->second.begin(), entry->second.end(), contains);
}

// Higher counts come first, and equal counts fall back to the display name. A filter missing from
// the counts ranks as 0; with empty counts the name alone decides.
bool isOrderedBefore(const CounterpartyFilter& a, const CounterpartyFilter& b, const CounterpartyCounts& counts) {
  if (!counts.empty()) {
    const auto countOf = [&](const CounterpartyFilter& f) {
      const auto entry = counts.find(f);
      return entry == counts.end() ? 0 : entry->second;
    };
    const int ca = countOf(a), cb = countOf(b);
    if (ca != cb) return ca > cb;
  }
  return platform::text::Collation::localizedStandardLess(a.displayName(), b.displayName());
}

// Candidates come only from `counts`, so a roster customer that is not counted there is not
// suggested.
std::vector<CounterpartyFilter> suggestions(std::string_view query, const CounterpartyCounts& counts,
                                            const AliasTable& aliases) {
  const std::string key = CustomerStore::matchKey(query);
  std::vector<CounterpartyFilter> kept;
  for (const auto& [filter, count] : counts) {
    if (matchesQuery(filter, key, aliases)) kept.push_back(filter);
  }
  std::stable_sort(kept.begin(), kept.end(),
                   [&](const CounterpartyFilter& a, const CounterpartyFilter& b) { return isOrderedBefore(a, b, counts); });
  // Cut after sorting, so the entries dropped are the last in the order.
  if (kept.size() > kSuggestionLimit) kept.resize(kSuggestionLimit);
  return kept;
}

// Needs the whole key to be equal, unlike the substring search of suggestions, and does not look
// at aliases. If several spellings share the key, the most used one wins.
std::optional<CounterpartyFilter> bestMatch(std::string_view query, const CounterpartyCounts& counts) {
  const std::string key = CustomerStore::matchKey(query);
  if (key.empty()) return std::nullopt;
  std::vector<CounterpartyFilter> candidates;
  for (const auto& [filter, count] : counts) candidates.push_back(filter);
  // Added so that typing the unclassified label finds it even when no recording is unclassified;
  // the test avoids a second copy.
  if (counts.count(CounterpartyFilter::unclassified()) == 0) candidates.push_back(CounterpartyFilter::unclassified());
  std::erase_if(candidates, [&](const CounterpartyFilter& f) { return CustomerStore::matchKey(f.displayName()) != key; });
  if (candidates.empty()) return std::nullopt;
  std::stable_sort(candidates.begin(), candidates.end(),
                   [&](const CounterpartyFilter& a, const CounterpartyFilter& b) { return isOrderedBefore(a, b, counts); });
  return candidates.front();
}

}  // namespace CounterpartyIndex

namespace CounterpartyCommands {

// The new name may belong to the customer being renamed, for example as one of its aliases; held
// by another customer, it is a Conflict and nothing has changed yet.
RenameOutcome rename(const std::string& oldName, const std::string& newName, RecordEdits& records,
                     CustomerStore& customers, platform::Date now) {
  const auto normal = normalizedCounterpartyName(newName);
  if (!normal) return Unchanged{};
  if (const auto holder = customers.customerMatching(*normal)) {
    const auto old = customers.customerMatching(oldName);
    if (!old || old->id != holder->id) return Conflict{holder->name};
  }
  if (oldName == *normal) return Unchanged{};
  (void)customers.noteUsed(oldName, now);
  // Noting the use has added a customer if the old name had none, so this second lookup can
  // succeed where an earlier one would not. It still finds nothing when the old name does not
  // normalise to a usable name.
  const auto old = customers.customerMatching(oldName);
  if (!old) return RosterFailed{};
  // Taken before the rename, so recordings stored under the old name or any alias are covered.
  const std::set<std::string> keys = old->nameKeys();
  if (!customers.rename(old->id, *normal)) return RosterFailed{};
  const auto renamed = customers.customerWithID(old->id);
  const std::string canonical = renamed ? renamed->name : *normal;
  return Renamed{records.renameCounterparties(keys, canonical)};
}

// Counts through the roster, so a recording stored under an alias also keeps the customer from
// being deleted.
DeleteOutcome deleteCustomer(const std::string& name, const RecordingIndex& index, CustomerStore& customers) {
  const auto customer = customers.customerMatching(name);
  if (!customer) return NotFound{};
  std::vector<std::string> ids;
  for (const auto& row : index.recordings()) ids.push_back(row->id());
  const CounterpartyCounts counts = CounterpartyIndex::rosterCounts(ids, index.counterparties(), customers);
  const auto used = counts.find(CounterpartyFilter::named(customer->name));
  if (used != counts.end() && used->second > 0) return InUse{used->second};
  customers.remove(customer->id);
  return Deleted{};
}

// Two names of the same customer, such as its name and an alias, also give false.
bool merge(const std::string& source, const std::string& target, RecordEdits& records, CustomerStore& customers) {
  const auto from = customers.customerMatching(source);
  const auto into = customers.customerMatching(target);
  if (!from || !into || from->id == into->id) return false;
  // Read from the copy made by the lookup; after the merge the roster no longer holds the source
  // customer.
  const std::set<std::string> keys = from->nameKeys();
  customers.merge(from->id, into->id);
  (void)records.renameCounterparties(keys, into->name);
  return true;
}

}  // namespace CounterpartyCommands

}  // namespace ostrel
