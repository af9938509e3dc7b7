#include "worklog/worklog_review.h"

#include <algorithm>
#include <map>

#include "worklog/worklog_week.h"

namespace ostrel {
namespace {

using Slice = WorklogItem::Slice;
using Status = WorklogItem::Status;
using E = WorklogEffect;

std::string n(long long value) { return std::to_string(value); }

long long count(const std::vector<WorklogChanges::Entry>& entries, E effect) {
  return std::count_if(entries.begin(), entries.end(), [effect](const auto& e) { return e.effect == effect; });
}

std::optional<std::string> helpText(const WorklogItem& item, E effect, bool handEdited, bool followsBaseEvent) {
  switch (item.status) {
    case Status::newItem:
      if (effect == E::skip && handEdited) return "カレンダーで消されています。チェックすると登録し直します。";
      return std::nullopt;
    case Status::registered: return std::nullopt;
    case Status::changed:
      if (effect == E::update) {
        if (followsBaseEvent) return "重ねた元の予定が変わりました。登録すると元の予定に合わせて書き直します。";
        if (handEdited) return "カレンダーで直されています。登録すると集計どおりに書き直します。";
        return std::nullopt;
      }
      if (effect == E::leave)
        return "カレンダーで直した予定はそのまま残します。消すときは Google カレンダーで消してください。";
      if (effect == E::remove && followsBaseEvent)
        return "重ねた元の予定が変わりました。チェックを外したので、重ねた予定を消します。";
      return std::nullopt;
    case Status::orphan:
      if (effect == E::keep) return "前回登録しましたが、今回の集計には出てきません。チェックを外すと消します。";
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

WorklogEffect WorklogSelection::effect(const WorklogItem& item) const {
  const bool isChecked = checked.count(item.key) > 0;
  switch (item.status) {
    case Status::newItem: return isChecked ? E::add : E::skip;
    case Status::changed:
      if (isChecked) return E::update;
      return handEdited.count(item.key) ? E::leave : E::remove;
    case Status::registered:
    case Status::orphan: return isChecked ? E::keep : E::remove;
  }
  return E::skip;
}

WorklogBadge worklogBadge(WorklogEffect effect, WorklogItem::Status status) {
  switch (effect) {
    case E::add: return WorklogBadge::none;
    case E::skip: return WorklogBadge::notRegistering;
    case E::update: return WorklogBadge::updating;
    case E::keep: return status == Status::orphan ? WorklogBadge::notInPlan : WorklogBadge::registered;
    case E::leave: return WorklogBadge::keepingEdit;
    case E::remove: return WorklogBadge::deleting;
  }
  return WorklogBadge::none;
}

std::optional<std::string> worklogBadgeLabel(WorklogBadge badge) {
  switch (badge) {
    case WorklogBadge::none: return std::nullopt;
    case WorklogBadge::notRegistering: return "登録しない";
    case WorklogBadge::registered: return "登録済み";
    case WorklogBadge::updating: return "更新する";
    case WorklogBadge::keepingEdit: return "カレンダーのまま";
    case WorklogBadge::notInPlan: return "今回の集計に無し";
    case WorklogBadge::deleting: return "削除する";
  }
  return std::nullopt;
}

WorklogRow::WorklogRow(const WorklogItem& item, const WorklogSelection& selection) : item(item) {
  const bool handEdited = selection.handEdited.count(item.key) > 0;
  isChecked = selection.checked.count(item.key) > 0;
  effect = selection.effect(item);
  badge = worklogBadge(effect, item.status);
  followsBaseEvent = item.kind == WorklogItem::Kind::overlay && item.status == Status::changed && !handEdited;
  badgeHelp = helpText(item, effect, handEdited, followsBaseEvent);
  if (item.status == Status::changed) {
    Matched matched = matchLines(item.slices, item.calendar);
    lines = std::move(matched.lines);
    calendarOnly = std::move(matched.calendarOnly);
  } else {
    for (const Slice& slice : item.slices) lines.push_back({slice, Change::same()});
  }
}

WorklogRow::Matched WorklogRow::matchLines(const std::vector<Slice>& slices, const std::vector<Slice>& calendar) {
  std::vector<Slice> pool = calendar;
  std::vector<std::optional<Change>> changes(slices.size());
  auto pass = [&](auto matches, auto changeFor) {
    for (std::size_t i = 0; i < slices.size(); ++i) {
      if (changes[i]) continue;
      auto found = std::find_if(pool.begin(), pool.end(), [&](const Slice& c) { return matches(slices[i], c); });
      if (found == pool.end()) continue;
      changes[i] = changeFor(slices[i], *found);
      pool.erase(found);
    }
  };
  pass([](const Slice& p, const Slice& c) { return p == c; }, [](const Slice&, const Slice&) { return Change::same(); });
  pass([](const Slice& p, const Slice& c) { return p.start < c.end && c.start < p.end; },
       [](const Slice& p, const Slice& c) {
         if (p.title == c.title) return Change::retimed(c);
         if (p.start == c.start && p.end == c.end) return Change::retitled(c);
         return Change::replaced(c);
       });
  pass([](const Slice& p, const Slice& c) { return p.title == c.title; },
       [](const Slice&, const Slice& c) { return Change::retimed(c); });
  Matched matched;
  for (std::size_t i = 0; i < slices.size(); ++i)
    matched.lines.push_back({slices[i], changes[i] ? *changes[i] : Change::added()});
  matched.calendarOnly = std::move(pool);
  return matched;
}

long long WorklogRow::countedMinutes() const {
  switch (effect) {
    case E::add:
    case E::update:
    case E::keep: return item.minutes;
    case E::leave: return WorklogItem::coveredMinutes(item.calendar);
    case E::skip:
    case E::remove: return 0;
  }
  return 0;
}

std::vector<WorklogDay> WorklogDay::days(const std::vector<WorklogItem>& items, const WorklogSelection& selection) {
  std::vector<WorklogDay> days;
  for (const WorklogItem& item : items) {
    if (days.empty() || days.back().date != item.date) days.push_back({item.date, {}});
    days.back().rows.emplace_back(item, selection);
  }
  return days;
}

long long WorklogDay::minutes() const {
  long long total = 0;
  for (const WorklogRow& row : rows) total += row.countedMinutes();
  return total;
}

std::optional<WorklogMaterialGaps> WorklogMaterialGaps::make(
    const std::optional<std::vector<WorklogMaterialDay>>& materials, const std::string& today) {
  if (!materials) return std::nullopt;
  using State = WorklogMaterialDay::State;
  WorklogMaterialGaps gaps;
  bool anyPresent = false;
  for (const WorklogMaterialDay& day : *materials) {
    if (day.state == State::present) anyPresent = true;
    if (day.state == State::unreadable) gaps.unreadableDays.push_back(day.date);
    if (day.state != State::missing || !(day.date < today)) continue;
    auto date = WorklogWeek::date(day.date);
    if (!date) continue;
    // Monday to Friday: the day's offset from its week's Monday is below five days.
    if (WorklogWeek::addingDays(WorklogWeek(*date).monday(), 5) <= *date) continue;
    gaps.missingWeekdays.push_back(day.date);
  }
  if (anyPresent) gaps.situation = Situation::present;
  else if (!gaps.unreadableDays.empty()) gaps.situation = Situation::unreadable;
  else if (gaps.missingWeekdays.empty()) gaps.situation = Situation::notYetArrived;
  else gaps.situation = Situation::absent;
  return gaps;
}

std::optional<std::string> WorklogMaterialGaps::note() const {
  std::vector<std::string> parts;
  if (!missingWeekdays.empty()) parts.push_back("活動の記録が無い平日: " + dayList(missingWeekdays));
  if (!unreadableDays.empty()) parts.push_back("記録を読めなかった日: " + dayList(unreadableDays));
  if (parts.empty()) return std::nullopt;
  std::string text = parts[0];
  for (std::size_t i = 1; i < parts.size(); ++i) text += "。" + parts[i];
  return text;
}

std::string WorklogMaterialGaps::dayList(const std::vector<std::string>& keys) {
  std::string text;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i > 0) text += "・";
    auto date = WorklogWeek::date(keys[i]);
    text += date ? WorklogWeek::dayLabel(*date) : keys[i];
  }
  return text;
}

WorklogChanges::WorklogChanges(const std::vector<WorklogItem>& items, const WorklogSelection& selection,
                               std::vector<std::string> cleanup)
    : cleanup(std::move(cleanup)) {
  for (const WorklogItem& item : items)
    entries.push_back({item.key, item.slices.empty() ? item.label : item.slices.front().title, selection.effect(item)});
}

std::vector<std::string> WorklogChanges::keys(WorklogEffect effect) const {
  std::vector<std::string> out;
  for (const Entry& entry : entries)
    if (entry.effect == effect) out.push_back(entry.key);
  return out;
}

bool WorklogChanges::isEmpty() const {
  return count(entries, E::add) + count(entries, E::update) == 0 && count(entries, E::remove) == 0 && cleanup.empty();
}

std::string WorklogChanges::actionTitle() const {
  const long long w = count(entries, E::add) + count(entries, E::update);
  const long long d = count(entries, E::remove);
  if (w > 0 && d > 0) return n(w) + "件を登録・" + n(d) + "件を削除";
  if (w > 0) return n(w) + "件をカレンダーに登録";
  if (d > 0) return n(d) + "件をカレンダーから削除";
  if (!cleanup.empty()) return "カレンダーを更新";
  return "カレンダーに登録";
}

std::optional<std::string> WorklogChanges::summary() const {
  std::vector<std::string> pieces;
  if (long long a = count(entries, E::add)) pieces.push_back("新しく " + n(a) + "件");
  if (long long u = count(entries, E::update)) pieces.push_back("更新 " + n(u) + "件");
  if (long long d = count(entries, E::remove)) pieces.push_back("削除 " + n(d) + "件");
  if (pieces.empty()) {
    if (cleanup.empty()) return "変更はありません";
    return std::nullopt;
  }
  std::string text = pieces[0];
  for (std::size_t i = 1; i < pieces.size(); ++i) text += "・" + pieces[i];
  return text;
}

std::optional<std::string> WorklogChanges::cleanupNote() const {
  if (cleanup.empty()) return std::nullopt;
  return "元の予定が無くなった・変わった重ねた予定 " + n(static_cast<long long>(cleanup.size())) + "件をカレンダーから消します";
}

std::string WorklogChanges::deleteQuestion() const { return n(count(entries, E::remove)) + "件をカレンダーから削除しますか？"; }

std::string WorklogChanges::deleteTitles() const {
  std::vector<std::string> titles;
  for (const Entry& entry : entries)
    if (entry.effect == E::remove) titles.push_back(entry.title);
  return worklogTitleList(titles, 3);
}

WorklogChanges::RegisterKeys WorklogChanges::registerKeys() const {
  RegisterKeys keys;
  for (const Entry& entry : entries) {
    keys.shown.push_back(entry.key);
    if (entry.effect == E::add || entry.effect == E::update || entry.effect == E::keep) keys.checked.push_back(entry.key);
    if (entry.effect == E::leave) keys.leave.push_back(entry.key);
  }
  return keys;
}

std::string worklogTitleList(const std::vector<std::string>& titles, std::size_t limit) {
  std::string text;
  for (std::size_t i = 0; i < titles.size() && i < limit; ++i) {
    if (i > 0) text += "\n";
    text += titles[i];
  }
  if (titles.size() > limit) {
    if (!text.empty()) text += "\n";
    text += "ほか " + n(static_cast<long long>(titles.size() - limit)) + " 件";
  }
  return text;
}

WorklogOutcome::WorklogOutcome(const WorklogChanges& changes, const std::vector<WorklogRegisterResult::Failure>& failed) {
  std::set<std::string> failedKeys;
  for (const auto& failure : failed) failedKeys.insert(failure.key);
  std::set<std::string> deletedKeys;
  for (const auto& entry : changes.entries) {
    if ((entry.effect == E::add || entry.effect == E::update) && !failedKeys.count(entry.key))
      writtenTitles.push_back(entry.title);
    if (entry.effect == E::remove && !failedKeys.count(entry.key)) deletedKeys.insert(entry.key);
  }
  for (const auto& key : changes.cleanup)
    if (!failedKeys.count(key)) deletedKeys.insert(key);
  deleted = static_cast<long long>(deletedKeys.size());
  for (const auto& failure : failed) {
    auto entry = std::find_if(changes.entries.begin(), changes.entries.end(),
                              [&](const WorklogChanges::Entry& e) { return e.key == failure.key; });
    if (entry != changes.entries.end()) failures.push_back({failure.key, entry->title, entry->effect, failure.problem});
    else failures.push_back({failure.key, "元の予定が無くなった・変わった重ねた予定", E::remove, failure.problem});
  }
}

std::optional<std::string> WorklogOutcome::headline() const {
  const long long written = static_cast<long long>(writtenTitles.size());
  if (written > 0 && deleted > 0) return n(written) + "件を登録し、" + n(deleted) + "件を削除しました";
  if (written > 0) return n(written) + "件を登録しました";
  if (deleted > 0) return n(deleted) + "件を削除しました";
  if (failures.empty()) return "カレンダーを更新しました";
  return std::nullopt;
}

std::optional<std::string> WorklogOutcome::failureNote() const {
  const long long f = static_cast<long long>(failures.size());
  if (f == 0) return std::nullopt;
  const long long partly = std::count_if(failures.begin(), failures.end(), [](const Failure& failure) {
    return failure.problem == WorklogRegisterResult::Failure::Problem::partlyWritten;
  });
  if (partly == f) return n(f) + "件は途中で止まりました。もう一度登録すると揃います。";
  if (partly == 0) return n(f) + "件は登録できませんでした。";
  return n(f) + "件は登録できませんでした。途中で止まった予定は、もう一度登録すると揃います。";
}

}  // namespace ostrel
