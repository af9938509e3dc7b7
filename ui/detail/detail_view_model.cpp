/*
 * Runs the detail screen for one recording: it loads the recording's files into a_, follows the
 * index, the holds, the player and the environment, and fills the panels from them. show() selects
 * the recording and loads artifacts, playback and peaks in that order, since each step reads
 * results of the one before. Signals and user actions change members and then call notify(),
 * notifyPlayer() or notifyRows(), which build fresh snapshots for the panels to compare. Slow work
 * runs in coroutines that check on return whether the object and, where it matters, the recording
 * or request are still the same.
 */
#include "ui/detail/detail_view_model.h"

#include <QPointer>

#include <algorithm>
#include <cmath>
#include <set>

#include "backend/summary_share_formatter.h"
#include "library/mixed_playback_controller.h"
#include "library/model/recording_meta.h"
#include "library/model/storage_locations.h"
#include "library/model/storage_usage.h"
#include "library/model/time_texts.h"
#include "library/recording_deletion.h"
#include "library/recording_holds.h"
#include "library/recording_index.h"
#include "people/customer_store.h"
#include "people/glossary_store.h"
#include "platform/concurrency/thread_pool.h"
#include "platform/qt/awaitables.h"
#include "platform/settings/defaults_store.h"
#include "platform/text/byte_count_format.h"
#include "platform/text/whitespace.h"
#include "transcription/transcript_export.h"
#include "ui/library/counterparty_chip_model.h"
#include "ui/live/markdown_view.h"

namespace ostrel {

namespace {

QString qt(const std::string& text) { return QString::fromStdString(text); }

// The returned words are string literals, so the pointer stays valid and can be kept. A value
// outside the enum reads as neutral.
const char* toneName(RecordingPresentation::Tone tone) {
  switch (tone) {
    case RecordingPresentation::Tone::neutral: return "neutral";
    case RecordingPresentation::Tone::info: return "info";
    case RecordingPresentation::Tone::active: return "active";
    case RecordingPresentation::Tone::warning: return "warning";
    case RecordingPresentation::Tone::danger: return "danger";
  }
  return "neutral";
}

std::optional<DetailHeaderPanel::Badge> panelBadge(const std::optional<RecordingPresentation::Badge>& badge) {
  if (!badge) return std::nullopt;
  return DetailHeaderPanel::Badge{qt(badge->text), toneName(badge->tone), badge->showsProgress};
}

const char* trackName(AudioExporter::Track track) { return AudioExporter::rawValue(track); }

// An empty string stands for "no style chosen", so generate("") passes nullopt on to summarize()
// instead of a style.
std::optional<SummaryStyle> styleFromQt(const QString& raw) {
  if (raw.isEmpty()) return std::nullopt;
  return summaryStyleFromRaw(raw.toStdString());
}

// The order here is the order of the styles in the summary panel's list.
constexpr SummaryStyle kStyles[] = {SummaryStyle::general, SummaryStyle::minutes, SummaryStyle::success,
                                    SummaryStyle::followup};

std::string zoneID(const QTimeZone& zone) { return zone.id().toStdString(); }

}  // namespace

// Connects the sources to the screen. Most slots end in notify() or notifyPlayer(), which do
// nothing while the screen is hidden, so the connections can stay in place from construction on.
DetailViewModel::DetailViewModel(Dependencies deps, QObject* parent)
    : QObject(parent),
      index_(deps.index),
      edits_(deps.edits),
      deletion_(deps.deletion),
      holds_(deps.holds),
      appState_(deps.appState),
      playback_(deps.playback),
      environment_(deps.environment),
      clock_(deps.clock),
      glossary_(deps.glossary),
      defaults_(deps.defaults),
      zone_(deps.zone),
      locale_(deps.locale),
      peaks_(std::move(deps.peaks)),
      customers_(deps.customers),
      eventRow_([env = &deps.environment](platform::Date from,
                                          platform::Date to) { return env->calendarEvents(from, to); },
                [env = &deps.environment](const std::string& id, const std::optional<CalendarEvent>& event) {
                  // env is the address of the environment itself, not of something inside deps, so
                  // the function still works after the constructor's argument is gone.
                  return env->relinkRecordingEvent(id, event);
                },
                deps.zone) {
  eventRow_.setOnRelinked([this] { reloadAfterRelink(); });
  // The state is set once by hand here because the connection below only reports later changes.
  eventRow_.setSignedIn(signedIn());
  connect(&environment_, &DetailEnvironment::sessionChanged, this, [this] { eventRow_.setSignedIn(signedIn()); });
  // Customers are optional. Without them there is no chip object, and previousLink() returns
  // nothing.
  if (customers_) {
    chip_ = std::make_unique<CounterpartyChipModel>(index_, edits_, holds_, *customers_, appState_, clock_);
    connect(customers_, &CustomerStore::customersChanged, this, &DetailViewModel::notify);
  }
  // A caller may supply its own peaks function; otherwise the real one is used. loadPeaks() can
  // therefore call peaks_ without testing it.
  if (!peaks_) {
    peaks_ = [](const std::vector<WaveformPeaks::Request>& requests, int bins, double duration,
                const platform::CancellationToken& token) {
      return WaveformPeaks::combinedPeaks(requests, bins, duration, token);
    };
  }
  // The index may hold a different Recording object for the same id after a change, so the
  // connections move to the new object first. Status and title are then compared, and the panels
  // are filled last from what was reloaded.
  connect(&index_, &RecordingIndex::recordingsChanged, this, [this] {
    observeRow();
    rowMaybeChanged();
    notify();
  });
  // Holds affect both the panels and the player's trim state. The reloads for finished work come
  // first, so the snapshots show the new files.
  connect(&holds_, &RecordingHolds::changed, this, [this] {
    busyMaybeChanged();
    notify();
    notifyPlayer();
  });
  // These changes need no reload: the values are read from the environment each time a snapshot is
  // built.
  for (auto signal : {&DetailEnvironment::drivePublishVersionChanged, &DetailEnvironment::summaryTextsChanged,
                      &DetailEnvironment::sessionChanged, &DetailEnvironment::modelStatusChanged,
                      &DetailEnvironment::diagnosticsChanged}) {
    connect(&environment_, signal, this, &DetailViewModel::notify);
  }
  connect(&appState_, &AppState::trimModeRecordingIDChanged, this, [this] {
    notify();
    notifyPlayer();
  });
  connect(&appState_, &AppState::trimPreviewToggleRequestsChanged, this, &DetailViewModel::trimPreviewRequested);
  connect(&playback_, &MixedPlaybackController::currentTimeChanged, this, &DetailViewModel::playbackTimeChanged);
  // Row times carry the microphone's delay of the loaded recording.
  connect(&playback_, &MixedPlaybackController::durationChanged, this, &DetailViewModel::notifyRows);
  for (auto signal : {&MixedPlaybackController::isPlayingChanged, &MixedPlaybackController::durationChanged,
                      &MixedPlaybackController::lastErrorChanged}) {
    connect(&playback_, signal, this, [this] {
      notifyPlayer();
      notify();
    });
  }
  if (glossary_) connect(glossary_, &GlossaryStore::termsChanged, this, &DetailViewModel::notify);
  // What the screen reads before a recording is shown.
  takeValues();
  // Both are called directly because notify() and notifyPlayer() skip their work until shown_ is
  // true.
  takePlayerValues();
}

DetailViewModel::~DetailViewModel() {
  // Tells a running waveform computation to stop, as nobody is left to take its result.
  if (peaksTask_) peaksTask_->cancel();
}

// ---- Lifecycle.

void DetailViewModel::show(const std::string& id) {
  // Showing the same recording again keeps its prompts, trim range and player position. After
  // disappear() the flag is false, so the same id loads afresh.
  if (shown_ && id == recordingID_) return;
  if (shown_) {
    // Trim mode ends for whichever recording holds it.
    if (appState_.trimModeRecordingID()) {
      playback_.pause();
      appState_.setTrimModeRecordingID(std::nullopt);
      showTrimConfirm_ = false;
    }
    // Runs while recordingID_ still names the earlier recording, before anything of the new one is
    // loaded.
    closePrompts();
  }
  recordingID_ = id;
  // Must be set before observeRow() and the notify calls, which treat a hidden screen as having no
  // row and nothing to show.
  shown_ = true;
  if (chip_) chip_->setRecordingID(id);
  observeRow();
  const auto row = recording();
  // The last known status and title are taken from the new row, so the next index signal is
  // compared with this recording and not with the previous one, which would cause a needless
  // reload.
  lastStatus_ = row ? std::optional(row->status()) : std::nullopt;
  lastTitle_ = row ? std::optional(row->title()) : std::nullopt;
  // The same holds for running work: without these lines, a hold on the earlier recording could
  // look like work that just ended on this one.
  wasTranscribing_ = held(HoldKind::transcribing);
  wasSummarizing_ = held(HoldKind::summarizing);
  wasDiarizing_ = held(HoldKind::diarizing);
  wasTrimming_ = held(HoldKind::trimming);
  // The order matters. loadPlayback() and loadPeaks() test a_.audioDeleted, which loadArtifacts()
  // sets, and loadPeaks() takes the tracks' delays and the duration from the player.
  loadArtifacts();
  loadPlayback();
  loadPeaks();
  // Taken again now that the player is loaded, because its time and microphone delay decide which
  // row is current. Otherwise the next tick could request a scroll without the row having moved
  // on.
  lastCurrentRow_ = currentTranscriptRowID();
  notify();
  notifyPlayer();
}

// The player is shared and may have been unloaded or given another recording meanwhile. It is
// loaded again only then, so playback of this recording is not disturbed.
void DetailViewModel::windowShown() {
  if (!shown_ || playback_.loadedID() == recordingID_) return;
  loadPlayback();
  notifyPlayer();
}

void DetailViewModel::disappear() {
  if (!shown_) return;
  shown_ = false;
  // In other window modes the player keeps its recording, so playback can go on while this screen
  // is hidden.
  if (appState_.mode() == AppState::WindowMode::library) playback_.unload();
  if (peaksTask_) peaksTask_->cancel();
  // Ends trim mode only if this recording holds it, unlike show(), which ends it for any
  // recording.
  if (appState_.trimModeRecordingID() == recordingID_) appState_.setTrimModeRecordingID(std::nullopt);
  disconnect(rowStatusConnection_);
  disconnect(rowTitleConnection_);
  // observeRow() returns early for a row it already knows. Forgetting the row here makes the next
  // show() connect to it again.
  observedRow_.reset();
}

// A prompt opened for one recording never acts on another: every prompt closes when the
// shown recording changes, and a Drive request of the earlier one no longer clears the flag.
void DetailViewModel::closePrompts() {
  renameTarget_.reset();
  isRenamingTitle_ = false;
  showRetranscribeConfirm_ = false;
  showRedoSpeakerLabelsConfirm_ = false;
  pendingSpeakerMerge_.reset();
  pendingResummarizeStyle_.reset();
  showResummarizeConfirm_ = false;
  showDeleteConfirm_ = false;
  isPublishingNow_ = false;
  // A running publish or retry took the old number with it. If it started at 4 and this makes it
  // 5, its end no longer matches and leaves isPublishingNow_ to whichever request came later.
  ++publishGeneration_;
  // A drag cut off by the change of recording must not decide which handle the next drag moves.
  draggingStart_.reset();
}

// Keeps the status and title connections on exactly one Recording object, the one now found under
// the shown id. The comparison is by pointer, so a replaced object with equal contents is still
// followed anew.
void DetailViewModel::observeRow() {
  const auto row = shown_ ? recording() : nullptr;
  if (row == observedRow_) return;
  disconnect(rowStatusConnection_);
  disconnect(rowTitleConnection_);
  observedRow_ = row;
  // The old connections are already cut at this point, so a deleted recording leaves nothing
  // connected.
  if (!row) return;
  rowStatusConnection_ = connect(row.get(), &Recording::statusRawChanged, this, [this] {
    rowMaybeChanged();
    notify();
  });
  rowTitleConnection_ = connect(row.get(), &Recording::titleChanged, this, [this] {
    rowMaybeChanged();
    notify();
  });
}

// Called from the index and from the row itself, so one change can arrive twice. Comparing with
// the stored values makes the second call do nothing.
void DetailViewModel::rowMaybeChanged() {
  if (!shown_) return;
  const auto row = recording();
  const std::optional<RecordingStatus> status = row ? std::optional(row->status()) : std::nullopt;
  const std::optional<std::string> title = row ? std::optional(row->title()) : std::nullopt;
  // A row that vanished gives an empty status, which differs from any real one and also leads to a
  // reload.
  if (status != lastStatus_) {
    // Stored before the load, so a signal that leads back here during it finds no difference and
    // does not load again.
    lastStatus_ = status;
    loadArtifacts();
  }
  if (title != lastTitle_) {
    lastTitle_ = title;
    // A new title needs only the meeting information read again, not the transcript and the other
    // files.
    loadMeetingInfo();
  }
}

// Compares the holds with those seen last time, because the signal does not say which hold changed
// or for which recording.
void DetailViewModel::busyMaybeChanged() {
  if (!shown_) return;
  const bool transcribing = held(HoldKind::transcribing);
  const bool summarizing = held(HoldKind::summarizing);
  const bool diarizing = held(HoldKind::diarizing);
  const bool trimming = held(HoldKind::trimming);
  // Transcription reloads at its start and at its end, summarizing and diarizing only at their
  // end. For example, transcribing going from false to true reloads, while summarizing going from
  // false to true only redraws.
  const bool reloadFiles = transcribing != wasTranscribing_ || (wasSummarizing_ && !summarizing) ||
                           (wasDiarizing_ && !diarizing);
  const bool trimEnded = wasTrimming_ && !trimming;
  // The new states are stored before any reload, so a nested call sees each change as already
  // handled.
  wasTranscribing_ = transcribing;
  wasSummarizing_ = summarizing;
  wasDiarizing_ = diarizing;
  wasTrimming_ = trimming;
  // The end of a trim takes precedence, since it reloads the artifacts as well as the audio and
  // the waveform.
  if (trimEnded) {
    // The player keeps a recording it holds; unloading first makes it read the trimmed files.
    playback_.unload();
    loadArtifacts();
    loadPlayback();
    loadPeaks();
  } else if (reloadFiles) {
    loadArtifacts();
  }
}

// Runs on each time step of the player: it keeps trim playback inside the selection, follows the
// current row and refreshes the player panel.
void DetailViewModel::playbackTimeChanged() {
  const double t = playback_.currentTime();
  // With a selection from 10 to 20 s, a step at 20.03 s pauses and goes back to 10 s, so the next
  // play starts the selection from its beginning.
  if (shown_ && inTrimMode() && playback_.isPlaying() && t >= trimEnd_) {
    playback_.pause();
    playback_.seek(trimStart_);
  }
  const auto current = currentTranscriptRowID();
  if (current != lastCurrentRow_) {
    lastCurrentRow_ = current;
    // Requested only when the current row changes, so the user can scroll freely while one row is
    // being spoken. When there is no current row the list stays where it is.
    if (current) Q_EMIT scrollToRowRequested(qt(*current));
  }
  notifyPlayer();
}

void DetailViewModel::trimPreviewRequested() {
  if (!shown_) return;
  // The request comes through the app state, not from this screen, so it is ignored outside trim
  // mode and while the trim itself is running.
  if (inTrimMode() && !held(HoldKind::trimming)) toggleSelectionPlayback();
}

// ---- Loading.

bool DetailViewModel::held(HoldKind kind) const { return holds_.holds(recordingID_, {kind}); }

// A linear search on each call, with no pointer kept in between, so the result follows the index.
// It is null once the recording has left the index, and callers test for that.
std::shared_ptr<Recording> DetailViewModel::recording() const {
  for (const auto& row : index_.recordings())
    if (row->id() == recordingID_) return row;
  return nullptr;
}

// Replaces a_ as a whole with what the recording's files hold now, then passes it on to the event
// row, the notes fields, the transcript list and the panels.
void DetailViewModel::loadArtifacts() {
  const std::string id = recordingID_;
  a_ = DetailArtifacts::load(id, [this, id](const Transcript& transcript) {
    return environment_.chooseDiarizationSource(id, transcript);
  });
  // The new transcript may have other row ids. Taking the current row here keeps the reload from
  // looking like playback moving to a new row.
  lastCurrentRow_ = currentTranscriptRowID();
  const auto row = recording();
  // If the recording is not in the index, the event row gets the id with a default date and a
  // length of 0.
  eventRow_.setRecording({id, row ? row->createdAt() : platform::Date(), row ? row->duration() : 0}, a_.linkedEvent);
  Q_EMIT notesTextChanged();
  notifyRows();
  notify();
}

void DetailViewModel::loadMeetingInfo() {
  a_.currentMeetingInfo = DetailArtifacts::loadMeetingInfo(recordingID_);
  notify();
}

// Loads the microphone track and, if its file exists, the speaker track. A recording that needs
// repair or has no audio left does not reach the player.
void DetailViewModel::loadPlayback() {
  const auto row = recording();
  if (!row || row->status() == RecordingStatus::needsRepair || a_.audioDeleted) return;
  const std::optional<RecordingMeta> meta = readDetailMeta(row->id());
  // Missing metadata or a missing offset counts as 0, so both tracks start together.
  const double offset = meta ? meta->speakerOffsetSeconds.value_or(0) : 0;
  std::optional<std::filesystem::path> speaker;
  std::error_code error;
  // The overload with an error code does not throw. A path that cannot be checked counts as
  // absent, and the microphone track plays alone.
  if (std::filesystem::exists(row->speakerAudioURL(), error)) speaker = row->speakerAudioURL();
  playback_.load(row->micAudioURL(), speaker, row->id(), offset);
}

// Expects the player to hold this recording already, because the delays, lengths and total
// duration used for the waveform come from it.
void DetailViewModel::loadPeaks() {
  // The earlier computation is stopped before its state is cleared, so that its late result does
  // not land in the new recording's waveform.
  if (peaksTask_) peaksTask_->cancel();
  combinedPeaks_.clear();
  isLoadingPeaks_ = false;
  muteSpans_.clear();
  // Shows the emptied waveform at once, even if the function returns below because there is no
  // audio to read.
  notifyPlayer();
  const auto row = recording();
  if (!row || row->status() == RecordingStatus::needsRepair || a_.audioDeleted) return;
  const std::optional<RecordingMeta> meta = readDetailMeta(recordingID_);
  if (meta && meta->muteSpans) muteSpans_ = *meta->muteSpans;

  const MixedTimeline timeline = playback_.timeline();
  std::vector<WaveformPeaks::Request> requests;
  // Each request names the audio, the peaks file beside it and the track's place on the shared
  // timeline. The speaker track is added only when the player has one.
  requests.push_back({row->micAudioURL(), recordingFileURL(recordingID_, recording_files::kMicPeaks),
                      timeline.micDelay, timeline.micDuration});
  if (timeline.hasSpeaker) {
    requests.push_back({row->speakerAudioURL(), recordingFileURL(recordingID_, recording_files::kSpeakerPeaks),
                        timeline.speakerDelay, timeline.speakerDuration});
  }
  const double duration = playback_.duration();
  isLoadingPeaks_ = true;
  notifyPlayer();

  QPointer<DetailViewModel> self(this);
  // The worker gets copies of the function, the requests and the duration, so the background
  // thread never reads this object's members.
  PeaksFunction peaks = peaks_;
  peaksTask_ = platform::spawn(this, [self, peaks, requests, duration](platform::CancellationToken token)
                                         -> QCoro::Task<void> {
    std::vector<float> result;
    try {
      auto work = platform::runOn(
          platform::ThreadPool::background(),
          [peaks, requests, duration, token] { return peaks(requests, DetailRules::kPeakBins, duration, token); },
          token);
      result = co_await work;
    } catch (const platform::CancellationError&) {
      // The loading flag is left alone here: whoever cancelled may have started a newer load, and
      // the flag then belongs to that one.
      co_return;
    }
    // A later load or the screen's disappearance dropped this one.
    if (token.isCancelled() || !self) co_return;
    // Reached only by the load that was not cancelled, so the peaks and the flag change together
    // before the panel is told.
    self->combinedPeaks_ = std::move(result);
    self->isLoadingPeaks_ = false;
    self->notifyPlayer();
  });
}

std::vector<MuteTimelineBand> DetailViewModel::muteBands() const {
  return DetailRules::muteBands(muteSpans_, playback_.timeline(), playback_.duration());
}

// ---- Header.

std::optional<DrivePublishState> DetailViewModel::driveState() const {
  // Signed out, there is no Drive state at all, so the badge and the document link that depend on
  // it disappear.
  if (!signedIn()) return std::nullopt;
  return DetailRules::driveState(true, readDetailMeta(recordingID_));
}

RecordingPresentation DetailViewModel::presentation() const {
  const auto row = recording();
  // The flags are matched by position: transcribing, diarizing, summarizing, trimming, exporting,
  // merging. Swapping two of them would compile and show the wrong badge.
  RecordingPresentation::BusyFlags busy{held(HoldKind::transcribing), held(HoldKind::diarizing),
                                        held(HoldKind::summarizing),  held(HoldKind::trimming),
                                        held(HoldKind::exporting), held(HoldKind::merging)};
  // A recording missing from the index is presented as failed, since the constructor needs some
  // status.
  return RecordingPresentation(row ? row->status() : RecordingStatus::failed, busy, a_.audioDeleted, driveState(),
                               clock_.date());
}

std::optional<DetailRules::DriveGroup> DetailViewModel::driveGroup() const {
  return DetailRules::driveGroup(driveState(), clock_.date());
}

std::string DetailViewModel::infoDateText() const {
  const auto row = recording();
  return row ? formatDateMinute(row->createdAt(), zoneID(zone_), '/') : std::string();
}

// Zero bytes gives no text, so the header leaves the size out instead of showing an empty amount.
std::optional<std::string> DetailViewModel::sizeText() const {
  const std::int64_t bytes = StorageUsage::audioBytes(recordingID_);
  if (bytes < 1) return std::nullopt;
  return platform::text::ByteCountFormat::file(bytes);
}

// The draft starts from the current title each time, so text from a rename that was cancelled does
// not come back.
void DetailViewModel::beginTitleRename() {
  const auto row = recording();
  if (!row) return;
  titleDraft_ = row->title();
  isRenamingTitle_ = true;
  notify();
}

void DetailViewModel::commitTitleRename() {
  // A submit followed by "変更" renames once.
  if (!isRenamingTitle_) return;
  // Cleared before the call, so a title change signalled from inside it is already drawn with the
  // field closed.
  isRenamingTitle_ = false;
  environment_.renameRecording(recordingID_, titleDraft_);
  notify();
}

void DetailViewModel::cancelTitleRename() {
  isRenamingTitle_ = false;
  notify();
}

void DetailViewModel::setTitleDraftQt(const QString& text) {
  // Setting the same text again is ignored, so the field and the model do not keep notifying each
  // other.
  if (titleDraft_ == text.toStdString()) return;
  titleDraft_ = text.toStdString();
  notify();
}

// Shares isPublishingNow_ with publishNow(), so a retry and a publish started from this screen
// cannot run at the same time.
void DetailViewModel::retryDriveStore() {
  if (isPublishingNow_) return;
  isPublishingNow_ = true;
  notify();
  QPointer<DetailViewModel> self(this);
  // Taken before the request starts. The id is captured as well, so the retry stays with this
  // recording even if another one is shown while it runs.
  const long long generation = publishGeneration_;
  platform::spawn(this, [self, generation, env = &environment_, id = recordingID_](platform::CancellationToken)
                            -> QCoro::Task<void> {
    auto retry = env->retryDriveStore(id);
    co_await retry;
    // If the generation moved on, the flag was already cleared by closePrompts() and may since
    // have been set for another recording.
    if (!self || self->publishGeneration_ != generation) co_return;
    self->isPublishingNow_ = false;
    self->notify();
  });
}

// Works like retryDriveStore(), with the same flag and generation check. The flag is raised and
// shown before the coroutine starts, so the button reacts at once.
void DetailViewModel::publishNow() {
  if (isPublishingNow_) return;
  isPublishingNow_ = true;
  notify();
  QPointer<DetailViewModel> self(this);
  const long long generation = publishGeneration_;
  platform::spawn(this, [self, generation, env = &environment_, id = recordingID_](platform::CancellationToken)
                            -> QCoro::Task<void> {
    auto publishing = env->publishNow(id);
    co_await publishing;
    if (!self || self->publishGeneration_ != generation) co_return;
    self->isPublishingNow_ = false;
    self->notify();
  });
}

// The group is read again at the moment of the click. If the document link is gone by then,
// nothing opens.
void DetailViewModel::openDocument() {
  const auto group = driveGroup();
  if (group && group->documentURL) environment_.openURL(*group->documentURL);
}

// Uses the same order as show(), because playback depends on the artifacts and the peaks on the
// playback.
void DetailViewModel::reloadAfterRelink() {
  loadArtifacts();
  loadPlayback();
  loadPeaks();
}

// ---- More menu and confirmations.

DetailRules::MenuInputs DetailViewModel::menuInputs() const {
  DetailRules::MenuInputs in;
  const auto row = recording();
  // Without a row the status keeps the default of MenuInputs.
  if (row) in.status = row->status();
  in.transcribing = held(HoldKind::transcribing);
  in.diarizing = held(HoldKind::diarizing);
  in.summarizing = held(HoldKind::summarizing);
  in.trimming = held(HoldKind::trimming);
  in.exporting = held(HoldKind::exporting);
  in.inTrimMode = inTrimMode();
  in.playbackDuration = playback_.duration();
  in.playbackHasSpeaker = playback_.timeline().hasSpeaker;
  in.audioDeleted = a_.audioDeleted;
  in.hasTranscriptSegments = a_.transcript && !a_.transcript->segments.empty();
  in.hasDiarizationSource = a_.diarizationSource.has_value();
  const std::optional<RecordingMeta> meta = readDetailMeta(recordingID_);
  in.hasMeetCode = meta && meta->meetMeetingCode.has_value();
  in.modelReady = environment_.diarizationModelReady();
  in.modelObtainable = environment_.diarizationModelObtainable();
  in.isPublishingNow = isPublishingNow_;
  in.drive = driveState();
  return in;
}

void DetailViewModel::enterTrimMode() {
  if (!menu().trimEnabled) return;
  playback_.pause();
  trimStart_ = 0;
  // The selection begins as the whole recording. It is set before the mode is switched on, because
  // the switch raises a signal that draws the player panel with these values.
  trimEnd_ = playback_.duration();
  playback_.seek(0);
  appState_.setTrimModeRecordingID(recordingID_);
  notify();
}

void DetailViewModel::exportAudio(AudioExporter::Track track) {
  const auto row = recording();
  if (!row || !menu().exportEnabled) return;
  const std::string name = DetailRules::exportFileName(row->title(), row->createdAt(), zoneID(zone_), track);
  // The save panel answers later, when the environment may be gone, so it is held by a pointer
  // that turns null. The id is copied, so the export concerns the recording the panel was opened
  // for, whichever is shown by then.
  QPointer<DetailEnvironment> env(&environment_);
  environment_.presentSavePanel(name, [env, id = row->id(), track](std::optional<std::filesystem::path> url) {
    // No path means that the panel was closed without a choice, and nothing is exported.
    if (!url || !env) return;
    env->exportAudio(id, track, *url);
  });
}

void DetailViewModel::exportTrack(const QString& track) {
  // An unknown track name from QML is dropped without a message.
  if (auto parsed = AudioExporter::trackFromRawValue(track.toStdString())) exportAudio(*parsed);
}

// Only raises the question. The transcription is queued in confirm(), once the user has agreed.
void DetailViewModel::requestRetranscribe() {
  if (!menu().retranscribeEnabled) return;
  showRetranscribeConfirm_ = true;
  notify();
}

void DetailViewModel::requestRedoSpeakerLabels() {
  if (!menu().relabelEnabled) return;
  showRedoSpeakerLabelsConfirm_ = true;
  notify();
}

// Several flags could be set at once, so the order of these tests decides which question is shown.
// confirm(), cancelConfirmation() and shownConfirmation() all ask here and so act on the same one.
DetailViewModel::Confirmation DetailViewModel::activeConfirmation() const {
  if (showRetranscribeConfirm_) return Confirmation::retranscribe;
  if (showRedoSpeakerLabelsConfirm_) return Confirmation::redoSpeakerLabels;
  if (pendingSpeakerMerge_) return Confirmation::mergeSpeakers;
  if (showResummarizeConfirm_) return Confirmation::resummarize;
  if (showDeleteConfirm_) return Confirmation::deleteRecording;
  return Confirmation::none;
}

ConfirmationText DetailViewModel::confirmationAlert(ConfirmationKind kind) const {
  const auto row = recording();
  return confirmationText(kind, row ? std::optional(row->title()) : std::nullopt);
}

// Each branch takes down its question before it starts the work, so a signal from that work does
// not draw the question again. The merge is the exception: its request is still needed for the
// edit.
void DetailViewModel::confirm() {
  switch (activeConfirmation()) {
    case Confirmation::none: return;
    case Confirmation::retranscribe:
      showRetranscribeConfirm_ = false;
      environment_.enqueueRetranscription(recordingID_);
      break;
    case Confirmation::redoSpeakerLabels:
      showRedoSpeakerLabelsConfirm_ = false;
      environment_.redoSpeakerLabels(recordingID_);
      break;
    case Confirmation::mergeSpeakers:
      if (pendingSpeakerMerge_) {
        environment_.applySpeakerEdit(recordingID_,
                                      SpeakerEdit{SpeakerEdit::Merge{pendingSpeakerMerge_->fromRef, pendingSpeakerMerge_->intoRef}});
      }
      pendingSpeakerMerge_.reset();
      break;
    case Confirmation::resummarize:
      showResummarizeConfirm_ = false;
      confirmResummarize();
      break;
    case Confirmation::deleteRecording:
      showDeleteConfirm_ = false;
      confirmDelete();
      break;
  }
  notify();
}

// Closes just the question that is showing. A second one waiting behind it would appear after the
// notify.
void DetailViewModel::cancelConfirmation() {
  switch (activeConfirmation()) {
    case Confirmation::none: return;
    case Confirmation::retranscribe: showRetranscribeConfirm_ = false; break;
    case Confirmation::redoSpeakerLabels: showRedoSpeakerLabelsConfirm_ = false; break;
    case Confirmation::mergeSpeakers: pendingSpeakerMerge_.reset(); break;
    case Confirmation::resummarize:
      showResummarizeConfirm_ = false;
      // The style goes with the question, so a later resummarize cannot pick up a choice that was
      // cancelled.
      pendingResummarizeStyle_.reset();
      break;
    case Confirmation::deleteRecording: showDeleteConfirm_ = false; break;
  }
  notify();
}

void DetailViewModel::confirmResummarize() {
  // An empty style is passed on as it is. It is the same value generateSummary() sends when the
  // user picked no style.
  environment_.summarize(recordingID_, pendingResummarizeStyle_);
  pendingResummarizeStyle_.reset();
}

void DetailViewModel::confirmDelete() {
  const auto row = recording();
  if (!row) return;
  // The selection is cleared before the deletion, so the library does not keep a deleted recording
  // selected. A selection of something else stays.
  if (appState_.selection() == AppState::Selection::recording(row->id())) appState_.setSelection(std::nullopt);
  deletion_.deleteRecording(row);
}

void DetailViewModel::requestDelete() {
  // An export is still reading the files, so the question is not even asked. The delete button's
  // enabled flag follows the same hold.
  if (held(HoldKind::exporting)) return;
  showDeleteConfirm_ = true;
  notify();
}

void DetailViewModel::revealInFolder() { environment_.revealFolder(recordingFolderURL(recordingID_)); }

void DetailViewModel::exportDiagnostics() {
  if (!environment_.isExportingDiagnostics()) environment_.exportDiagnostics();
}

// ---- Playback and trim.

void DetailViewModel::togglePlayback() {
  if (playback_.isPlaying()) playback_.pause();
  else playback_.play();
}

void DetailViewModel::seekToFraction(double fraction) {
  // The fraction is limited first: in a recording of 90 s, 1.2 seeks to 90 and -0.3 to 0.
  playback_.seek(std::clamp(fraction, 0.0, 1.0) * playback_.duration());
}

void DetailViewModel::seek(double seconds) { playback_.seek(seconds); }

// Returns whether the key was used; false leaves it to whichever control has the focus.
bool DetailViewModel::spaceKey() {
  // In the inspector the space key types into the text.
  if (inspectorHasFocus_ || !shown_ || !found() || a_.audioDeleted) return false;
  // In trim mode the key plays the selection, so playback starts inside the range and stops at its
  // end.
  if (inTrimMode()) toggleSelectionPlayback();
  else togglePlayback();
  return true;
}

bool DetailViewModel::inTrimMode() const {
  // Trim mode is kept in the app state and names a recording. It counts here only if that is the
  // shown one and the screen is visible.
  return shown_ && appState_.trimModeRecordingID() == recordingID_;
}

void DetailViewModel::setTrimRange(DetailRules::TrimRange range) {
  // A pointer move that leaves both ends where they were, for example against a limit, draws
  // nothing.
  if (range.start == trimStart_ && range.end == trimEnd_) return;
  trimStart_ = range.start;
  trimEnd_ = range.end;
  notify();
  notifyPlayer();
}

void DetailViewModel::trimDragChanged(double startPointerX, double pointerX, double width) {
  const double duration = playback_.duration();
  // Written as negated comparisons so that NaN is refused along with zero and negative values; the
  // width and duration are used to turn positions into times.
  if (!(duration > 0) || !(width > 0)) return;
  // The handle is chosen once, at the first step of a drag, from the point where the pointer went
  // down. Later steps keep it, even when the pointer passes the other handle.
  if (!draggingStart_) draggingStart_ = DetailRules::dragMovesStart(startPointerX, trimRange(), duration, width);
  setTrimRange(DetailRules::draggedRange(trimRange(), *draggingStart_, pointerX, duration, width));
}

void DetailViewModel::toggleSelectionPlayback() {
  if (playback_.isPlaying()) {
    playback_.pause();
    return;
  }
  const double t = playback_.currentTime();
  // Starts over when the position is outside the selection or within 0.01 s of its end. With a
  // selection of 10 to 20 s, 19.995 goes back to 10, where playing on would stop almost at once,
  // while 15 continues from 15.
  if (t < trimStart_ || t >= trimEnd_ - 0.01) playback_.seek(trimStart_);
  playback_.play();
}

// Leaves trim mode without touching the files. With no trim mode active it returns before pausing,
// so ordinary playback goes on.
void DetailViewModel::cancelTrim() {
  if (!appState_.trimModeRecordingID()) return;
  playback_.pause();
  appState_.setTrimModeRecordingID(std::nullopt);
  showTrimConfirm_ = false;
  notify();
}

void DetailViewModel::requestTrimConfirmation() {
  if (!trimConfirmEnabled()) return;
  // Playback stops while the question is open, so the position stays still behind it.
  playback_.pause();
  showTrimConfirm_ = true;
  // The question is part of the player panel.
  notifyPlayer();
  notify();
}

void DetailViewModel::dismissTrimConfirm() {
  // Only the question closes; trim mode and the chosen range stay, so the user can adjust them.
  showTrimConfirm_ = false;
  notifyPlayer();
  notify();
}

bool DetailViewModel::trimConfirmEnabled() const {
  return DetailRules::trimConfirmEnabled(trimRange(), playback_.duration());
}

void DetailViewModel::confirmTrim() {
  // The range is tested again at the moment of the request, because it may have changed since the
  // question opened. A range that is refused sends nothing.
  if (DetailRules::trimRequestAllowed(trimRange(), playback_.duration()))
    environment_.trimRecording(recordingID_, trimStart_, trimEnd_);
  // Trim mode ends whether or not a request was sent. The trimmed audio is loaded later, when
  // busyMaybeChanged() sees the trimming hold end.
  if (appState_.trimModeRecordingID()) {
    playback_.pause();
    appState_.setTrimModeRecordingID(std::nullopt);
    showTrimConfirm_ = false;
  }
  notify();
}

// ---- Speakers.

bool DetailViewModel::hasDiarizationLabels() const {
  // An absent label source compares unequal to the text, so it needs no test of its own.
  return a_.transcript && a_.transcript->labelSource == std::string("diarization");
}

std::optional<std::string> DetailViewModel::speakerAnalysisSummary() const {
  return DetailRules::speakerAnalysisSummary(a_.transcript, a_.speakerClusterCount, a_.speakerConfidenceTiers);
}

std::optional<std::string> DetailViewModel::speakerLabelStatusMessage() const {
  DetailRules::LabelStatusInputs inputs;
  inputs.hasTranscriptLabelSource = a_.transcript && a_.transcript->labelSource.has_value();
  inputs.diarizing = held(HoldKind::diarizing);
  inputs.diarizationOutcome = a_.diarizationOutcome;
  // The metadata is read for the meeting code only in this one case: no labels, no run in progress
  // and the outcome "noop". In other cases hasMeetCode keeps its default.
  if (!inputs.hasTranscriptLabelSource && !inputs.diarizing && inputs.diarizationOutcome == std::string("noop")) {
    const std::optional<RecordingMeta> meta = readDetailMeta(recordingID_);
    inputs.hasMeetCode = meta && meta->meetMeetingCode.has_value();
  }
  inputs.hasDiarizationSource = a_.diarizationSource.has_value();
  inputs.modelReady = environment_.diarizationModelReady();
  inputs.modelObtainable = environment_.diarizationModelObtainable();
  return DetailRules::speakerLabelStatusMessage(inputs);
}

// The field starts with the name shown now. The target keeps the reference, not the name, so the
// commit finds the right speaker whatever was typed.
void DetailViewModel::openSpeakerRename(const std::string& ref, const std::string& who) {
  renameTarget_ = SpeakerRenameTarget{ref};
  renameText_ = who;
  notify();
}

void DetailViewModel::renameSpeakerTo(const std::string& ref, const std::string& name) {
  environment_.applySpeakerEdit(recordingID_, SpeakerEdit{SpeakerEdit::Rename{ref, name}});
}

void DetailViewModel::commitSpeakerRename() {
  // Text that gives no usable name leaves the speaker as it was, and the prompt still closes
  // below.
  const std::optional<std::string> name = DetailRules::committedSpeakerName(renameText_);
  if (renameTarget_ && name) renameSpeakerTo(renameTarget_->ref, *name);
  renameTarget_.reset();
  notify();
}

void DetailViewModel::cancelSpeakerRename() {
  renameTarget_.reset();
  notify();
}

void DetailViewModel::setRenameText(const std::string& text) {
  if (renameText_ == text) return;
  renameText_ = text;
  notify();
}

void DetailViewModel::reassignRow(double editStart, double editEnd, const std::string& ref) {
  // The row is identified by its time span, not by its id. The span must come from the row's edit
  // times, not from the start used for seeking.
  environment_.applySpeakerEdit(recordingID_, SpeakerEdit{SpeakerEdit::Reassign{editStart, editEnd, ref}});
}

void DetailViewModel::requestMerge(const std::string& fromRef, const std::string& intoRef, const std::string& intoWho) {
  // Held until confirm() applies it or a cancel drops it. The target's name is kept only to word
  // the question; the edit uses the two references.
  pendingSpeakerMerge_ = SpeakerMergeRequest{fromRef, intoRef, intoWho};
  notify();
}

void DetailViewModel::speakerRename(const QString& ref, const QString& who) {
  openSpeakerRename(ref.toStdString(), who.toStdString());
}

void DetailViewModel::speakerRenameTo(const QString& ref, const QString& name) {
  renameSpeakerTo(ref.toStdString(), name.toStdString());
}

void DetailViewModel::speakerReassign(double start, double end, const QString& ref) {
  reassignRow(start, end, ref.toStdString());
}

void DetailViewModel::speakerMerge(const QString& fromRef, const QString& intoRef, const QString& intoWho) {
  requestMerge(fromRef.toStdString(), intoRef.toStdString(), intoWho.toStdString());
}

QVariantMap DetailViewModel::rowSpeakerMenu(const QString& ref) const {
  QVariantList others;
  for (const auto& entry : a_.speakerRoster) {
    // A speaker cannot be merged into itself, so the one whose menu this is stays out of the list.
    // With speakers A, B and C, the menu of B offers A and C.
    if (qt(entry.ref) == ref) continue;
    others << QVariantMap{{"ref", qt(entry.ref)}, {"who", qt(entry.who)},
                          {"mergeTitle", qt("「" + entry.who + "」に統合…")}};
  }
  QStringList names;
  for (const auto& name : a_.attendeeNameCandidates) names << qt(name);
  return {{"others", others}, {"attendeeNames", names}};
}

// ---- Transcript.

std::vector<TranscriptDisplayRow> DetailViewModel::displayRows() const {
  // No transcript gives an empty list. The rows are built anew from the segments on each call and
  // not stored.
  if (!a_.transcript) return {};
  return TranscriptDisplayRow::rows(a_.transcript->segments);
}

std::optional<std::string> DetailViewModel::currentTranscriptRowID() const {
  // The delay is passed along because row times count from the microphone's start, while the
  // player's time counts from the start of the mix.
  return DetailRules::currentTranscriptRowID(displayRows(), playback_.currentTime(), playback_.timeline().micDelay);
}

bool DetailViewModel::showsSpeakers() const {
  // With only the microphone to be heard there is nobody to tell apart, so the rows carry no
  // speaker chips.
  return a_.transcript && !transcriptIsEffectivelyMicOnly(a_.transcript->segments);
}

std::string DetailViewModel::transcriptPlaceholder() const {
  return held(HoldKind::transcribing) ? "文字起こし処理中…" : "文字起こしなし";
}

// The first reason that applies wins: a running transcription needs no note, then comes why none
// can be made, then how the last one ended.
std::string DetailViewModel::transcriptPlaceholderNote() const {
  if (held(HoldKind::transcribing)) return {};
  if (std::string reason = environment_.transcriptionUnavailableReason(); !reason.empty()) return reason;
  // A transcription that ran and failed says so, rather than leaving the page silent.
  if (a_.outcome == std::string("failed")) return "文字起こしに失敗しました（再文字起こしでやり直せます）";
  // A run the app's end cut off: the launch takes it up again.
  if (RecordingMeta::isTranscriptPending(a_.outcome)) return "文字起こしは中断されました。保存された音声からあらためて文字起こしします";
  return {};
}

void DetailViewModel::seekToRow(double startSeconds) { playback_.seek(startSeconds + playback_.timeline().micDelay); }

// Shows "copied" for kCopiedSeconds on whichever button the member pointer names, so the three
// copy actions share one timer routine.
void DetailViewModel::setCopiedAfter(bool DetailViewModel::*flag) {
  this->*flag = true;
  notify();
  // Each copy has its own reset; a later copy does not extend an earlier one.
  QPointer<DetailViewModel> self(this);
  platform::spawn(this, [self, flag, &clock = clock_](platform::CancellationToken token) -> QCoro::Task<void> {
    auto waiting = platform::sleep(clock, platform::ClockKind::continuous, platform::seconds(kCopiedSeconds), token);
    co_await waiting;
    // The screen may be gone after the wait, so the weak pointer is tested before the flag is
    // written.
    if (!self) co_return;
    self->*flag = false;
    self->notify();
  });
}

void DetailViewModel::copyTranscriptPlain() {
  const auto row = recording();
  if (!a_.transcript || a_.transcript->segments.empty() || !row) return;
  // The first argument is the HTML form, as copySummary() shows. A transcript has none, so only
  // plain text is copied.
  environment_.copyToClipboard(std::nullopt,
                               TranscriptExport::plainTextDocument(*a_.transcript, row->title(), row->createdAt(),
                                                                   zoneID(zone_), row->duration(),
                                                                   playback_.timeline().micDelay));
  setCopiedAfter(&DetailViewModel::transcriptCopied_);
}

void DetailViewModel::copyTranscriptMarkdown() {
  const auto row = recording();
  if (!a_.transcript || a_.transcript->segments.empty() || !row) return;
  // The row's current title, date and length go into the document along with the same microphone
  // delay as the plain copy, so both copies give the same times.
  environment_.copyToClipboard(std::nullopt,
                               TranscriptExport::markdownDocument(*a_.transcript, row->title(), row->createdAt(),
                                                                  zoneID(zone_), std::nullopt, {}, row->duration(),
                                                                  playback_.timeline().micDelay));
  setCopiedAfter(&DetailViewModel::transcriptAICopied_);
}

// ---- Summary.

bool DetailViewModel::isTrimmingOrTranscribing() const {
  return held(HoldKind::trimming) || held(HoldKind::transcribing);
}

bool DetailViewModel::isSummaryFailed() const {
  // Two sources count: an error the environment still holds from a run, and the outcome "failed"
  // saved with the recording, which remains after the first is gone.
  return environment_.summaryError(recordingID_).has_value() || a_.summaryOutcome == std::string("failed");
}

// Collects the facts, and the rules choose one state from them. summaryValues() turns that state
// into a name by its number.
DetailRules::SummaryState DetailViewModel::summaryState() const {
  return DetailRules::summaryState(held(HoldKind::summarizing), a_.summary.has_value(),
                                   held(HoldKind::transcribing),
                                   a_.transcript && !a_.transcript->segments.empty(),
                                   environment_.signInState() == DetailEnvironment::SignIn::signedOut,
                                   isSummaryFailed());
}

std::string DetailViewModel::defaultStyleRaw() const {
  // Without a settings store, or with no value under the key, the style is general.
  if (!defaults_) return "general";
  return defaults_->stringForKey(kSummaryStyleKey).value_or("general");
}

SummaryStyle DetailViewModel::effectiveStyle() const {
  return DetailRules::effectiveStyle(a_.recordingStyle, defaultStyleRaw());
}

void DetailViewModel::generateSummary(std::optional<SummaryStyle> style) {
  // The transcript is about to change or the audio is being cut, so a summary started now would
  // rest on text that is soon replaced.
  if (isTrimmingOrTranscribing()) return;
  environment_.summarize(recordingID_, style);
}

void DetailViewModel::resummarize(std::optional<SummaryStyle> style) {
  // An existing summary would be overwritten, so the user is asked and the style waits with the
  // question. With no summary there is nothing to lose, and the run starts at once.
  if (a_.summary) {
    pendingResummarizeStyle_ = style;
    showResummarizeConfirm_ = true;
    notify();
  } else {
    environment_.summarize(recordingID_, style);
  }
}

void DetailViewModel::generate(const QString& style) { generateSummary(styleFromQt(style)); }

void DetailViewModel::resummarizeWith(const QString& style) { resummarize(styleFromQt(style)); }

void DetailViewModel::cancelSummary() { environment_.cancelSummary(recordingID_); }

void DetailViewModel::copySummary() {
  if (!a_.summary) return;
  const auto row = recording();
  SummaryShareFormatter::Header header;
  // The summary's own title comes first and the recording's second. If neither exists, the header
  // goes without one.
  header.title = a_.summary->title ? a_.summary->title : row ? std::optional(row->title()) : std::nullopt;
  header.createdAt = row ? row->createdAt() : clock_.date();
  header.attendees = a_.attendeeNameCandidates;
  // One call makes both forms from the same text and header, so what is pasted as rich or as plain
  // text agrees.
  const auto [html, plain] = SummaryShareFormatter::html(a_.summary->markdown, header, zone_);
  environment_.copyToClipboard(html, plain);
  setCopiedAfter(&DetailViewModel::summaryCopied_);
}

// No result is handled here: the session's change arrives as a signal and refreshes the panels.
void DetailViewModel::signInToSummarize() {
  platform::spawn(this, [env = &environment_](platform::CancellationToken) -> QCoro::Task<void> {
    auto signingIn = env->signInSession();
    co_await signingIn;
  });
}

void DetailViewModel::signInFromButton() {
  // A second press while a sign-in is running is ignored, so two of them do not overlap.
  if (environment_.signInState() == DetailEnvironment::SignIn::signingIn) return;
  platform::spawn(this, [env = &environment_](platform::CancellationToken) -> QCoro::Task<void> {
    auto signingIn = env->signInRecorder();
    co_await signingIn;
  });
}

// ---- Notes and terms.

void DetailViewModel::setMeetingNotes(const std::string& text) {
  // An equal text ends here, which avoids a write and breaks the loop between the field and the
  // model when the change is sent back.
  if (text == a_.meetingNotes) return;
  a_.meetingNotes = text;
  saveMeetingNotes();
  // The text has its own signal because it is not part of the notes panel's snapshot.
  Q_EMIT notesTextChanged();
  notify();
}

void DetailViewModel::setContextNotes(const std::string& text) {
  if (text == a_.contextNotes) return;
  a_.contextNotes = text;
  // Context notes and terms are saved by one function, so either change writes both as they stand
  // now.
  saveContextTerms();
  Q_EMIT notesTextChanged();
  notify();
}

void DetailViewModel::setContextTerms(const std::vector<std::string>& terms) {
  if (terms == a_.contextTerms) return;
  // The list in memory changes before the write, and it stays changed even if nothing can be
  // saved.
  a_.contextTerms = terms;
  saveContextTerms();
  notify();
}

// Each change is written at once; a meta.json that cannot be read is left alone and the
// typed text stays on screen.
void DetailViewModel::saveMeetingNotes() {
  // Read again right before each write, so that only the fields named here change and whatever
  // else was saved since the load is kept.
  std::optional<RecordingMeta> meta = readDetailMeta(recordingID_);
  if (!meta) return;
  // An empty text removes the field instead of storing an empty string.
  meta->meetingNotes = a_.meetingNotes.empty() ? std::nullopt : std::optional(a_.meetingNotes);
  (void)writeRecordingMeta(*meta);
}

void DetailViewModel::saveContextTerms() {
  // Follows the same steps as the meeting notes: read, replace two fields, write. An empty list of
  // terms is removed from the file as well.
  std::optional<RecordingMeta> meta = readDetailMeta(recordingID_);
  if (!meta) return;
  meta->contextNotes = a_.contextNotes.empty() ? std::nullopt : std::optional(a_.contextNotes);
  meta->contextTerms = a_.contextTerms.empty() ? std::nullopt : std::optional(a_.contextTerms);
  (void)writeRecordingMeta(*meta);
}

void DetailViewModel::addTermToGlossary(const std::string& term) {
  if (glossary_) glossary_->add(term);
  // The term moves rather than being copied: once in the glossary it leaves this recording's own
  // list. Without a glossary it still leaves the list.
  setContextTerms(DetailRules::withoutTerm(a_.contextTerms, term));
}

// Pairs what a summary would use now with what was saved for the existing one. The glossary is
// left empty when there is none.
bool DetailViewModel::summaryInputsChanged() const {
  DetailRules::SummaryInputs inputs;
  if (glossary_) inputs.glossaryTerms = glossary_->termTexts();
  inputs.contextTerms = a_.contextTerms;
  inputs.savedContextTerms = a_.savedSummaryContextTerms;
  inputs.meetingNotes = a_.meetingNotes;
  inputs.savedMeetingNotes = a_.savedSummaryMeetingNotes;
  inputs.currentMeetingInfo = a_.currentMeetingInfo;
  inputs.savedMeetingInfo = a_.savedSummaryMeetingInfo;
  return DetailRules::summaryInputsChanged(inputs);
}

bool DetailViewModel::showsStaleSummaryNote() const {
  // A stale note makes sense only if there is a summary and a transcript to make a new one from.
  return a_.summary && a_.transcript && !a_.transcript->segments.empty() && summaryInputsChanged();
}

void DetailViewModel::addTerm() {
  auto terms = a_.contextTerms;
  // Adds an empty term as a new line for the user to fill in through editTerm().
  terms.emplace_back();
  setContextTerms(terms);
}

void DetailViewModel::editTerm(int index, const QString& text) {
  // The index comes from a QML row, which may outlast the term it was drawn for, so it is checked
  // before use.
  if (index < 0 || index >= static_cast<int>(a_.contextTerms.size())) return;
  // The change is made on a copy, because setContextTerms() compares with the stored list and
  // would see no difference if that list were edited in place.
  auto terms = a_.contextTerms;
  terms[static_cast<std::size_t>(index)] = text.toStdString();
  setContextTerms(terms);
}

void DetailViewModel::removeTerm(int index) {
  if (index < 0 || index >= static_cast<int>(a_.contextTerms.size())) return;
  auto terms = a_.contextTerms;
  terms.erase(terms.begin() + index);
  setContextTerms(terms);
}

void DetailViewModel::promoteTerm(int index) {
  if (index < 0 || index >= static_cast<int>(a_.contextTerms.size())) return;
  // Passes a reference to the stored term. addTermToGlossary() builds the shortened list before
  // that list replaces the stored one.
  addTermToGlossary(a_.contextTerms[static_cast<std::size_t>(index)]);
}

void DetailViewModel::extractTerms() {
  // One extraction at a time, and only signed in with text that is more than white space. The
  // panel's extractEnabled covers the text and the running flag.
  if (isExtracting_ || !signedIn() || platform::text::trimWhitespace(a_.contextNotes).empty()) return;
  extractMessage_.reset();
  extractNotice_.reset();
  isExtracting_ = true;
  notify();
  QPointer<DetailViewModel> self(this);
  const std::string id = recordingID_;
  // The notes are copied for the request, so typing on while it runs does not change what was
  // sent.
  platform::spawn(this, [self, id, env = &environment_, notes = a_.contextNotes](platform::CancellationToken)
                            -> QCoro::Task<void> {
    auto extracting = env->extractTerms(notes);
    auto result = co_await extracting;
    if (!self) co_return;
    // Cleared before the recording is compared. Otherwise an answer for an earlier recording would
    // leave the button disabled on the one shown now.
    self->isExtracting_ = false;
    // The answer belongs to the recording it was asked for.
    if (self->recordingID_ != id) {
      self->notify();
      co_return;
    }
    if (!result) {
      self->extractMessage_ = "AI 抽出に失敗しました。時間を置いて再試行してください。";
      self->notify();
      co_return;
    }
    // The terms are read now, after the wait, so those the user added or edited in the meantime
    // are kept.
    std::vector<std::string> terms = self->a_.contextTerms;
    std::set<std::string> known(terms.begin(), terms.end());
    if (self->glossary_)
      for (const std::string& text : self->glossary_->termTexts()) known.insert(text);
    int added = 0;
    for (const std::string& raw : *result) {
      std::string term = platform::text::trimWhitespace(raw);
      // insert() reports whether the term was new, which drops terms already listed, those in the
      // glossary and repeats within the answer. With B known, the answer " A ", "A", "B" adds A
      // once and the notice counts 1.
      if (term.empty() || !known.insert(term).second) continue;
      terms.push_back(term);
      ++added;
    }
    self->extractNotice_ = added > 0 ? std::to_string(added) + " 件を追加しました。" : "固有名詞は見つかりませんでした。";
    // New terms are saved with this call. It returns early if nothing was added, so the notify
    // below is needed to show the notice.
    self->setContextTerms(terms);
    self->notify();
  });
}

// ---- Event and counterparty rows.

std::optional<PreviousRecordingLink::Link> DetailViewModel::previousLink() const {
  if (!customers_) return std::nullopt;
  return PreviousRecordingLink::previousRecording(index_, *customers_, recordingID_, clock_.date());
}

void DetailViewModel::openPreviousRecording() {
  // The link is worked out again at the click, so it opens what the index and customers say now,
  // or nothing.
  if (const auto link = previousLink()) PreviousRecordingLink::open(appState_, index_, link->id);
}

// Null without a customer store. The model keeps ownership of the chip.
QObject* DetailViewModel::counterpartyChipObject() const { return chip_.get(); }

// ---- For QML.

void DetailViewModel::setShowSummary(bool value) {
  if (showSummary_ == value) return;
  showSummary_ = value;
  Q_EMIT inspectorChanged();
}

void DetailViewModel::setInspectorHasFocus(bool value) {
  if (inspectorHasFocus_ == value) return;
  inspectorHasFocus_ = value;
  Q_EMIT inspectorChanged();
}

// A hidden screen takes nothing: the player may go on in the settings, and show() takes every
// value again.
void DetailViewModel::notify() {
  if (shown_) takeValues();
}

void DetailViewModel::notifyPlayer() {
  if (shown_) takePlayerValues();
}

// Builds every snapshot except the player's and the rows'. The panels compare for themselves, so
// calling this once too often costs time but sends no signal.
void DetailViewModel::takeValues() {
  header_.update(headerValues());
  transcript_.update(transcriptValues());
  speakers_.update(speakersValues());
  summary_.update(summaryValues());
  notes_.update(notesValues());
  Prompts prompts{isRenamingTitle_, titleDraft_, renameTarget_.has_value(), renameText_, shownConfirmation()};
  // The prompts have no panel of their own, so the comparison that the panels do inside update()
  // is done here.
  if (!(prompts == prompts_)) {
    prompts_ = std::move(prompts);
    Q_EMIT promptsChanged();
  }
  // Announced when another recording is shown, and also when the same one appears in or disappears
  // from the index.
  if (recordingID_ != notifiedID_ || found() != notifiedFound_) {
    notifiedID_ = recordingID_;
    notifiedFound_ = found();
    Q_EMIT recordingChanged();
  }
}

// Kept apart from takeValues() because it runs on each step of playback, when the rest has not
// changed.
void DetailViewModel::takePlayerValues() {
  player_.update(playerValues());
  transcript_.setCurrentRowID(qt(currentTranscriptRowID().value_or("")));
}

// Rows are built only after a load or when the player's duration changes, not in notify(), since
// going through a whole transcript for each small change would be wasteful.
void DetailViewModel::notifyRows() {
  if (!shown_) return;
  transcript_.rows().setRows(transcriptRows());
  // Set after the rows, so the id that QML is told about can already be found in the list.
  transcript_.setCurrentRowID(qt(currentTranscriptRowID().value_or("")));
}

DetailHeaderPanel::Values DetailViewModel::headerValues() const {
  DetailHeaderPanel::Values values;
  const auto row = recording();
  // Without a row the title, date, length and badges stay empty, while the menu and notices below
  // are still filled.
  if (row) {
    values.title = qt(row->title());
    values.date = qt(infoDateText());
    values.length = qt(DetailRules::lengthText(row->duration()));
    values.size = qt(sizeText().value_or(""));
    values.isPublishingNow = isPublishingNow_;
    const RecordingPresentation badges = presentation();
    // Two conditions must agree: the rules must want a badge for this status, and the presentation
    // must not hold it back. The processing badge is independent of both.
    if (DetailRules::showsStatusBadge(row->status()) && badges.showsStatusBadge) values.statusBadge = panelBadge(badges.statusBadge);
    values.processingBadge = panelBadge(badges.processingBadge);
    if (const auto group = driveGroup()) {
      values.driveBadge = panelBadge(group->badge);
      values.documentURL = qt(group->documentURL.value_or(""));
      values.showsRetry = group->showsRetry;
    }
  }
  if (const auto link = previousLink()) {
    values.previousLabel = qt(link->texts.label);
    values.previousHelp = qt(link->texts.help);
  }

  // A recording that needs repair is reported as broken even if its audio is gone too, as only one
  // notice fits.
  if (row && row->status() == RecordingStatus::needsRepair) values.noticeKind = QStringLiteral("broken");
  else if (a_.audioDeleted) values.noticeKind = QStringLiteral("audioDeleted");
  // Shown only when an older transcript is still there after a failed run. With no transcript, the
  // placeholder's note tells of the failure.
  values.retranscribeFailed = a_.outcome == std::string("failed") && a_.transcript &&
                              !a_.transcript->segments.empty() && !held(HoldKind::transcribing);
  values.farEndNotice = qt(DetailRules::farEndNotRecordedNotice(a_.speakerCaptureStart).value_or(""));
  values.diagnosticsExporting = environment_.isExportingDiagnostics();
  // Uses the same condition as requestDelete(), so the entry is disabled exactly when the request
  // would be refused.
  values.deleteEnabled = !held(HoldKind::exporting);
  values.showsWaveform = !a_.audioDeleted;

  const DetailRules::MoreMenu m = menu();
  values.showsPublish = m.showsPublish;
  values.publishTitle = qt(m.publishTitle);
  values.publishEnabled = m.publishEnabled;
  values.trimEnabled = m.trimEnabled;
  values.exportTitle = qt(m.exportTitle);
  values.exportEnabled = m.exportEnabled;
  for (AudioExporter::Track track : m.exportTracks)
    values.exportTracks.push_back({trackName(track), DetailRules::exportTrackLabel(track)});
  values.retranscribeEnabled = m.retranscribeEnabled;
  values.relabelTitle = qt(m.relabelTitle);
  values.relabelEnabled = m.relabelEnabled;
  values.relabelNote = qt(m.relabelNote.value_or(""));
  return values;
}

DetailPlayerPanel::Values DetailViewModel::playerValues() const {
  const double duration = playback_.duration();
  std::vector<DetailPlayerPanel::MuteBand> bands;
  for (const MuteTimelineBand& band : muteBands()) {
    // The panel gets plain flags and fractions of the width in place of the enums, so QML needs to
    // know neither.
    bands.push_back({band.channel == MuteSpan::Channel::speaker, band.kind == MuteKind::meet, band.startFraction,
                     band.endFraction, qt(band.helpText())});
  }
  // The members must be named in the order in which Values declares them, or the code does not
  // compile.
  return {.isPlaying = playback_.isPlaying(),
          .currentTime = playback_.currentTime(),
          .duration = duration,
          .progress = DetailRules::progress(playback_.currentTime(), duration),
          .elapsedText = qt(formatElapsedDuration(playback_.currentTime())),
          // The length to the nearest second, as the header and the library's row read it.
          .durationText = qt(formatElapsedDuration(std::round(duration))),
          .isLoadingPeaks = isLoadingPeaks_,
          .peakCount = static_cast<int>(combinedPeaks_.size()),
          .bands = bands,
          .error = qt(playback_.lastError().value_or("")),
          .inTrimMode = inTrimMode(),
          .trimStart = trimStart_,
          .trimEnd = trimEnd_,
          .trimRangeText = qt(formatElapsedDuration(trimStart_) + " – " + formatElapsedDuration(trimEnd_)),
          .trimConfirmEnabled = trimConfirmEnabled(),
          .showTrimConfirm = showTrimConfirm_};
}

// Computes the bars for the size the view has at this moment, so they are not stored and a resized
// view must ask again.
QVariantList DetailViewModel::waveformBars(double width, double height) const {
  std::vector<DetailRules::WaveBar> bars;
  if (combinedPeaks_.empty()) {
    // Placeholder bars appear only while peaks are on their way. A recording without audio, or one
    // whose peaks came out empty, draws nothing.
    if (isLoadingPeaks_) bars = DetailRules::placeholderBars(width, height);
  } else if (inTrimMode()) {
    // In trim mode the handles decide which bars are highlighted; otherwise the playback progress
    // does.
    const auto [startX, endX] = DetailRules::trimHandleXs(trimRange(), playback_.duration(), width);
    bars = DetailRules::trimBars(combinedPeaks_, width, height, startX, endX);
  } else {
    bars = DetailRules::playerBars(combinedPeaks_, width, height,
                                   DetailRules::progress(playback_.currentTime(), playback_.duration()));
  }
  QVariantList list;
  list.reserve(static_cast<qsizetype>(bars.size()));
  // Each bar is a list of five values read by position: x, y, width, height, highlighted. A change
  // of order must be made in the QML as well.
  for (const auto& bar : bars) list << QVariant(QVariantList{bar.x, bar.y, bar.width, bar.height, bar.highlighted});
  return list;
}

QVariantList DetailViewModel::trimHandles(double width) const {
  // Uses the same calculation as waveformBars(), so the handles stand exactly where the
  // highlighting begins and ends.
  const auto [startX, endX] = DetailRules::trimHandleXs(trimRange(), playback_.duration(), width);
  return {startX, endX};
}

DetailSpeakersPanel::Values DetailViewModel::speakersValues() const {
  std::vector<DetailSpeakersPanel::RosterEntry> roster;
  for (const auto& entry : a_.speakerRoster)
    roster.push_back({qt(entry.ref), qt(entry.who), qt(formatElapsedDuration(entry.durationSeconds))});
  QStringList names;
  for (const auto& name : a_.attendeeNameCandidates) names << qt(name);
  return {.analysisSummary = qt(speakerAnalysisSummary().value_or("")),
          .statusMessage = qt(speakerLabelStatusMessage().value_or("")),
          .statusIsError = a_.diarizationOutcome == std::string("failed"),
          .showsRoster = hasDiarizationLabels() && !a_.speakerRoster.empty(),
          .rosterTitle = qt(DetailRules::rosterTitle(a_.speakerRoster.size())),
          .roster = roster,
          .orphanNotice = qt(DetailRules::orphanedNamesNotice(a_.orphanedSpeakerNames).value_or("")),
          .attendeeNames = names};
}

// Absent texts and flags follow from a_ and the holds. The rows are left to notifyRows(), so this
// stays cheap for a long transcript.
DetailTranscriptPanel::Values DetailViewModel::transcriptValues() const {
  return {.hasSegments = a_.transcript && !a_.transcript->segments.empty(),
          .placeholder = qt(transcriptPlaceholder()),
          .placeholderNote = qt(transcriptPlaceholderNote()),
          .partial = a_.transcript && a_.transcript->partial,
          // The end of a recovered recording never reached its tracks, whatever was heard live.
          .partialNote = a_.recovered ? "一部欠落（録音中にアプリが終了したため、最後の数秒は保存されていません）"
                                      : "一部欠落（録音途中から/取りこぼし）",
          .plainTitle = transcriptCopied_ ? "コピーしました" : "コピー",
          .plainCopied = transcriptCopied_,
          .aiTitle = transcriptAICopied_ ? "コピーしました" : "AI 用コピー",
          .aiCopied = transcriptAICopied_};
}

std::vector<DetailTranscriptRow> DetailViewModel::transcriptRows() const {
  std::vector<DetailTranscriptRow> rows;
  // A transcript with no segments is treated like none, which matches hasSegments and lets the
  // placeholder show.
  if (!a_.transcript || a_.transcript->segments.empty()) return rows;
  // These three are the same for each row, so they are worked out once before the loop.
  const bool speakers = showsSpeakers();
  const auto refs = DetailRules::speakerRefsByName(a_.speakerRoster);
  const double delay = playback_.timeline().micDelay;
  for (const TranscriptDisplayRow& row : displayRows()) {
    DetailTranscriptRow shown;
    shown.id = qt(row.id);
    // Kept without the delay, because seekToRow() adds it. Adding it here too would move the seek
    // by the delay twice.
    shown.startSeconds = row.startSeconds;
    // The visible time follows the player: a row starting at 59.8 s with a delay of 0.5 s is
    // labelled from 60.3 s.
    shown.timeText = qt("[" + formatElapsedDuration(row.startSeconds + delay) + "]");
    shown.text = qt(row.text);
    shown.editStartSeconds = row.editStartSeconds;
    shown.editEndSeconds = row.editEndSeconds;
    // Otherwise the row keeps its defaults: no chip, no menu reference and no help.
    if (speakers) {
      const auto chip = DetailRules::speakerChip(row, DetailRules::rowConfidenceTier(row, a_.speakerConfidenceTiers),
                                                 a_.labeledAudioSource, hasDiarizationLabels(), refs);
      // Translates the rule's kind into the row's own enum. Whatever is neither none nor selfText
      // is drawn as a chip.
      shown.chip = chip.kind == DetailRules::SpeakerChip::Kind::none       ? DetailTranscriptRow::Chip::none
                   : chip.kind == DetailRules::SpeakerChip::Kind::selfText ? DetailTranscriptRow::Chip::self
                                                                           : DetailTranscriptRow::Chip::chip;
      shown.chipText = qt(chip.text);
      shown.chipTeal = chip.color == DetailRules::SpeakerChip::Color::teal;
      shown.lowConfidence = chip.lowConfidence;
      shown.menuRef = qt(chip.menuRef.value_or(""));
      shown.help = qt(chip.help.value_or(""));
    }
    rows.push_back(std::move(shown));
  }
  return rows;
}

std::string DetailViewModel::mapStyle(SummaryStyle style) const { return std::string(rawValue(style)); }

DetailSummaryPanel::Values DetailViewModel::summaryValues() const {
  const DetailRules::SummaryState state = summaryState();
  // Indexed by the number of the state, so the order must match the declaration of SummaryState:
  // number 0 reads "progress". A state added there needs a name at the same place here.
  static const char* const names[] = {"progress", "body", "transcribing", "noTranscript", "signIn", "failure", "ready"};
  std::vector<DetailSummaryPanel::Style> styles;
  for (SummaryStyle style : kStyles) styles.push_back({qt(mapStyle(style)), DetailRules::styleLabel(style)});
  const std::string effective = DetailRules::styleLabel(effectiveStyle());
  // Used for the flag, the help and the menu title alike, so the three cannot disagree within one
  // snapshot.
  const bool changedInputs = summaryInputsChanged();
  const auto signIn = environment_.signInState();
  // A failed run has two texts: .error is empty when the environment gives no reason, while
  // .failureText then falls back to a general sentence.
  return {.state = names[static_cast<int>(state)],
          .liveText = qt(environment_.liveSummaryText(recordingID_).value_or("")),
          .error = qt(environment_.summaryError(recordingID_).value_or("")),
          .failureText =
              qt(environment_.summaryError(recordingID_).value_or("要約に失敗しました。時間を置いて再試行してください。")),
          .showsRetry = !environment_.showsSignInNotice(),
          .signingIn = signIn == DetailEnvironment::SignIn::signingIn,
          .signInTitle = signIn == DetailEnvironment::SignIn::signingIn ? "サインイン中…" : "サインイン",
          .actionsEnabled = !isTrimmingOrTranscribing(),
          .generateTitle = qt("要約を生成（" + effective + "）"),
          .styles = styles,
          .styleBadge = qt(a_.summary ? DetailRules::styleBadge(a_.summary->style).value_or("") : ""),
          .copyTitle = summaryCopied_ ? "コピーしました" : "コピー",
          .copied = summaryCopied_,
          .showsResummarize = a_.transcript && !a_.transcript->segments.empty(),
          .resummarizeEnabled = !isTrimmingOrTranscribing() && !held(HoldKind::summarizing) &&
                                signIn == DetailEnvironment::SignIn::signedIn,
          .inputsChanged = changedInputs,
          .resummarizeHelp = changedInputs ? "予定・用語・会議メモの変更を反映して要約を作り直します"
                                           : "要約を作り直します（ローカル表示は最新 1 本に上書き）",
          .defaultResummarizeTitle = qt("既定スタイルで再要約（" + effective + "）"),
          .lastResummarizeTitle = changedInputs ? "予定・用語・会議メモを反映して再要約" : "用語を反映して再要約",
          .items = a_.summary ? MarkdownView::variantItems(MarkdownBlock::parse(a_.summary->markdown)) : QVariantList()};
}

DetailNotesPanel::Values DetailViewModel::notesValues() const {
  const auto counter = DetailRules::notesCounter(a_.meetingNotes, locale_);
  QStringList terms, glossary;
  for (const auto& term : a_.contextTerms) terms << qt(term);
  if (glossary_)
    for (const auto& term : glossary_->termTexts()) glossary << qt(term);
  // Tests the text as extractTerms() does, so the button is disabled for notes that would be
  // refused as blank.
  const bool blank = platform::text::trimWhitespace(a_.contextNotes).empty();
  // The help names the obstacle in the order running, blank, ready, so a running extraction is
  // explained even if the notes were emptied meanwhile.
  return {.counter = qt(counter.text),
          .overLimit = counter.overLimit,
          .terms = terms,
          .glossaryTerms = glossary,
          .signedIn = signedIn(),
          .extracting = isExtracting_,
          .extractEnabled = !isExtracting_ && !blank,
          .extractHelp = isExtracting_ ? "抽出中です。しばらくお待ちください。"
                         : blank       ? "貼り付けた本文から抽出します。上の欄に事前メールや前提メモを貼り付けてください。"
                                       : "本文をバックエンド経由で AI に送り、固有名詞を抽出します（生文が一時的に API に出ます）。",
          .extractMessage = qt(extractMessage_.value_or("")),
          .extractNotice = qt(extractNotice_.value_or("")),
          .staleNote = showsStaleSummaryNote()};
}

std::optional<ConfirmationText> DetailViewModel::shownConfirmation() const {
  // The first value only gives the variable a start; each question sets its own kind below.
  ConfirmationKind kind = ConfirmationKind::deleteRecording;
  switch (activeConfirmation()) {
    case Confirmation::none: return std::nullopt;
    case Confirmation::retranscribe: kind = ConfirmationKind::retranscribe; break;
    case Confirmation::redoSpeakerLabels: kind = ConfirmationKind::relabelSpeakers; break;
    case Confirmation::mergeSpeakers: kind = ConfirmationKind::mergeSpeakers; break;
    case Confirmation::resummarize: kind = ConfirmationKind::resummarize; break;
    case Confirmation::deleteRecording: kind = ConfirmationKind::deleteRecording; break;
  }
  ConfirmationText text = confirmationAlert(kind);
  // The general text cannot name the speakers, so the message is replaced with one made from the
  // pending request. The title and button label stay.
  if (kind == ConfirmationKind::mergeSpeakers) text.message = DetailRules::speakerMergeMessage(pendingSpeakerMerge_);
  return text;
}

// Reads the snapshot taken by takeValues(), not the live flags, so the title, message and label
// belong to the same question as the last promptsChanged.
QString DetailViewModel::confirmationTitle() const {
  return prompts_.confirmation ? qt(prompts_.confirmation->title) : QString();
}

QString DetailViewModel::confirmationMessage() const {
  return prompts_.confirmation ? qt(prompts_.confirmation->message) : QString();
}

QString DetailViewModel::confirmationLabel() const {
  return prompts_.confirmation ? qt(prompts_.confirmation->confirmLabel) : QString();
}

}  // namespace ostrel
