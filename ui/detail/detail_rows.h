#pragma once

#include <QAbstractListModel>
#include <QByteArray>
#include <QHash>
#include <QVariant>

#include <functional>
#include <utility>
#include <vector>

namespace ostrel {

// The rows of one list of the detail screen, each a plain value, for a QML repeater: every
// role reads one field of the row. A new list equal to the shown one changes nothing, so
// that the repeater keeps its delegates; a different one is shown afresh.
template <typename Row>
class DetailRows : public QAbstractListModel {
 public:
  struct Role {
    QByteArray name;
    std::function<QVariant(const Row&)> read;
  };

  explicit DetailRows(std::vector<Role> roles, QObject* parent = nullptr)
      : QAbstractListModel(parent), roles_(std::move(roles)) {}

  const std::vector<Row>& rows() const { return rows_; }
  // True when the rows differ from the shown ones and were taken.
  bool setRows(std::vector<Row> rows) {
    if (rows == rows_) return false;
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
    return true;
  }

  int rowCount(const QModelIndex& parent = {}) const override {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
  }
  QVariant data(const QModelIndex& index, int role) const override {
    const int row = index.row();
    const int field = role - Qt::UserRole - 1;
    if (!index.isValid() || row < 0 || row >= rowCount() || field < 0 || field >= static_cast<int>(roles_.size()))
      return {};
    return roles_[static_cast<std::size_t>(field)].read(rows_[static_cast<std::size_t>(row)]);
  }
  QHash<int, QByteArray> roleNames() const override {
    QHash<int, QByteArray> names;
    for (std::size_t i = 0; i < roles_.size(); ++i) names.insert(Qt::UserRole + 1 + static_cast<int>(i), roles_[i].name);
    return names;
  }

 private:
  std::vector<Role> roles_;
  std::vector<Row> rows_;
};

}  // namespace ostrel
