#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "backend/model/worklog_records.h"

namespace ostrel {

// What registering does to one plan item.
enum class WorklogEffect { add, skip, update, keep, leave, remove };

// The user's check marks, and the items whose calendar events were edited by hand since
// this system last wrote them.
struct WorklogSelection {
  std::set<std::string> checked;
  std::set<std::string> handEdited;
  bool operator==(const WorklogSelection&) const = default;

  static WorklogSelection empty() { return {}; }
  WorklogEffect effect(const WorklogItem& item) const;
};

enum class WorklogBadge { none, notRegistering, registered, updating, keepingEdit, notInPlan, deleting };

WorklogBadge worklogBadge(WorklogEffect effect, WorklogItem::Status status);
std::optional<std::string> worklogBadgeLabel(WorklogBadge badge);

struct WorklogRow {
  struct Change {
    enum class Kind { retimed, retitled, replaced, same, added };
    Kind kind = Kind::added;
    std::optional<WorklogItem::Slice> from;  // retimed, retitled, replaced
    bool operator==(const Change&) const = default;

    static Change retimed(WorklogItem::Slice from) { return {Kind::retimed, std::move(from)}; }
    static Change retitled(WorklogItem::Slice from) { return {Kind::retitled, std::move(from)}; }
    static Change replaced(WorklogItem::Slice from) { return {Kind::replaced, std::move(from)}; }
    static Change same() { return {Kind::same, std::nullopt}; }
    static Change added() { return {Kind::added, std::nullopt}; }
  };
  struct Line {
    WorklogItem::Slice slice;
    Change change;
    bool operator==(const Line&) const = default;
  };
  struct Matched {
    std::vector<Line> lines;
    std::vector<WorklogItem::Slice> calendarOnly;
  };

  WorklogItem item;
  bool isChecked = false;
  WorklogEffect effect = WorklogEffect::add;
  WorklogBadge badge = WorklogBadge::none;
  std::optional<std::string> badgeHelp;
  std::vector<Line> lines;
  std::vector<WorklogItem::Slice> calendarOnly;
  bool followsBaseEvent = false;

  bool operator==(const WorklogRow&) const = default;
  const std::string& id() const { return item.key; }

  WorklogRow(const WorklogItem& item, const WorklogSelection& selection);
  // Pairs planned slices with calendar slices: exact matches first, then overlaps, then
  // equal titles; what is left is new or only in the calendar.
  static Matched matchLines(const std::vector<WorklogItem::Slice>& slices,
                            const std::vector<WorklogItem::Slice>& calendar);
  long long countedMinutes() const;
};

struct WorklogDay {
  std::string date;
  std::vector<WorklogRow> rows;
  bool operator==(const WorklogDay&) const = default;

  // Runs of equal dates in plan order; nothing is sorted or merged.
  static std::vector<WorklogDay> days(const std::vector<WorklogItem>& items, const WorklogSelection& selection);
  long long minutes() const;
};

struct WorklogMaterialGaps {
  enum class Situation { absent, notYetArrived, unreadable, present };
  std::vector<std::string> missingWeekdays;
  std::vector<std::string> unreadableDays;
  Situation situation = Situation::absent;
  bool operator==(const WorklogMaterialGaps&) const = default;

  // Nothing without a materials list. `today` is today's day key.
  static std::optional<WorklogMaterialGaps> make(const std::optional<std::vector<WorklogMaterialDay>>& materials,
                                                 const std::string& today);
  std::optional<std::string> note() const;
  static std::string dayList(const std::vector<std::string>& keys);
};

struct WorklogChanges {
  struct Entry {
    std::string key;
    std::string title;
    WorklogEffect effect = WorklogEffect::add;
    bool operator==(const Entry&) const = default;
  };
  struct RegisterKeys {
    std::vector<std::string> shown;
    std::vector<std::string> checked;
    std::vector<std::string> leave;
    bool operator==(const RegisterKeys&) const = default;
  };

  std::vector<Entry> entries;
  std::vector<std::string> cleanup;
  bool operator==(const WorklogChanges&) const = default;

  WorklogChanges() = default;
  WorklogChanges(const std::vector<WorklogItem>& items, const WorklogSelection& selection,
                 std::vector<std::string> cleanup);

  std::vector<std::string> keys(WorklogEffect effect) const;
  bool isEmpty() const;
  std::string actionTitle() const;
  std::optional<std::string> summary() const;
  std::optional<std::string> cleanupNote() const;
  std::string deleteQuestion() const;
  std::string deleteTitles() const;
  RegisterKeys registerKeys() const;
};

// The first `limit` titles one per line, then "ほか R 件" for the rest.
std::string worklogTitleList(const std::vector<std::string>& titles, std::size_t limit);

struct WorklogOutcome {
  struct Failure {
    std::string key;
    std::string title;
    WorklogEffect effect = WorklogEffect::remove;
    WorklogRegisterResult::Failure::Problem problem = WorklogRegisterResult::Failure::Problem::notWritten;
    bool operator==(const Failure&) const = default;
  };

  std::vector<std::string> writtenTitles;
  long long deleted = 0;
  std::vector<Failure> failures;
  bool operator==(const WorklogOutcome&) const = default;

  WorklogOutcome() = default;
  WorklogOutcome(const WorklogChanges& changes, const std::vector<WorklogRegisterResult::Failure>& failed);

  std::optional<std::string> headline() const;
  std::optional<std::string> failureNote() const;
};

}  // namespace ostrel
