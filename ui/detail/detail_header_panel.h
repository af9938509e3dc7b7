/*
 * Turns one plain snapshot of header state into read-only properties for QML. The owner builds a
 * complete Values and passes it to update, which refreshes the export-track model, compares the
 * snapshot with the stored one and replaces it if they differ. The getters read straight from the
 * stored snapshot, and one signal serves all the changing properties, so a single difference makes
 * bindings on each of them re-evaluate. The track list is the exception: it is a model object with
 * a constant address that reports its own row changes.
 */
#pragma once

#include <QObject>
#include <QString>

#include <optional>
#include <utility>
#include <vector>

#include "ui/detail/detail_rows.h"

namespace ostrel {

// The detail screen's header: the title, the date, length and size, the status, processing and
// Drive badges, the Drive row's document link and retry, the link to the previous recording, the
// notices under the header (a broken recording, deleted audio, a failed retranscription) and the
// more menu. `changed` is emitted only when one of its values differs.
class DetailHeaderPanel : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString title READ title NOTIFY changed)
  Q_PROPERTY(QString date READ date NOTIFY changed)
  Q_PROPERTY(QString length READ length NOTIFY changed)
  Q_PROPERTY(QString size READ size NOTIFY changed)
  Q_PROPERTY(bool isPublishingNow READ isPublishingNow NOTIFY changed)
  Q_PROPERTY(QString statusBadgeText READ statusBadgeText NOTIFY changed)
  Q_PROPERTY(QString statusBadgeTone READ statusBadgeTone NOTIFY changed)
  Q_PROPERTY(QString processingBadgeText READ processingBadgeText NOTIFY changed)
  Q_PROPERTY(QString driveBadgeText READ driveBadgeText NOTIFY changed)
  Q_PROPERTY(QString driveBadgeTone READ driveBadgeTone NOTIFY changed)
  Q_PROPERTY(bool driveBadgeProgress READ driveBadgeProgress NOTIFY changed)
  Q_PROPERTY(QString documentURL READ documentURL NOTIFY changed)
  Q_PROPERTY(bool showsRetry READ showsRetry NOTIFY changed)
  Q_PROPERTY(QString previousLabel READ previousLabel NOTIFY changed)
  Q_PROPERTY(QString previousHelp READ previousHelp NOTIFY changed)
  Q_PROPERTY(QString noticeKind READ noticeKind NOTIFY changed)
  Q_PROPERTY(bool retranscribeFailed READ retranscribeFailed NOTIFY changed)
  Q_PROPERTY(QString farEndNotice READ farEndNotice NOTIFY changed)
  Q_PROPERTY(bool diagnosticsExporting READ diagnosticsExporting NOTIFY changed)
  Q_PROPERTY(bool deleteEnabled READ deleteEnabled NOTIFY changed)
  Q_PROPERTY(bool showsWaveform READ showsWaveform NOTIFY changed)
  Q_PROPERTY(bool showsPublish READ showsPublish NOTIFY changed)
  Q_PROPERTY(QString publishTitle READ publishTitle NOTIFY changed)
  Q_PROPERTY(bool publishEnabled READ publishEnabled NOTIFY changed)
  Q_PROPERTY(bool trimEnabled READ trimEnabled NOTIFY changed)
  Q_PROPERTY(QString exportTitle READ exportTitle NOTIFY changed)
  Q_PROPERTY(bool exportEnabled READ exportEnabled NOTIFY changed)
  Q_PROPERTY(QObject* exportTracks READ exportTracksObject CONSTANT)
  Q_PROPERTY(bool retranscribeEnabled READ retranscribeEnabled NOTIFY changed)
  Q_PROPERTY(QString relabelTitle READ relabelTitle NOTIFY changed)
  Q_PROPERTY(bool relabelEnabled READ relabelEnabled NOTIFY changed)
  Q_PROPERTY(QString relabelNote READ relabelNote NOTIFY changed)

 public:
  // One track the export offers: its raw name and its label.
  struct ExportTrack {
    // Raw name that identifies the track; the label beside it is the text to display.
    QString track;
    QString label;
    bool operator==(const ExportTrack&) const = default;
  };
  // A small labelled marker. Whether one exists at all is carried by the optional around it in
  // Values, not by an empty text.
  struct Badge {
    QString text;
    QString tone = QStringLiteral("neutral");
    // Only the Drive badge exposes this to QML. On the status or processing badge a change of it
    // still counts as a difference and emits the signal, although no property shows it.
    bool progress = false;
    bool operator==(const Badge&) const = default;
  };
  // The complete state of the header. An update replaces it as a whole, so a field the caller
  // leaves unset falls back to its default here and does not keep its previous value.
  struct Values {
    QString title;
    QString date;
    QString length;
    QString size;
    bool isPublishingNow = false;
    std::optional<Badge> statusBadge;
    std::optional<Badge> processingBadge;
    std::optional<Badge> driveBadge;
    QString documentURL;
    bool showsRetry = false;
    QString previousLabel;
    QString previousHelp;
    QString noticeKind;
    bool retranscribeFailed = false;
    // Why the other participants were not recorded; empty when they were.
    QString farEndNotice;
    bool diagnosticsExporting = false;
    bool deleteEnabled = false;
    bool showsWaveform = false;
    bool showsPublish = false;
    QString publishTitle;
    bool publishEnabled = false;
    bool trimEnabled = false;
    QString exportTitle;
    bool exportEnabled = false;
    // Kept here as well as in the row model, so that a change of the tracks alone also makes two
    // snapshots differ.
    std::vector<ExportTrack> exportTracks;
    bool retranscribeEnabled = false;
    QString relabelTitle;
    bool relabelEnabled = false;
    QString relabelNote;
    // Memberwise comparison, which update relies on to detect changes. A field added to this
    // struct takes part without further code, provided its type has an equality operator.
    bool operator==(const Values&) const = default;
  };

  using QObject::QObject;

  // The reference shows the current snapshot and changes with the next differing update; copy it
  // to compare before and after.
  const Values& values() const { return values_; }
  void update(Values values) {
    // The rows are set from the argument before it is moved from below. They are also in place
    // before the signal, so a handler of changed finds the rows and the values in agreement. The
    // call comes ahead of the comparison and so runs for an equal snapshot too.
    exportTracks_.setRows(values.exportTracks);
    if (values == values_) return;
    // Stored before the signal is emitted, because handlers read the new state back through the
    // getters.
    values_ = std::move(values);
    Q_EMIT changed();
  }

  QString title() const { return values_.title; }
  QString date() const { return values_.date; }
  QString length() const { return values_.length; }
  QString size() const { return values_.size; }
  bool isPublishingNow() const { return values_.isPublishingNow; }
  // The badge getters go through shown, so QML needs no null check: without a badge the text is
  // empty and the tone is "neutral".
  QString statusBadgeText() const { return shown(values_.statusBadge).text; }
  QString statusBadgeTone() const { return shown(values_.statusBadge).tone; }
  QString processingBadgeText() const { return shown(values_.processingBadge).text; }
  QString driveBadgeText() const { return shown(values_.driveBadge).text; }
  QString driveBadgeTone() const { return shown(values_.driveBadge).tone; }
  bool driveBadgeProgress() const { return shown(values_.driveBadge).progress; }
  QString documentURL() const { return values_.documentURL; }
  bool showsRetry() const { return values_.showsRetry; }
  QString previousLabel() const { return values_.previousLabel; }
  QString previousHelp() const { return values_.previousHelp; }
  QString noticeKind() const { return values_.noticeKind; }
  bool retranscribeFailed() const { return values_.retranscribeFailed; }
  QString farEndNotice() const { return values_.farEndNotice; }
  bool diagnosticsExporting() const { return values_.diagnosticsExporting; }
  bool deleteEnabled() const { return values_.deleteEnabled; }
  bool showsWaveform() const { return values_.showsWaveform; }
  bool showsPublish() const { return values_.showsPublish; }
  QString publishTitle() const { return values_.publishTitle; }
  bool publishEnabled() const { return values_.publishEnabled; }
  bool trimEnabled() const { return values_.trimEnabled; }
  QString exportTitle() const { return values_.exportTitle; }
  bool exportEnabled() const { return values_.exportEnabled; }
  // Returns the address of a member, the same one for the panel's whole life, which is what allows
  // the property to be CONSTANT. The pointer must not be deleted or used after the panel is gone.
  QObject* exportTracksObject() { return &exportTracks_; }
  // The same model with its row type intact, for C++ callers.
  const DetailRows<ExportTrack>& exportTracks() const { return exportTracks_; }
  bool retranscribeEnabled() const { return values_.retranscribeEnabled; }
  QString relabelTitle() const { return values_.relabelTitle; }
  bool relabelEnabled() const { return values_.relabelEnabled; }
  QString relabelNote() const { return values_.relabelNote; }

 Q_SIGNALS:
  void changed();

 private:
  // An absent badge reads as an empty neutral one.
  static const Badge& shown(const std::optional<Badge>& badge) {
    // One shared instance, so the function can return a reference in both cases. The other
    // reference points into the stored snapshot and is valid only until the next update, so the
    // getters copy the field at once.
    static const Badge none;
    return badge ? *badge : none;
  }
  Values values_;
  // Each entry pairs a role name with the function that reads it from a row. QML delegates refer
  // to these names as text, so renaming one here breaks them without a compile error.
  DetailRows<ExportTrack> exportTracks_{{{"track", [](const ExportTrack& t) { return QVariant(t.track); }},
                                              {"label", [](const ExportTrack& t) { return QVariant(t.label); }}}, this};
};

}  // namespace ostrel
