/*
 * Keeps a small record per week in the defaults and derives from it which plan items start checked
 * and which count as hand-edited. Changes go through a cycle of loading a week's part, altering it
 * and saving it, and save() rewrites the whole stored object and prunes old weeks as it does so.
 * An item counts as hand-edited when its calendar fingerprints differ from those last recorded for
 * it. After a registration the record is brought up to date first, and the selection is then
 * computed from it.
 */
#include "worklog/worklog_memory.h"

#include <algorithm>

namespace ostrel {
namespace {

using platform::json::Json;
using Problem = WorklogRegisterResult::Failure::Problem;

// The stored weeks that read as week entries. A week whose value has the wrong shape is
// left out on its own, so that it never costs the other weeks.
std::map<std::string, Json> storedWeeks(const platform::DefaultsStore& defaults) {
  std::map<std::string, Json> weeks;
  auto stored = defaults.object(WorklogMemory::kDefaultsKey);
  if (!stored || !stored->is_object()) return weeks;
  for (const auto& [key, value] : stored->items())
    if (value.is_object()) weeks.emplace(key, value);
  return weeks;
}

// The two fields are judged separately: a malformed "written" does not cost the exclusions, nor
// the other way round. Within a field it is all or nothing, so one wrong value leaves that field
// empty.
WorklogMemory::Part partOf(const Json& entry) {
  WorklogMemory::Part part;
  auto excluded = entry.find("excluded");
  if (excluded != entry.end() && excluded->is_array() &&
      std::all_of(excluded->begin(), excluded->end(), [](const Json& v) { return v.is_string(); })) {
    for (const Json& key : *excluded) part.excluded.insert(key.get<std::string>());
  }
  auto written = entry.find("written");
  if (written != entry.end() && written->is_object()) {
    // Filled aside and moved into the part only when the whole field has been read, so a half-read
    // map is never returned.
    std::map<std::string, std::vector<std::string>> prints;
    bool wellFormed = true;
    for (const auto& [key, list] : written->items()) {
      if (!list.is_array()) wellFormed = false;
      else {
        std::vector<std::string> values;
        for (const Json& v : list) {
          if (!v.is_string()) wellFormed = false;
          else values.push_back(v.get<std::string>());
        }
        prints[key] = std::move(values);
      }
      if (!wellFormed) break;
    }
    if (wellFormed) part.written = std::move(prints);
  }
  return part;
}

}  // namespace

WorklogMemory::Part WorklogMemory::load(const WorklogWeek& week) const {
  auto weeks = storedWeeks(defaults_);
  auto found = weeks.find(WorklogWeek::dateKey(week.monday()));
  if (found == weeks.end()) return {};
  return partOf(found->second);
}

// Weeks that storedWeeks() passes over are not written back, so they disappear from the defaults
// here.
void WorklogMemory::save(const Part& part, const WorklogWeek& week) {
  auto weeks = storedWeeks(defaults_);
  const std::string key = WorklogWeek::dateKey(week.monday());
  // A week with nothing to remember gets no entry; load() gives the same empty part for a missing
  // one.
  if (part.excluded.empty() && part.written.empty()) {
    weeks.erase(key);
  } else {
    Json written = Json::object();
    for (const auto& [item, prints] : part.written) written[item] = prints;
    weeks[key] = Json{{"excluded", std::vector<std::string>(part.excluded.begin(), part.excluded.end())},
                      {"written", std::move(written)}};
  }
  // 56 days are eight weeks: in the week of 2025-06-02 the cutoff is 2025-04-07, which is itself
  // kept. The keys are zero-padded year-month-day, so comparing them as text orders them by date.
  // The limit also applies to the week being saved.
  const std::string cutoff = WorklogWeek::dateKey(WorklogWeek::addingDays(WorklogWeek(clock_.date()).monday(), -56));
  Json stored = Json::object();
  for (auto& [weekKey, entry] : weeks)
    if (!(weekKey < cutoff)) stored[weekKey] = std::move(entry);
  defaults_.set(kDefaultsKey, std::move(stored));
}

void WorklogMemory::setExcluded(const std::string& key, bool excluded, const WorklogWeek& week) {
  Part part = load(week);
  if (excluded) part.excluded.insert(key);
  else part.excluded.erase(key);
  save(part, week);
}

WorklogSelection WorklogMemory::selection(const std::vector<WorklogItem>& items, const WorklogWeek& week) {
  Part part = load(week);
  WorklogSelection selection;
  for (const WorklogItem& item : items) {
    std::vector<std::string> current = item.calendarFingerprints();
    // Must come before the lookup below: a registered item is taken as written by us as it now
    // stands, so it is compared with its own current state.
    if (item.status == WorklogItem::Status::registered) part.written[item.key] = current;
    bool handEdited = false;
    auto stored = part.written.find(item.key);
    if (stored != part.written.end()) {
      // Only the stored side is sorted, so calendarFingerprints() has to return its values in
      // ascending order for equal sets to compare equal.
      std::vector<std::string> sorted = stored->second;
      std::sort(sorted.begin(), sorted.end());
      handEdited = sorted != current;
    } else {
      // With nothing recorded for the item, a calendar that differs from the plan is put down to
      // the user.
      handEdited = item.status == WorklogItem::Status::changed;
    }
    if (handEdited) selection.handEdited.insert(item.key);
    // Placed after the hand-edited mark, so an excluded item is still reported as edited while it
    // stays unchecked.
    if (part.excluded.count(item.key)) continue;
    const bool newOrChanged =
        item.status == WorklogItem::Status::newItem || item.status == WorklogItem::Status::changed;
    // A hand-edited item starts unchecked if it is new or changed, so that registering does not
    // overwrite the user's edit unasked.
    if (!(handEdited && newOrChanged)) selection.checked.insert(item.key);
  }
  save(part, week);
  return selection;
}

// Updates the record from what the backend reports as done, not from what was asked for. Failures
// other than partlyWritten count as refused and leave an item's record alone.
WorklogSelection WorklogMemory::recordRegistration(const std::vector<WorklogItem>& items,
                                                   const std::vector<WorklogRegisterResult::Failure>& failed,
                                                   const std::vector<WorklogChanges::Entry>& entries,
                                                   const std::vector<std::string>& cleanup, const WorklogWeek& week) {
  Part part = load(week);
  std::map<std::string, Problem> failures;
  // If a key is reported twice, the first problem counts, because emplace does not replace an
  // entry.
  for (const auto& failure : failed) failures.emplace(failure.key, failure.problem);
  std::map<std::string, const WorklogItem*> replyItems;
  for (const WorklogItem& item : items) replyItems.emplace(item.key, &item);

  for (const WorklogChanges::Entry& entry : entries) {
    auto failure = failures.find(entry.key);
    const bool refused = failure != failures.end() && failure->second != Problem::partlyWritten;
    auto item = replyItems.find(entry.key);
    switch (entry.effect) {
      case WorklogEffect::skip:
      case WorklogEffect::keep:
      case WorklogEffect::leave: break;
      case WorklogEffect::add:
      case WorklogEffect::update:
        // A partly written item is recorded too, with the fingerprints the reply gives for it. An
        // item missing from the reply keeps its old record.
        if (!refused && item != replyItems.end()) part.written[entry.key] = item->second->calendarFingerprints();
        break;
      case WorklogEffect::remove:
        if (refused) break;
        // A removal that stopped midway leaves entries behind, so those are recorded if the reply
        // lists the item. In the other cases the record goes.
        if (failure != failures.end() && item != replyItems.end())
          part.written[entry.key] = item->second->calendarFingerprints();
        else part.written.erase(entry.key);
        break;
    }
  }
  // Here a partial failure also keeps the record: a cleanup key "z" reported as partial is still
  // remembered as ours.
  for (const std::string& key : cleanup)
    if (!failures.count(key)) part.written.erase(key);
  // selection() loads the part from the defaults again, so the changes must be saved before it
  // runs.
  save(part, week);
  return selection(items, week);
}

}  // namespace ostrel
