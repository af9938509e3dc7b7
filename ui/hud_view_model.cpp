/*
 * Translates recorder state into the strings and flags the HUD views bind to, and passes their
 * clicks back to the recorder. Getters compute their value on each read, and a single change
 * signal tells the views to read them all again. The only state held here is the optional
 * indicator and two enabling delays, which are brought in line with the recorder's prompts at
 * construction and whenever those prompts change. Clicks on the delayed prompts are refused until
 * their delay has enabled them.
 */
#include "ui/hud_view_model.h"

#include <QVariantMap>

#include "ui/relink_event_menu.h"

#include "library/model/time_texts.h"
#include "ui/floating_indicator_controller.h"

namespace ostrel {

namespace NotchRecordingTexts {

std::string headerTitle(const std::optional<std::string>& currentTitle) { return currentTitle.value_or("録音中"); }

std::string linkedEventLabel(const std::optional<std::string>& currentTitle,
                             const std::optional<LinkedEventSnapshot>& linked) {
  if (!linked) return "予定なし";
  // A recording titled "A" and linked to event "A" gets the short label, so the title isn't shown
  // twice; a recording titled "B" gets "予定：A". A missing title also takes the longer form.
  if (currentTitle && *currentTitle == linked->title) return "予定と紐付け済み";
  return "予定：" + linked->title;
}

std::string elapsedText(RecorderPhase phase, double elapsed) {
  // The phase is tested first, so the elapsed value is ignored while finalizing.
  if (phase == RecorderPhase::finalizing) return "保存中…";
  return formatElapsedDuration(elapsed);
}

// A panel 500 wide with a gap of 180 leaves 160 on each side.
double wingWidth(double panelWidth, double gap) { return (panelWidth - gap) / 2; }

}  // namespace NotchRecordingTexts

namespace {
QString toQString(const std::string& s) { return QString::fromStdString(s); }
}  // namespace

HudViewModel::HudViewModel(HudRecorder& recorder, platform::Clock& clock, QObject* parent)
    : QObject(parent), recorder_(recorder), splitDelay_(clock), meetMuteDelay_(clock) {
  connect(&recorder_, &HudRecorder::phaseChanged, this, &HudViewModel::changed);
  connect(&recorder_, &HudRecorder::elapsedChanged, this, &HudViewModel::changed);
  connect(&recorder_, &HudRecorder::muteChanged, this, &HudViewModel::changed);
  connect(&recorder_, &HudRecorder::linkageChanged, this, &HudViewModel::changed);
  // The delays are updated before the views are told, so a newly shown question is already
  // disabled when they read its flag. A flag that flips in refreshPrompts also emits changed
  // through the connections below, so one prompt change may notify more than once.
  connect(&recorder_, &HudRecorder::promptsChanged, this, [this] {
    refreshPrompts();
    Q_EMIT changed();
  });
  connect(&splitDelay_, &PromptEnableDelay::enabledChanged, this, &HudViewModel::changed);
  connect(&meetMuteDelay_, &PromptEnableDelay::enabledChanged, this, &HudViewModel::changed);
  // A question already standing at construction would otherwise not start its delay until the next
  // promptsChanged.
  refreshPrompts();
}

// The indicator is held by a guarded pointer, not owned; if it is destroyed, layout falls back to
// the unexpanded case.
void HudViewModel::setIndicator(FloatingRecordingIndicatorController* indicator) {
  indicator_ = indicator;
  if (indicator) connect(indicator, &FloatingRecordingIndicatorController::expandedChanged, this, &HudViewModel::changed);
}

void HudViewModel::refreshPrompts() {
  // A row is shown while its question stands and no countdown hides it.
  const bool countdown = recorder_.meetLeaveCountdown().has_value();
  auto split = recorder_.splitSuggestion();
  // Runs on every prompt change, which is harmless for a standing question because show ignores a
  // token it already has. A countdown hides the row and forgets the token, so when question 7
  // returns after the countdown it is disabled again and waits another 0.4 s.
  if (split && !countdown) splitDelay_.show(split->token);
  else splitDelay_.hide();
  auto prompt = recorder_.meetMutePrompt();
  if (prompt && !countdown) meetMuteDelay_.show(prompt->token);
  else meetMuteDelay_.hide();
}

// Uses the same condition as refreshPrompts; the two must stay in step, or a row could be visible
// without its delay having been started.
bool HudViewModel::showsSplitSuggestion() const {
  return recorder_.splitSuggestion().has_value() && !recorder_.meetLeaveCountdown();
}

bool HudViewModel::showsMeetMutePrompt() const {
  return recorder_.meetMutePrompt().has_value() && !recorder_.meetLeaveCountdown();
}

QVariantList HudViewModel::relinkEntries() const {
  return RelinkEventMenu::entryRows(recorder_.eventsOverlappingCurrentRecording(), recorder_.activeLinkedEvent(),
                                    QTimeZone::systemTimeZone());
}

void HudViewModel::relinkEntry(const QString& eventID) {
  // The events are fetched again at the click, so an identifier from a menu built earlier is
  // matched against the current list.
  if (auto event = RelinkEventMenu::offeredEvent(recorder_.eventsOverlappingCurrentRecording(), eventID.toStdString())) {
    recorder_.relinkCurrentRecording(*event);
  }
}

void HudViewModel::unlinkEvent() { recorder_.relinkCurrentRecording(std::nullopt); }

void HudViewModel::openMenuBarPanel() { Q_EMIT menuBarPanelRequested(); }

bool HudViewModel::finalizing() const { return recorder_.phase() == RecorderPhase::finalizing; }

QString HudViewModel::timeText() const { return toQString(NotchRecordingTexts::elapsedText(recorder_.phase(), recorder_.elapsed())); }

QString HudViewModel::muteMarker() const {
  // No marker becomes a null QString, which views see as empty text; the other optional texts
  // below do the same.
  auto m = muteMarkerSymbol(recorder_.micMute(), recorder_.speakerMute());
  return m ? toQString(*m) : QString();
}

QString HudViewModel::layout() const {
  // Without an indicator the expansion counts as false. The returned strings are spelled out
  // separately from the enumerators, and two differ from them ("split", "meetMute"), so renaming
  // an enumerator doesn't change what the views receive.
  switch (floatingIndicatorLayout(recorder_, indicator_ && indicator_->expanded())) {
    case FloatingIndicatorLayout::pill: return QStringLiteral("pill");
    case FloatingIndicatorLayout::pillWithBadge: return QStringLiteral("pillWithBadge");
    case FloatingIndicatorLayout::countdown: return QStringLiteral("countdown");
    case FloatingIndicatorLayout::countdownWithContinuation: return QStringLiteral("countdownWithContinuation");
    case FloatingIndicatorLayout::splitSuggestion: return QStringLiteral("split");
    case FloatingIndicatorLayout::meetMutePrompt: return QStringLiteral("meetMute");
  }
  return {};
}

QString HudViewModel::countdownText() const {
  auto c = recorder_.meetLeaveCountdown();
  return c ? toQString(HudControls::countdownText(*c)) : QString();
}

QString HudViewModel::splitMessage() const {
  auto s = recorder_.splitSuggestion();
  return s ? toQString(s->message()) : QString();
}

QString HudViewModel::meetMuteText() const {
  auto p = recorder_.meetMutePrompt();
  return p ? toQString(HudControls::meetMutePromptTexts(p->kind).text) : QString();
}
QString HudViewModel::meetMuteButton() const {
  auto p = recorder_.meetMutePrompt();
  return p ? toQString(HudControls::meetMutePromptTexts(p->kind).buttonTitle) : QString();
}
QString HudViewModel::meetMuteHelp() const {
  auto p = recorder_.meetMutePrompt();
  return p ? toQString(HudControls::meetMutePromptTexts(p->kind).help) : QString();
}

// Each of these getters builds the whole toggle from the recorder and takes one field, so symbol,
// title and flags follow the same rules as the click.
QString HudViewModel::micSymbol() const { return toQString(HudControls::muteToggle(recorder_, MuteSpan::Channel::mic).presentation.systemImage); }
QString HudViewModel::micTitle() const { return toQString(HudControls::muteToggle(recorder_, MuteSpan::Channel::mic).presentation.toggleTitle); }
bool HudViewModel::micEnabled() const { return HudControls::muteToggle(recorder_, MuteSpan::Channel::mic).enabled; }
bool HudViewModel::micOrange() const { return HudControls::muteToggle(recorder_, MuteSpan::Channel::mic).orange; }
QString HudViewModel::speakerSymbol() const {
  return toQString(HudControls::muteToggle(recorder_, MuteSpan::Channel::speaker).presentation.systemImage);
}
QString HudViewModel::speakerTitle() const {
  return toQString(HudControls::muteToggle(recorder_, MuteSpan::Channel::speaker).presentation.toggleTitle);
}
bool HudViewModel::speakerEnabled() const { return HudControls::muteToggle(recorder_, MuteSpan::Channel::speaker).enabled; }
bool HudViewModel::speakerOrange() const { return HudControls::muteToggle(recorder_, MuteSpan::Channel::speaker).orange; }

QString HudViewModel::muteCaption() const {
  auto c = MutePresentation::combinedCaption(recorder_.micMute(), recorder_.speakerMute());
  return c ? toQString(*c) : QString();
}
bool HudViewModel::muteCaptionMeetBadge() const {
  // Only the microphone's state decides the badge, although the caption combines both channels.
  return MutePresentation(MuteSpan::Channel::mic, recorder_.micMute()).showsMeetBadge;
}

QString HudViewModel::headerTitle() const { return toQString(NotchRecordingTexts::headerTitle(recorder_.currentTitle())); }
QString HudViewModel::linkedEventLabel() const {
  return toQString(NotchRecordingTexts::linkedEventLabel(recorder_.currentTitle(), recorder_.activeLinkedEvent()));
}

void HudViewModel::toggleMic() { HudControls::clickMuteToggle(recorder_, MuteSpan::Channel::mic); }
void HudViewModel::toggleSpeaker() { HudControls::clickMuteToggle(recorder_, MuteSpan::Channel::speaker); }
void HudViewModel::stop(bool isEnabled) {
  if (!HudControls::stopButton(recorder_, isEnabled).acts) return;
  // The button is checked now, but the recorder is called from a later turn of the event loop,
  // after the calling view's handler has returned. With this as the context object, the queued
  // call is dropped if the model is destroyed first.
  QMetaObject::invokeMethod(this, [this] { recorder_.stopFromUser(); }, Qt::QueuedConnection);
}
void HudViewModel::keepRecording() { recorder_.keepRecordingAfterLeave(); }
void HudViewModel::acceptSplit() {
  // A click in the first 0.4 s after the question appears is ignored, so a row that pops up under
  // the pointer isn't accepted by accident. The call itself is queued in the same way as stop.
  if (!splitDelay_.enabled()) return;
  QMetaObject::invokeMethod(this, [this] { recorder_.acceptSplitSuggestion(); }, Qt::QueuedConnection);
}
void HudViewModel::answerMeetMute() {
  auto p = recorder_.meetMutePrompt();
  if (!p || !meetMuteDelay_.enabled()) return;
  // The answer comes from the prompt standing now: a recording prompt offers "止める" and sends true,
  // the other kind offers "録音する" and sends false. Unlike accepting a split, this calls the
  // recorder directly.
  recorder_.chooseMeetMuteSync(HudControls::meetMutePromptTexts(p->kind).stop);
}

}  // namespace ostrel
