#pragma once

#include <QObject>
#include <QTimeZone>

#include "ui/live/live_assist_section.h"
#include "ui/live/live_copy_button.h"
#include "ui/live/live_recording_view_model.h"
#include "ui/live/meeting_notes_editor.h"
#include "ui/live/recording_card.h"
#include "ui/live/recording_controls.h"

namespace ostrel {

class GlossaryStore;

// Every view-model of the live recording screen and the recording card over one recorder,
// as the QML views find them.
class LiveScreenModels : public QObject {
  Q_OBJECT
  Q_PROPERTY(QObject* screen READ screen CONSTANT)
  Q_PROPERTY(QObject* meters READ meters CONSTANT)
  Q_PROPERTY(QObject* controls READ controls CONSTANT)
  Q_PROPERTY(QObject* notes READ notes CONSTANT)
  Q_PROPERTY(QObject* assist READ assist CONSTANT)
  Q_PROPERTY(QObject* copy READ copy CONSTANT)

 public:
  struct Dependencies {
    LiveRecorder& recorder;
    platform::Clock& clock;
    LiveAICopyButton::ClipboardWriter clipboard;
    AppState* appState = nullptr;
    GlossaryStore* glossary = nullptr;
    LiveAssistSection::SignIn signIn;
    LiveAssistStore::ClientFactory makeClient;
    RecordingCardModel::Actions cardActions;
    std::function<void()> openTerms;
    QTimeZone zone = QTimeZone::systemTimeZone();
  };

  explicit LiveScreenModels(Dependencies deps, QObject* parent = nullptr);

  LiveRecordingViewModel* screen() { return &screen_; }
  RecordingCardModel* meters() { return &card_; }
  RecordingControlsModel* controls() { return &controls_; }
  MeetingNotesEditor* notes() { return &notes_; }
  LiveAssistSection* assist() { return &assist_; }
  LiveAICopyButton* copy() { return &copy_; }

 private:
  LiveRecordingViewModel screen_;
  RecordingCardModel card_;
  RecordingControlsModel controls_;
  MeetingNotesEditor notes_;
  LiveAssistSection assist_;
  LiveAICopyButton copy_;
};

}  // namespace ostrel
