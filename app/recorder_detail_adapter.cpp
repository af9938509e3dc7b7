/*
 * Turns what the detail screen reads and asks into calls on the recorder's parts, the backend and
 * the desktop, and relays their changes to it as the signals of its own interface. Parts of the
 * recorder sit behind weak pointers that are tested at each call, while the session, calendar,
 * speaker models and diagnostics are plain references that must outlive the adapter. Longer work
 * is awaited in coroutines or spawned with the adapter as context. The screen object builds the
 * chain from the bottom up (term extraction and diagnostics, then the adapter, then the
 * view-model), and takes it down from the top.
 */
#include "app/recorder_detail_adapter.h"

#include <type_traits>
#include <variant>

#include "activity/activity_log_controller.h"
#include "app/activity_log_reader.h"
#include "backend/assist_clients.h"
#include "backend/backend_session.h"
#include "backend/calendar_service.h"
#include "diagnostics/export/diagnostics_export_controller.h"
#include "library/recording_index.h"
#include "platform/qt/task_handle.h"
#include "platform/system/workspace.h"
#include "platform/ui/pasteboard.h"
#include "platform/ui/save_panel.h"
#include "session/finishing/recorder_speaker_labels.h"
#include "session/finishing/recorder_summaries.h"
#include "session/finishing/recording_file_transcription.h"
#include "session/publishing/recorder_publishing.h"
#include "session/recorder/stored_recording_work.h"
#include "transcription/models/speech_jobs.h"
#include "transcription/offline_vantrel_diarizer.h"
#include "ui/detail/detail_view_model.h"

namespace ostrel {
namespace {

// Gives the short text that extractTerms hands on as its error. The branches are picked at compile
// time, so the last one takes every remaining alternative of the variant and needs it to have a
// `message`. A bad response with status 502 reads "bad response 502".
std::string describe(const TermExtractFailure& failure) {
  return std::visit(
      [](const auto& error) -> std::string {
        using E = std::decay_t<decltype(error)>;
        if constexpr (std::is_same_v<E, TermExtractError>) {
          switch (error.kind) {
            case TermExtractError::Kind::badResponse: return "bad response " + std::to_string(error.status);
            case TermExtractError::Kind::notSignedIn: return "not signed in";
            case TermExtractError::Kind::unauthorized: return "unauthorized";
            case TermExtractError::Kind::forbidden: return "forbidden";
            case TermExtractError::Kind::rateLimited: return "rate limited";
            case TermExtractError::Kind::server: return "server error";
          }
          // Reached only if `kind` holds a value that none of the cases name; a new kind without a
          // case of its own ends up with this text.
          return "term extraction failed";
        } else if constexpr (std::is_same_v<E, platform::web::UrlError>) {
          return error.description;
        } else {
          return error.message;
        }
      },
      failure);
}

}  // namespace

// The recorder's parts arrive as references but are stored as QPointers, which turn null when the
// object is destroyed. The members stored as references have no such check.
RecorderDetailAdapter::RecorderDetailAdapter(Dependencies deps, QObject* parent)
    : DetailEnvironment(parent),
      recording_(std::move(deps.recording)),
      storedWork_(&deps.storedWork),
      publishing_(&deps.publishing),
      summaries_(&deps.summaries),
      speakerLabels_(&deps.speakerLabels),
      fileTranscription_(&deps.fileTranscription),
      session_(deps.session),
      calendar_(deps.calendar),
      terms_(deps.terms),
      speechModels_(deps.speechModels),
      diagnostics_(deps.diagnostics),
      index_(deps.index),
      activityLog_(deps.activityLog),
      openURL_(std::move(deps.openURL)),
      workspace_(std::move(deps.workspace)),
      savePanel_(std::move(deps.savePanel)) {
  using E = DetailEnvironment;
  // Goes through the member, since the closures in `deps` were moved out by the initialiser list.
  recording_.watchSummaryTexts(this, [this] { Q_EMIT summaryTextsChanged(); });
  connect(&deps.publishing, &RecorderPublishing::drivePublishVersionChanged, this, &E::drivePublishVersionChanged);
  // The screen has one signal for all session changes, so three are folded into it and a listener
  // has to read the sign-in state and the notice again. The loop works because the three signals
  // share one member pointer type.
  for (auto signal : {&BackendSession::stateChanged, &BackendSession::sessionExpiredChanged,
                      &BackendSession::userSignedOutChanged}) {
    connect(&session_, signal, this, &E::sessionChanged);
  }
  connect(&speechModels_, &SpeechJobs::changed, this, &E::modelStatusChanged);
  connect(&diagnostics_, &DiagnosticsExportController::isExportingChanged, this, &E::diagnosticsChanged);
}

// ---- Recorder state.

long long RecorderDetailAdapter::drivePublishVersion() const {
  // Reads 0 once the publishing part has gone.
  return publishing_ ? publishing_->drivePublishVersion() : 0;
}

// This closure, like the other two in `recording_`, is called without a test, so the composition
// has to fill it: an empty std::function throws std::bad_function_call.
std::optional<std::string> RecorderDetailAdapter::summaryError(const std::string& id) const {
  return recording_.summaryError(id);
}

std::optional<std::string> RecorderDetailAdapter::liveSummaryText(const std::string& id) const {
  return recording_.liveSummaryText(id);
}

// ---- Recorder operations.

void RecorderDetailAdapter::renameRecording(const std::string& id, const std::string& typed) {
  if (storedWork_) storedWork_->renameRecording(id, typed);
}

void RecorderDetailAdapter::enqueueRetranscription(const std::string& id) {
  if (fileTranscription_) fileTranscription_->retranscribe(id);
}

void RecorderDetailAdapter::redoSpeakerLabels(const std::string& id) {
  if (speakerLabels_) speakerLabels_->redoSpeakerLabels(id);
}

void RecorderDetailAdapter::applySpeakerEdit(const std::string& id, const SpeakerEdit& edit) {
  if (speakerLabels_) speakerLabels_->applySpeakerEdit(id, edit);
}

void RecorderDetailAdapter::summarize(const std::string& id, std::optional<SummaryStyle> style) {
  // The return value is dropped, since the interface returns nothing here. The screen follows the
  // run through summaryTextsChanged, then reads liveSummaryText and summaryError.
  if (summaries_) (void)summaries_->summarize(id, style);
}

void RecorderDetailAdapter::cancelSummary(const std::string& id) {
  if (summaries_) summaries_->cancelSummary(id);
}

void RecorderDetailAdapter::exportAudio(const std::string& id, AudioExporter::Track track,
                                        const std::filesystem::path& url) {
  if (storedWork_) (void)storedWork_->exportAudio(id, track, url);
}

void RecorderDetailAdapter::trimRecording(const std::string& id, double start, double end) {
  if (storedWork_) (void)storedWork_->trimRecording(id, start, end);
}

// Takes the id by value because a coroutine can outlive its caller's argument. The weak pointer is
// tested once, before the call, and nothing after the await touches the part or this adapter. The
// task is kept in a local so that it lives in the coroutine frame while it is awaited.
QCoro::Task<void> RecorderDetailAdapter::publishNow(std::string id) {
  QPointer<RecorderPublishing> publishing = publishing_;
  if (!publishing) co_return;
  auto publishingNow = publishing->publishNow(std::move(id));
  co_await publishingNow;
}

// Follows the same pattern as publishNow: own copy of the id, one test of the weak pointer, and no
// use of the part after the await.
QCoro::Task<void> RecorderDetailAdapter::retryDriveStore(std::string id) {
  QPointer<RecorderPublishing> publishing = publishing_;
  if (!publishing) co_return;
  auto retrying = publishing->retryDriveStore(std::move(id));
  co_await retrying;
}

std::optional<DiarizationAudioSource> RecorderDetailAdapter::chooseDiarizationSource(const std::string& id,
                                                                                     const Transcript& transcript) const {
  // The free function gets only the id and the transcript, so the answer does not depend on
  // whether the recorder's parts are still there.
  return chooseDiarizationAudioSource(id, transcript);
}

// ---- Session and models.

DetailEnvironment::SignIn RecorderDetailAdapter::signInState() const {
  switch (session_.state().kind) {
    case BackendSession::State::Kind::signedIn: return SignIn::signedIn;
    case BackendSession::State::Kind::signingIn: return SignIn::signingIn;
    case BackendSession::State::Kind::signedOut: return SignIn::signedOut;
  }
  // A state kind outside the three cases counts as signed out.
  return SignIn::signedOut;
}

bool RecorderDetailAdapter::showsSignInNotice() const {
  return session_.signInNotice() != BackendSession::SignInNotice::none;
}

// Signs in whether or not the recorder is still there, unlike signInRecorder.
QCoro::Task<void> RecorderDetailAdapter::signInSession() {
  auto signingIn = session_.signIn();
  co_await signingIn;
}

// The weak pointer to the stored work stands for the whole recorder here. It is tested before the
// sign-in begins and not again after it.
QCoro::Task<void> RecorderDetailAdapter::signInRecorder() {
  // The recorder signs in on the session it holds, which is this one; its work goes with it.
  if (!storedWork_) co_return;
  auto signingIn = session_.signIn();
  co_await signingIn;
}

// Runs the extraction and changes only the error side: the typed failure becomes plain text
// through describe. A rate-limited request, for example, comes back as a failed result holding
// "rate limited", while a success hands over its list of terms unchanged.
QCoro::Task<platform::Result<std::vector<std::string>, std::string>> RecorderDetailAdapter::extractTerms(
    std::string notes) {
  auto extracting = terms_.extract(std::move(notes), std::nullopt);
  auto result = co_await extracting;
  if (!result) co_return platform::fail(describe(result.error()));
  // Moves the list out of the result instead of copying it.
  co_return std::move(result).value();
}

// Only the installed state counts as ready; every other kind of status reads as false.
bool RecorderDetailAdapter::diarizationModelReady() const {
  return speechModels_.status(platform::speech::SpeechJob::speakerLabels).kind == SpeechJobStatus::Kind::installed;
}

// Asks about the same job as diarizationModelReady but reads a separate flag, so the two answers
// have to be asked for separately.
bool RecorderDetailAdapter::diarizationModelObtainable() const {
  return speechModels_.status(platform::speech::SpeechJob::speakerLabels).installable;
}

std::string RecorderDetailAdapter::transcriptionUnavailableReason() const {
  return speechModels_.transcriptionNote(platform::speech::SpeechJob::japaneseStored);
}

// ---- Calendar.

QCoro::Task<CalendarResult> RecorderDetailAdapter::calendarEvents(platform::Date from, platform::Date to) {
  auto fetching = calendar_.events(from, to);
  co_return co_await fetching;
}

bool RecorderDetailAdapter::relinkRecordingEvent(const std::string& id, const std::optional<CalendarEvent>& event) {
  return recording_.relinkRecordingEvent(id, event);
}

// ---- Desktop.

void RecorderDetailAdapter::openURL(const std::string& url) {
  // Without a closure the request is dropped. The text is read as UTF-8, and the returned bool is
  // ignored, so the caller gets no word of the outcome.
  if (openURL_) (void)openURL_(QUrl(QString::fromStdString(url)));
}

void RecorderDetailAdapter::revealFolder(const std::filesystem::path& folder) {
  if (workspace_) workspace_->activateFileViewerSelecting({folder});
}

// Answers through `chosen` and not through a return value, as the panel is awaited in a spawned
// task. The options and the callback are moved into the lambda because this call's arguments may
// be gone by then. The lambda is itself a coroutine whose captures live in the closure object, so
// that object has to last until the task ends. Its copy of the shared pointer keeps the panel
// alive meanwhile.
void RecorderDetailAdapter::presentSavePanel(const std::string& suggestedName,
                                             std::function<void(std::optional<std::filesystem::path>)> chosen) {
  platform::ui::SavePanelOptions options;
  options.suggestedFileName = suggestedName;
  options.contentTypeName = "M4A 音声";
  options.allowedExtensions = {"m4a"};
  options.extensionHidden = false;
  options.canCreateDirectories = true;
  platform::spawn(this, [panel = savePanel_, options = std::move(options),
                         chosen = std::move(chosen)](platform::CancellationToken) -> QCoro::Task<void> {
    // With no panel the callback still runs, with no path, so the caller is not left waiting for
    // an answer.
    if (!panel) {
      chosen(std::nullopt);
      co_return;
    }
    auto presenting = panel->present(options);
    auto url = co_await presenting;
    chosen(std::move(url));
  });
}

void RecorderDetailAdapter::copyToClipboard(const std::optional<std::string>& html, const std::string& plain) {
  platform::ui::Pasteboard pasteboard;
  // Has to come before the write, or it would clear the new item as well.
  pasteboard.clearContents();
  // Missing HTML is passed on as absent, not as an empty string; the plain text is written in both
  // cases.
  pasteboard.writeItem(html ? std::optional(QString::fromStdString(*html)) : std::nullopt,
                       QString::fromStdString(plain));
}

void RecorderDetailAdapter::exportDiagnostics() {
  // The index, session and activity log are handed over at each export, which is why the screen
  // below makes the controller without them.
  diagnostics_.exportDiagnostics(false, index_, session_, activityLogReader(activityLog_));
}

bool RecorderDetailAdapter::isExportingDiagnostics() const { return diagnostics_.isExporting(); }

// ---- The screen.

RecorderDetailScreen::RecorderDetailScreen(Dependencies deps) {
  // Prefers the workspace the stored work already uses and falls back to the system one. The
  // diagnostics and the adapter then share it, as they share the save panel.
  std::shared_ptr<platform::system::Workspace> workspace =
      deps.storedWork.workspace ? deps.storedWork.workspace : platform::system::Workspace::system();
  std::shared_ptr<platform::ui::SavePanel> savePanel = platform::ui::SavePanel::system();
  terms_ = std::make_unique<BackendTermExtractor>(std::move(deps.sessionToken), deps.urlSession);
  DiagnosticsExportController::Dependencies diagnostics;
  // `clock` is a reference member, so this is the address of the composition's clock and not of
  // anything in `deps`, which ends with the constructor. The same goes for the other addresses
  // taken below.
  diagnostics.clock = &deps.clock;
  diagnostics.savePanel = savePanel;
  diagnostics.workspace = workspace;
  diagnostics.logStore = deps.journal;
  diagnostics.recentLog = deps.recentLog;
  diagnostics.snapshotSources.clock = &deps.clock;
  diagnostics.snapshotSources.notifications = &deps.notifications;
  diagnostics.snapshotSources.defaults = &deps.defaults;
  diagnostics_ = std::make_unique<DiagnosticsExportController>(std::move(diagnostics));
  // Comes after the term extractor and the diagnostics controller because the adapter keeps
  // references to both. The workspace and panel can be moved now, as the diagnostics took their
  // own copies.
  environment_ = std::make_unique<RecorderDetailAdapter>(RecorderDetailAdapter::Dependencies{
      .recording = std::move(deps.recording),
      .storedWork = deps.storedWork,
      .publishing = deps.publishing,
      .summaries = deps.summaries,
      .speakerLabels = deps.speakerLabels,
      .fileTranscription = deps.fileTranscription,
      .session = deps.session,
      .calendar = deps.calendar,
      .terms = *terms_,
      .speechModels = deps.speechModels,
      .diagnostics = *diagnostics_,
      .index = deps.index,
      .activityLog = deps.activityLog,
      .openURL = std::move(deps.openURL),
      .workspace = std::move(workspace),
      .savePanel = std::move(savePanel),
  });
  DetailViewModel::Dependencies model{.index = deps.index,
                                      .edits = deps.edits,
                                      .deletion = deps.deletion,
                                      .holds = deps.holds,
                                      .appState = deps.appState,
                                      .playback = deps.playback,
                                      .environment = *environment_,
                                      .clock = deps.clock};
  model.glossary = &deps.glossary;
  model.defaults = &deps.defaults;
  model.customers = &deps.customers;
  // Made last, since it is given a reference to the adapter.
  viewModel_ = std::make_unique<DetailViewModel>(std::move(model));
}

// The view-model lets go of the adapter before the adapter of what it uses.
RecorderDetailScreen::~RecorderDetailScreen() {
  // The diagnostics controller and the term extractor follow after this body, when the members are
  // destroyed, so the adapter's references to them hold until it has gone. The destructor is
  // defined here because the header only declares the owned types, and a unique_ptr needs the full
  // type to delete its object.
  viewModel_.reset();
  environment_.reset();
}

}  // namespace ostrel
