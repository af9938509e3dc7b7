/*
 * Keeps the transcript section's texts and flags as a snapshot, and beside it the row list and the
 * current row's id, each with its own path for changes. The snapshot goes through update(), the
 * rows are set directly on the object that rows() returns, and setCurrentRowID() follows the
 * player. This split lets the current row move during playback without QML reading the texts
 * again.
 */
#pragma once

#include <QObject>
#include <QString>

#include <utility>

#include "ui/detail/detail_transcript_rows.h"

namespace ostrel {

// The detail screen's transcript: the placeholder, the two copies, the rows and the row under
// the player. `changed` is emitted only when one of its values differs; the rows and the
// current row tell of their own changes.
class DetailTranscriptPanel : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool hasSegments READ hasSegments NOTIFY changed)
  Q_PROPERTY(QString placeholder READ placeholder NOTIFY changed)
  Q_PROPERTY(QString placeholderNote READ placeholderNote NOTIFY changed)
  Q_PROPERTY(bool partial READ partial NOTIFY changed)
  Q_PROPERTY(QString partialNote READ partialNote NOTIFY changed)
  Q_PROPERTY(QString plainTitle READ plainTitle NOTIFY changed)
  Q_PROPERTY(bool plainCopied READ plainCopied NOTIFY changed)
  Q_PROPERTY(QString aiTitle READ aiTitle NOTIFY changed)
  Q_PROPERTY(bool aiCopied READ aiCopied NOTIFY changed)
  Q_PROPERTY(QObject* rows READ rowsObject CONSTANT)
  Q_PROPERTY(QString currentRowID READ currentRowID NOTIFY currentRowChanged)

 public:
  struct Values {
    bool hasSegments = false;
    QString placeholder;
    QString placeholderNote;
    bool partial = false;
    // Why the transcript lacks some of the recording.
    QString partialNote;
    QString plainTitle;
    bool plainCopied = false;
    QString aiTitle;
    bool aiCopied = false;
    bool operator==(const Values&) const = default;
  };

  using QObject::QObject;

  const Values& values() const { return values_; }
  void update(Values values) {
    // Unlike the rows, which are not part of Values, everything compared here is announced by the
    // one signal.
    if (values == values_) return;
    values_ = std::move(values);
    Q_EMIT changed();
  }
  DetailTranscriptRows& rows() { return rows_; }
  const DetailTranscriptRows& rows() const { return rows_; }
  // An empty id means that no row is current. The check matters because the setter is called again
  // and again with the same id during playback.
  void setCurrentRowID(const QString& id) {
    if (id == currentRowID_) return;
    currentRowID_ = id;
    Q_EMIT currentRowChanged();
  }

  bool hasSegments() const { return values_.hasSegments; }
  QString placeholder() const { return values_.placeholder; }
  QString placeholderNote() const { return values_.placeholderNote; }
  bool partial() const { return values_.partial; }
  QString partialNote() const { return values_.partialNote; }
  QString plainTitle() const { return values_.plainTitle; }
  bool plainCopied() const { return values_.plainCopied; }
  QString aiTitle() const { return values_.aiTitle; }
  bool aiCopied() const { return values_.aiCopied; }
  QObject* rowsObject() { return &rows_; }
  QString currentRowID() const { return currentRowID_; }

 Q_SIGNALS:
  void changed();
  void currentRowChanged();

 private:
  Values values_;
  // A member that is also a QObject child is destroyed before the base class deletes its children,
  // and it leaves the parent's child list then, so it is not deleted twice.
  DetailTranscriptRows rows_{this};
  QString currentRowID_;
};

}  // namespace ostrel
