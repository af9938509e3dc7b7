#pragma once

#include <QObject>

#include <cstdint>
#include <optional>
#include <string>

#include "meetings/meet_codes.h"
#include "platform/clock/clock.h"
#include "platform/qt/task_handle.h"
#include "ui/hud_recorder.h"
#include "ui/mute_presentation.h"

namespace ostrel {

// The rules of the small controls shared by the recording HUDs.
namespace HudControls {

inline constexpr double kDisabledOpacity = 0.4;

struct MuteToggle {
  MutePresentation presentation;
  bool enabled = false;
  // Orange while the channel records silence, white otherwise.
  bool orange = false;
  double opacity = 1;
};
MuteToggle muteToggle(const HudRecorder& recorder, MuteSpan::Channel channel);
// The click: the microphone toggles; the speaker only while it can be toggled now.
void clickMuteToggle(HudRecorder& recorder, MuteSpan::Channel channel);

struct StopButton {
  bool acts = false;
  // Follows isEnabled alone, also while finalizing.
  double opacity = 1;
};
StopButton stopButton(const HudRecorder& recorder, bool isEnabled);
// Stops the recording as a manual stop, only when the button acts.
void clickStop(HudRecorder& recorder, bool isEnabled);

struct MeetMutePromptTexts {
  std::string text;
  std::string buttonTitle;
  std::string help;
  // The choice the button makes: stop while Meet is muted (true) or record (false).
  bool stop = false;
};
MeetMutePromptTexts meetMutePromptTexts(MeetMutePrompt::Kind kind);

inline constexpr const char* kSplitButtonTitle = "ここで区切る";
inline constexpr const char* kStopTitle = "録音を停止";
inline constexpr const char* kContinuationBadgeText = "続き判定: 確認待ち";
inline constexpr const char* kContinuationBadgeHelp = "前回の録音の続きか確認待ちです。クリックでメニューを開いて選ぶ";
inline constexpr const char* kMutedAccessibilityLabel = "ミュート中";
inline constexpr const char* kKeepRecordingTitle = "録音を続ける";

// "退出検知" rows: the seconds followed by "秒後に停止".
std::string countdownText(int seconds);

}  // namespace HudControls

// The enabling delay of a prompt row: false when the row is shown and each time its token
// changes, true 0.4 s later (or when the wait is cut short).
class PromptEnableDelay : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool enabled READ enabled NOTIFY enabledChanged)

 public:
  explicit PromptEnableDelay(platform::Clock& clock, QObject* parent = nullptr);

  bool enabled() const { return enabled_; }
  // The row is shown with this token; a token equal to the shown one changes nothing.
  void show(std::int64_t token);
  // The row went away: its pending run is cancelled.
  void hide();

 Q_SIGNALS:
  void enabledChanged();

 private:
  void setEnabled(bool value);

  platform::Clock& clock_;
  bool enabled_ = false;
  std::optional<std::int64_t> token_;
  std::optional<platform::TaskHandle> task_;
};

}  // namespace ostrel
