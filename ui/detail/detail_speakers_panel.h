/*
 * Keeps what the speakers section shows as one Values snapshot and swaps it whole. A caller builds
 * a fresh snapshot and hands it to update(), which passes the roster to its own list object and
 * then compares the snapshot with the stored one. The getters behind the properties read the
 * stored snapshot, so they change together.
 */
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

#include "ui/detail/detail_rows.h"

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
  Q_PROPERTY(QObject* roster READ rosterObject CONSTANT)
  Q_PROPERTY(QString orphanNotice READ orphanNotice NOTIFY changed)
  Q_PROPERTY(QStringList attendeeNames READ attendeeNames NOTIFY changed)

 public:
  // One speaker of the roster: its reference, its name and its speaking time.
  struct RosterEntry {
    QString ref;
    QString who;
    QString duration;
    bool operator==(const RosterEntry&) const = default;
  };
  struct Values {
    QString analysisSummary;
    QString statusMessage;
    bool statusIsError = false;
    bool showsRoster = false;
    QString rosterTitle;
    std::vector<RosterEntry> roster;
    QString orphanNotice;
    QStringList attendeeNames;
    // The roster takes part in the comparison, so a new duration in one entry is enough for
    // update() to emit `changed`.
    bool operator==(const Values&) const = default;
  };

  using QObject::QObject;

  const Values& values() const { return values_; }
  void update(Values values) {
    // The rows go in before the signal, so a slot on `changed` already finds the list in step.
    // They are passed without a move because the comparison below still needs them.
    roster_.setRows(values.roster);
    if (values == values_) return;
    values_ = std::move(values);
    Q_EMIT changed();
  }

  QString analysisSummary() const { return values_.analysisSummary; }
  QString statusMessage() const { return values_.statusMessage; }
  bool statusIsError() const { return values_.statusIsError; }
  bool showsRoster() const { return values_.showsRoster; }
  QString rosterTitle() const { return values_.rosterTitle; }
  // The pointer stays the same for the panel's whole life, which its CONSTANT property relies on;
  // new speakers arrive through the rows behind it.
  QObject* rosterObject() { return &roster_; }
  const DetailRows<RosterEntry>& roster() const { return roster_; }
  QString orphanNotice() const { return values_.orphanNotice; }
  QStringList attendeeNames() const { return values_.attendeeNames; }

 Q_SIGNALS:
  void changed();

 private:
  Values values_;
  DetailRows<RosterEntry> roster_{{{"ref", [](const RosterEntry& e) { return QVariant(e.ref); }},
                                      {"who", [](const RosterEntry& e) { return QVariant(e.who); }},
                                      {"duration", [](const RosterEntry& e) { return QVariant(e.duration); }}}, this};
};

}  // namespace ostrel
