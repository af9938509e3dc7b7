#pragma once

#include <QString>

#include <vector>

#include "ui/detail/detail_rows.h"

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

// The rows of the detail screen's transcript list; a reload that reads the same rows again
// leaves the list and its scroll position alone.
class DetailTranscriptRows : public DetailRows<DetailTranscriptRow> {
  Q_OBJECT

 public:
  explicit DetailTranscriptRows(QObject* parent = nullptr);

  // The row's place in the list, or -1.
  Q_INVOKABLE int indexOf(const QString& rowID) const;
};

}  // namespace ostrel
