/*
 * Diffs a new list against the held rows by key and reports the differences as single-row Qt model
 * signals. setRows builds the keys, removes rows that are gone, then walks the new list to insert,
 * move or update, and data serves the result. Each insertion, removal and move of rows_ sits
 * between its begin and end call, as Qt requires of a model.
 */
#include "ui/keyed_rows.h"

#include <QSet>

#include <map>

namespace ostrel {

void KeyedRows::setRows(const QVariantList& rows, const QString& keyField) {
  std::vector<std::pair<QString, QVariantMap>> next;
  std::map<QString, int> seen;
  for (const QVariant& value : rows) {
    QVariantMap row = value.toMap();
    QString key = row.value(keyField).toString();
    // Repeats get a suffix in list order: keys a, a, a become a, a#1, a#2.
    if (const int repeat = seen[key]++; repeat > 0) key += QLatin1Char('#') + QString::number(repeat);
    next.emplace_back(std::move(key), std::move(row));
  }
  QSet<QString> kept;
  for (const auto& row : next) kept.insert(row.first);
  // Going from the back keeps the indexes still to be visited valid after an erase.
  for (int i = int(rows_.size()) - 1; i >= 0; --i) {
    if (kept.contains(rows_[std::size_t(i)].first)) continue;
    beginRemoveRows({}, i, i);
    rows_.erase(rows_.begin() + i);
    endRemoveRows();
  }
  for (int i = 0; i < int(next.size()); ++i) {
    auto& wanted = next[std::size_t(i)];
    // Rows before i already match the new list, so the search starts at i and a move always goes
    // towards the front.
    int found = i;
    while (found < int(rows_.size()) && rows_[std::size_t(found)].first != wanted.first) ++found;
    if (found == int(rows_.size())) {
      beginInsertRows({}, i, i);
      rows_.insert(rows_.begin() + i, std::move(wanted));
      endInsertRows();
      continue;
    }
    if (found != i) {
      beginMoveRows({}, found, found, {}, i);
      auto moved = std::move(rows_[std::size_t(found)]);
      rows_.erase(rows_.begin() + found);
      rows_.insert(rows_.begin() + i, std::move(moved));
      endMoveRows();
    }
    if (rows_[std::size_t(i)].second != wanted.second) {
      rows_[std::size_t(i)].second = std::move(wanted.second);
      Q_EMIT dataChanged(index(i), index(i), {rowRole});
    }
  }
}

int KeyedRows::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(rows_.size()); }

QVariant KeyedRows::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= int(rows_.size())) return {};
  const auto& row = rows_[std::size_t(index.row())];
  if (role == keyRole) return row.first;
  if (role == rowRole) return row.second;
  return {};
}

QHash<int, QByteArray> KeyedRows::roleNames() const { return {{keyRole, "key"}, {rowRole, "row"}}; }

}  // namespace ostrel
