// A default build, given run-time manifests and nothing else: the stand-in exports of the
// Japanese recogniser and the voice-activity model are served by a hub on 127.0.0.1, the
// composed app installs them when a recording starts, and the recording made on the test
// sound server is transcribed while it runs and after it stops. The speaker-separation
// models install the same way from their own manifest when the settings screen asks.
#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>

#include <signal.h>

#include <atomic>
#include <climits>
#include <cmath>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "app/app_composition.h"
#include "app/app_shell.h"
#include "app/global_hotkey_controller.h"
#include "app/settings_adapters.h"
#include "app/tests/app_test_environment.h"
#include "app/tests/speaker_separation_exports.h"
#include "library/library_store.h"
#include "library/model/commit_journals.h"
#include "library/model/recording_meta.h"
#include "library/model/sidecar_writers.h"
#include "library/model/storage_locations.h"
#include "library/model/transcript.h"
#include "library/recording_holds.h"
#include "library/stop_notification.h"
#include "platform/audio/sound_player.h"
#include "platform/core/standard_paths.h"
#include "platform/crypto/sha256.h"
#include "platform/fs/atomic_file.h"
#include "platform/media/audio_file_settings.h"
#include "platform/media/testing/media_test_support.h"
#include "platform/notify/notification_center.h"
#include "platform/permissions/testing/fake_screen_capture_access.h"
#include "platform/qt/qt_clock.h"
#include "platform/secrets/keychain.h"
#include "platform/settings/defaults_store.h"
#include "platform/speech/asset_inventory.h"
#include "platform/speech/recognition_engine.h"
#include "platform/testing/qt/await_task.h"
#include "platform/testing/qt/run_until_idle.h"
#include "platform/testing/support/temporary_directory.h"
#include "platform/ui/activation_policy.h"
#include "platform/ui/status_item_host.h"
#include "platform/x11/hot_key_grabber.h"
#include "platform/x11/testing/test_file_drop.h"
#include "session/recorder/recorder_continuation.h"
#include "session/recorder/recorder_notices.h"
#include "session/recorder/recorder_view_model.h"
#include "session/recorder/recording_run.h"
#include "session/tests/pulse_playback.h"
#include "transcription/diarization_model_files.h"
#include "transcription/live/live_transcript.h"
#include "transcription/models/speech_jobs.h"
#include "transcription/models/tests/export_hub.h"
#include "transcription/tests/parakeet_stand_ins.h"
#include "transcription/transcript_file.h"
#include "ui/detail/detail_view_model.h"
#include "ui/library/library_list_environment.h"
#include "ui/library/library_list_view_model.h"
#include "ui/settings/settings_view_model.h"
#include "ui/settings/testing/speech_job_row.h"
#include "vantrel/shared/models/model_names.h"
#include "vantrel/vad/tests/vad_test_models.h"

namespace ostrel {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using platform::testing::waitUntil;

constexpr int kRate = 48000;
constexpr const char* kRevision = "89abcdef0123456789abcdef0123456789abcdef";

class NeverQuit : public QuitConfirmation {
 public:
  bool confirmStopAndQuit() override { return false; }
};

class AppTranscriptionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("XCTestConfigurationFilePath", "app-transcription", 1);
    resetBaseDirectoryOverrideForTesting();
    configureTestBaseDirectoryIfNeeded();
    base = appBaseDirectory();
    // The stand-ins' exports, each repository on a hub of its own.
    ostrel::testing::writeBurstFollowingParakeet(exports.path() / "parakeet-ja", vantrel::AsrModelVersion::tdtJa, 7,
                                                 "音");
    // A chunk whose mean square is above 0.028 counts as speech: the bursts below (0.045)
    // do, whatever the echo canceller leaves of the silence between them does not.
    vantrel::testing::energyVadModel(exports.path() / "silero-vad" / vantrel::ModelNames::VAD::modelFile,
                                     "vad_output", 30);
    recogniser.serve(exports.path() / "parakeet-ja");
    voiceActivity.serve(exports.path() / "silero-vad");
    writeManifest("parakeet-ja", recogniser);
    writeManifest("silero-vad", voiceActivity);
  }

  void TearDown() override {
    app.reset();
    platform::testing::runUntilIdle(std::chrono::milliseconds(200));
    std::error_code ignored;
    stdfs::remove_all(base, ignored);
    resetBaseDirectoryOverrideForTesting();
    ::unsetenv("XCTestConfigurationFilePath");
  }

  void writeManifest(const std::string& folder, const ostrel::testing::ExportHub& hub) {
    const stdfs::path file = ModelManifests::runtimeFolder() / (folder + ".json");
    stdfs::create_directories(file.parent_path());
    std::ofstream(file) << ostrel::testing::ExportHub::json(hub.manifest());
  }

  void launch(std::function<platform::speech::EngineProvider(platform::speech::EngineProvider)> speechEngines = {}) {
    auto environment = testing::testAppEnvironment(clock, defaults, keychain, notifications, sounds, grabber, confirmation,
                                                   std::make_shared<platform::permissions::FakeScreenCaptureAccess>(), base);
    environment.speechEngines = std::move(speechEngines);
    auto made = AppComposition::create(std::move(environment));
    ASSERT_TRUE(made.hasValue()) << made.error();
    app = std::move(made).value();
  }

  // Processes events until `done` holds or `limit` of real time has passed.
  static bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < until) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      std::this_thread::sleep_for(2ms);
    }
    return done();
  }

  // The program's environment: data and settings folders of its own under `folder`, with the
  // manifests this test's hubs serve, on the test X server or none.
  static QProcessEnvironment programEnvironment(const stdfs::path& folder, bool onDisplay) {
    const stdfs::path config = folder / "config";
    const stdfs::path manifests =
        config / ModelManifests::runtimeFolder().lexically_relative(platform::StandardPaths::configHome());
    stdfs::create_directories(manifests);
    for (const auto& manifest : stdfs::directory_iterator(ModelManifests::runtimeFolder())) {
      stdfs::copy_file(manifest.path(), manifests / manifest.path().filename());
    }
    auto variables = QProcessEnvironment::systemEnvironment();
    variables.insert("QT_QPA_PLATFORM", onDisplay ? "xcb" : "offscreen");
    variables.insert("XDG_DATA_HOME", QString::fromStdString(folder.string()));
    variables.insert("XDG_CONFIG_HOME", QString::fromStdString(config.string()));
    variables.remove("XCTestConfigurationFilePath");
    return variables;
  }

  // The program, run with `variables`; its log is read as it comes.
  struct Program {
    explicit Program(const QProcessEnvironment& variables) {
      process.setProcessEnvironment(variables);
      process.start(OSTREL_RECORDER_EXECUTABLE, {});
    }
    ~Program() {
      if (process.state() != QProcess::NotRunning) ::kill(pid(), SIGKILL);
      process.waitForFinished(10000);
    }
    bool started() { return process.waitForStarted(10000); }
    pid_t pid() const { return static_cast<pid_t>(process.processId()); }
    // The hubs answer from this thread's event loop while the program installs.
    bool readUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
      return waitFor(
          [&] {
            output += process.readAllStandardError().toStdString();
            return done();
          },
          limit);
    }
    bool readUntil(const std::string& line, std::chrono::milliseconds limit) {
      return readUntil([&] { return output.find(line) != std::string::npos; }, limit);
    }
    void expectEndsWithZeroOnSigterm() {
      ::kill(pid(), SIGTERM);
      const bool ended = readUntil([&] { return process.state() == QProcess::NotRunning; }, 60s);
      ASSERT_TRUE(ended) << output;
      EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << output;
      EXPECT_EQ(process.exitCode(), 0) << output;
    }

    QProcess process;
    std::string output;
  };

  stdfs::path base;
  platform::testing::TemporaryDirectory exports;
  ostrel::testing::ExportHub recogniser{"Ostrel/parakeet-ja-exports", kRevision};
  ostrel::testing::ExportHub voiceActivity{"Ostrel/silero-vad-exports", kRevision};
  ostrel::testing::ExportHub separation{"Ostrel/diarizer-exports", kRevision};
  platform::QtClock clock;
  platform::DefaultsStore defaults;
  platform::secrets::InMemoryKeychain keychain;
  platform::notify::FakeNotificationCenter notifications;
  platform::audio::RecordingSoundPlayer sounds;
  platform::x11::HotKeyGrabber grabber;
  NeverQuit confirmation;
  std::unique_ptr<AppComposition> app;
};

TEST_F(AppTranscriptionTest, RunTimeManifestsAloneGiveARecordingItsLiveAndStoredTranscript) {
  launch();
  using Kind = SpeechJobStatus::Kind;
  using platform::speech::SpeechJob;
  EXPECT_EQ(app->speechModels().status(SpeechJob::japaneseLive).kind, Kind::notInstalled);
  EXPECT_FALSE(app->speechModels().status(SpeechJob::japaneseLive).failed);
  EXPECT_EQ(app->modelManifests().choice("parakeet-ja").source, ModelManifests::Choice::Source::runtime);
  RecorderViewModel* recorder = app->recorder();
  ASSERT_NE(recorder, nullptr);

  // Three bursts two seconds apart on the microphone; the far end stays silent.
  const std::vector<std::pair<double, double>> bursts{{1.0, 1.8}, {3.0, 3.8}, {5.0, 5.8}};
  const std::vector<float> micFeed = testing::toneBursts(8, bursts, kRate);
  QCoro::waitFor(recorder->start(std::nullopt, SystemAudioStartMode::immediate, StartOrigin::user, false, true));
  ASSERT_EQ(recorder->phase(), RecorderPhase::recording) << recorder->lastError().value_or("");
  const std::string id = recorder->currentID().value_or("");
  // Both tracks' sessions install at once; the models arrive before the first burst ends.
  ASSERT_TRUE(waitFor([&] { return app->speechModels().status(SpeechJob::japaneseLive).kind == Kind::installed; }, 60s));
  ASSERT_TRUE(waitFor([&] { return app->speechModels().status(SpeechJob::voiceActivity).kind == Kind::installed; }, 60s));
  EXPECT_EQ(recogniser.server.requests().size(), recogniser.files().size());
  EXPECT_EQ(voiceActivity.server.requests().size(), voiceActivity.files().size());

  std::thread nearPlayer([&] { testing::play("vmicfeed", micFeed, kRate); });
  const bool committed = waitFor([&] { return recorder->live().committedSegments().size() >= 2; }, 60s);
  nearPlayer.join();
  EXPECT_TRUE(committed) << recorder->live().committedSegments().size();
  waitFor([] { return false; }, 1500ms);
  QCoro::waitFor(recorder->stop(StopReason::manual, std::nullopt));

  const stdfs::path stored = recordingFileURL(id, recording_files::kTranscript);
  ASSERT_TRUE(waitFor([&] { return stdfs::exists(stored); }, 120s));
  auto bytes = platform::fs::AtomicFile::read(stored);
  ASSERT_TRUE(bytes.hasValue());
  auto transcript = Transcript::decode(*bytes);
  ASSERT_TRUE(transcript.hasValue());
  ASSERT_EQ(transcript->segments.size(), bursts.size());
  for (const auto& segment : transcript->segments) EXPECT_NE(segment.text.find("音"), std::string::npos);
}

// インポート while a recording runs: the file, longer than one piece of the long-audio path, is
// transcribed beside the recording's live decodes, one segment per utterance at its own time.
TEST_F(AppTranscriptionTest, AFileImportedWhileARecordingRunsGetsOneSegmentPerUtterance) {
  launch();
  using Kind = SpeechJobStatus::Kind;
  using platform::speech::SpeechJob;
  RecorderViewModel* recorder = app->recorder();
  ASSERT_NE(recorder, nullptr);
  QCoro::waitFor(recorder->start(std::nullopt, SystemAudioStartMode::immediate, StartOrigin::user, false, true));
  ASSERT_EQ(recorder->phase(), RecorderPhase::recording) << recorder->lastError().value_or("");
  const std::string recording = recorder->currentID().value_or("");
  ASSERT_TRUE(waitFor([&] { return app->speechModels().status(SpeechJob::japaneseLive).kind == Kind::installed; }, 60s));
  ASSERT_TRUE(waitFor([&] { return app->speechModels().status(SpeechJob::voiceActivity).kind == Kind::installed; }, 60s));

  std::vector<std::pair<double, double>> bursts;
  for (double at = 5; at < 130; at += 10) bursts.emplace_back(at, at + 0.8);
  const stdfs::path file = exports.path() / "meeting.m4a";
  platform::media::testing::writeFile(file, platform::media::AudioFileSettings::alac(kRate, 1),
                                      {testing::toneBursts(130, bursts, kRate)});
  app->libraryEnvironment()->importAudioFiles({file.string()});
  std::string imported;
  const bool transcribed = waitFor(
      [&] {
        for (const auto& row : app->store().index().recordings()) {
          if (row->id() != recording && stdfs::exists(recordingFileURL(row->id(), recording_files::kTranscript))) {
            imported = row->id();
          }
        }
        return !imported.empty();
      },
      120s);
  EXPECT_EQ(recorder->phase(), RecorderPhase::recording);
  QCoro::waitFor(recorder->stop(StopReason::manual, std::nullopt));
  ASSERT_TRUE(transcribed) << recorder->lastError().value_or("");
  auto bytes = platform::fs::AtomicFile::read(recordingFileURL(imported, recording_files::kTranscript));
  ASSERT_TRUE(bytes.hasValue());
  auto transcript = Transcript::decode(*bytes);
  ASSERT_TRUE(transcript.hasValue());
  ASSERT_EQ(transcript->segments.size(), bursts.size());
  for (std::size_t i = 0; i < bursts.size(); ++i) {
    EXPECT_GE(transcript->segments[i].startSeconds, bursts[i].first - 0.2) << i;
    EXPECT_LE(transcript->segments[i].endSeconds, bursts[i].second + 0.2) << i;
  }
}

// A recording started just after an import is not offered as its continuation (the import was
// not recorded here, whatever its file's date says); one started just after a recording is.
TEST_F(AppTranscriptionTest, ARecordingStartedAfterAnImportIsOfferedToContinueOnlyARecordingMadeHere) {
  launch();
  RecorderViewModel* recorder = app->recorder();
  ASSERT_NE(recorder, nullptr);
  const stdfs::path file = exports.path() / "call.m4a";
  platform::media::testing::writeFile(file, platform::media::AudioFileSettings::alac(kRate, 1),
                                      {testing::toneBursts(2, {{0.5, 1.3}}, kRate)});
  app->libraryEnvironment()->importAudioFiles({file.string()});
  std::string imported;
  ASSERT_TRUE(waitFor(
      [&] {
        for (const auto& row : app->store().index().recordings()) imported = row->id();
        return !imported.empty() && app->recorder()->busy().ids(HoldKind::transcribing).empty();
      },
      120s));
  // Past the imported file's length, counted from its date.
  waitFor([] { return false; }, 2500ms);
  const auto startAndStop = [&]() -> std::optional<ContinuationCandidate> {
    QCoro::waitFor(recorder->start(std::nullopt, SystemAudioStartMode::immediate, StartOrigin::user, false, true));
    EXPECT_EQ(recorder->phase(), RecorderPhase::recording) << recorder->lastError().value_or("");
    const auto offered = recorder->continuation().continuationCandidate();
    testing::play("vmicfeed", testing::toneBursts(2, {{0.5, 1.3}}, kRate), kRate);
    QCoro::waitFor(recorder->stop(StopReason::manual, std::nullopt));
    EXPECT_TRUE(waitFor([&] { return recorder->phase() == RecorderPhase::idle; }, 60s));
    return offered;
  };
  const auto afterImport = startAndStop();
  EXPECT_FALSE(afterImport) << afterImport->recordingID;
  std::string first;
  for (const auto& row : app->store().index().recordings()) {
    if (row->id() != imported) first = row->id();
  }
  ASSERT_FALSE(first.empty());
  const auto afterRecording = startAndStop();
  ASSERT_TRUE(afterRecording);
  EXPECT_EQ(afterRecording->recordingID, first);
}

// The recogniser as installed, until the test says that from now on no decode ends (a machine
// too slow for what is left); a decode so held ends only when it is told to stop.
class StallableEngine final : public platform::speech::RecognitionEngine {
 public:
  explicit StallableEngine(std::shared_ptr<platform::speech::RecognitionEngine> inner) : inner_(std::move(inner)) {}
  static inline std::atomic<bool> stalled{false};
  platform::Result<Runs, platform::speech::EngineError> decode(std::span<const float> utterance, int threads,
                                                                const platform::CancellationToken& token) override {
    if (stalled) {
      holdUntilCancelled(token);
      return Runs{};
    }
    return inner_->decode(utterance, threads, token);
  }
  platform::Result<Finals, platform::speech::EngineError> decodeLong(std::vector<float> audio,
                                                                      const platform::speech::PieceSpeech& speech,
                                                                      const Progress& progress,
                                                                      const platform::CancellationToken& token) override {
    if (stalled) {
      holdUntilCancelled(token);
      return Finals{};
    }
    return inner_->decodeLong(std::move(audio), speech, progress, token);
  }
  std::int64_t maxUtteranceSamples() const override { return inner_->maxUtteranceSamples(); }
  std::int64_t filePieceSamples() const override { return inner_->filePieceSamples(); }

 private:
  static void holdUntilCancelled(const platform::CancellationToken& token) {
    std::mutex mutex;
    std::condition_variable stopped;
    const auto registration = token.onCancel([&] {
      std::lock_guard lock(mutex);
      stopped.notify_all();
    });
    std::unique_lock lock(mutex);
    stopped.wait(lock, [&] { return token.isCancelled(); });
  }

  std::shared_ptr<platform::speech::RecognitionEngine> inner_;
};

// Every recogniser of the app held by StallableEngine.
platform::speech::EngineProvider stallable(platform::speech::EngineProvider provider) {
  provider.engine = [inner = provider.engine](platform::speech::SpeechJob job)
      -> std::shared_ptr<platform::speech::RecognitionEngine> {
    auto engine = inner(job);
    if (!engine) return nullptr;
    return std::make_shared<StallableEngine>(std::move(engine));
  };
  return provider;
}

// SIGTERM while the live path still owes finals: within the quit's wait the finals already on
// the live screen are saved, partial, before the program ends; the relaunch tells the user and
// makes the whole transcript again from the stored track.
TEST_F(AppTranscriptionTest, AQuitSavesTheFinalsAlreadyDecodedAndTheRelaunchTranscribesTheRest) {
  StallableEngine::stalled = false;
  launch([](platform::speech::EngineProvider provider) {
    provider.engine = [inner = provider.engine](platform::speech::SpeechJob job)
        -> std::shared_ptr<platform::speech::RecognitionEngine> {
      auto engine = inner(job);
      if (!engine) return nullptr;
      return std::make_shared<StallableEngine>(std::move(engine));
    };
    return provider;
  });
  RecorderViewModel* recorder = app->recorder();
  QCoro::waitFor(recorder->start(std::nullopt, SystemAudioStartMode::immediate, StartOrigin::user, false, true));
  ASSERT_EQ(recorder->phase(), RecorderPhase::recording) << recorder->lastError().value_or("");
  const std::string id = recorder->currentID().value_or("");
  using Kind = SpeechJobStatus::Kind;
  using platform::speech::SpeechJob;
  ASSERT_TRUE(waitFor([&] { return app->speechModels().status(SpeechJob::japaneseLive).kind == Kind::installed; }, 60s));
  ASSERT_TRUE(waitFor([&] { return app->speechModels().status(SpeechJob::voiceActivity).kind == Kind::installed; }, 60s));

  std::thread twoBursts([&] { testing::play("vmicfeed", testing::toneBursts(4, {{1.0, 1.8}, {3.0, 3.8}}, kRate), kRate); });
  const bool shown = waitFor([&] { return recorder->live().committedSegments().size() >= 2; }, 60s);
  twoBursts.join();
  ASSERT_TRUE(shown);
  const auto onScreen = recorder->live().committedSegments().size();
  // What is said from now on is never decoded live.
  StallableEngine::stalled = true;
  testing::play("vmicfeed", testing::toneBursts(2, {{0.5, 1.3}}, kRate), kRate);

  int terminated = 0;
  QObject::connect(&app->quitController(), &QuitController::terminate, [&] { ++terminated; });
  app->quitController().requestQuit(QuitController::Source::signal);
  ASSERT_TRUE(waitFor([&] { return terminated == 1; }, 90s));
  // The program ends here.
  app.reset();
  platform::testing::runUntilIdle(std::chrono::milliseconds(200));
  StallableEngine::stalled = false;
  const auto saved = readTranscriptFile(id);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->segments.size(), onScreen);
  for (const auto& segment : saved->segments) EXPECT_NE(segment.text.find("音"), std::string::npos);
  EXPECT_TRUE(saved->partial);
  EXPECT_EQ(readRecordingMeta(id)->stopReason, std::optional<std::string>("appQuit"));

  const std::size_t toldBefore = notifications.added().size();
  launch();
  ASSERT_TRUE(waitFor([&] { return notifications.added().size() > toldBefore; }, 10s));
  EXPECT_EQ(notifications.added().back().identifier, StopNotification::requestIdentifier(id));
  EXPECT_EQ(notifications.added().back().title, "文字起こしを再開しました");
  // The stored track holds the burst the live path never decoded.
  ASSERT_TRUE(waitFor([&] {
    const auto made = readTranscriptFile(id);
    return made && made->segments.size() == onScreen + 1;
  }, 120s));
  EXPECT_FALSE(readTranscriptFile(id)->partial);
  EXPECT_TRUE(waitFor([&] { return app->recorder()->busy().ids(HoldKind::transcribing).empty(); }, 10s));
  EXPECT_EQ(app->store().index().statusOfRecording(id), RecordingStatus::transcribed);
  EXPECT_EQ(readRecordingMeta(id)->transcriptionOutcome, std::nullopt);
}

// Live over the energy gate (as before the voice-activity model is installed), tone bursts of
// 2.5 s, 0.7 s and 0.4 s, each 300 ms after the one before, so that the gate holds them in one
// utterance: the first is split off at its settled quiet, and the second, short as it is, is
// final at its own quiet rather than with the third; then the third on its own.
TEST_F(AppTranscriptionTest, WhatFollowsALiveSplitIsFinalAtItsOwnQuietBeforeTheNextSpeech) {
  launch([](platform::speech::EngineProvider provider) {
    provider.endpointer = [] { return std::make_unique<platform::speech::EnergyGateEndpointer>(); };
    return provider;
  });
  RecorderViewModel* recorder = app->recorder();
  QCoro::waitFor(recorder->start(std::nullopt, SystemAudioStartMode::immediate, StartOrigin::user, false, true));
  ASSERT_EQ(recorder->phase(), RecorderPhase::recording) << recorder->lastError().value_or("");
  using Kind = SpeechJobStatus::Kind;
  using platform::speech::SpeechJob;
  ASSERT_TRUE(waitFor([&] { return app->speechModels().status(SpeechJob::japaneseLive).kind == Kind::installed; }, 60s));
  ASSERT_TRUE(waitFor([&] { return app->speechModels().status(SpeechJob::voiceActivity).kind == Kind::installed; }, 60s));
  // A moment for the analyzers to start behind the installs.
  waitFor([] { return false; }, 2s);

  // Bursts at 1.0-3.5, 3.8-4.5 and 4.8-5.2 s of the clip.
  testing::play("vmicfeed", testing::toneBursts(8, {{1.0, 3.5}, {3.8, 4.5}, {4.8, 5.2}}, kRate), kRate);
  waitFor([&] { return recorder->live().committedSegments().size() >= 3; }, 30s);
  QCoro::waitFor(recorder->stop(StopReason::manual, std::nullopt));

  // Each burst a row of its own, in order, as long as its burst: the second never waits for the
  // third to be decoded with it.
  const auto& shown = recorder->live().committedSegments();
  ASSERT_EQ(shown.size(), 3u);
  const double lengths[] = {2.5, 0.7, 0.4};
  for (std::size_t i = 0; i < shown.size(); ++i) {
    const auto& row = shown[i].segment;
    EXPECT_NEAR(row.endSeconds - row.startSeconds, lengths[i], 0.25) << i << " " << row.text;
    if (i > 0) {
      EXPECT_GE(row.startSeconds, shown[i - 1].segment.endSeconds - 0.05) << i;
    }
  }
}

// An import and a 再文字起こし queued behind it, both cut off by SIGTERM before their passes end:
// the old transcript stays as it was, each record says what is left to do, and the relaunch
// tells the user and makes both transcripts from the stored audio, the 再文字起こし replacing
// the old transcript once its own is whole.
TEST_F(AppTranscriptionTest, AnImportAndARetranscriptionCutOffByAQuitAreTakenUpAtTheRelaunch) {
  const std::vector<std::pair<double, double>> bursts{{1.0, 1.8}, {3.0, 3.8}, {5.0, 5.8}};
  const auto settings = platform::media::AudioFileSettings::alac(kRate, 1);
  // A transcribed recording whose transcript the user asks to make again.
  const std::string again = "20250601-090000-AGN1";
  stdfs::create_directories(recordingFolderURL(again));
  platform::media::testing::writeFile(recordingFileURL(again, recording_files::kMic), settings,
                                      {testing::toneBursts(7, bursts, kRate)});
  RecordingMeta meta;
  meta.id = again;
  meta.title = "定例";
  meta.createdAt = clock.date().addingSeconds(-3600);
  meta.duration = 7;
  meta.status = "transcribed";
  ASSERT_TRUE(writeRecordingMeta(meta));
  Transcript old;
  old.locale = "ja-JP";
  TranscriptSegment said;
  said.id = "old";
  said.startSeconds = 1;
  said.endSeconds = 2;
  said.text = "前の文字起こし";
  old.segments = {said};
  ASSERT_TRUE(writeTranscriptFile(old, again).hasValue());
  const stdfs::path file = exports.path() / "取り込み.m4a";
  platform::media::testing::writeFile(file, settings, {testing::toneBursts(7, bursts, kRate)});

  StallableEngine::stalled = true;
  launch(stallable);
  platform::ui::ActivationPolicy activation;
  auto shell = std::make_unique<AppShell>(app->shellDependencies(), activation);
  shell->finishLaunching();
  ASSERT_TRUE(waitFor([&] { return app->store().index().recording(again) != nullptr; }, 10s));
  app->libraryEnvironment()->importAudioFiles({file.string()});
  std::string imported;
  ASSERT_TRUE(waitFor(
      [&] {
        for (const auto& row : app->store().index().recordings()) {
          if (row->id() != again) imported = row->id();
        }
        return !imported.empty() && app->recorder()->busy().holds(imported, {HoldKind::transcribing});
      },
      60s));
  app->openRecordingInMainWindow(again, std::nullopt);
  DetailViewModel* detail = nullptr;
  ASSERT_TRUE(waitFor([&] { return (detail = app->detail()) && detail->recordingID() == again; }, 10s));
  detail->retranscribe();
  detail->confirm();
  ASSERT_TRUE(waitFor([&] { return app->recorder()->busy().holds(again, {HoldKind::transcribing}); }, 10s));
  // Well into the import's pass, which the stalled recogniser never ends.
  ASSERT_TRUE(waitFor([&] { return app->speechModels().status(platform::speech::SpeechJob::japaneseStored).kind ==
                                   SpeechJobStatus::Kind::installed; }, 60s));
  waitFor([] { return false; }, 1s);

  int terminated = 0;
  QObject::connect(&app->quitController(), &QuitController::terminate, [&] { ++terminated; });
  app->quitController().requestQuit(QuitController::Source::signal);
  ASSERT_TRUE(waitFor([&] { return terminated == 1; }, 10s));
  shell.reset();
  app.reset();
  platform::testing::runUntilIdle(std::chrono::milliseconds(200));
  StallableEngine::stalled = false;
  EXPECT_FALSE(readTranscriptFile(imported));
  ASSERT_TRUE(readTranscriptFile(again));
  EXPECT_EQ(readTranscriptFile(again)->segments.at(0).text, "前の文字起こし");
  EXPECT_EQ(readRecordingMeta(imported)->transcriptionOutcome, std::optional<std::string>("importPending"));
  EXPECT_EQ(readRecordingMeta(again)->transcriptionOutcome, std::optional<std::string>("retranscriptionPending"));

  launch();
  ASSERT_TRUE(waitFor([&] {
    return notifications.find(StopNotification::requestIdentifier(imported)) != nullptr &&
           notifications.find(StopNotification::requestIdentifier(again)) != nullptr;
  }, 10s));
  EXPECT_EQ(notifications.find(StopNotification::requestIdentifier(imported))->body,
            "「取り込み」の文字起こしは前回の終了で中断されました。取り込んだ音声から文字起こしします。");
  EXPECT_EQ(notifications.find(StopNotification::requestIdentifier(again))->title, "再文字起こしを再開しました");
  for (const std::string& id : {imported, again}) {
    SCOPED_TRACE(id);
    ASSERT_TRUE(waitFor([&] { return app->store().index().statusOfRecording(id) == RecordingStatus::transcribed &&
                                     !app->recorder()->busy().holds(id, {HoldKind::transcribing}); }, 120s));
    const auto made = readTranscriptFile(id);
    ASSERT_TRUE(made);
    ASSERT_EQ(made->segments.size(), bursts.size());
    for (const auto& segment : made->segments) EXPECT_NE(segment.text.find("音"), std::string::npos);
    EXPECT_FALSE(made->partial);
    EXPECT_EQ(readRecordingMeta(id)->transcriptionOutcome, std::nullopt);
  }
}

// An import whose process is killed (SIGKILL: nothing of the program runs after it) while its
// file is converted, before the recording has its record: the relaunch converts the file again
// from where it lies, tells the user, gives the row the file's name and its whole length, and
// makes its transcript; nothing half made is left behind.
TEST_F(AppTranscriptionTest, AnImportKilledDuringItsConversionIsConvertedAgainAndTranscribedAtTheRelaunch) {
  const std::vector<std::pair<double, double>> bursts{{1.0, 1.8}, {3.0, 3.8}, {5.0, 5.8}};
  // The program's data folder in a home of its own, one the killed process and this one share.
  const auto dataHome = [](pid_t testProcess) {
    return platform::StandardPaths::temporary() / ("ostrel-import-cut-" + std::to_string(testProcess));
  };
  const char* formerDataHome = std::getenv("XDG_DATA_HOME");
  const std::string restoredDataHome = formerDataHome ? formerDataHome : "";
  const auto useDataHome = [&](const stdfs::path& home) {
    std::error_code ignored;
    stdfs::remove_all(base, ignored);
    stdfs::create_directories(home);
    // The program's own base folder below XDG_DATA_HOME, as a user's launch finds it.
    ::unsetenv("XCTestConfigurationFilePath");
    resetBaseDirectoryOverrideForTesting();
    ::setenv("XDG_DATA_HOME", home.c_str(), 1);
    base = appBaseDirectory();
  };
  // Long enough that its conversion takes a while: the bursts, then silence.
  constexpr double kSeconds = 240;
  const auto settings = platform::media::AudioFileSettings::alac(kRate, 1);

  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const stdfs::path home = dataHome(::getppid());
        useDataHome(home);
        const stdfs::path file = home / "長い会議.m4a";
        platform::media::testing::writeFile(file, settings, {testing::toneBursts(kSeconds, bursts, kRate)});
        launch();
        app->libraryEnvironment()->importAudioFiles({file.string()});
        // Killed once the conversion is under way: its journal and the track it writes are
        // there, its record is not.
        const bool converting = waitFor(
            [&] {
              std::error_code ignored;
              for (const auto& folder : stdfs::directory_iterator(recordingsDirectory(), ignored)) {
                const stdfs::path track = folder.path() / recording_files::kMic;
                if (stdfs::exists(folder.path() / recording_files::kImportJournal) && stdfs::exists(track) &&
                    stdfs::file_size(track, ignored) > 0 && !stdfs::exists(folder.path() / recording_files::kMeta)) {
                  return true;
                }
              }
              return false;
            },
            60s);
        if (!converting) std::_Exit(3);
        ::kill(::getpid(), SIGKILL);
      },
      ::testing::KilledBySignal(SIGKILL), "");

  const stdfs::path home = dataHome(::getpid());
  useDataHome(home);
  std::vector<std::string> folders;
  for (const auto& folder : stdfs::directory_iterator(recordingsDirectory())) folders.push_back(folder.path().filename());
  ASSERT_EQ(folders.size(), 1u);
  const std::string imported = folders[0];
  ASSERT_FALSE(stdfs::exists(recordingFileURL(imported, recording_files::kMeta)));
  ASSERT_TRUE(stdfs::exists(recordingFileURL(imported, recording_files::kImportJournal)));
  // The killed process's set-up named its own hubs.
  writeManifest("parakeet-ja", recogniser);
  writeManifest("silero-vad", voiceActivity);

  launch();
  ASSERT_TRUE(waitFor([&] { return notifications.find(StopNotification::requestIdentifier(imported)) != nullptr; }, 120s));
  const auto* told = notifications.find(StopNotification::requestIdentifier(imported));
  EXPECT_EQ(told->title, "取り込みを再開しました");
  EXPECT_EQ(told->body, "「長い会議」の取り込みは前回の終了で中断されました。元のファイルから取り込み直しました。"
                        "これから文字起こしします。");
  const auto row = app->store().index().recording(imported);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->title(), "長い会議");
  EXPECT_NEAR(row->duration(), kSeconds, 0.05);
  ASSERT_TRUE(waitFor([&] { return app->store().index().statusOfRecording(imported) == RecordingStatus::transcribed &&
                                   !app->recorder()->busy().holds(imported, {HoldKind::transcribing}); }, 240s));
  const auto made = readTranscriptFile(imported);
  ASSERT_TRUE(made);
  ASSERT_EQ(made->segments.size(), bursts.size());
  for (const auto& segment : made->segments) EXPECT_NE(segment.text.find("音"), std::string::npos);
  EXPECT_EQ(readRecordingMeta(imported)->transcriptionOutcome, std::nullopt);
  EXPECT_FALSE(stdfs::exists(recordingFileURL(imported, recording_files::kImportJournal)));
  EXPECT_EQ(app->store().index().recordings().size(), 1u);

  app.reset();
  platform::testing::runUntilIdle(std::chrono::milliseconds(200));
  std::error_code ignored;
  stdfs::remove_all(home, ignored);
  if (formerDataHome) ::setenv("XDG_DATA_HOME", restoredDataHome.c_str(), 1);
  else ::unsetenv("XDG_DATA_HOME");
}

// An import whose conversion a quit cuts leaves only its journal; when its file has gone by the
// next launch, the relaunch says why the import is not there and leaves no folder or row of it.
TEST_F(AppTranscriptionTest, AnImportCutByAQuitWhoseFileHasGoneSaysSoAtTheRelaunchAndLeavesNothing) {
  const stdfs::path file = exports.path() / "消える会議.m4a";
  platform::media::testing::writeFile(file, platform::media::AudioFileSettings::alac(kRate, 1),
                                      {testing::toneBursts(240, {{0, 240}}, kRate)});
  launch();
  ensureStorageDirectories();
  app->libraryEnvironment()->importAudioFiles({file.string()});
  std::string imported;
  ASSERT_TRUE(waitFor(
      [&] {
        std::error_code ignored;
        for (const auto& folder : stdfs::directory_iterator(recordingsDirectory(), ignored)) {
          if (stdfs::exists(folder.path() / recording_files::kMic) &&
              !stdfs::exists(folder.path() / recording_files::kMeta)) {
            imported = folder.path().filename();
          }
        }
        return !imported.empty();
      },
      60s));
  int terminated = 0;
  QObject::connect(&app->quitController(), &QuitController::terminate, [&] { ++terminated; });
  app->quitController().requestQuit(QuitController::Source::signal);
  ASSERT_TRUE(waitFor([&] { return terminated == 1; }, 10s));
  app.reset();
  platform::testing::runUntilIdle(std::chrono::milliseconds(200));
  ASSERT_TRUE(stdfs::exists(recordingFolderURL(imported))) << "the conversion ended before the quit";
  EXPECT_EQ(readImportJournal(imported)->source, file.string());
  EXPECT_FALSE(stdfs::exists(recordingFileURL(imported, recording_files::kMic)));

  stdfs::remove(file);
  launch();
  ASSERT_TRUE(waitFor([&] { return app->recorder()->lastError().has_value(); }, 60s));
  EXPECT_FALSE(stdfs::exists(recordingFolderURL(imported)));
  EXPECT_EQ(app->recorder()->lastError(), std::optional<std::string>("音声ファイルを取り込めませんでした: "
                                                                     "前回の終了で中断された取り込みの元のファイルが見つかりません"));
  EXPECT_FALSE(app->store().index().recording(imported));
}

// The hot key's recording, with no event under way at its start: the stop gives it the Meet
// event it ran into, and none that it ended before, though the widened window of that event
// covers most of it.
TEST_F(AppTranscriptionTest, TheHotKeysRecordingIsFiledUnderAMeetEventOnlyWhenItRanDuringIt) {
  launch();
  RecorderViewModel* recorder = app->recorder();
  struct Case {
    const char* name;
    double eventAfterStart;  // seconds from the recording's start to the event's
    bool filed;
  };
  for (const Case c : {Case{"ends before the event", 601, false}, Case{"runs into the event", 2, true}}) {
    SCOPED_TRACE(c.name);
    recorder->meetEventsProvider = [recorder, c]() -> std::vector<CalendarEvent> {
      const auto& started = recorder->run().startDate();
      if (!started) return {};
      CalendarEvent weekly;
      weekly.title = "週次定例";
      weekly.googleEventID = "weekly";
      weekly.start = started->addingSeconds(c.eventAfterStart);
      weekly.end = weekly.start.addingSeconds(1800);
      weekly.hangoutLink = "https://meet.google.com/abc-defg-hij";
      return {weekly};
    };
    app->hotkey().handleHotKey();
    ASSERT_TRUE(waitFor([&] { return recorder->phase() == RecorderPhase::recording; }, 30s));
    const std::string id = recorder->currentID().value_or("");
    waitFor([] { return false; }, 5s);
    app->hotkey().handleHotKey();
    ASSERT_TRUE(
        waitFor([&] { return app->store().index().recording(id) && recorder->phase() == RecorderPhase::idle; }, 30s));
    const auto meta = readRecordingMeta(id);
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->meetMeetingCode.has_value(), c.filed);
    EXPECT_EQ(meta->linkedEvent.has_value(), c.filed);
    EXPECT_EQ(meta->title == "週次定例", c.filed) << meta->title;
  }
}

// Every notice text the menu-bar panel shows.
QStringList panelNotices(AppShell& shell) {
  QStringList texts;
  for (const QVariant& row : shell.panelModel().rows()) {
    for (const QVariant& notice : row.toMap().value("notices").toList()) texts << notice.toMap().value("message").toString();
  }
  return texts;
}

// A recording started for a Meet event waits for the browser's audio before it records the
// far end; when none comes before the stop, the wait's notice goes with the recording and the
// detail screen says why the recording has only the microphone.
TEST_F(AppTranscriptionTest, AnAutomaticRecordingThatNeverHeardTheMeetAudioSaysSoAfterItsStop) {
  launch();
  platform::ui::ActivationPolicy activation;
  auto shell = std::make_unique<AppShell>(app->shellDependencies(), activation);
  shell->finishLaunching();
  RecorderViewModel* recorder = app->recorder();
  CalendarEvent meeting;
  meeting.title = "週次定例";
  meeting.start = clock.date();
  meeting.end = meeting.start.addingSeconds(1800);
  meeting.hangoutLink = "https://meet.google.com/abc-defg-hij";
  QCoro::waitFor(recorder->start(meeting, SystemAudioStartMode::afterBrowserMicActive, StartOrigin::automatic, false, true));
  ASSERT_EQ(recorder->phase(), RecorderPhase::recording) << recorder->lastError().value_or("");
  const std::string id = recorder->currentID().value_or("");
  const std::string waiting = "Meet の音声接続を待っています…";
  ASSERT_TRUE(waitFor([&] { return recorder->notices().systemAudioNotice() == waiting; }, 10s));
  waitFor([] { return false; }, 2s);
  QCoro::waitFor(recorder->stop(StopReason::manual, std::nullopt));
  ASSERT_EQ(recorder->phase(), RecorderPhase::idle);
  // The idle panel lists the recorder's notices, the stop's among them.
  ASSERT_TRUE(waitFor([&] { return !panelNotices(*shell).isEmpty(); }, 5s));
  EXPECT_FALSE(panelNotices(*shell).contains(QString::fromStdString(waiting))) << panelNotices(*shell).join("|").toStdString();
  EXPECT_FALSE(stdfs::exists(recordingFileURL(id, recording_files::kSpeaker)));

  app->openRecordingInMainWindow(id, std::nullopt);
  DetailViewModel* detail = nullptr;
  ASSERT_TRUE(waitFor([&] { return (detail = app->detail()) && detail->recordingID() == id; }, 10s));
  EXPECT_TRUE(waitFor([&] {
    return detail->header().farEndNotice() ==
           "相手の声は録音されていません: 録音が終わるまでブラウザが Meet の音声を流さなかったため、システム音声の録音を始めませんでした。";
  }, 10s)) << detail->header().farEndNotice().toStdString();
}

// 「許可してテスト」 on the settings screen while the microphone hears a tone at −20 dBFS RMS, a
// speaking voice's level: the bar fills three times the level, as the recording card's meters
// do, so three tenths of it.
TEST_F(AppTranscriptionTest, TheMicrophoneTestsBarFillsThreeTimesTheLevelAsTheCardsMetersDo) {
  launch();
  auto settings = app->settingsScreens().makeSettingsScreen();
  settings->toggleMicTest();
  ASSERT_TRUE(waitFor([&] { return settings->permissions().value("micTestActive").toBool(); }, 10s));
  std::vector<float> tone(3 * kRate);
  for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = float(0.1 * std::sqrt(2.0) * std::sin(2 * M_PI * 440 * double(i) / kRate));
  std::atomic<bool> playing{true};
  std::thread player([&] {
    testing::play("vmicfeed", tone, kRate);
    playing = false;
  });
  const auto fill = [&] { return settings->permissions().value("micFill").toDouble(); };
  // Once the tone is heard, a moment on, while it still plays.
  const bool heard = waitFor([&] { return fill() > 0.2 || !playing; }, 10s);
  waitFor([] { return false; }, 500ms);
  const double shown = fill();
  const bool stillPlaying = playing;
  player.join();
  ASSERT_TRUE(heard && stillPlaying);
  EXPECT_NEAR(shown, 0.3, 0.02);
  settings->toggleMicTest();
}

// The row of `id` in the library list, by role name.
QVariant libraryRowValue(AppComposition& app, const std::string& id, const QByteArray& role) {
  auto* rows = qobject_cast<QAbstractItemModel*>(app.libraryList()->rowsObject());
  const int roleID = rows->roleNames().key(role, -1);
  const int idRole = rows->roleNames().key("recordingID", -1);
  for (int i = 0; i < rows->rowCount(); ++i) {
    const QModelIndex index = rows->index(i, 0);
    if (rows->data(index, idRole).toString().toStdString() == id) return rows->data(index, roleID);
  }
  return {};
}

// kill -9 during a recording: the relaunch finds what the run left in the recording's folder,
// says so in a notification and on the row, and makes the transcript from the stored tracks as
// the stop would have, partial since the end never reached the tracks; a retranscription by
// hand says why it is partial.
TEST_F(AppTranscriptionTest, ARecordingCutOffWhileRecordingIsAnnouncedAndTranscribedFromItsTracks) {
  const std::string id = "20250601-090000-CR01";
  stdfs::create_directories(recordingFolderURL(id));
  const std::vector<std::pair<double, double>> bursts{{1.0, 1.8}, {3.0, 3.8}, {5.0, 5.8}};
  const auto settings = platform::media::AudioFileSettings::alac(kRate, 1);
  platform::media::testing::writeFile(recordingFileURL(id, recording_files::kMic), settings,
                                      {testing::toneBursts(7, bursts, kRate)});
  platform::media::testing::writeFile(recordingFileURL(id, recording_files::kSpeaker), settings,
                                      {std::vector<float>(7 * kRate, 0.0f)});
  RecordingMeta left;
  left.id = id;
  left.title = "定例";
  left.createdAt = clock.date().addingSeconds(-600);
  left.status = "recording";
  left.speakerOffsetSeconds = 0;
  ASSERT_TRUE(writeRecordingMeta(left));

  launch();
  platform::ui::ActivationPolicy activation;
  auto shell = std::make_unique<AppShell>(app->shellDependencies(), activation);
  shell->finishLaunching();
  ASSERT_TRUE(waitFor([&] { return notifications.find(StopNotification::requestIdentifier(id)) != nullptr; }, 10s));
  const auto* told = notifications.find(StopNotification::requestIdentifier(id));
  EXPECT_EQ(told->title, "録音を復元しました");
  EXPECT_EQ(told->body, "「定例」は録音中にアプリが終了しました。保存された音声から文字起こしします（最後の数秒は欠けていることがあります）。");
  app->openRecordingInMainWindow(id, std::nullopt);
  ASSERT_TRUE(waitFor([&] { return app->libraryList() != nullptr; }, 10s));
  EXPECT_TRUE(waitFor([&] { return libraryRowValue(*app, id, "recoveredText").toString() == "復元"; }, 10s));
  // While its stored pass runs, the row shows that pass as its one state.
  std::set<std::pair<QString, QString>> rowStates;
  ASSERT_TRUE(waitFor(
      [&] {
        rowStates.emplace(libraryRowValue(*app, id, "statusText").toString(), libraryRowValue(*app, id, "processingText").toString());
        return app->store().index().statusOfRecording(id) == RecordingStatus::transcribed &&
               app->recorder()->busy().ids(HoldKind::transcribing).empty();
      },
      120s));
  EXPECT_TRUE(rowStates.count({QString(), QStringLiteral("文字起こし中")}));
  for (const auto& [status, processing] : rowStates) {
    EXPECT_TRUE(status.isEmpty() || processing.isEmpty()) << status.toStdString() << " + " << processing.toStdString();
  }
  auto made = readTranscriptFile(id);
  ASSERT_TRUE(made);
  ASSERT_EQ(made->segments.size(), bursts.size());
  EXPECT_TRUE(made->partial);
  EXPECT_EQ(readRecordingMeta(id)->transcriptionOutcome, std::optional<std::string>("partial"));
  ASSERT_TRUE(waitFor([&] { return app->recorder()->busy().ids(HoldKind::transcribing).empty(); }, 10s));

  // By hand, from the detail screen.
  DetailViewModel* detail = nullptr;
  ASSERT_TRUE(waitFor([&] { return (detail = app->detail()) && detail->recordingID() == id; }, 10s));
  detail->retranscribe();
  detail->confirm();
  ASSERT_TRUE(waitFor([&] { return !app->recorder()->busy().ids(HoldKind::transcribing).empty(); }, 10s));
  // A transcribed recording transcribed again: not 「文字起こし済」 beside 「文字起こし中」.
  EXPECT_TRUE(waitFor([&] { return detail->header().processingBadgeText() == "文字起こし中"; }, 10s));
  EXPECT_EQ(detail->header().statusBadgeText(), QString());
  ASSERT_TRUE(waitFor([&] { return app->recorder()->busy().ids(HoldKind::transcribing).empty(); }, 120s));
  EXPECT_TRUE(waitFor([&] { return detail->transcript().partial(); }, 10s));
  EXPECT_EQ(detail->transcript().partialNote(), "一部欠落（録音中にアプリが終了したため、最後の数秒は保存されていません）");
  // Told once: the next launch finds nothing left to do.
  shell.reset();
  app.reset();
  platform::testing::runUntilIdle(std::chrono::milliseconds(200));
  const std::size_t toldBefore = notifications.added().size();
  launch();
  waitFor([] { return false; }, 2s);
  EXPECT_EQ(notifications.added().size(), toldBefore);
}

// The data folder on a small volume (340 MiB) and the hub's cache on another disk: the live
// job's install, which would take the volume below what the recordings keep free, is refused
// with how much is needed, and the recording starts and is saved all the same.
TEST_F(AppTranscriptionTest, AnInstallThatWouldTakeTheRecordingsRoomIsRefusedAndTheRecordingIsSaved) {
  stdfs::create_directories(base);
  if (::mount("tmpfs", base.c_str(), "tmpfs", 0, "size=340m") != 0) GTEST_SKIP() << "a small volume needs mount(2)";
  struct Unmount {
    stdfs::path folder;
    ~Unmount() { ::umount2(folder.c_str(), MNT_DETACH); }
  } unmount{base};
  ensureStorageDirectories();
  launch();
  using Kind = SpeechJobStatus::Kind;
  using platform::speech::SpeechJob;
  RecorderViewModel* recorder = app->recorder();
  ASSERT_NE(recorder, nullptr);
  QCoro::waitFor(recorder->start(std::nullopt, SystemAudioStartMode::immediate, StartOrigin::user, false, true));
  ASSERT_EQ(recorder->phase(), RecorderPhase::recording) << recorder->lastError().value_or("");
  const std::string id = recorder->currentID().value_or("");
  ASSERT_TRUE(waitFor([&] { return app->speechModels().status(SpeechJob::japaneseLive).failed; }, 60s));
  const auto status = app->speechModels().status(SpeechJob::japaneseLive);
  EXPECT_EQ(status.kind, Kind::notInstalled);
  EXPECT_NE(status.why.find("空き容量が足りません（" + (base / "models").string() + " にあと "), std::string::npos) << status.why;
  // What the recordings keep is more than the level below which a recording would not start.
  const auto kept = status.why.find("録音のために ");
  ASSERT_NE(kept, std::string::npos) << status.why;
  EXPECT_GT(std::stod(status.why.substr(kept + std::string("録音のために ").size())), 314.6) << status.why;
  EXPECT_FALSE(stdfs::exists(base / "models" / "parakeet-ja"));
  testing::play("vmicfeed", testing::toneBursts(2, {{0.5, 1.5}}, kRate), kRate);
  QCoro::waitFor(recorder->stop(StopReason::manual, std::nullopt));
  ASSERT_TRUE(waitFor([&] { return recorder->phase() == RecorderPhase::idle; }, 60s));
  EXPECT_TRUE(stdfs::is_regular_file(recordingFileURL(id, recording_files::kMic)));
  EXPECT_TRUE(app->store().index().recording(id));
  const auto meta = readRecordingMeta(id);
  ASSERT_TRUE(meta);
  EXPECT_GT(meta->duration, 1.0);
  app.reset();
  platform::testing::runUntilIdle(std::chrono::milliseconds(200));
}

TEST_F(AppTranscriptionTest, ARunTimeManifestAloneInstallsTheSpeakerSeparationModels) {
  testing::writeSpeakerSeparationExports(exports.path() / "speaker-diarization");
  separation.serve(exports.path() / "speaker-diarization");
  writeManifest(ModelManifests::kDiarizationFolder, separation);
  launch();
  EXPECT_TRUE(ModelManifests::configured(ModelManifests::kDiarizationFolder).isEmpty());
  EXPECT_EQ(app->modelManifests().choice(ModelManifests::kDiarizationFolder).source,
            ModelManifests::Choice::Source::runtime);
  using Kind = SpeechJobStatus::Kind;
  const SpeechJobStatus& labels = app->speechModels().status(platform::speech::SpeechJob::speakerLabels);
  ASSERT_EQ(labels.kind, Kind::notInstalled);
  const auto screen = app->settingsScreens().makeSettingsScreen();
  EXPECT_EQ(testing::speechJobRow(*screen, platform::speech::SpeechJob::speakerLabels).value("control").toString(), "download");

  // The speaker-separation card's download button.
  screen->startDiarizationInstall();
  ASSERT_EQ(labels.kind, Kind::installing);
  ASSERT_TRUE(waitFor([&] { return labels.kind != Kind::installing; }, 60s));
  ASSERT_EQ(labels.kind, Kind::installed) << labels.why;
  EXPECT_EQ(testing::speechJobRow(*screen, platform::speech::SpeechJob::speakerLabels).value("control").toString(), "badge");

  // Every file of the manifest, fetched once, in its folder with the size and digest listed.
  const stdfs::path folder = diarizationInstallFolder();
  EXPECT_EQ(separation.server.requests().size(), separation.files().size());
  for (const auto& file : separation.manifest().files) {
    SCOPED_TRACE(file.path);
    auto bytes = platform::fs::AtomicFile::read(folder / file.path);
    ASSERT_TRUE(bytes.hasValue());
    EXPECT_EQ(std::int64_t(bytes->size()), file.size);
    EXPECT_EQ(platform::crypto::Sha256::hexDigest(*bytes), file.sha256);
  }
  const auto stamp = platform::speech::InstallStamp::read(folder);
  ASSERT_TRUE(stamp.has_value());
  EXPECT_EQ(stamp->revision, kRevision);
  EXPECT_TRUE(app->diarizationModelReady());
}

// Installs under way when the app goes (the speaker labels' models from the settings screen, a
// recogniser's set for its job): their answers come after its objects are gone, and what the
// installs do then touches none of them and leaves no staging folder.
TEST_F(AppTranscriptionTest, InstallsWhoseAnswersComeAfterTheAppHasGoneTouchNothingOfIt) {
  testing::writeSpeakerSeparationExports(exports.path() / "speaker-diarization");
  separation.serve(exports.path() / "speaker-diarization");
  writeManifest(ModelManifests::kDiarizationFolder, separation);
  separation.delayMs = recogniser.delayMs = 300;
  // A hub cache of its own, so that every file is asked of the hubs.
  platform::testing::TemporaryDirectory cache;
  platform::testing::ScopedEnv held("HF_HUB_CACHE", cache.path().c_str());
  launch();
  app->settingsScreens().makeSettingsScreen()->startDiarizationInstall();
  app->speechModels().install(platform::speech::SpeechJob::japaneseLive);
  ASSERT_TRUE(waitFor([&] { return !separation.server.requests().empty() && !recogniser.server.requests().empty(); }, 30s));
  ASSERT_EQ(app->speechModels().status(platform::speech::SpeechJob::speakerLabels).kind, SpeechJobStatus::Kind::installing);
  ASSERT_EQ(app->speechModels().status(platform::speech::SpeechJob::japaneseLive).kind, SpeechJobStatus::Kind::installing);
  app.reset();
  platform::testing::runUntilIdle(std::chrono::seconds(2));
  for (const auto& entry : stdfs::directory_iterator(modelsDirectory())) {
    EXPECT_EQ(entry.path().filename().string().find(".staging-"), std::string::npos) << entry.path();
  }
  EXPECT_FALSE(stdfs::exists(diarizationInstallFolder()));
}

// The program itself, with the same hubs and manifests: recordings that an earlier run left
// while recording are transcribed from their tracks at its launch, after it has installed the
// models from the hub. A SIGTERM while they are decoded ends every run with 0; a run given up
// on leaves the recording to the next launch.
TEST_F(AppTranscriptionTest, SigtermWhileStoredRecordingsAreDecodedEndsEveryRunWithZero) {
  platform::testing::TemporaryDirectory data;
  const stdfs::path programBase = data.path() / "OstrelRecorder";
  const auto leave = [&](const std::string& id, const std::function<void(const stdfs::path&)>& writeTrack) {
    const stdfs::path folder = programBase / recording_files::kRecordingsFolder / id;
    stdfs::create_directories(folder);
    writeTrack(folder / recording_files::kMic);
    RecordingMeta meta;
    meta.id = id;
    meta.title = "定例";
    meta.createdAt = platform::Date::fromUnixSeconds(1748768400);
    meta.duration = 600;
    meta.status = "recording";
    auto encoded = encodeRecordingMeta(meta);
    ASSERT_TRUE(encoded);
    std::ofstream(folder / recording_files::kMeta) << *encoded;
  };
  std::vector<std::pair<double, double>> bursts;
  for (double at = 5; at < 600; at += 10) bursts.emplace_back(at, at + 0.8);
  const auto meeting = [&](const stdfs::path& track) {
    platform::media::testing::writeFile(track, platform::media::AudioFileSettings::alac(16000, 1, 16),
                                        {testing::toneBursts(600, bursts, 16000)});
  };
  const std::vector<std::string> meetings{"20250601-090001-QUIT", "20250601-090002-QUIT"};
  for (const std::string& id : meetings) leave(id, meeting);
  // A track cut in the middle, as a crash leaves one.
  leave("20250601-090003-QUIT", [&](const stdfs::path& track) {
    meeting(track);
    stdfs::resize_file(track, stdfs::file_size(track) / 2);
  });

  const QProcessEnvironment variables = programEnvironment(data.path(), false);
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    Program program(variables);
    ASSERT_TRUE(program.started());
    const bool decoding = program.readUntil("analyzer started", 120s);
    EXPECT_TRUE(decoding) << program.output;
    // Each run is ended at another point of its decodes.
    waitFor([] { return false; }, std::chrono::milliseconds(400 * run));
    program.expectEndsWithZeroOnSigterm();
  }
  // What a run gave up on, it left as it was for the next launch.
  for (const std::string& id : meetings) {
    const auto bytes = platform::fs::AtomicFile::read(programBase / recording_files::kRecordingsFolder / id / recording_files::kMeta);
    ASSERT_TRUE(bytes.hasValue()) << id;
    EXPECT_EQ(bytes->find("\"failed\""), std::string::npos) << id << ": " << *bytes;
  }
}

// The program itself on the test X server: files dropped on its library list, odd ones among
// them and one removed while it is imported, are imported while the models install from the
// hub, each run with data of its own; a SIGTERM ends every run with 0, wherever it comes: in the
// imports and the installs, as the first decode starts, or into the decodes.
TEST_F(AppTranscriptionTest, SigtermWhileDroppedFilesAreImportedEndsEveryRunWithZero) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr);
  const stdfs::path files = exports.path() / "imports";
  stdfs::create_directories(files);
  std::vector<std::pair<double, double>> bursts;
  for (double at = 5; at < 300; at += 10) bursts.emplace_back(at, at + 0.8);
  const auto meeting = [&](const stdfs::path& file) {
    platform::media::testing::writeFile(file, platform::media::AudioFileSettings::alac(16000, 1, 16),
                                        {testing::toneBursts(300, bursts, 16000)});
  };
  meeting(files / "定例 #1.m4a");
  meeting(files / "cut.m4a");
  stdfs::resize_file(files / "cut.m4a", stdfs::file_size(files / "cut.m4a") / 2);
  std::ofstream(files / "empty.wav").flush();
  std::ofstream(files / "notes.mp3") << "no sound in here\n";
  ASSERT_EQ(::mkfifo((files / "pipe.wav").c_str(), 0600), 0);
  stdfs::create_directories(files / "folder.m4a");
  const stdfs::path removed = files / "removed.m4a";
  const std::vector<stdfs::path> dropped{files / "定例 #1.m4a", files / "cut.m4a",    files / "empty.wav",
                                         files / "notes.mp3",   files / "pipe.wav",   files / "folder.m4a",
                                         removed};

  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    platform::testing::TemporaryDirectory data;
    meeting(removed);
    // The program's first open of it.
    const int opens = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(opens, 0);
    ASSERT_GE(::inotify_add_watch(opens, removed.c_str(), IN_OPEN), 0);
    Program program(programEnvironment(data.path(), true));
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(program.readUntil(") started, pid", 60s)) << program.output;
    // The main window, as a second launch opens it.
    QProcess reopen;
    reopen.setProcessEnvironment(program.process.processEnvironment());
    reopen.start(OSTREL_RECORDER_EXECUTABLE, {});
    std::optional<std::uint32_t> window;
    ASSERT_TRUE(program.readUntil([&] { return (window = platform::x11::testing::dropTargetOf(program.pid())).has_value(); }, 30s))
        << program.output;
    reopen.waitForFinished(10000);
    // Dropped on the library list, the sidebar's middle.
    std::atomic<int> drop{-1};
    std::thread dropping([&, target = *window] {
      drop = platform::x11::testing::dropFiles(target, 140, 300, dropped, 20s) ? 1 : 0;
    });
    program.readUntil([&] { return drop >= 0; }, 30s);
    dropping.join();
    ASSERT_EQ(drop, 1) << program.output;
    alignas(inotify_event) char event[sizeof(inotify_event) + NAME_MAX + 1];
    bool opened = false;
    EXPECT_TRUE(program.readUntil([&] { return opened = opened || ::read(opens, event, sizeof(event)) > 0; }, 30s))
        << program.output;
    ::close(opens);
    stdfs::remove(removed);
    if (run > 0) {
      EXPECT_TRUE(program.readUntil("analyzer started", 120s)) << program.output;
      waitFor([] { return false; }, std::chrono::milliseconds(800 * (run - 1)));
    }
    program.expectEndsWithZeroOnSigterm();
  }
}

}  // namespace
}  // namespace ostrel
