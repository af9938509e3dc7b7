#pragma once

#include <QAbstractListModel>
#include <QString>

#include <vector>

namespace ostrel {

// One row of the detail screen's transcript as the list draws it.
struct DetailTranscriptRow {
  enum class Chip { none, self, chip };
  QString id;
  // On the transcript's own axis, as a seek from the row hands it on.
  double startSeconds = 0;
  QString timeText;
  QString text;
  // The span a reassignment of the row covers.
  double editStartSeconds = 0;
  double editEndSeconds = 0;
  Chip chip = Chip::none;
  QString chipText;
  bool chipTeal = false;
  bool lowConfidence = false;
  // The speaker the chip's menu edits; empty when the chip has no menu.
  QString menuRef;
  QString help;
  bool operator==(const DetailTranscriptRow&) const = default;
};

// The rows of the detail screen's transcript list. A reload that reads the same rows again
// leaves the list alone, so that it keeps its delegates and its scroll position.
class DetailTranscriptRows : public QAbstractListModel {
  Q_OBJECT
  Q_PROPERTY(int count READ rowCount NOTIFY countChanged)

 public:
  enum Role {
    RowIDRole = Qt::UserRole + 1,
    StartRole,
    TimeRole,
    TextRole,
    EditStartRole,
    EditEndRole,
    ChipKindRole,
    ChipTextRole,
    ChipTealRole,
    LowConfidenceRole,
    MenuRefRole,
    HelpRole
  };

  using QAbstractListModel::QAbstractListModel;

  const std::vector<DetailTranscriptRow>& rows() const { return rows_; }
  void setRows(std::vector<DetailTranscriptRow> rows);
  // The row's place in the list, or -1.
  Q_INVOKABLE int indexOf(const QString& rowID) const;

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

 Q_SIGNALS:
  void countChanged();

 private:
  std::vector<DetailTranscriptRow> rows_;
};

}  // namespace ostrel
