/*
 * Publishes the state of the notes inspector to QML as read-only properties. The owner computes a
 * full Values and hands it to update, which stores it and signals once if it differs from the
 * last. The term lists are plain string lists inside the snapshot, so a change to one entry
 * replaces the whole list for its bindings.
 */
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <utility>

namespace ostrel {

// The detail screen's notes in the inspector: the meeting notes' counter, the terms and the
// glossary, and the extraction of terms from the context notes. `changed` is emitted only
// when one of its values differs.
class DetailNotesPanel : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString counter READ counter NOTIFY changed)
  Q_PROPERTY(bool overLimit READ overLimit NOTIFY changed)
  Q_PROPERTY(QStringList terms READ terms NOTIFY changed)
  Q_PROPERTY(QStringList glossaryTerms READ glossaryTerms NOTIFY changed)
  Q_PROPERTY(bool signedIn READ signedIn NOTIFY changed)
  Q_PROPERTY(bool extracting READ extracting NOTIFY changed)
  Q_PROPERTY(bool extractEnabled READ extractEnabled NOTIFY changed)
  Q_PROPERTY(QString extractHelp READ extractHelp NOTIFY changed)
  Q_PROPERTY(QString extractMessage READ extractMessage NOTIFY changed)
  Q_PROPERTY(QString extractNotice READ extractNotice NOTIFY changed)
  Q_PROPERTY(bool staleNote READ staleNote NOTIFY changed)

 public:
  // The state as one unit: an update must carry all of it, since fields left out return to these
  // defaults.
  struct Values {
    QString counter;
    bool overLimit = false;
    QStringList terms;
    QStringList glossaryTerms;
    bool signedIn = false;
    bool extracting = false;
    bool extractEnabled = false;
    QString extractHelp;
    QString extractMessage;
    QString extractNotice;
    bool staleNote = false;
    // Compares each field, and the string lists by content and order; the same terms in a
    // different order count as a change.
    bool operator==(const Values&) const = default;
  };

  using QObject::QObject;

  const Values& values() const { return values_; }
  void update(Values values) {
    // Ends here for an equal snapshot, so the owner may call update freely without causing
    // bindings to run.
    if (values == values_) return;
    // The new state is in place before the signal, as its handlers read through the getters.
    values_ = std::move(values);
    Q_EMIT changed();
  }

  QString counter() const { return values_.counter; }
  bool overLimit() const { return values_.overLimit; }
  QStringList terms() const { return values_.terms; }
  QStringList glossaryTerms() const { return values_.glossaryTerms; }
  bool signedIn() const { return values_.signedIn; }
  bool extracting() const { return values_.extracting; }
  bool extractEnabled() const { return values_.extractEnabled; }
  QString extractHelp() const { return values_.extractHelp; }
  QString extractMessage() const { return values_.extractMessage; }
  QString extractNotice() const { return values_.extractNotice; }
  bool staleNote() const { return values_.staleNote; }

 Q_SIGNALS:
  void changed();

 private:
  Values values_;
};

}  // namespace ostrel
