#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>

#include "platform/clock/clock.h"
#include "ui/hud_controls.h"
#include "ui/hud_recorder.h"

namespace ostrel {

class FloatingRecordingIndicatorController;

// The notch band's texts.
namespace NotchRecordingTexts {
// The title, or "録音中".
std::string headerTitle(const std::optional<std::string>& currentTitle);
// "予定なし", "予定と紐付け済み" or "予定：" and the event's title.
std::string linkedEventLabel(const std::optional<std::string>& currentTitle,
                             const std::optional<LinkedEventSnapshot>& linked);
// "保存中…" while finalizing, else the elapsed time.
std::string elapsedText(RecorderPhase phase, double elapsed);
// (width − gap) ÷ 2.
double wingWidth(double panelWidth, double gap);
}  // namespace NotchRecordingTexts

// What the HUD views bind to: the recorder's state as texts and flags, and the controls'
// actions. The floating indicator's controller, when given, adds its expansion.
class HudViewModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool finalizing READ finalizing NOTIFY changed)
  Q_PROPERTY(QString timeText READ timeText NOTIFY changed)
  Q_PROPERTY(QString muteMarker READ muteMarker NOTIFY changed)
  Q_PROPERTY(QString layout READ layout NOTIFY changed)
  Q_PROPERTY(QString countdownText READ countdownText NOTIFY changed)
  Q_PROPERTY(bool continuationPending READ continuationPending NOTIFY changed)
  Q_PROPERTY(QString splitMessage READ splitMessage NOTIFY changed)
  Q_PROPERTY(bool splitEnabled READ splitEnabled NOTIFY changed)
  Q_PROPERTY(QString meetMuteText READ meetMuteText NOTIFY changed)
  Q_PROPERTY(QString meetMuteButton READ meetMuteButton NOTIFY changed)
  Q_PROPERTY(QString meetMuteHelp READ meetMuteHelp NOTIFY changed)
  Q_PROPERTY(bool meetMuteEnabled READ meetMuteEnabled NOTIFY changed)
  Q_PROPERTY(QString micSymbol READ micSymbol NOTIFY changed)
  Q_PROPERTY(QString micTitle READ micTitle NOTIFY changed)
  Q_PROPERTY(bool micEnabled READ micEnabled NOTIFY changed)
  Q_PROPERTY(bool micOrange READ micOrange NOTIFY changed)
  Q_PROPERTY(QString speakerSymbol READ speakerSymbol NOTIFY changed)
  Q_PROPERTY(QString speakerTitle READ speakerTitle NOTIFY changed)
  Q_PROPERTY(bool speakerEnabled READ speakerEnabled NOTIFY changed)
  Q_PROPERTY(bool speakerOrange READ speakerOrange NOTIFY changed)
  Q_PROPERTY(QString muteCaption READ muteCaption NOTIFY changed)
  Q_PROPERTY(bool muteCaptionMeetBadge READ muteCaptionMeetBadge NOTIFY changed)
  Q_PROPERTY(QString headerTitle READ headerTitle NOTIFY changed)
  Q_PROPERTY(QString linkedEventLabel READ linkedEventLabel NOTIFY changed)
  // The notch's question rows stand while their question does and no leave countdown runs.
  Q_PROPERTY(bool showsSplitSuggestion READ showsSplitSuggestion NOTIFY changed)
  Q_PROPERTY(bool showsMeetMutePrompt READ showsMeetMutePrompt NOTIFY changed)
  // The "変更" menu: the day's events, the linked one checked.
  Q_PROPERTY(QVariantList relinkEntries READ relinkEntries NOTIFY changed)

 public:
  HudViewModel(HudRecorder& recorder, platform::Clock& clock, QObject* parent = nullptr);

  void setIndicator(FloatingRecordingIndicatorController* indicator);

  bool finalizing() const;
  QString timeText() const;
  QString muteMarker() const;
  QString layout() const;
  QString countdownText() const;
  bool continuationPending() const { return recorder_.continuationPending(); }
  QString splitMessage() const;
  bool splitEnabled() const { return splitDelay_.enabled(); }
  QString meetMuteText() const;
  QString meetMuteButton() const;
  QString meetMuteHelp() const;
  bool meetMuteEnabled() const { return meetMuteDelay_.enabled(); }
  QString micSymbol() const;
  QString micTitle() const;
  bool micEnabled() const;
  bool micOrange() const;
  QString speakerSymbol() const;
  QString speakerTitle() const;
  bool speakerEnabled() const;
  bool speakerOrange() const;
  QString muteCaption() const;
  bool muteCaptionMeetBadge() const;
  QString headerTitle() const;
  QString linkedEventLabel() const;
  bool showsSplitSuggestion() const;
  bool showsMeetMutePrompt() const;
  QVariantList relinkEntries() const;

  Q_INVOKABLE void toggleMic();
  Q_INVOKABLE void toggleSpeaker();
  Q_INVOKABLE void stop(bool isEnabled);
  Q_INVOKABLE void keepRecording();
  Q_INVOKABLE void acceptSplit();
  Q_INVOKABLE void answerMeetMute();
  // The entry of the event with this identifier; nothing once it is no longer offered.
  Q_INVOKABLE void relinkEntry(const QString& eventID);
  Q_INVOKABLE void unlinkEvent();
  // The pending-continuation badge: the choice is made in the menu-bar panel.
  Q_INVOKABLE void openMenuBarPanel();

 Q_SIGNALS:
  void changed();
  void menuBarPanelRequested();

 private:
  void refreshPrompts();

  HudRecorder& recorder_;
  QPointer<FloatingRecordingIndicatorController> indicator_;
  PromptEnableDelay splitDelay_;
  PromptEnableDelay meetMuteDelay_;
};

}  // namespace ostrel
