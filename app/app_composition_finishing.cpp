#include "app/app_composition_parts.h"
#include "app/recorder_bridges.h"
#include "backend/backend_drive_client.h"
#include "backend/backend_session.h"
#include "backend/backend_summarizer.h"
#include "backend/live_recording_reporter.h"
#include "library/library_store.h"
#include "library/model/recording_meta.h"
#include "library/model/storage_locations.h"
#include "library/recording_holds.h"
#include "meetings/controllers/caption_receiver.h"
#include "people/customer_store.h"
#include "people/glossary_store.h"
#include "platform/clock/clock.h"
#include "platform/speech/asset_inventory.h"
#include "platform/speech/decode_scheduler.h"
#include "session/finishing/finishing_pipeline.h"
#include "session/finishing/recorder_continuation_handling.h"
#include "session/finishing/recorder_finishing_steps.h"
#include "session/finishing/recorder_speaker_labels.h"
#include "session/finishing/recorder_summaries.h"
#include "session/finishing/recording_file_transcription.h"
#include "session/publishing/recorder_publishing.h"
#include "session/recorder/recorder_continuation.h"
#include "session/recorder/recorder_document_runs.h"
#include "session/recorder/recorder_publishing_marks.h"
#include "session/recorder/recorder_summary_texts.h"
#include "session/recorder/recorder_telemetry.h"
#include "session/recorder/recorder_view_model.h"
#include "session/recorder/stored_recording_work.h"
#include "transcription/models/speech_jobs.h"
#include "transcription/offline_vantrel_diarizer.h"
#include "transcription/models/model_preparation.h"

namespace ostrel {
namespace {

QCoro::Task<FinishingPipeline::RangeResult> modelUnavailable() {
  co_return platform::fail(FileTranscriber::FileTranscriptionError::modelUnavailable);
}

// A stored recording's tracks as a retranscription transcribes them; none without `files` or
// when a pass fails.
QCoro::Task<std::optional<Transcript>> storedRecordingTranscript(QPointer<RecordingFileTranscription> files,
                                                                 std::string id, double speakerOffsetSeconds,
                                                                 std::string locale, platform::CancellationToken token) {
  if (!files) co_return std::nullopt;
  const auto probe = RecordingFileTranscription::probeRecordingAudio(id, speakerOffsetSeconds);
  auto transcribing = files->transcribeTracks(id, recordingFileURL(id, recording_files::kMic), speakerOffsetSeconds,
                                              probe, std::move(locale), token);
  auto tracks = co_await transcribing;
  if (!tracks) co_return std::nullopt;
  co_return std::move(tracks->transcript);
}

}  // namespace

AppComposition::Finishing::Finishing() = default;

AppComposition::Finishing::~Finishing() { release(); }

void AppComposition::Finishing::release() {
  if (detachFromStop) detachFromStop();
  detachFromStop = nullptr;
  continuationHandling.reset();
  fileTranscription.reset();
  pipeline.reset();
  speakerLabels.reset();
  if (steps) steps->summaries = nullptr;
  summaries.reset();
  publishing.reset();
}

RecorderPublishing* AppComposition::publishing() const { return finishing_ ? finishing_->publishing.get() : nullptr; }

// Publishing and continuation work beside the recorder, over the finishing steps there are;
// then a stopped recording's road, and the transcription of stored recordings and imports.
void AppComposition::buildFinishing() {
  platform::Clock& clock = *env_.clock;
  platform::DefaultsStore& defaults = *env_.defaults;
  Services& s = *services_;
  Finishing& f = *finishing_;
  f.steps = std::make_unique<RecorderFinishingSteps>(recorder_->documentRuns(), s.decodeScheduler);
  f.steps->renameHandler = [recorder = recorder_](const std::string& recordingID) {
    if (recorder) recorder->storedWork().renameOnDrive(recordingID);
  };
  f.publishing = std::make_unique<RecorderPublishing>(RecorderPublishing::Dependencies{
      .index = s.store->index(),
      .work = s.store->work(),
      .journals = s.store->journals(),
      .driveStore = *recorderSide_->driveClient,
      .backendSession = *s.backendSession,
      .clock = clock,
      .busy = recorder_->busy(),
      .continuation = recorder_->continuation(),
      .marks = recorder_->marks(),
      .notices = *recorder_,
      .recording = *recorder_,
      .documentRuns = recorder_->documentRuns(),
      .noteDocumentTitle = [work = &recorder_->storedWork()](const std::string& id, const std::string& title) {
        work->noteDocumentTitle(id, title);
      },
      .seams = recorder_->continuation().seams,
      .seamsOwner = &recorder_->continuation(),
      .counterpartyCanonicalizer = [this](const std::string& name) { return canonicalCounterpartyName(name); },
      .spoolTelemetry = [recorder = recorder_](TelemetryEvent event) {
        if (recorder) recorder->telemetry().spool(std::move(event));
      },
      .reportLiveRecording = [recorder = recorder_](LiveRecordingReport report) {
        if (recorder && recorder->hooks.liveRecordingReporter != nullptr) {
          recorder->hooks.liveRecordingReporter->submit(std::move(report));
        }
      },
      .steps = *f.steps,
      .budget = s.decodeScheduler,
  });
  f.summaries = std::make_unique<RecorderSummaries>(RecorderSummaries::Dependencies{
      .index = s.store->index(),
      .edits = s.store->edits(),
      .busy = recorder_->busy(),
      .summaryTexts = recorder_->summaryTexts(),
      .documentRuns = recorder_->documentRuns(),
      .continuation = recorder_->continuation(),
      .marks = recorder_->marks(),
      .recording = *recorder_,
      .summarizer = *recorderSide_->summarizer,
      .backendSession = *s.backendSession,
      .clock = clock,
      .defaults = &defaults,
      .glossaryProvider = [glossary = s.glossaryStore.get()] { return glossary->termTexts(); },
      .knownCounterpartiesProvider = [customers = s.customerStore.get()] { return customers->knownNames(); },
      .counterpartyResolver = [this](const std::string& name) { noteCounterpartyUsed(name); },
      .publishing = *f.publishing,
  });
  f.steps->summaries = f.summaries.get();
  f.speakerLabels = std::make_unique<RecorderSpeakerLabels>(RecorderSpeakerLabels::Dependencies{
      .index = s.store->index(),
      .edits = s.store->edits(),
      .busy = recorder_->busy(),
      .summaryTexts = recorder_->summaryTexts(),
      .clock = clock,
      .diarizationReady = [this] { return diarizationModelReady(); },
      .diarizationBackend = [budget = s.decodeScheduler]() -> std::shared_ptr<DiarizerBackend> {
        return std::make_shared<OfflineVantrelDiarizer>(budget);
      },
      .rejectedCaptionLines = [this](const std::string& code) -> std::int64_t {
        if (!meetings_ || !meetings_->captionReceiver) return 0;
        const auto& counts = meetings_->captionReceiver->rejectedCaptionCounts();
        const auto it = counts.find(code);
        return it == counts.end() ? 0 : it->second;
      },
      .spoolTelemetryEvent = [recorder = recorder_](const std::string& type, const std::optional<std::string>& id,
                                                    const std::optional<std::string>& code, JSONValue::Object payload) {
        if (recorder) recorder->telemetry().spoolEvent(type, id, code, std::move(payload));
      },
      .cancelSummary = [summaries = f.summaries.get()](const std::string& id) { summaries->cancelSummary(id); },
  });
  f.continuationHandling = std::make_unique<RecorderContinuationHandling>(
      recorder_->continuation().handling,
      ContinuationJudgement::Dependencies{.state = recorder_->continuation(),
                                          .notices = *recorder_,
                                          .clock = clock,
                                          .publishing = *f.publishing,
                                          .notifications = *env_.notifications,
                                          .noticesOwner = recorder_.data()});
  // Why a stored track cannot be transcribed in a language now; empty when it can.
  const auto storedUnavailable = [models = s.speechJobs](const std::string& locale) {
    return models->unavailableReason(platform::speech::recognitionJob(locale, true));
  };
  f.pipeline = std::make_unique<FinishingPipeline>(FinishingPipeline::Dependencies{
      .index = s.store->index(),
      .edits = s.store->edits(),
      .busy = recorder_->busy(),
      .continuation = recorder_->continuation(),
      .continuationHandling = recorder_->continuation(),
      .documentRuns = recorder_->documentRuns(),
      .clock = clock,
      .publishing = *f.publishing,
      .steps = *f.steps,
      .runSpeakerLabels = [labels = f.speakerLabels.get()](std::string id, double offset) {
        return labels->runSpeakerLabels(std::move(id), offset);
      },
      // What a live path never decoded comes from the stored track, as a retranscription reads it.
      .transcribeTrackRange = [storedUnavailable, provisioner = recorderSide_->modelProvisioner,
                               &clock](std::string id, TranscriptChannel channel, FileRange range,
                                       std::string locale, platform::CancellationToken token) {
        if (!storedUnavailable(locale).empty()) return modelUnavailable();
        const auto file = recordingFileURL(id, channel == TranscriptChannel::speaker ? recording_files::kSpeaker
                                                                                      : recording_files::kMic);
        return FileTranscriber::transcribe(file, provisioner, channel, std::move(locale),
                                           RecordingFileTranscription::stallPolicy(), clock, range, std::move(token));
      },
      .storedSetDiffers = [inventory = services_->speechAssets](const std::string& locale) {
        const auto live = inventory->installedSet(platform::speech::recognitionJob(locale, false));
        const auto stored = inventory->installedSet(platform::speech::recognitionJob(locale, true));
        return live && stored && live->folder != stored->folder;
      },
      // The stop's pass with the stored set is a retranscription's run up to its save.
      .transcribeStoredRecording = [&f, storedUnavailable](std::string id, double speakerOffsetSeconds,
                                                           std::string locale, platform::CancellationToken token) {
        const bool runs = f.fileTranscription && storedUnavailable(locale).empty();
        return storedRecordingTranscript(runs ? f.fileTranscription.get() : nullptr, std::move(id),
                                         speakerOffsetSeconds, std::move(locale), std::move(token));
      },
  });
  // The stop hands its recordings to the pipeline while the pipeline lives.
  recorder_->finalizeHandler = [pipeline = f.pipeline.get()](FinalizeHandOff handOff) {
    pipeline->startFinalizing(std::move(handOff));
  };
  f.detachFromStop = [recorder = recorder_] {
    if (recorder) recorder->finalizeHandler = nullptr;
  };
  f.fileTranscription = std::make_unique<RecordingFileTranscription>(RecordingFileTranscription::Dependencies{
      .index = s.store->index(),
      .edits = s.store->edits(),
      .busy = recorder_->busy(),
      .summaryTexts = recorder_->summaryTexts(),
      .notices = *recorder_,
      .clock = clock,
      .provisioner = recorderSide_->modelProvisioner,
      .pipeline = *f.pipeline,
      .budget = s.decodeScheduler,
      .echoCancelledCopies = s.echoCancelledCopies,
      .readRecord = [](const std::string& id) { return readRecordingMeta(id); },
      .unavailableReason = [storedUnavailable] { return storedUnavailable(RecordingFileTranscription::kLocale); },
      .onUnfinished = [this](const RecordingFileTranscription::Unfinished& unfinished) {
        postStopNotification(unfinished.announcement(), unfinished.recordingID);
      },
      .takeCutImports = [&repair = s.store->repair()] { return repair.takeCutImports(); },
      .launchRepairUnderWay = [&repair = s.store->repair()]() -> std::optional<platform::Completion> {
        if (!repair.isRecovering()) return std::nullopt;
        return repair.recovered();
      },
  });
  f.fileTranscription->temporaryDirectory = s.copiesDirectory;
  recorderControl_->setPublishing(f.publishing.get());
  recorderControl_->setFinishing(f.pipeline.get());
}

}  // namespace ostrel
