/*
 * Assembles the publishing, finishing, transcription, summary and speaker-label parts for tests
 * from a library, a recorder and a set of surroundings. The free functions each build the
 * dependencies of one part, mostly as references into the library and the recorder, so those two
 * must outlive the part. `PublishingTest` builds a recorder and its publishing this way and lets
 * the real session and document client talk to a fake backend, whose answers a test sets by path.
 * Requests run on the event loop and waits on the manual clock, so tests alternate between waiting
 * for a condition and advancing time.
 */
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "backend/backend_drive_client.h"
#include "backend/backend_session.h"
#include "backend/live_recording_reporter.h"
#include "backend/session_token_store.h"
#include "backend/tests/fake_backend.h"
#include "library/model/commit_journals.h"
#include "library/model/transcript.h"
#include "library/recording_holds.h"
#include "library/tests/library_store_test_support.h"
#include "meetings/controllers/caption_receiver.h"
#include "platform/log/log_sinks.h"
#include "platform/secrets/keychain.h"
#include "platform/settings/defaults_store.h"
#include "platform/testing/qt/await_task.h"
#include "platform/testing/qt/run_until_idle.h"
#include "platform/web/url_session.h"
#include "platform/web/web_auth_session.h"
#include "session/finishing/finishing_pipeline.h"
#include "session/finishing/recorder_speaker_labels.h"
#include "session/finishing/recorder_summaries.h"
#include "session/finishing/recording_file_transcription.h"
#include "session/publishing/recorder_publishing.h"
#include "session/recorder/recorder_continuation.h"
#include "session/recorder/recorder_document_runs.h"
#include "session/recorder/recorder_publishing_marks.h"
#include "session/recorder/recorder_summary_texts.h"
#include "session/recorder/recorder_telemetry.h"
#include "session/recorder/stored_recording_work.h"
#include "session/tests/recorder_test_support.h"
#include "transcription/transcript_file.h"

namespace ostrel::testing {

// The finishing steps as calls recorded for the test.
class RecordingFinishingSteps : public FinishingSteps {
 public:
  // The steps only note their arguments, in call order and with duplicates, and do nothing else. A
  // test that expects a rename or a summary therefore checks the list and not its effect.
  void recordDocumentOutcome(const DocumentOutcomeRecord& record) override { outcomes.push_back(record); }
  void autoSummarizeIfEnabled(const std::string& id) override { autoSummarized.push_back(id); }
  void cancelSummary(const std::string& id) override { cancelledSummaries.push_back(id); }
  void renameOnDrive(const std::string& id) override { renamed.push_back(id); }
  void regenerateWaveformPeaks(const std::string& id) override { peaks.push_back(id); }

  std::vector<DocumentOutcomeRecord> outcomes;
  std::vector<std::string> autoSummarized;
  std::vector<std::string> cancelledSummaries;
  std::vector<std::string> renamed;
  std::vector<std::string> peaks;
};

// Publishing over the library's parts and the recorder's state, telemetry and live-recording
// reports, as the application wires it.
inline RecorderPublishing::Dependencies publishingOver(LibraryStore& library, RecorderViewModel& recorder,
                                                       const Surroundings& surroundings, FinishingSteps& steps,
                                                       platform::ThreadPool* mergePool = nullptr) {
  // Becomes null when the recorder is destroyed, so a late telemetry event or live report is
  // dropped. The references below have no such guard, and the publishing has to be destroyed
  // before the recorder.
  QPointer<RecorderViewModel> alive(&recorder);
  // Designated initialisers must stay in the order in which the fields are declared, or the code
  // does not compile.
  return {.index = library.index(),
          .work = library.work(),
          .journals = library.journals(),
          .driveStore = recorder.driveStore(),
          .backendSession = recorder.backendSession(),
          .clock = recorder.clock(),
          .busy = recorder.busy(),
          .continuation = recorder.continuation(),
          .marks = recorder.marks(),
          .notices = recorder,
          .recording = recorder,
          .documentRuns = recorder.documentRuns(),
          .noteDocumentTitle = [work = &recorder.storedWork()](const std::string& id, const std::string& title) {
            // Calls through a plain pointer to the recorder's stored work, which is valid only
            // while the recorder lives.
            work->noteDocumentTitle(id, title);
          },
          .seams = recorder.continuation().seams,
          .seamsOwner = &recorder.continuation(),
          .counterpartyCanonicalizer = surroundings.counterpartyCanonicalizer,
          .spoolTelemetry =
              [alive](TelemetryEvent event) {
                if (alive) alive->telemetry().spool(std::move(event));
              },
          .reportLiveRecording =
              [alive](LiveRecordingReport report) {
                // The reporter is an optional hook. Without one the report is dropped, so tests
                // that do not look at reports need not set it.
                if (alive && alive->hooks.liveRecordingReporter != nullptr) {
                  alive->hooks.liveRecordingReporter->submit(std::move(report));
                }
              },
          .steps = steps,
          .mergePool = mergePool};
}

// The finishing pipeline over the library's parts and the recorder's state, with the steps
// given of its own.
inline FinishingPipeline::Dependencies finishingOver(LibraryStore& library, RecorderViewModel& recorder,
                                                     RecorderPublishing& publishing, FinishingSteps& steps,
                                                     FinishingPipeline::LabelStep labels = {},
                                                     FinishingPipeline::TrackRangeStep ranges = {},
                                                     std::function<bool(const std::string&)> storedSetDiffers = {}) {
  // The recorder's continuation fills two fields, one for its state and one for handling the
  // finished recording. The three callables at the end are passed on empty unless the test gives
  // its own.
  return {.index = library.index(),
          .edits = library.edits(),
          .busy = recorder.busy(),
          .continuation = recorder.continuation(),
          .continuationHandling = recorder.continuation(),
          .documentRuns = recorder.documentRuns(),
          .clock = recorder.clock(),
          .publishing = publishing,
          .steps = steps,
          .runSpeakerLabels = std::move(labels),
          .transcribeTrackRange = std::move(ranges),
          .storedSetDiffers = std::move(storedSetDiffers)};
}

// The stop hands its recordings to the pipeline, as the application wires it.
inline void attachToStop(RecorderViewModel& recorder, FinishingPipeline& pipeline) {
  // The handler keeps a reference to the pipeline, so the pipeline must live as long as the
  // recorder can still stop a recording. Attaching another pipeline replaces this one.
  recorder.finalizeHandler = [&pipeline](FinalizeHandOff handOff) { pipeline.startFinalizing(std::move(handOff)); };
}

// The transcription of stored recordings over the library's parts, the recorder's state and
// the pipeline, reading records as the application does unless given a reader.
inline RecordingFileTranscription::Dependencies fileTranscriptionOver(
    LibraryStore& library, RecorderViewModel& recorder, const Surroundings& surroundings, FinishingPipeline& pipeline,
    RecordingFileTranscription::RecordReader readRecord = {}) {
  // A test can pass its own reader to make a record change or fail at a chosen read. Otherwise
  // meta.json is read anew on each call.
  if (!readRecord) readRecord = [](const std::string& id) { return readRecordingMeta(id); };
  return {.index = library.index(),
          .edits = library.edits(),
          .busy = recorder.busy(),
          .summaryTexts = recorder.summaryTexts(),
          .notices = recorder,
          .clock = recorder.clock(),
          .provisioner = surroundings.provisioner,
          .pipeline = pipeline,
          .readRecord = std::move(readRecord)};
}

// The summary runs over the library's parts, the recorder's state and its collaborators.
inline RecorderSummaries::Dependencies summariesOver(LibraryStore& library, RecorderViewModel& recorder,
                                                     const Surroundings& surroundings, RecorderPublishing& publishing) {
  // The summarizer is dereferenced here, so `surroundings` must already hold one;
  // `PublishingTest::SetUp` sets it before anything is built.
  return {.index = library.index(),
          .edits = library.edits(),
          .busy = recorder.busy(),
          .summaryTexts = recorder.summaryTexts(),
          .documentRuns = recorder.documentRuns(),
          .continuation = recorder.continuation(),
          .marks = recorder.marks(),
          .recording = recorder,
          .summarizer = *surroundings.summarizer,
          .backendSession = recorder.backendSession(),
          .clock = recorder.clock(),
          .defaults = recorder.defaults(),
          .glossaryProvider = surroundings.glossaryProvider,
          .knownCounterpartiesProvider = surroundings.knownCounterpartiesProvider,
          .counterpartyResolver = surroundings.counterpartyResolver,
          .publishing = publishing};
}

// The speaker labels over the library's parts, the recorder's state and its telemetry, as the
// application wires them.
inline RecorderSpeakerLabels::Dependencies speakerLabelsOver(LibraryStore& library, RecorderViewModel& recorder,
                                                             const Surroundings& surroundings,
                                                             RecorderSpeakerLabels::SummaryCanceller cancelSummary,
                                                             platform::ThreadPool* pool = nullptr) {
  QPointer<RecorderViewModel> telemetry(&recorder);
  // These values are given by position, so their order has to match the declaration. Neighbours of
  // the same type could be swapped without an error from the compiler.
  return {library.index(),
          library.edits(),
          recorder.busy(),
          recorder.summaryTexts(),
          recorder.clock(),
          surroundings.diarizationReady,
          surroundings.diarizationBackend,
          [&recorder](const std::string& code) -> std::int64_t {
            // Both a recorder without a caption receiver and a code that was not counted give 0,
            // so the caller need not tell the two apart.
            if (!recorder.hooks.captionReceiver) return 0;
            const auto& counts = recorder.hooks.captionReceiver->rejectedCaptionCounts();
            const auto it = counts.find(code);
            return it == counts.end() ? 0 : it->second;
          },
          [telemetry](const std::string& type, const std::optional<std::string>& recordingID,
                      const std::optional<std::string>& meetingCode, JSONValue::Object payload) {
            // The guarded pointer lets a labelling run that ends after the recorder is gone drop
            // its event.
            if (telemetry) telemetry->telemetry().spoolEvent(type, recordingID, meetingCode, std::move(payload));
          },
          std::move(cancelSummary),
          pool};
}

// A recorder and its publishing over a fresh library, signed in as "T@example.com" against
// the fake backend on 127.0.0.1, with the real document client and the manual clock.
class PublishingTest : public LibraryStoreTest {
 protected:
  using Trigger = DocumentOutcomeTelemetry::Trigger;
  using Outcome = DocumentOutcomeTelemetry::Outcome;
  using Reason = DocumentOutcomeTelemetry::Reason;
  using Stage = DocumentOutcomeTelemetry::Stage;

  // The order matters: the backend's handler, the environment and the surroundings are filled in
  // before the recorder takes them, and the publishing comes last because it refers to the
  // recorder. The session has no token yet at the end, so a test that needs an account calls
  // `signIn()`.
  void SetUp() override {
    LibraryStoreTest::SetUp();
    platform::testing::pumpPostedEvents(clock);
    backend.setHandler([this](const RecordedRequest& request) { return answer(request); });
    environment.clock = &clock;
    environment.defaults = &defaults;
    // The lambdas read the fixture's members when they are called, so a test may fill `canonical`
    // or the lists after `SetUp`. The summariser comes from a virtual call, which reaches a
    // derived fixture's override because this runs after construction.
    surroundings = {
        .summarizer = &summarizationService(),
        .glossaryProvider = [this] { return glossaryTerms; },
        .knownCounterpartiesProvider = [this] { return knownCounterparties; },
        .counterpartyCanonicalizer =
            [this](const std::string& name) { return canonical.count(name) ? std::optional(canonical[name]) : std::nullopt; },
        .counterpartyResolver = [this](const std::string& name) { usedCounterparties.push_back(name); },
        .diarizationReady = [] { return false; },
        .diarizationBackend = [] { return std::shared_ptr<DiarizerBackend>(); },
        .provisioner = noSpeechModels()};
    provideRecorderParts(environment, surroundings.provisioner);
    recorder = std::make_unique<RecorderViewModel>(recorderLibrary(*store), holds, session, client,
                                                   [] { return std::vector<CalendarEvent>(); }, environment);
    // Shares the fixture's `steps`, so outcomes and renames from the publishing end up where the
    // tests read them.
    publishing = std::make_unique<RecorderPublishing>(publishingOver(*store, *recorder, surroundings, steps));
  }

  // The recorder's summariser; a fixture may stream from the fake backend instead.
  virtual SummarizationService& summarizationService() { return summarizer; }

  // The publishing goes before the recorder it refers to. The loop then runs for a moment, so that
  // events still queued are handled while the session, the backend and the library exist.
  void TearDown() override {
    publishing.reset();
    recorder.reset();
    platform::testing::runUntilIdle(std::chrono::milliseconds(50));
    LibraryStoreTest::TearDown();
  }

  void signIn(const std::string& token = "T") {
    // A sign-out before this one removes the stored token on the keyring's queue; the token
    // written here must come after that removal.
    ASSERT_TRUE(platform::testing::waitUntil([&] { return !session.waitingForKeyring(); }));
    ASSERT_TRUE(saveSessionToken(keychain, token));
    // The restore is not awaited; the loop below runs until the account's address has arrived from
    // the fake backend. The address follows from the token, so a different token signs in as a
    // different account.
    session.restore();
    ASSERT_TRUE(platform::testing::waitUntil([&] { return !session.state().email.empty(); }));
  }

  // Answers from the queue of the path, else the path's standing answer.
  FakeReply answer(const RecordedRequest& request) {
    // The order is the account request, then the queue, then the standing answer, then the default
    // success. With two 503 replies queued for the store path and no standing answer, the first
    // two calls fail and the third gets the default.
    const std::string path = request.path.toStdString();
    if (path == "/x/api/me") {
      const std::string email = FakeBackend::bearer(request).substr(7) + "@example.com";
      return FakeReply::json(200, QByteArray::fromStdString("{\"email\":\"" + email + "\",\"features\":[]}"));
    }
    // A queued reply is used once. A path whose queue has run empty is treated like one without a
    // queue.
    if (auto it = queued.find(path); it != queued.end() && !it->second.empty()) {
      FakeReply reply = it->second.front();
      it->second.pop_front();
      return reply;
    }
    if (auto it = standing.find(path); it != standing.end()) return it->second;
    // The default is a draft without `publishAfter`, so the due time is worked out from the
    // recording.
    if (path == kStore) return FakeReply::json(200, R"({"docUrl":"https://docs.example/d","fileId":"f1","state":"draft"})");
    if (path == kPublish) return FakeReply::json(200, R"({"published":1,"held":0,"fileIds":["f1"]})");
    if (path == kDiscard) return FakeReply::json(200, R"({"discarded":1,"archived":0,"fileIds":["f1"]})");
    return FakeReply::json(404, "{}");
  }

  void queue(const std::string& path, std::vector<FakeReply> replies) {
    // Replies are added behind those not yet used, so a later call for the same path does not
    // replace an earlier one.
    for (auto& reply : replies) queued[path].push_back(std::move(reply));
  }

  // Counts what the backend has received since its requests were last cleared, including requests
  // it has not answered yet.
  std::size_t callsTo(const std::string& path) const { return backend.requestsTo(QString::fromStdString(path)).size(); }
  platform::json::Json bodyOf(const std::string& path, std::size_t index) const {
    // The index starts at 0 and is checked by `at`, which throws if there are fewer requests, so a
    // test should wait for the call first.
    return platform::json::Json::parse(backend.requestsTo(QString::fromStdString(path)).at(index).body.toStdString());
  }

  // Runs the event loop until `done` or the limit.
  static bool until(const std::function<bool()>& done) { return platform::testing::waitUntil(done); }
  // No request is under way and every answer has been applied.
  void settle() {
    // First the requests must be finished, then the loop is drained so that the code waiting for
    // them has run. Checks that something did not happen rely on both. A reply that hangs would
    // keep this waiting up to the limit and then fail.
    ASSERT_TRUE(until([&] { return urlSession.inFlight() == 0; }));
    ASSERT_TRUE(platform::testing::runUntilIdle());
  }
  // No request is under way and a sleep waits on the clock.
  bool sleeping() const { return urlSession.inFlight() == 0 && clock.pendingTimers() > 0; }

  // A recording with meta.json, a row in the library and optionally a transcript and summary.
  RecordingMeta addRecording(const std::string& id, const std::function<void(RecordingMeta&)>& change = {}) {
    // The row in the library repeats the title, start and duration from meta.json, so that both
    // agree at the start. `writeTranscript` and `writeSummary` add the other files where a test
    // needs them.
    RecordingMeta meta = writeMeta(id, change);
    store->edits().insertRecording(id, meta.title, meta.createdAt, meta.duration);
    store->edits().markTranscribed(id, false);
    return meta;
  }

  // Writes through the transcript's own encoder, so the file has the form the readers expect. A
  // broken file is made with `writeText` instead.
  static void writeTranscript(const std::string& id, std::vector<TranscriptSegment> segments) {
    Transcript transcript;
    transcript.locale = "ja-JP";
    transcript.segments = std::move(segments);
    auto encoded = transcript.encodedCompact();
    ASSERT_TRUE(encoded.hasValue());
    writeText(recordingFileURL(id, recording_files::kTranscript), *encoded);
  }

  // Each segment lasts one second, which is enough where only the start time is looked at.
  static TranscriptSegment segment(double start, const std::string& text, TranscriptChannel channel = TranscriptChannel::mic,
                                   std::optional<std::string> who = std::nullopt) {
    TranscriptSegment s;
    s.startSeconds = start;
    s.endSeconds = start + 1;
    s.text = text;
    s.channel = channel;
    s.who = std::move(who);
    return s;
  }

  // The default gives a summary that can be stored. An empty or absent style is the way to get one
  // for which no request is made.
  static RecordingSummary summary(std::optional<std::string> style = std::string("general")) {
    RecordingSummary s;
    s.markdown = "# 要約";
    s.title = "要約";
    s.style = std::move(style);
    s.counterparty = CounterpartyDecision::absent();
    return s;
  }

  static void writeSummary(const std::string& id, const RecordingSummary& s = summary()) {
    writeText(recordingFileURL(id, recording_files::kSummary), s.toJson().dump());
  }

  // Creates the folder if needed and replaces an existing file. The stream is a temporary that
  // closes at the end of its statement, so the text is on disk before the test goes on.
  static void writeText(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }

  // Reads meta.json on each call, so tests see what was saved and not a state in memory. An
  // unreadable file and a record without a drive state both give no value.
  static std::optional<DrivePublishState> driveOf(const std::string& id) {
    auto meta = readRecordingMeta(id);
    return meta ? meta->drivePublish : std::nullopt;
  }

  static constexpr const char* kStore = "/x/api/drive/store";
  static constexpr const char* kPublish = "/x/api/drive/publish";
  static constexpr const char* kDiscard = "/x/api/drive/discard";

  // The order of these members matters: the session is built from the defaults, the keychain and
  // the web parts above it, and the client from the session's token provider. Destruction runs the
  // other way round.
  FakeBackend backend;
  // Both maps are keyed by the full request path, as in the constants above. `queued` is used up
  // reply by reply, while `standing` answers until a test erases it.
  std::map<std::string, std::deque<FakeReply>> queued;
  std::map<std::string, FakeReply> standing;
  std::map<std::string, std::string> canonical;
  std::vector<std::string> glossaryTerms;
  std::vector<std::string> knownCounterparties;
  // Names the counterparty resolver was given, in order.
  std::vector<std::string> usedCounterparties;
  platform::DefaultsStore defaults;
  platform::secrets::InMemoryKeychain keychain;
  platform::web::UrlSession urlSession{clock};
  // The opener reports success without showing a browser, so nothing outside the test is started.
  platform::web::WebAuthSession webAuth{clock, [](const QUrl&) { return true; }};
  BackendSession session{defaults, keychain, urlSession, webAuth, [] {}};
  BackendDriveClient client{session.tokenProvider(), urlSession};
  FakeSummarizer summarizer;
  RecordingFinishingSteps steps;
  RecorderEnvironment environment;
  Surroundings surroundings;
  // The publishing is declared after the recorder, so even without `TearDown` it would be
  // destroyed first.
  std::unique_ptr<RecorderViewModel> recorder;
  std::unique_ptr<RecorderPublishing> publishing;
  std::shared_ptr<platform::log::CaptureSink> logs = std::make_shared<platform::log::CaptureSink>();
  // Must follow `logs`, from which it is initialised. It sends log lines to that sink for the life
  // of the fixture.
  platform::log::ScopedSink logScope{logs};
};

}  // namespace ostrel::testing
