#pragma once

#include <QLocale>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimeZone>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "capture/waveform_peaks.h"
#include "platform/clock/clock.h"
#include "platform/qt/task_handle.h"
#include "ui/app_state.h"
#include "ui/detail/detail_artifacts.h"
#include "ui/detail/detail_environment.h"
#include "ui/detail/detail_header_panel.h"
#include "ui/detail/detail_notes_panel.h"
#include "ui/detail/detail_player_panel.h"
#include "ui/detail/detail_rules.h"
#include "ui/detail/detail_speakers_panel.h"
#include "ui/detail/detail_summary_panel.h"
#include "ui/detail/detail_transcript_panel.h"
#include "ui/live/recording_event_row.h"
#include "ui/shared/confirmation_text.h"

namespace platform {
class DefaultsStore;
}

namespace ostrel {

class CounterpartyChipModel;
class CustomerStore;
class GlossaryStore;
class MixedPlaybackController;
class RecordEdits;
class Recording;
class RecordingDeletion;
class RecordingHolds;
enum class HoldKind;
class RecordingIndex;

// The detail screen of one stored recording: what it read from the recording's folder,
// its presentation state, the handlers that reload it when the recording or its
// processing changes, and its actions. The screen reads it through one panel of typed values
// per section (header, player, transcript, speakers, summary, notes), each telling only of
// its own changes. The work itself is the recorder's, reached through the environment; the
// screen changes only meta.json's notes and terms itself. Main thread.
class DetailViewModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString recordingID READ recordingIDQt NOTIFY recordingChanged)
  Q_PROPERTY(bool found READ found NOTIFY recordingChanged)
  Q_PROPERTY(QObject* header READ headerObject CONSTANT)
  Q_PROPERTY(QObject* player READ playerObject CONSTANT)
  Q_PROPERTY(QObject* transcript READ transcriptObject CONSTANT)
  Q_PROPERTY(QObject* speakers READ speakersObject CONSTANT)
  Q_PROPERTY(QObject* summary READ summaryObject CONSTANT)
  Q_PROPERTY(QObject* notes READ notesObject CONSTANT)
  Q_PROPERTY(QObject* eventRow READ eventRowObject CONSTANT)
  Q_PROPERTY(QObject* counterpartyChip READ counterpartyChipObject CONSTANT)
  Q_PROPERTY(bool hasConfirmation READ hasConfirmation NOTIFY promptsChanged)
  Q_PROPERTY(QString confirmationTitle READ confirmationTitle NOTIFY promptsChanged)
  Q_PROPERTY(QString confirmationMessage READ confirmationMessage NOTIFY promptsChanged)
  Q_PROPERTY(QString confirmationLabel READ confirmationLabel NOTIFY promptsChanged)
  Q_PROPERTY(bool isRenamingTitle READ isRenamingTitle NOTIFY promptsChanged)
  Q_PROPERTY(QString titleDraft READ titleDraftQt WRITE setTitleDraftQt NOTIFY promptsChanged)
  Q_PROPERTY(bool showsSpeakerRename READ showsSpeakerRename NOTIFY promptsChanged)
  Q_PROPERTY(QString renameText READ renameTextQt WRITE setRenameTextQt NOTIFY promptsChanged)
  Q_PROPERTY(bool showSummary READ showSummary WRITE setShowSummary NOTIFY inspectorChanged)
  Q_PROPERTY(bool inspectorHasFocus READ inspectorHasFocus WRITE setInspectorHasFocus NOTIFY inspectorChanged)
  Q_PROPERTY(QString meetingNotes READ meetingNotesQt WRITE setMeetingNotesQt NOTIFY notesTextChanged)
  Q_PROPERTY(QString contextNotes READ contextNotesQt WRITE setContextNotesQt NOTIFY notesTextChanged)

 public:
  static constexpr double kCopiedSeconds = 1.2;
  static constexpr const char* kSummaryStyleKey = "com.ostrel.summaryStyle";
  using PeaksFunction = std::function<std::vector<float>(const std::vector<WaveformPeaks::Request>&, int bins,
                                                         double duration, const platform::CancellationToken&)>;

  struct Dependencies {
    const RecordingIndex& index;
    // The counterparty chip's edits of the record.
    RecordEdits& edits;
    RecordingDeletion& deletion;
    // What work holds which recording.
    const RecordingHolds& holds;
    AppState& appState;
    MixedPlaybackController& playback;
    DetailEnvironment& environment;
    platform::Clock& clock;
    GlossaryStore* glossary = nullptr;
    platform::DefaultsStore* defaults = nullptr;
    QTimeZone zone = QTimeZone::systemTimeZone();
    QLocale locale = QLocale::system();
    // Runs off the main thread; the waveform peaks by default.
    PeaksFunction peaks;
    // The counterparty row (the chip and the link to the previous recording) needs the roster.
    CustomerStore* customers = nullptr;
  };

  explicit DetailViewModel(Dependencies deps, QObject* parent = nullptr);
  ~DetailViewModel() override;

  // ---- Lifecycle (the main window calls these).
  // The screen is shown for `id`, or the shown recording changes to it.
  void show(const std::string& id);
  // The screen goes away (another detail area, or none).
  void disappear();
  // Its window is on screen again: the playback that the closed window let go comes back.
  void windowShown();
  bool isShown() const { return shown_; }
  const std::string& recordingID() const { return recordingID_; }

  // ---- State read from the folder, and the index row.
  const DetailArtifacts& artifacts() const { return a_; }
  std::shared_ptr<Recording> recording() const;
  void loadArtifacts();
  void loadMeetingInfo();
  void loadPlayback();
  void loadPeaks();
  const std::vector<float>& combinedPeaks() const { return combinedPeaks_; }
  bool isLoadingPeaks() const { return isLoadingPeaks_; }
  const std::vector<MuteSpan>& muteSpans() const { return muteSpans_; }
  std::vector<MuteTimelineBand> muteBands() const;

  // ---- Header.
  std::optional<DrivePublishState> driveState() const;
  RecordingPresentation presentation() const;
  std::optional<DetailRules::DriveGroup> driveGroup() const;
  std::string infoDateText() const;
  std::optional<std::string> sizeText() const;
  void beginTitleRename();
  void commitTitleRename();
  void cancelTitleRename();
  void retryDriveStore();
  void publishNow();
  void openDocument();
  bool isPublishingNow() const { return isPublishingNow_; }
  void reloadAfterRelink();

  // ---- More menu and confirmations.
  DetailRules::MenuInputs menuInputs() const;
  DetailRules::MoreMenu menu() const { return DetailRules::moreMenu(menuInputs()); }
  void enterTrimMode();
  void exportAudio(AudioExporter::Track track);
  void requestRetranscribe();
  void requestRedoSpeakerLabels();
  enum class Confirmation { none, retranscribe, redoSpeakerLabels, mergeSpeakers, resummarize, deleteRecording };
  Confirmation activeConfirmation() const;
  ConfirmationText confirmationAlert(ConfirmationKind kind) const;
  // The open question's texts; none while no question is open.
  std::optional<ConfirmationText> shownConfirmation() const;
  void confirm();
  void cancelConfirmation();
  void confirmResummarize();
  void confirmDelete();
  void requestDelete();

  // ---- Playback and trim.
  void togglePlayback();
  void seekToFraction(double fraction);
  void seek(double seconds);
  // The space key without modifiers; false when it is left to the focused text.
  bool spaceKey();
  bool inTrimMode() const;
  DetailRules::TrimRange trimRange() const { return {trimStart_, trimEnd_}; }
  void setTrimRange(DetailRules::TrimRange range);
  void trimDragChanged(double startPointerX, double pointerX, double width);
  void trimDragEnded() { draggingStart_.reset(); }
  void toggleSelectionPlayback();
  void cancelTrim();
  void requestTrimConfirmation();
  void confirmTrim();
  void dismissTrimConfirm();
  bool showTrimConfirm() const { return showTrimConfirm_; }
  bool trimConfirmEnabled() const;

  // ---- Speakers.
  bool hasDiarizationLabels() const;
  std::optional<std::string> speakerAnalysisSummary() const;
  std::optional<std::string> speakerLabelStatusMessage() const;
  void openSpeakerRename(const std::string& ref, const std::string& who);
  void renameSpeakerTo(const std::string& ref, const std::string& name);
  void commitSpeakerRename();
  void cancelSpeakerRename();
  void reassignRow(double editStart, double editEnd, const std::string& ref);
  void requestMerge(const std::string& fromRef, const std::string& intoRef, const std::string& intoWho);
  const std::optional<SpeakerRenameTarget>& renameTarget() const { return renameTarget_; }
  const std::optional<SpeakerMergeRequest>& pendingSpeakerMerge() const { return pendingSpeakerMerge_; }
  const std::string& renameText() const { return renameText_; }
  void setRenameText(const std::string& text);

  // ---- Transcript.
  std::vector<TranscriptDisplayRow> displayRows() const;
  std::optional<std::string> currentTranscriptRowID() const;
  bool showsSpeakers() const;
  std::string transcriptPlaceholder() const;
  // Under "文字起こしなし": why transcription cannot run, when that is known, or that it ran and
  // failed.
  std::string transcriptPlaceholderNote() const;
  void seekToRow(double startSeconds);
  void copyTranscriptPlain();
  void copyTranscriptMarkdown();
  bool transcriptCopied() const { return transcriptCopied_; }
  bool transcriptAICopied() const { return transcriptAICopied_; }

  // ---- Summary.
  DetailRules::SummaryState summaryState() const;
  SummaryStyle effectiveStyle() const;
  bool isTrimmingOrTranscribing() const;
  bool isSummaryFailed() const;
  void generateSummary(std::optional<SummaryStyle> style);
  void resummarize(std::optional<SummaryStyle> style);
  void cancelSummary();
  void copySummary();
  void signInToSummarize();
  void signInFromButton();
  bool summaryCopied() const { return summaryCopied_; }
  std::optional<SummaryStyle> pendingResummarizeStyle() const { return pendingResummarizeStyle_; }

  // ---- Notes and terms.
  const std::string& meetingNotes() const { return a_.meetingNotes; }
  void setMeetingNotes(const std::string& text);
  void setContextNotes(const std::string& text);
  void setContextTerms(const std::vector<std::string>& terms);
  void addTermToGlossary(const std::string& term);
  bool summaryInputsChanged() const;
  bool showsStaleSummaryNote() const;
  void extractTerms();
  bool isExtracting() const { return isExtracting_; }

  // ---- The panels.
  const DetailHeaderPanel& header() const { return header_; }
  const DetailPlayerPanel& player() const { return player_; }
  const DetailTranscriptPanel& transcript() const { return transcript_; }
  const DetailSpeakersPanel& speakers() const { return speakers_; }
  const DetailSummaryPanel& summary() const { return summary_; }
  const DetailNotesPanel& notes() const { return notes_; }

  // ---- Event and counterparty rows.
  RecordingEventRowModel& eventRow() { return eventRow_; }
  CounterpartyChipModel* counterpartyChip() const { return chip_.get(); }
  std::optional<PreviousRecordingLink::Link> previousLink() const;
  void openPreviousRecording();

  // ---- For QML.
  QObject* eventRowObject() { return &eventRow_; }
  QObject* counterpartyChipObject() const;
  Q_INVOKABLE void openPrevious() { openPreviousRecording(); }
  QString recordingIDQt() const { return QString::fromStdString(recordingID_); }
  bool found() const { return recording() != nullptr; }
  QObject* headerObject() { return &header_; }
  QObject* playerObject() { return &player_; }
  QObject* transcriptObject() { return &transcript_; }
  QObject* speakersObject() { return &speakers_; }
  QObject* summaryObject() { return &summary_; }
  QObject* notesObject() { return &notes_; }
  bool hasConfirmation() const { return prompts_.confirmation.has_value(); }
  QString confirmationTitle() const;
  QString confirmationMessage() const;
  QString confirmationLabel() const;
  bool showSummary() const { return showSummary_; }
  void setShowSummary(bool value);
  bool inspectorHasFocus() const { return inspectorHasFocus_; }
  void setInspectorHasFocus(bool value);
  bool isRenamingTitle() const { return isRenamingTitle_; }
  QString titleDraftQt() const { return QString::fromStdString(titleDraft_); }
  void setTitleDraftQt(const QString& text);
  bool showsSpeakerRename() const { return renameTarget_.has_value(); }
  QString renameTextQt() const { return QString::fromStdString(renameText_); }
  void setRenameTextQt(const QString& text) { setRenameText(text.toStdString()); }
  QString meetingNotesQt() const { return QString::fromStdString(a_.meetingNotes); }
  void setMeetingNotesQt(const QString& text) { setMeetingNotes(text.toStdString()); }
  QString contextNotesQt() const { return QString::fromStdString(a_.contextNotes); }
  void setContextNotesQt(const QString& text) { setContextNotes(text.toStdString()); }

  // Bars to draw into a canvas of the given size: [x, y, width, height, highlighted] each.
  Q_INVOKABLE QVariantList waveformBars(double width, double height) const;
  Q_INVOKABLE QVariantList trimHandles(double width) const;
  Q_INVOKABLE void seekFraction(double fraction) { seekToFraction(fraction); }
  Q_INVOKABLE void seekTo(double seconds) { seek(seconds); }
  Q_INVOKABLE void playPause() { togglePlayback(); }
  Q_INVOKABLE bool space() { return spaceKey(); }
  Q_INVOKABLE void renameTitle() { beginTitleRename(); }
  Q_INVOKABLE void acceptTitleRename() { commitTitleRename(); }
  Q_INVOKABLE void rejectTitleRename() { cancelTitleRename(); }
  Q_INVOKABLE void retryDrive() { retryDriveStore(); }
  Q_INVOKABLE void publish() { publishNow(); }
  Q_INVOKABLE void openDoc() { openDocument(); }
  Q_INVOKABLE void toggleInspector() { setShowSummary(!showSummary_); }
  Q_INVOKABLE void trim() { enterTrimMode(); }
  Q_INVOKABLE void exportTrack(const QString& track);
  Q_INVOKABLE void retranscribe() { requestRetranscribe(); }
  Q_INVOKABLE void relabel() { requestRedoSpeakerLabels(); }
  Q_INVOKABLE void acceptConfirmation() { confirm(); }
  Q_INVOKABLE void rejectConfirmation() { cancelConfirmation(); }
  Q_INVOKABLE void deleteRecording() { requestDelete(); }
  Q_INVOKABLE void revealInFolder();
  Q_INVOKABLE void exportDiagnostics();
  Q_INVOKABLE void dragTrim(double startX, double x, double width) { trimDragChanged(startX, x, width); }
  Q_INVOKABLE void endTrimDrag() { trimDragEnded(); }
  Q_INVOKABLE void playSelection() { toggleSelectionPlayback(); }
  Q_INVOKABLE void leaveTrim() { cancelTrim(); }
  Q_INVOKABLE void askTrim() { requestTrimConfirmation(); }
  Q_INVOKABLE void acceptTrim() { confirmTrim(); }
  Q_INVOKABLE void rejectTrim() { dismissTrimConfirm(); }
  Q_INVOKABLE void speakerRename(const QString& ref, const QString& who);
  Q_INVOKABLE void speakerRenameTo(const QString& ref, const QString& name);
  Q_INVOKABLE void acceptSpeakerRename() { commitSpeakerRename(); }
  Q_INVOKABLE void rejectSpeakerRename() { cancelSpeakerRename(); }
  Q_INVOKABLE void speakerReassign(double start, double end, const QString& ref);
  Q_INVOKABLE void speakerMerge(const QString& fromRef, const QString& intoRef, const QString& intoWho);
  // The row speaker menu of a row labelled `who`: rename, reassign and merge targets.
  Q_INVOKABLE QVariantMap rowSpeakerMenu(const QString& ref) const;
  Q_INVOKABLE void rowSeek(double startSeconds) { seekToRow(startSeconds); }
  Q_INVOKABLE void copyPlain() { copyTranscriptPlain(); }
  Q_INVOKABLE void copyMarkdown() { copyTranscriptMarkdown(); }
  // "" for the effective style.
  Q_INVOKABLE void generate(const QString& style);
  Q_INVOKABLE void resummarizeWith(const QString& style);
  Q_INVOKABLE void cancelSummaryRun() { cancelSummary(); }
  Q_INVOKABLE void copySummaryText() { copySummary(); }
  Q_INVOKABLE void signInPrompt() { signInToSummarize(); }
  Q_INVOKABLE void signInButton() { signInFromButton(); }
  Q_INVOKABLE void addTerm();
  Q_INVOKABLE void editTerm(int index, const QString& text);
  Q_INVOKABLE void removeTerm(int index);
  Q_INVOKABLE void promoteTerm(int index);
  Q_INVOKABLE void extract() { extractTerms(); }

 Q_SIGNALS:
  // The shown recording, or whether its row exists.
  void recordingChanged();
  // A prompt or confirmation opened or closed, or its text changed.
  void promptsChanged();
  void inspectorChanged();
  void notesTextChanged();
  // Centre this transcript row (the current row changed to it).
  void scrollToRowRequested(const QString& rowID);

 private:
  // The panels and the screen's own values are taken again while the screen is shown; only
  // what differs is told.
  void notify();
  // The same for the player and the row under it, which follow the playback position.
  void notifyPlayer();
  void takeValues();
  void takePlayerValues();
  // The transcript's rows are built again.
  void notifyRows();
  DetailHeaderPanel::Values headerValues() const;
  DetailPlayerPanel::Values playerValues() const;
  DetailTranscriptPanel::Values transcriptValues() const;
  std::vector<DetailTranscriptRow> transcriptRows() const;
  DetailSpeakersPanel::Values speakersValues() const;
  DetailSummaryPanel::Values summaryValues() const;
  DetailNotesPanel::Values notesValues() const;
  void observeRow();
  void rowMaybeChanged();
  void busyMaybeChanged();
  void playbackTimeChanged();
  void trimPreviewRequested();
  void closePrompts();
  void setCopiedAfter(bool DetailViewModel::*flag);
  // Whether work of `kind` holds the shown recording.
  bool held(HoldKind kind) const;
  bool signedIn() const { return environment_.signInState() == DetailEnvironment::SignIn::signedIn; }
  std::string defaultStyleRaw() const;
  void saveMeetingNotes();
  void saveContextTerms();
  std::string mapStyle(SummaryStyle style) const;

  const RecordingIndex& index_;
  RecordEdits& edits_;
  RecordingDeletion& deletion_;
  const RecordingHolds& holds_;
  AppState& appState_;
  MixedPlaybackController& playback_;
  DetailEnvironment& environment_;
  platform::Clock& clock_;
  GlossaryStore* glossary_;
  platform::DefaultsStore* defaults_;
  QTimeZone zone_;
  QLocale locale_;
  PeaksFunction peaks_;
  CustomerStore* customers_;
  RecordingEventRowModel eventRow_;
  std::unique_ptr<CounterpartyChipModel> chip_;
  DetailHeaderPanel header_{this};
  DetailPlayerPanel player_{this};
  DetailTranscriptPanel transcript_{this};
  DetailSpeakersPanel speakers_{this};
  DetailSummaryPanel summary_{this};
  DetailNotesPanel notes_{this};

  std::string recordingID_;
  bool shown_ = false;
  DetailArtifacts a_;

  // Observed values of the lifecycle handlers.
  QMetaObject::Connection rowStatusConnection_, rowTitleConnection_;
  std::shared_ptr<Recording> observedRow_;
  std::optional<RecordingStatus> lastStatus_;
  std::optional<std::string> lastTitle_;
  bool wasTranscribing_ = false, wasSummarizing_ = false, wasDiarizing_ = false, wasTrimming_ = false;
  std::optional<std::string> lastCurrentRow_;
  // What the screen last heard of the values outside the panels.
  struct Prompts {
    bool renamingTitle = false;
    std::string titleDraft;
    bool speakerRename = false;
    std::string renameText;
    std::optional<ConfirmationText> confirmation;
    bool operator==(const Prompts&) const = default;
  };
  Prompts prompts_;
  std::string notifiedID_;
  bool notifiedFound_ = false;

  // Presentation state.
  std::optional<SpeakerRenameTarget> renameTarget_;
  std::string renameText_;
  bool isRenamingTitle_ = false;
  std::string titleDraft_;
  bool showRetranscribeConfirm_ = false;
  bool showRedoSpeakerLabelsConfirm_ = false;
  std::optional<SpeakerMergeRequest> pendingSpeakerMerge_;
  std::optional<SummaryStyle> pendingResummarizeStyle_;
  bool showResummarizeConfirm_ = false;
  bool showDeleteConfirm_ = false;
  bool showSummary_ = false;
  bool inspectorHasFocus_ = false;
  bool transcriptCopied_ = false;
  bool transcriptAICopied_ = false;
  bool summaryCopied_ = false;
  bool isPublishingNow_ = false;
  long long publishGeneration_ = 0;
  std::vector<float> combinedPeaks_;
  std::optional<platform::TaskHandle> peaksTask_;
  bool isLoadingPeaks_ = false;
  std::vector<MuteSpan> muteSpans_;
  double trimStart_ = 0;
  double trimEnd_ = 0;
  bool showTrimConfirm_ = false;
  std::optional<bool> draggingStart_;
  bool isExtracting_ = false;
  std::optional<std::string> extractMessage_;
  std::optional<std::string> extractNotice_;
};

}  // namespace ostrel
