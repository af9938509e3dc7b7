#pragma once

#include <QAbstractListModel>
#include <QVariantList>
#include <QVariantMap>

#include <utility>
#include <vector>

namespace ostrel {

// Rows for a QML repeater that keep their delegates: every row has a key, and a new list
// changes only what differs, in place, so that a row whose text changes keeps its hover,
// its open menu and its scroll position. Roles: "key" and "row" (the row's map).
class KeyedRows : public QAbstractListModel {
  Q_OBJECT

 public:
  enum Role { keyRole = Qt::UserRole + 1, rowRole };

  using QAbstractListModel::QAbstractListModel;

  // Each map's value under `keyField` is its key; a key seen again in the list counts as a
  // row of its own.
  void setRows(const QVariantList& rows, const QString& keyField);

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

 private:
  std::vector<std::pair<QString, QVariantMap>> rows_;
};

}  // namespace ostrel
