#include "ui/live/live_recording_view_model.h"

#include <QMetaObject>
#include <QPointer>
#include <QStringList>
#include <QVariantMap>

#include "library/model/time_texts.h"
#include "ui/live/recording_controls.h"
#include "ui/live/live_relink_row.h"
#include "ui/notice_stack.h"

namespace ostrel {

namespace LiveRecordingHeader {

Header header(RecorderPhase phase, double elapsed, const std::optional<std::string>& currentTitle) {
  const bool finalizing = phase == RecorderPhase::finalizing;
  Header h;
  h.title = currentTitle ? *currentTitle : (finalizing ? "保存中…" : "録音中");
  h.showsSavingBadge = finalizing && currentTitle.has_value();
  h.showsRename = phase == RecorderPhase::recording;
  h.stopEnabled = !finalizing;
  h.elapsedSecondary = finalizing;
  h.elapsedText = formatElapsedDuration(elapsed);
  return h;
}

}  // namespace LiveRecordingHeader

LiveRecordingViewModel::LiveRecordingViewModel(LiveRecorder& recorder, QTimeZone zone, QObject* parent)
    : QObject(parent),
      recorder_(recorder),
      zone_(std::move(zone)),
      rows_(recorder.live(), [&recorder] { return recorder.hasSpeaker(); }) {
  bool hadSpeaker = recorder_.hasSpeaker();
  connect(&recorder_, &LiveRecorder::changed, this, [this, hadSpeaker]() mutable {
    if (recorder_.hasSpeaker() != hadSpeaker) {
      hadSpeaker = recorder_.hasSpeaker();
      rows_.hasSpeakerChanged();
    }
    Q_EMIT changed();
  });
  connect(&rows_, &LiveTranscriptListModel::contentChanged, this, [this] {
    if (isPinnedToBottom_) scheduleScrollToBottom();
  });
}

LiveRecordingHeader::Header LiveRecordingViewModel::header() const {
  return LiveRecordingHeader::header(recorder_.phase(), recorder_.elapsed(), recorder_.currentTitle());
}

QString LiveRecordingViewModel::title() const { return QString::fromStdString(header().title); }
bool LiveRecordingViewModel::showsSavingBadge() const { return header().showsSavingBadge; }
bool LiveRecordingViewModel::showsRename() const { return header().showsRename; }
bool LiveRecordingViewModel::stopEnabled() const { return header().stopEnabled; }
QString LiveRecordingViewModel::elapsedText() const { return QString::fromStdString(header().elapsedText); }
bool LiveRecordingViewModel::elapsedSecondary() const { return header().elapsedSecondary; }

QString LiveRecordingViewModel::placeholderTitle() const {
  return recorder_.transcriptionNote().blocked ? QStringLiteral("文字起こしできません")
                                               : QStringLiteral("文字起こしを待っています…");
}

QString LiveRecordingViewModel::placeholderNote() const {
  return QString::fromStdString(recorder_.transcriptionNote().text);
}

QString LiveRecordingViewModel::linkedEventLabel() const {
  return QString::fromStdString(LiveRelinkRow::label(recorder_.activeLinkedEvent()));
}

bool LiveRecordingViewModel::showsRelinkMenu() const { return LiveRelinkRow::showsMenu(recorder_.phase()); }

QVariantList LiveRecordingViewModel::relinkEntries() const {
  return RelinkEventMenu::entryRows(recorder_.eventsOverlappingCurrentRecording(), recorder_.activeLinkedEvent(), zone_);
}

QVariantList LiveRecordingViewModel::notices() const {
  return NoticeStack::viewRows(
      NoticeStack::visibleNotices(recorder_.notices(), NoticeStack::liveScreenKinds(), std::nullopt),
      NoticeStack::Placement::banner);
}

void LiveRecordingViewModel::performNoticeAction(int kind, int actionIndex) {
  // Only what the banner shows can be pressed.
  const auto shown = NoticeStack::visibleNotices(recorder_.notices(), NoticeStack::liveScreenKinds(), std::nullopt);
  if (auto action = NoticeStack::actionAt(shown, kind, actionIndex)) {
    recorder_.performNoticeAction(*action, static_cast<Notice::Kind>(kind));
  }
}

void LiveRecordingViewModel::setTitleDraft(const QString& text) {
  if (text == titleDraft_) return;
  titleDraft_ = text;
  Q_EMIT renameChanged();
}

void LiveRecordingViewModel::beginRename() {
  titleDraft_ = QString::fromStdString(recorder_.currentTitle().value_or(std::string()));
  isRenamingTitle_ = true;
  Q_EMIT renameChanged();
}

void LiveRecordingViewModel::commitTitleRename() {
  if (!isRenamingTitle_) return;
  isRenamingTitle_ = false;
  Q_EMIT renameChanged();
  recorder_.renameCurrentRecording(titleDraft_.toStdString());
}

void LiveRecordingViewModel::cancelRename() {
  if (!isRenamingTitle_) return;
  isRenamingTitle_ = false;
  Q_EMIT renameChanged();
}

void LiveRecordingViewModel::stop() {
  if (!stopEnabled()) return;
  stopRecordingFromUI(recorder_);
}

void LiveRecordingViewModel::relinkEntry(const QString& eventID) {
  if (auto event = RelinkEventMenu::offeredEvent(recorder_.eventsOverlappingCurrentRecording(), eventID.toStdString())) {
    recorder_.relinkCurrentRecording(*event);
  }
}

void LiveRecordingViewModel::unlinkEvent() { recorder_.relinkCurrentRecording(std::nullopt); }

void LiveRecordingViewModel::setPinned(bool value) {
  if (value == isPinnedToBottom_) return;
  isPinnedToBottom_ = value;
  Q_EMIT pinChanged();
}

void LiveRecordingViewModel::scheduleScrollToBottom() {
  QPointer<LiveRecordingViewModel> self(this);
  QMetaObject::invokeMethod(
      this, [self] {
        if (self) Q_EMIT self->scrollToBottomRequested();
      },
      Qt::QueuedConnection);
}

void LiveRecordingViewModel::scrollGeometryChanged(double contentHeight, double contentOffset,
                                                   double containerHeight) {
  const auto next = LiveScrollPin::metrics(contentHeight, contentOffset, containerHeight);
  if (next == metrics_) return;
  const auto update = LiveScrollPin::updatePin(isPinnedToBottom_, metrics_, next);
  metrics_ = next;
  setPinned(update.pinned);
  if (update.scrollToBottom) scheduleScrollToBottom();
}

void LiveRecordingViewModel::listAppeared() {
  setPinned(true);
  scheduleScrollToBottom();
}

void LiveRecordingViewModel::jumpToLatest() {
  setPinned(true);
  Q_EMIT scrollToBottomRequested();
}

}  // namespace ostrel
