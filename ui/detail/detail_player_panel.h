/*
 * Presents playback, waveform and trimming state to QML from one snapshot. The owner passes a full
 * Values to update; the mute bands go into a row model, the rest is read by getters from the
 * stored copy. One signal covers all the changing properties, so a playback position update
 * re-evaluates bindings on the trim and waveform state as well. The bands sit behind a constant
 * model pointer and are not delivered through that signal.
 */
#pragma once

#include <QObject>
#include <QString>

#include <utility>
#include <vector>

#include "ui/detail/detail_rows.h"

namespace ostrel {

// The detail screen's player: playback, the waveform's state and mute bands, and the trim range.
// `changed` is emitted only when one of its values differs.
class DetailPlayerPanel : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool isPlaying READ isPlaying NOTIFY changed)
  Q_PROPERTY(double currentTime READ currentTime NOTIFY changed)
  Q_PROPERTY(double duration READ duration NOTIFY changed)
  Q_PROPERTY(double progress READ progress NOTIFY changed)
  Q_PROPERTY(QString elapsedText READ elapsedText NOTIFY changed)
  Q_PROPERTY(QString durationText READ durationText NOTIFY changed)
  Q_PROPERTY(bool isLoadingPeaks READ isLoadingPeaks NOTIFY changed)
  Q_PROPERTY(int peakCount READ peakCount NOTIFY changed)
  Q_PROPERTY(QObject* bands READ bandsObject CONSTANT)
  Q_PROPERTY(QString error READ error NOTIFY changed)
  Q_PROPERTY(bool inTrimMode READ inTrimMode NOTIFY changed)
  Q_PROPERTY(double trimStart READ trimStart NOTIFY changed)
  Q_PROPERTY(double trimEnd READ trimEnd NOTIFY changed)
  Q_PROPERTY(QString trimRangeText READ trimRangeText NOTIFY changed)
  Q_PROPERTY(bool trimConfirmEnabled READ trimConfirmEnabled NOTIFY changed)
  Q_PROPERTY(bool showTrimConfirm READ showTrimConfirm NOTIFY changed)

 public:
  // A muted stretch on the player's timeline, as fractions of its length.
  struct MuteBand {
    // Together with meet, lets the delegate tell kinds of band apart; both are false unless set.
    bool speaker = false;
    bool meet = false;
    // Relative to the duration, so the view only multiplies by its width: a mute from 30 to 45 s
    // in a 120 s recording is 0.25 to 0.375.
    double startFraction = 0;
    double endFraction = 0;
    QString help;
    bool operator==(const MuteBand&) const = default;
  };
  // Replaced as a whole on each differing update, so the caller must fill in the trim and waveform
  // fields even when only the position has moved.
  struct Values {
    bool isPlaying = false;
    double currentTime = 0;
    double duration = 0;
    double progress = 0;
    QString elapsedText;
    QString durationText;
    bool isLoadingPeaks = false;
    // Only the number of peaks is published here, not the peaks themselves.
    int peakCount = 0;
    std::vector<MuteBand> bands;
    QString error;
    bool inTrimMode = false;
    double trimStart = 0;
    double trimEnd = 0;
    QString trimRangeText;
    bool trimConfirmEnabled = false;
    bool showTrimConfirm = false;
    // Doubles are compared exactly, so the smallest move of currentTime counts as a change. A NaN
    // never equals itself, so one in any of these fields would make each update emit.
    bool operator==(const Values&) const = default;
  };

  using QObject::QObject;

  const Values& values() const { return values_; }
  void update(Values values) {
    // Must come before the move below, which empties the argument. It also puts the bands in place
    // before changed is emitted, so a handler sees bands and values from the same snapshot.
    bands_.setRows(values.bands);
    if (values == values_) return;
    values_ = std::move(values);
    Q_EMIT changed();
  }

  bool isPlaying() const { return values_.isPlaying; }
  double currentTime() const { return values_.currentTime; }
  double duration() const { return values_.duration; }
  double progress() const { return values_.progress; }
  QString elapsedText() const { return values_.elapsedText; }
  QString durationText() const { return values_.durationText; }
  bool isLoadingPeaks() const { return values_.isLoadingPeaks; }
  int peakCount() const { return values_.peakCount; }
  // Points to a member that lives exactly as long as the panel; QML binds to it once and then
  // follows the model's rows.
  QObject* bandsObject() { return &bands_; }
  const DetailRows<MuteBand>& bands() const { return bands_; }
  QString error() const { return values_.error; }
  bool inTrimMode() const { return values_.inTrimMode; }
  double trimStart() const { return values_.trimStart; }
  double trimEnd() const { return values_.trimEnd; }
  QString trimRangeText() const { return values_.trimRangeText; }
  bool trimConfirmEnabled() const { return values_.trimConfirmEnabled; }
  bool showTrimConfirm() const { return values_.showTrimConfirm; }

 Q_SIGNALS:
  void changed();

 private:
  Values values_;
  // Maps the role names used by QML delegates to the fields of a band. A field added to MuteBand
  // stays invisible to QML until it gets an entry here.
  DetailRows<MuteBand> bands_{{{"speaker", [](const MuteBand& b) { return QVariant(b.speaker); }},
                                 {"meet", [](const MuteBand& b) { return QVariant(b.meet); }},
                                 {"startFraction", [](const MuteBand& b) { return QVariant(b.startFraction); }},
                                 {"endFraction", [](const MuteBand& b) { return QVariant(b.endFraction); }},
                                 {"help", [](const MuteBand& b) { return QVariant(b.help); }}}, this};
};

}  // namespace ostrel
