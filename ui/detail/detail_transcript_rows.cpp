#include "ui/detail/detail_transcript_rows.h"

#include <utility>

namespace ostrel {

namespace {

QString chipKindName(DetailTranscriptRow::Chip chip) {
  switch (chip) {
    case DetailTranscriptRow::Chip::none: return QStringLiteral("none");
    case DetailTranscriptRow::Chip::self: return QStringLiteral("self");
    case DetailTranscriptRow::Chip::chip: return QStringLiteral("chip");
  }
  return QStringLiteral("none");
}

}  // namespace

void DetailTranscriptRows::setRows(std::vector<DetailTranscriptRow> rows) {
  if (rows == rows_) return;
  const bool countChanges = rows.size() != rows_.size();
  beginResetModel();
  rows_ = std::move(rows);
  endResetModel();
  if (countChanges) Q_EMIT countChanged();
}

int DetailTranscriptRows::indexOf(const QString& rowID) const {
  for (std::size_t i = 0; i < rows_.size(); ++i)
    if (rows_[i].id == rowID) return static_cast<int>(i);
  return -1;
}

int DetailTranscriptRows::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QHash<int, QByteArray> DetailTranscriptRows::roleNames() const {
  return {{RowIDRole, "rowID"},         {StartRole, "start"},       {TimeRole, "time"},
          {TextRole, "text"},           {EditStartRole, "editStart"}, {EditEndRole, "editEnd"},
          {ChipKindRole, "chipKind"},   {ChipTextRole, "chipText"}, {ChipTealRole, "chipTeal"},
          {LowConfidenceRole, "lowConfidence"}, {MenuRefRole, "menuRef"}, {HelpRole, "help"}};
}

QVariant DetailTranscriptRows::data(const QModelIndex& index, int role) const {
  const int row = index.row();
  if (!index.isValid() || row < 0 || row >= rowCount()) return {};
  const DetailTranscriptRow& r = rows_[static_cast<std::size_t>(row)];
  switch (role) {
    case RowIDRole: return r.id;
    case StartRole: return r.startSeconds;
    case TimeRole: return r.timeText;
    case TextRole: return r.text;
    case EditStartRole: return r.editStartSeconds;
    case EditEndRole: return r.editEndSeconds;
    case ChipKindRole: return chipKindName(r.chip);
    case ChipTextRole: return r.chipText;
    case ChipTealRole: return r.chipTeal;
    case LowConfidenceRole: return r.lowConfidence;
    case MenuRefRole: return r.menuRef;
    case HelpRole: return r.help;
    default: return {};
  }
}

}  // namespace ostrel
