#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <string>

#include "ui/app_state.h"
#include "ui/bar_meter.h"
#include "ui/live/live_recorder.h"
#include "ui/mute_presentation.h"

namespace ostrel {

// One row of the dual level meter, as its views draw it.
struct LabeledMeterRow {
  std::string title;
  MutePresentation presentation;
  bool active = true;
  bool canToggle = false;
  // "gray" when not active, "orange" while the channel records silence, else the bar's colour.
  std::string iconColor;
  bool titleTertiary = false;
  // What the bar gets: the level and colour only while active and not flattened.
  float barLevel = 0;
  std::string barColor;
  bool barActive = false;
  bool operator==(const LabeledMeterRow&) const = default;
};

namespace DualLevelMeter {
LabeledMeterRow microphoneRow(const LiveRecorder& recorder);
LabeledMeterRow speakerRow(const LiveRecorder& recorder);
}  // namespace DualLevelMeter

// The status line of the recording card.
namespace RecordingCard {
struct StatusLine {
  std::string text;      // "保存中…" or "録音中"
  bool showsProgress;    // finalizing: a progress indicator instead of the red dot
  std::string elapsedText;
  bool operator==(const StatusLine&) const = default;
};
StatusLine statusLine(RecorderPhase phase, double elapsed);
inline constexpr const char* kOpenDetailsTitle = "詳細を開く";
}  // namespace RecordingCard

// The level meters and the recording card of the menu-bar panel (also the meters of the
// live screen's header).
class RecordingCardModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(QVariantMap micRow READ micRow NOTIFY changed)
  Q_PROPERTY(QVariantMap speakerRow READ speakerRow NOTIFY changed)
  Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
  Q_PROPERTY(bool finalizing READ finalizing NOTIFY changed)
  Q_PROPERTY(QString elapsedText READ elapsedText NOTIFY changed)
  Q_PROPERTY(bool stopEnabled READ stopEnabled NOTIFY changed)
  Q_PROPERTY(QVariantList notices READ notices NOTIFY changed)

 public:
  struct Actions {
    // Opens the window "main".
    std::function<void()> openMainWindow;
    // Activates the application, ignoring other applications.
    std::function<void()> activate;
    // Closes the window presenting the card.
    std::function<void()> dismiss;
  };

  RecordingCardModel(LiveRecorder& recorder, AppState* appState, Actions actions, QObject* parent = nullptr);

  QVariantMap micRow() const;
  QVariantMap speakerRow() const;
  QString statusText() const;
  bool finalizing() const;
  QString elapsedText() const;
  bool stopEnabled() const;
  // Every notice of the recorder, in the panel's plain rows.
  QVariantList notices() const;

  Q_INVOKABLE void toggleMic();
  Q_INVOKABLE void toggleSpeaker();
  Q_INVOKABLE void openDetails();
  // Starts the stop and closes the panel without waiting for it.
  Q_INVOKABLE void stop();
  // The button at `actionIndex` of the shown notice of `kind`.
  Q_INVOKABLE void performNoticeAction(int kind, int actionIndex);

 Q_SIGNALS:
  void changed();

 private:
  LiveRecorder& recorder_;
  AppState* appState_;
  Actions actions_;
};

}  // namespace ostrel
