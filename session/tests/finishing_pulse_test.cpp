// A recording on the test sound server finished end to end: the recogniser's stand-in
// installed from a hub on the loopback interface through the verified download, both live
// tracks finished and merged, the system-audio speakers labelled, the summary streamed by
// the fake backend and the document stored there.
#include <gtest/gtest.h>
#include <pulse/simple.h>

#include <QCoreApplication>

#include <chrono>
#include <cmath>
#include <map>
#include <thread>

#include "backend/backend_summarizer.h"
#include "capture/echo_cancellation_mode.h"
#include "capture/mic_capture_session.h"
#include "capture/session/system_audio_capture_session.h"
#include "library/model/recording_summary.h"
#include "library/model/speaker_artifacts.h"
#include "library/recording_holds.h"
#include "platform/crypto/sha256.h"
#include "platform/qt/qt_clock.h"
#include "platform/speech/asset_inventory.h"
#include "platform/speech/recognition_engine.h"
#include "platform/testing/support/temporary_directory.h"
#include "platform/web/testing/fake_http_server.h"
#include "session/finishing/finishing_pipeline.h"
#include "session/finishing/recorder_finishing_steps.h"
#include "session/finishing/recorder_speaker_labels.h"
#include "session/finishing/recorder_summaries.h"
#include "session/recorder/recorder_document_runs.h"
#include "session/recorder/recorder_notices.h"
#include "session/recorder/recording_run.h"
#include "session/recorder/speaker_channel.h"
#include "session/tests/publishing_test_support.h"
#include "session/tests/pulse_playback.h"
#include "transcription/models/tests/model_stack.h"
#include "transcription/models/speech_models.h"
#include "transcription/offline_vantrel_diarizer.h"
#include "transcription/tests/parakeet_stand_ins.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
namespace speech = platform::speech;
using namespace std::chrono_literals;
using platform::web::testing::FakeHttpServer;

// Used both to build the sample buffers and to play them, so a second in a span is a second of
// sound: the 16 s buffers hold 768000 samples.
constexpr int kFinishRate = 48000;
// The hub's URL prefix and the manifest are both built from this and the repository name, so the
// two sides agree on where files live. A request for another revision gets a 404.
constexpr const char* kRevision = "0123456789abcdef0123456789abcdef01234567";
constexpr const char* kRepository = "Ostrel/parakeet-ja-exports";

// A 220 Hz tone over each span, silence around them.
std::vector<float> bursts(double seconds, const std::vector<std::pair<double, double>>& at) {
  // Spans must end within the given length, because the loop below writes without checking bounds.
  // The test's last span ends at 14.8 s of 16.
  std::vector<float> samples(std::size_t(seconds * kFinishRate), 0.0f);
  for (const auto& [from, to] : at) {
    for (auto i = std::size_t(from * kFinishRate); i < std::size_t(to * kFinishRate); ++i) {
      // The phase follows the index from the start of the buffer, not from the start of the span.
      samples[i] = float(0.3 * std::sin(2 * M_PI * 220 * double(i) / kFinishRate));
    }
  }
  return samples;
}

// The far end's two voices, one per half of the system-audio track.
class TwoVoices : public DiarizerBackend {
 public:
  // The audio is never opened: the answer is fixed and split at 9.8 s. The far end's bursts at
  // 4.8–7.8 s and 11.8–14.8 s therefore fall to S1 and S2 respectively, and moving a burst across
  // 9.8 s would change which voice it gets.
  platform::Result<std::vector<vantrel::TimedSpeakerSegment>, vantrel::DiarizationFailure> diarize(
      const fs::path& audioURL) override {
    diarized.push_back(audioURL.filename().string());
    return std::vector<vantrel::TimedSpeakerSegment>{{"S1", {1, 0, 0.5f}, 0, 9.8f, 0.9f},
                                                      {"S2", {0, 1, 0.5f}, 9.8f, 30, 0.9f}};
  }
  std::vector<std::string> diarized;
};

// SetUp replaces the base fixture's recorder and publishing with ones on a real clock and the
// installed recogniser, then chains publishing, summaries, labels and the pipeline on top.
// Stopping the recorder sets the pipeline going, and the test watches the store and the fake
// backend for the results. The parts refer to each other, so TearDown takes them apart from the
// top down.
class FinishingPulseTest : public testing::PublishingTest {
 protected:
  SummarizationService& summarizationService() override { return backendSummarizer; }

  void SetUp() override {
    PublishingTest::SetUp();
    // The test never asks for a summary itself; it counts on this default to have one made after
    // the stop.
    defaults.registerDefaults({{"com.ostrel.autoSummarize", true}});
    // The recording road runs on real time.
    publishing.reset();
    // The old recorder goes after the publishing built over it, and the clock is swapped before a
    // new recorder is made from the same environment.
    recorder.reset();
    environment.clock = &realClock;
    // Has to come before the surroundings are filled in, because their provisioner is taken from
    // the model stack created here.
    installRecogniser();
    // Glossary and counterparties are empty. The diarizer backend is handed out as the shared
    // object the fixture keeps, so the test can later read which files it was given.
    surroundings = {.summarizer = &backendSummarizer,
                    .glossaryProvider = [] { return std::vector<std::string>(); },
                    .knownCounterpartiesProvider = [] { return std::vector<std::string>(); },
                    .counterpartyCanonicalizer = [](const std::string&) { return std::optional<std::string>(); },
                    .counterpartyResolver = [](const std::string&) {},
                    .diarizationReady = [] { return true; },
                    .diarizationBackend = [this] { return std::shared_ptr<DiarizerBackend>(voices); },
                    .provisioner = modelStack->provisioner()};
    testing::provideRecorderParts(environment, surroundings.provisioner);
    recorder = std::make_unique<RecorderViewModel>(testing::recorderLibrary(*store), holds, session, client,
                                                   [] { return std::vector<CalendarEvent>(); }, environment);
    recorder->screenRecordingGranted = [] { return true; };
    recorder->run().recordingsAvailableBytes = [] { return std::optional<std::int64_t>(); };
    recorder->speaker().browserMicActive = [] { return false; };
    defaults.set(kEchoCancellationModeKey, platform::DefaultsStore::Value(std::string("off")));

    // The steps start without summaries because the dependency is circular: publishing needs the
    // steps, and summaries need publishing. The pointer is filled in once the summaries exist.
    finishingSteps = std::make_unique<RecorderFinishingSteps>(recorder->documentRuns(), nullptr);
    publishing = std::make_unique<RecorderPublishing>(
        testing::publishingOver(*store, *recorder, surroundings, *finishingSteps));
    summaries = std::make_unique<RecorderSummaries>(
        testing::summariesOver(*store, *recorder, surroundings, *publishing));
    finishingSteps->summaries = summaries.get();
    // The callback looks up the summaries when it is called, so they have to outlive the labels.
    labels = std::make_unique<RecorderSpeakerLabels>(
        testing::speakerLabelsOver(*store, *recorder, surroundings, [this](const std::string& id) { summaries->cancelSummary(id); }));
    pipeline = std::make_unique<FinishingPipeline>(testing::finishingOver(
        *store, *recorder, *publishing, *finishingSteps,
        [this](std::string id, double offset) { return labels->runSpeakerLabels(std::move(id), offset); }));
    testing::attachToStop(*recorder, *pipeline);
    standing["/x/api/summarize"] = summaryStream();
    signIn();
  }

  void TearDown() override {
    // Cleared first, so that the recorder cannot hand a finished recording to a pipeline that is
    // being destroyed.
    recorder->finalizeHandler = nullptr;
    pipeline.reset();
    labels.reset();
    // The steps hold a plain pointer and live on until the fixture itself is destroyed, so it is
    // cleared before its target goes.
    finishingSteps->summaries = nullptr;
    summaries.reset();
    publishing.reset();
    recorder.reset();
    PublishingTest::TearDown();
  }

  // The stand-in's files are served by a hub on 127.0.0.1 and installed on first use.
  void installRecogniser() {
    const fs::path exports = hubFiles.path() / "exports";
    ostrel::testing::writeBurstFollowingParakeet(exports, vantrel::AsrModelVersion::tdtJa, 7, "音");
    for (const auto& entry : fs::recursive_directory_iterator(exports)) {
      // Keyed by the path relative to the export folder with forward slashes, the form used in
      // both the manifest and the request URL.
      if (entry.is_regular_file()) served[fs::relative(entry.path(), exports).generic_string()] = readText(entry.path());
    }
    hub.setHandler([this](const platform::web::testing::RecordedRequest& request) {
      const QString prefix = QString("/") + kRepository + "/resolve/" + kRevision + "/";
      // The remainder is cut out before the prefix is checked. That is harmless for a shorter
      // path, where mid gives an empty string, and the check below still answers 404. Decoding
      // turns a request for "a%20b.json" into the key "a b.json".
      const std::string path = QUrl::fromPercentEncoding(request.path.mid(prefix.size()).toUtf8()).toStdString();
      const auto file = served.find(path);
      if (!request.path.startsWith(prefix) || file == served.end()) {
        return platform::web::testing::FakeReply{404, {}, "missing", {}};
      }
      return platform::web::testing::FakeReply{200, {}, QByteArray::fromStdString(file->second), {}};
    });
    platform::speech::ModelSetManifest manifest{hub.url().toString().toStdString(), kRepository, kRevision, {}};
    for (const auto& [path, bytes] : served) {
      manifest.files.push_back({path, std::int64_t(bytes.size()), platform::crypto::Sha256::hexDigest(bytes), {}});
    }
    // The manifest is captured by value because the local one ends with this method.
    const auto manifests = ModelManifests::read(hubFiles.path() / "config", {"parakeet-ja"}, [manifest](const std::string&) {
      return manifest;
    });
    // The catalogue's own hub is off: only the run-time manifest's set is fetched.
    HubEnvironment offline;
    offline.offline = true;
    // Kept inside the temporary model directory, so nothing is read from or left in a cache on the
    // machine.
    offline.cache = models.path() / "hub-cache";
    modelStack = std::make_unique<ostrel::testing::ModelStack>(ModelCatalogue::builtIn(), models.path(), offline, urlSession,
                                                               realClock, defaults,
                                                               ostrel::testing::ModelStack::Options{.overrides = manifests});
  }

  // Two server-sent events, each ended by a blank line: a piece of text, then the finished summary
  // as JSON. The title differs from the markdown heading, so the test can tell that it came from
  // the final event.
  static testing::FakeReply summaryStream() {
    testing::FakeReply reply;
    reply.headers = {{"Content-Type", "text/event-stream"}};
    reply.chunks.push_back("event: chunk\ndata: # 定例\n\n");
    reply.chunks.push_back(
        "event: done\ndata: {\"summary\":{\"markdown\":\"# 定例\\n- 決定事項\",\"title\":\"定例の要約\","
        "\"counterparty\":null},\"model\":\"m1\"}\n\n");
    return reply;
  }

  platform::QtClock realClock;
  BackendSummarizer backendSummarizer{session.tokenProvider(), urlSession, QTimeZone("Asia/Tokyo")};
  std::shared_ptr<TwoVoices> voices = std::make_shared<TwoVoices>();
  std::unique_ptr<RecorderFinishingSteps> finishingSteps;
  std::unique_ptr<RecorderSummaries> summaries;
  std::unique_ptr<RecorderSpeakerLabels> labels;
  std::unique_ptr<FinishingPipeline> pipeline;
  platform::testing::TemporaryDirectory hubFiles;
  platform::testing::TemporaryDirectory models;
  FakeHttpServer hub;
  std::map<std::string, std::string> served;
  // Declared last and so destroyed first, ahead of the model directory and the clock it was given.
  std::unique_ptr<ostrel::testing::ModelStack> modelStack;
};

TEST_F(FinishingPulseTest, ARecordingFinishesWithItsMergedTranscriptTwoLabelledSpeakersAndAStoredSummary) {
  // The near end and the far end take turns, long enough together for the automatic summary.
  const std::vector<std::pair<double, double>> near{{1.0, 4.0}, {8.0, 11.0}};
  // The bursts never overlap: the gaps between the two sides are 0.8, 0.2 and 0.8 s.
  const std::vector<std::pair<double, double>> far{{4.8, 7.8}, {11.8, 14.8}};
  QCoro::waitFor(recorder->start(std::nullopt, SystemAudioStartMode::immediate, StartOrigin::user, false, true));
  ASSERT_EQ(recorder->phase(), RecorderPhase::recording) << recorder->lastError().value_or("");
  ASSERT_TRUE(recorder->speaker().hasSpeaker()) << recorder->notices().systemAudioNotice().value_or("");
  const std::string id = *recorder->currentID();
  // Playback has its own thread so that this one can keep running the event loop. The lambda
  // refers to locals, and a fatal assertion before the join would return with the thread still
  // joinable, which terminates the process.
  std::thread players(
      [&] { testing::playTogether("vspk", bursts(16, far), "vmicfeed", bursts(16, near), kFinishRate); });
  // Progress is measured in recorded audio, not wall time, and 16.5 s leaves half a second after
  // the 16 s buffers. The session is checked on each pass, so the loop also ends if the recording
  // stops by itself.
  while (recorder->run().session() && recorder->run().session()->currentAudioSeconds() < 16.5) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(1ms);
  }
  players.join();
  QCoro::waitFor(recorder->stop(StopReason::manual, std::nullopt));

  // Both conditions are awaited, as the index status alone does not show that the document reached
  // the backend. The long limit covers transcription, labelling and summary together.
  ASSERT_TRUE(platform::testing::waitUntil(
      [&] { return store->index().statusOfRecording(id) == RecordingStatus::summarized && callsTo(kStore) > 0; },
      std::chrono::seconds(120)))
      << "status " << (store->index().statusOfRecording(id) ? rawValue(*store->index().statusOfRecording(id)) : "none");
  // Waits until no transcribing or summarizing hold is left before the recording's files are read.
  ASSERT_TRUE(until([&] {
    return recorder->busy().ids(HoldKind::transcribing).empty() && recorder->busy().ids(HoldKind::summarizing).empty();
  }));

  const auto meta = readRecordingMeta(id);
  ASSERT_TRUE(meta && meta->speakerOffsetSeconds);
  const auto transcript = readTranscriptFile(id);
  ASSERT_TRUE(transcript);
  std::vector<TranscriptSegment> mic, speaker;
  for (const auto& s : transcript->segments) (s.channel == TranscriptChannel::speaker ? speaker : mic).push_back(s);
  // At least one segment per burst; a burst may be split into several, so the count is not exact.
  ASSERT_GE(mic.size(), near.size());
  ASSERT_GE(speaker.size(), far.size());
  // Both tracks were played together: on the microphone's timeline the first far-end
  // utterance keeps its distance from the first near-end one.
  EXPECT_NEAR(speaker.front().startSeconds - mic.front().startSeconds, far[0].first - near[0].first, 0.3);
  EXPECT_EQ(transcript->labelSource, std::optional<std::string>("diarization"));
  // A single entry shows that the diarizer ran once, and on the system-audio track only.
  EXPECT_EQ(voices->diarized, std::vector<std::string>{"speaker.m4a"});
  ASSERT_TRUE(speaker.front().who && speaker.back().who);
  // The first far-end segment lies before the 9.8 s split and the last one after it. Only their
  // difference is checked, not the names given.
  EXPECT_NE(*speaker.front().who, *speaker.back().who);
  const auto artifact = SpeakersArtifact::load(id);
  ASSERT_TRUE(artifact);
  EXPECT_EQ(artifact->clusters.size(), 2u);

  const auto summary = RecordingSummary::load(id);
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->title, "定例の要約");
  // Exactly one request each: a repeated summary or a second upload of the document would fail
  // here.
  EXPECT_EQ(callsTo("/x/api/summarize"), 1u);
  EXPECT_EQ(callsTo(kStore), 1u);
  // A live feed that fell behind on a loaded machine drops buffers: the transcript then says
  // it is partial, and the outcome says exactly that.
  EXPECT_EQ(meta->transcriptionOutcome, transcript->partial ? std::optional<std::string>("partial") : std::nullopt);
}

}  // namespace
}  // namespace ostrel
