#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <utility>

namespace ostrel {

// The detail screen's speakers: the analysis summary and status under the player, the roster
// and the names offered for a rename. `changed` is emitted only when one of its values differs.
class DetailSpeakersPanel : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString analysisSummary READ analysisSummary NOTIFY changed)
  Q_PROPERTY(QString statusMessage READ statusMessage NOTIFY changed)
  Q_PROPERTY(bool statusIsError READ statusIsError NOTIFY changed)
  Q_PROPERTY(bool showsRoster READ showsRoster NOTIFY changed)
  Q_PROPERTY(QString rosterTitle READ rosterTitle NOTIFY changed)
  Q_PROPERTY(QVariantList roster READ roster NOTIFY changed)
  Q_PROPERTY(QString orphanNotice READ orphanNotice NOTIFY changed)
  Q_PROPERTY(QStringList attendeeNames READ attendeeNames NOTIFY changed)

 public:
  struct Values {
    QString analysisSummary;
    QString statusMessage;
    bool statusIsError = false;
    bool showsRoster = false;
    QString rosterTitle;
    QVariantList roster;
    QString orphanNotice;
    QStringList attendeeNames;
    bool operator==(const Values&) const = default;
  };

  using QObject::QObject;

  const Values& values() const { return values_; }
  void update(Values values) {
    if (values == values_) return;
    values_ = std::move(values);
    Q_EMIT changed();
  }

  QString analysisSummary() const { return values_.analysisSummary; }
  QString statusMessage() const { return values_.statusMessage; }
  bool statusIsError() const { return values_.statusIsError; }
  bool showsRoster() const { return values_.showsRoster; }
  QString rosterTitle() const { return values_.rosterTitle; }
  QVariantList roster() const { return values_.roster; }
  QString orphanNotice() const { return values_.orphanNotice; }
  QStringList attendeeNames() const { return values_.attendeeNames; }

 Q_SIGNALS:
  void changed();

 private:
  Values values_;
};

}  // namespace ostrel
