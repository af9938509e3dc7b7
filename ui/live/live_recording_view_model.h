#pragma once

#include <QObject>
#include <QString>
#include <QTimeZone>
#include <QVariantList>

#include <memory>
#include <optional>
#include <string>

#include "platform/clock/clock.h"
#include "ui/live/live_recorder.h"
#include "ui/live/live_transcript_rows.h"

namespace ostrel {

// The header of the live recording screen.
namespace LiveRecordingHeader {
struct Header {
  std::string title;
  // "保存中…" beside an existing title while finalizing.
  bool showsSavingBadge = false;
  bool showsRename = false;
  bool stopEnabled = true;
  bool elapsedSecondary = false;
  std::string elapsedText;
  bool operator==(const Header&) const = default;
};
Header header(RecorderPhase phase, double elapsed, const std::optional<std::string>& currentTitle);
}  // namespace LiveRecordingHeader

// The live recording screen: header, countdown, rename, stop and the transcript's scroll pin.
class LiveRecordingViewModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool idle READ idle NOTIFY changed)
  Q_PROPERTY(QString title READ title NOTIFY changed)
  Q_PROPERTY(bool showsSavingBadge READ showsSavingBadge NOTIFY changed)
  Q_PROPERTY(bool showsRename READ showsRename NOTIFY changed)
  Q_PROPERTY(bool stopEnabled READ stopEnabled NOTIFY changed)
  Q_PROPERTY(QString elapsedText READ elapsedText NOTIFY changed)
  Q_PROPERTY(bool elapsedSecondary READ elapsedSecondary NOTIFY changed)
  Q_PROPERTY(QString linkedEventLabel READ linkedEventLabel NOTIFY changed)
  Q_PROPERTY(bool showsRelinkMenu READ showsRelinkMenu NOTIFY changed)
  Q_PROPERTY(QVariantList relinkEntries READ relinkEntries NOTIFY changed)
  Q_PROPERTY(QVariantList notices READ notices NOTIFY changed)
  Q_PROPERTY(bool isRenamingTitle READ isRenamingTitle NOTIFY renameChanged)
  Q_PROPERTY(QString titleDraft READ titleDraft WRITE setTitleDraft NOTIFY renameChanged)
  Q_PROPERTY(bool pinnedToBottom READ pinnedToBottom NOTIFY pinChanged)
  Q_PROPERTY(QObject* transcript READ transcript CONSTANT)
  Q_PROPERTY(QString placeholderTitle READ placeholderTitle NOTIFY changed)
  Q_PROPERTY(QString placeholderNote READ placeholderNote NOTIFY changed)

 public:
  LiveRecordingViewModel(LiveRecorder& recorder, QTimeZone zone, QObject* parent = nullptr);

  bool idle() const { return recorder_.phase() == RecorderPhase::idle; }
  QString title() const;
  bool showsSavingBadge() const;
  bool showsRename() const;
  bool stopEnabled() const;
  QString elapsedText() const;
  bool elapsedSecondary() const;
  QString linkedEventLabel() const;
  bool showsRelinkMenu() const;
  // Today's events with their checkmark.
  QVariantList relinkEntries() const;
  // The banner's notices: kind, message, symbol, colour and button titles of each.
  QVariantList notices() const;
  bool isRenamingTitle() const { return isRenamingTitle_; }
  QString titleDraft() const { return titleDraft_; }
  void setTitleDraft(const QString& text);
  bool pinnedToBottom() const { return isPinnedToBottom_; }
  LiveTranscriptListModel* transcript() { return &rows_; }
  // The empty transcript's heading: waiting, or that transcription cannot run; and the
  // reason or the install's progress below it.
  QString placeholderTitle() const;
  QString placeholderNote() const;

  // The pencil: the draft takes the current title.
  Q_INVOKABLE void beginRename();
  // The field's submit and "変更": renames once; the alert closes first.
  Q_INVOKABLE void commitTitleRename();
  Q_INVOKABLE void cancelRename();
  Q_INVOKABLE void stop();
  // The entry of the event with this identifier; nothing once it is no longer offered.
  Q_INVOKABLE void relinkEntry(const QString& eventID);
  Q_INVOKABLE void unlinkEvent();
  // The button at `actionIndex` of the shown notice of `kind`.
  Q_INVOKABLE void performNoticeAction(int kind, int actionIndex);

  // The list's scroll geometry changed.
  Q_INVOKABLE void scrollGeometryChanged(double contentHeight, double contentOffset, double containerHeight);
  // The list came on screen.
  Q_INVOKABLE void listAppeared();
  // "最新へ": follows again and scrolls at once.
  Q_INVOKABLE void jumpToLatest();

 Q_SIGNALS:
  void changed();
  void renameChanged();
  void pinChanged();
  // Scroll the list to its bottom anchor, without animation.
  void scrollToBottomRequested();

 private:
  LiveRecordingHeader::Header header() const;
  void setPinned(bool value);
  // Posted to a later main-loop turn, as a task.
  void scheduleScrollToBottom();

  LiveRecorder& recorder_;
  QTimeZone zone_;
  LiveTranscriptListModel rows_;
  bool isRenamingTitle_ = false;
  QString titleDraft_;
  bool isPinnedToBottom_ = true;
  LiveScrollPin::Metrics metrics_;
};

}  // namespace ostrel
