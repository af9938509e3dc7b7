#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "library/model/counterparty_meta.h"
#include "platform/core/date.h"

namespace ostrel {

class CustomerStore;
class RecordEdits;
class RecordingIndex;

// What the library list is filtered by: one canonical counterparty, or the recordings
// without a counterparty name.
class CounterpartyFilter {
 public:
  // The default value is unclassified.
  CounterpartyFilter() = default;
  static CounterpartyFilter named(std::string name) { return CounterpartyFilter(std::move(name)); }
  static CounterpartyFilter unclassified() { return CounterpartyFilter(); }

  bool isUnclassified() const { return !name_; }
  const std::optional<std::string>& name() const { return name_; }
  // The name, or "未分類".
  std::string displayName() const;

  bool operator==(const CounterpartyFilter&) const = default;
  bool operator<(const CounterpartyFilter& other) const { return name_ < other.name_; }

 private:
  explicit CounterpartyFilter(std::string name) : name_(std::move(name)) {}
  std::optional<std::string> name_;
};

// Recordings per counterparty; a filter no recording has is absent.
using CounterpartyCounts = std::map<CounterpartyFilter, int>;

namespace CounterpartyIndex {

using Canonicalizer = std::function<std::optional<std::string>(const std::string&)>;
using AliasTable = std::map<std::string, std::vector<std::string>>;

CounterpartyCounts counts(const std::vector<std::string>& ids, const std::map<std::string, CounterpartyMeta>& table,
                          const Canonicalizer& canonicalize);
CounterpartyCounts rosterCounts(const std::vector<std::string>& ids,
                                const std::map<std::string, CounterpartyMeta>& table, const CustomerStore& customers);
// At most 12, most used first.
std::vector<CounterpartyFilter> suggestions(std::string_view query, const CounterpartyCounts& counts,
                                            const AliasTable& aliases);
std::optional<CounterpartyFilter> bestMatch(std::string_view query, const CounterpartyCounts& counts);
bool matchesQuery(const CounterpartyFilter& filter, const std::string& queryKey, const AliasTable& aliases);
bool isOrderedBefore(const CounterpartyFilter& a, const CounterpartyFilter& b, const CounterpartyCounts& counts);

inline constexpr std::size_t kSuggestionLimit = 12;

}  // namespace CounterpartyIndex

// Renaming a counterparty across the roster and every recording, and deleting an unused
// customer. Main thread.
namespace CounterpartyCommands {

struct Renamed {
  int count = 0;
  bool operator==(const Renamed&) const = default;
};
struct Conflict {
  std::string existingName;
  bool operator==(const Conflict&) const = default;
};
struct Unchanged {
  bool operator==(const Unchanged&) const = default;
};
struct RosterFailed {
  bool operator==(const RosterFailed&) const = default;
};
using RenameOutcome = std::variant<Renamed, Conflict, Unchanged, RosterFailed>;

struct InUse {
  int count = 0;
  bool operator==(const InUse&) const = default;
};
struct Deleted {
  bool operator==(const Deleted&) const = default;
};
struct NotFound {
  bool operator==(const NotFound&) const = default;
};
using DeleteOutcome = std::variant<InUse, Deleted, NotFound>;

// `now` is when the old name is noted as used.
RenameOutcome rename(const std::string& oldName, const std::string& newName, RecordEdits& records,
                     CustomerStore& customers, platform::Date now);
// In use while any of the library's recordings names it.
DeleteOutcome deleteCustomer(const std::string& name, const RecordingIndex& index, CustomerStore& customers);
// Moves counterparty `source` into `target` in the roster and rewrites the source's
// recordings; false (nothing changed) unless both have customers and they differ.
bool merge(const std::string& source, const std::string& target, RecordEdits& records, CustomerStore& customers);

}  // namespace CounterpartyCommands

}  // namespace ostrel
