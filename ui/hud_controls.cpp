/*
 * Derives the state of the HUD's mute and stop controls from the recorder, and holds back prompt
 * buttons for a moment after they appear. The control functions keep nothing: each call reads the
 * recorder again, and clicks repeat the check that decides whether the control is active. The
 * prompt delay does keep state, a shown token and one running wait, which showing and hiding
 * replace or cancel.
 */
#include "ui/hud_controls.h"

#include <QPointer>

#include "platform/qt/awaitables.h"

namespace ostrel {

namespace HudControls {

MuteToggle muteToggle(const HudRecorder& recorder, MuteSpan::Channel channel) {
  const bool mic = channel == MuteSpan::Channel::mic;
  MuteToggle t{MutePresentation(channel, mic ? recorder.micMute() : recorder.speakerMute())};
  t.enabled = mic ? recorder.canToggleMicMute() : recorder.canToggleSpeakerMute();
  t.orange = t.presentation.flattensMeter;
  t.opacity = t.enabled ? 1 : kDisabledOpacity;
  return t;
}

void clickMuteToggle(HudRecorder& recorder, MuteSpan::Channel channel) {
  if (channel == MuteSpan::Channel::mic) {
    if (recorder.canToggleMicMute()) recorder.toggleMicMute();
    return;
  }
  if (recorder.canToggleSpeakerMute()) recorder.toggleSpeakerMute();
}

StopButton stopButton(const HudRecorder& recorder, bool isEnabled) {
  return {isEnabled && recorder.phase() != RecorderPhase::finalizing, isEnabled ? 1 : kDisabledOpacity};
}

void clickStop(HudRecorder& recorder, bool isEnabled) {
  if (stopButton(recorder, isEnabled).acts) recorder.stopFromUser();
}

MeetMutePromptTexts meetMutePromptTexts(MeetMutePrompt::Kind kind) {
  if (kind == MeetMutePrompt::Kind::recording) {
    return {"会議室の予定なので録音を続けています", "止める", "この会議の間は Meet ミュート中は止める", true};
  }
  return {"部屋の声も残すなら", "録音する", "この会議の間は Meet ミュート中も録音する", false};
}

std::string countdownText(int seconds) { return std::to_string(seconds) + "秒後に停止"; }

}  // namespace HudControls

PromptEnableDelay::PromptEnableDelay(platform::Clock& clock, QObject* parent) : QObject(parent), clock_(clock) {}

void PromptEnableDelay::setEnabled(bool value) {
  if (enabled_ == value) return;
  enabled_ = value;
  Q_EMIT enabledChanged();
}

void PromptEnableDelay::show(std::int64_t token) {
  if (token_ == token) return;
  token_ = token;
  // Cancel comes before the flag is lowered: if the old run resumed inside cancel() it would raise
  // the flag, and the next line lowers it again.
  if (task_) task_->cancel();
  setEnabled(false);
  // The object may be destroyed during the wait; the guarded pointer then reads null and the
  // coroutine ends without touching it.
  QPointer<PromptEnableDelay> self(this);
  task_ = platform::spawn(this, [self, &clock = clock_](platform::CancellationToken token) -> QCoro::Task<void> {
    auto wait = platform::sleep(clock, platform::ClockKind::continuous, platform::seconds(0.4), token);
    co_await wait;
    // A run cut short still enables, unless a newer run took over.
    if (!self) co_return;
    // After a replacement, task_ holds the newer, uncancelled run, so the old one leaves the flag
    // to it.
    if (token.isCancelled() && self->task_ && !self->task_->isCancelled()) co_return;
    self->setEnabled(true);
  });
}

void PromptEnableDelay::hide() {
  // Forgetting the token lets the same question, shown again later, start a fresh wait.
  token_.reset();
  if (task_) task_->cancel();
  task_.reset();
}

}  // namespace ostrel
