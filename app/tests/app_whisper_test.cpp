// The composed app over a fresh base folder with no model of the user's: the import of a Japanese
// clip installs the Whisper set the user chose for stored recordings from the model hub, and the
// stored transcript is the text the set's own implementation gives on the clip; a meeting's track
// is stored in rows that follow its speech, and a track without speech in none.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "app/app_composition.h"
#include "app/settings_adapters.h"
#include "app/tests/app_test_environment.h"
#include "library/library_store.h"
#include "library/model/recording_meta.h"
#include "library/recording_holds.h"
#include "library/model/storage_locations.h"
#include "library/model/transcript.h"
#include "platform/audio/sound_player.h"
#include "platform/core/host_info.h"
#include "platform/fs/atomic_file.h"
#include "platform/json/json_reading.h"
#include "platform/log/log_sinks.h"
#include "platform/media/testing/media_test_support.h"
#include "platform/notify/notification_center.h"
#include "platform/permissions/testing/fake_screen_capture_access.h"
#include "platform/qt/qt_clock.h"
#include "platform/secrets/keychain.h"
#include "platform/settings/defaults_store.h"
#include "platform/speech/asset_inventory.h"
#include "platform/speech/recognition_engine.h"
#include "platform/testing/qt/run_until_idle.h"
#include "platform/text/byte_count_format.h"
#include "platform/text/utf8.h"
#include "platform/testing/support/temporary_directory.h"
#include "platform/ui/open_panel.h"
#include "platform/x11/hot_key_grabber.h"
#include "app/quit_controller.h"
#include "library/stop_notification.h"
#include "transcription/transcript_file.h"
#include "session/recorder/recorder_view_model.h"
#include "session/tests/pulse_playback.h"
#include "transcription/live/live_transcript.h"
#include "platform/core/standard_paths.h"
#include "transcription/models/hub_cache.h"
#include "transcription/models/hub_environment.h"
#include "transcription/models/model_catalogue.h"
#include "transcription/models/speech_models.h"
#include "transcription/models/tests/export_hub.h"
#include "ui/detail/detail_view_model.h"
#include "ui/library/library_list_view_model.h"
#include "ui/library/library_list_environment.h"
#include "ui/settings/settings_view_model.h"
#include "ui/settings/testing/speech_job_row.h"
#include "vantrel/asr/metrics/character_error_rate.h"
#include "vantrel/asr/whisper/tests/whisper_test_support.h"

namespace ostrel {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using platform::speech::SpeechJob;

class NeverQuit : public QuitConfirmation {
 public:
  bool confirmStopAndQuit() override { return false; }
};

// Tiny's own files served as another set by a hub on 127.0.0.1, that set's manifest in the
// runtime folder. Its download is kept in the hub's cache every run shares: each run fetches it
// afresh, and leaves it there, like the manifest, no longer than the test.
class TinyStandIn {
 public:
  TinyStandIn(const std::string& repository, const char* manifestName, const char* token = nullptr)
      : hub{repository, "0123456789abcdef0123456789abcdef01234567"},
        cached_(HubEnvironment::read(&std::getenv, platform::StandardPaths::cacheHome()).cache /
                HubCache::folderName(repository)),
        manifest_(ModelManifests::runtimeFolder() / manifestName) {
    stdfs::remove_all(cached_);
    for (const auto& file : ModelCatalogue::builtIn().set("whisper-tiny")->files) {
      stdfs::copy_file(vantrel::testing::referenceSnapshot() / file.path, files_.path() / file.path);
    }
    if (token) hub.token = token;
    hub.serve(files_.path());
    stdfs::create_directories(manifest_.parent_path());
    std::ofstream(manifest_) << ostrel::testing::ExportHub::json(hub.manifest());
  }
  ~TinyStandIn() {
    stdfs::remove_all(cached_);
    stdfs::remove(manifest_);
  }

  ostrel::testing::ExportHub hub;

 private:
  stdfs::path cached_;
  stdfs::path manifest_;
  platform::testing::TemporaryDirectory files_;
};

class AppWhisperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("XCTestConfigurationFilePath", "app-whisper", 1);
    // The reference decodes in float32; so does the engine here.
    ::setenv("VANTREL_WHISPER_PRECISION", "float32", 1);
    resetBaseDirectoryOverrideForTesting();
    configureTestBaseDirectoryIfNeeded();
    base = appBaseDirectory();
    // The smallest set the hub serves, as the user would pick it in the card.
    defaults.setString(SpeechModels::setKey(SpeechJob::japaneseLive), "whisper-tiny");
    defaults.setString(SpeechModels::setKey(SpeechJob::japaneseStored), "whisper-tiny");
  }

  void TearDown() override {
    app.reset();
    platform::testing::runUntilIdle(std::chrono::milliseconds(200));
    std::error_code ignored;
    stdfs::remove_all(base, ignored);
    resetBaseDirectoryOverrideForTesting();
    ::unsetenv("VANTREL_WHISPER_PRECISION");
    ::unsetenv("XCTestConfigurationFilePath");
  }

  void launch(std::function<platform::speech::EngineProvider(platform::speech::EngineProvider)> speechEngines = {}) {
    auto environment = testing::testAppEnvironment(clock, defaults, keychain, notifications, sounds, grabber, confirmation,
                                                   std::make_shared<platform::permissions::FakeScreenCaptureAccess>(), base);
    environment.openPanel = panel;
    environment.speechEngines = std::move(speechEngines);
    auto made = AppComposition::create(std::move(environment));
    ASSERT_TRUE(made.hasValue()) << made.error();
    app = std::move(made).value();
  }

  // Imports a clip and waits for the recording's transcript, or for its pass to end without one;
  // the recording's id.
  std::string importAndWait(const char* clip) {
    // The folders on disk: the index's rows come only once the launch has repaired it.
    std::set<std::string> before;
    for (const auto& entry : stdfs::directory_iterator(recordingsDirectory())) before.insert(entry.path().filename().string());
    app->libraryEnvironment()->importAudioFiles({(vantrel::testing::whisperFixtures() / clip).string()});
    std::string id;
    waitFor(
        [&] {
          for (const auto& row : app->store().index().recordings()) {
            if (before.count(row->id())) continue;
            id = row->id();
            const auto meta = readRecordingMeta(id);
            if (stdfs::exists(recordingFileURL(id, recording_files::kTranscript)) ||
                (meta && meta->transcriptionOutcome && !app->recorder()->busy().holds(id, {HoldKind::transcribing}))) {
              return true;
            }
          }
          return false;
        },
        600s);
    return id;
  }

  static std::string transcriptText(const std::string& id) {
    std::string text;
    for (const auto& segment : storedTranscript(id).segments) text += segment.text;
    return text;
  }

  QVariantMap storedRow(const SettingsViewModel& settings) const {
    return testing::speechJobRow(settings, SpeechJob::japaneseStored);
  }

  // Starts a recording as the user's button does; its id.
  std::string startRecording() {
    RecorderViewModel* recorder = app->recorder();
    EXPECT_NE(recorder, nullptr);
    if (!recorder) return {};
    QCoro::waitFor(recorder->start(std::nullopt, SystemAudioStartMode::immediate, StartOrigin::user, false, true));
    EXPECT_EQ(recorder->phase(), RecorderPhase::recording) << recorder->lastError().value_or("");
    return recorder->currentID().value_or("");
  }

  // Waits for the live set a recording's start installs, then a moment more for its engine to
  // load behind the install.
  // The set installed for `job`, as the app serves it; none yet.
  std::string serving(SpeechJob job) const {
    const auto set = app->speechAssets().installedSet(job);
    return set ? set->id : std::string();
  }

  bool awaitLiveSet(std::chrono::milliseconds settle) {
    const auto installed = [this] { return app->speechAssets().installedSet(SpeechJob::japaneseLive).has_value(); };
    if (!waitFor(installed, 300s)) return false;
    waitFor([] { return false; }, settle);
    return true;
  }

  // A clip as a person says it into the microphone: a moment of quiet before and two seconds after.
  static std::vector<float> spoken(const char* clip) {
    auto speech = vantrel::testing::readWav(vantrel::testing::whisperFixtures() / clip);
    speech.insert(speech.begin(), 8000, 0.0f);
    speech.insert(speech.end(), 32000, 0.0f);
    return speech;
  }

  static std::string referenceText(const char* clip) {
    return vantrel::testing::whisperReference()["clips"][clip]["plain"]["text"].get<std::string>();
  }

  static Transcript storedTranscript(const std::string& id) {
    auto bytes = platform::fs::AtomicFile::read(recordingFileURL(id, recording_files::kTranscript));
    EXPECT_TRUE(bytes.hasValue());
    auto transcript = bytes ? Transcript::decode(*bytes) : platform::fail(std::string("unreadable"));
    EXPECT_TRUE(transcript.hasValue());
    return transcript ? *transcript : Transcript{};
  }

  // The recording's detail screen, opened from the library as the user does; null if it does not open.
  DetailViewModel* openDetail(const std::string& id) {
    if (!app->mainWindow() || !app->libraryList()) return nullptr;
    app->libraryList()->selectRecording(QString::fromStdString(id));
    DetailViewModel* detail = nullptr;
    return waitFor([&] { return (detail = app->detail()) && detail->recordingID() == id; }, 10s) ? detail : nullptr;
  }

  // 再文字起こし from the recording's detail, confirmed, waited for until its pass ends.
  ::testing::AssertionResult retranscribe(const std::string& id, std::chrono::milliseconds limit) {
    DetailViewModel* detail = openDetail(id);
    if (!detail) return ::testing::AssertionFailure() << "the detail of " << id << " did not open";
    detail->requestRetranscribe();
    detail->confirm();
    const auto transcribing = [&] { return !app->recorder()->busy().ids(HoldKind::transcribing).empty(); };
    if (!waitFor(transcribing, 10s)) return ::testing::AssertionFailure() << "no pass began";
    if (!waitFor([&] { return !transcribing(); }, limit)) return ::testing::AssertionFailure() << "the pass did not end";
    return ::testing::AssertionSuccess();
  }

  static bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < until) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      std::this_thread::sleep_for(2ms);
    }
    return done();
  }

  stdfs::path base;
  platform::QtClock clock;
  platform::DefaultsStore defaults;
  platform::secrets::InMemoryKeychain keychain;
  platform::notify::FakeNotificationCenter notifications;
  platform::audio::RecordingSoundPlayer sounds;
  platform::x11::HotKeyGrabber grabber;
  NeverQuit confirmation;
  std::shared_ptr<platform::ui::ScriptedOpenPanel> panel = std::make_shared<platform::ui::ScriptedOpenPanel>();
  std::unique_ptr<AppComposition> app;
};

TEST_F(AppWhisperTest, AnImportedJapaneseClipIsTranscribedByTheChosenSetAsItsReferenceDoes) {
  launch();
  ASSERT_FALSE(app->speechAssets().installedSet(SpeechJob::japaneseStored));

  app->libraryEnvironment()->importAudioFiles({(vantrel::testing::whisperFixtures() / "ja_weather.wav").string()});
  std::string imported;
  const bool transcribed = waitFor(
      [&] {
        for (const auto& row : app->store().index().recordings()) {
          if (stdfs::exists(recordingFileURL(row->id(), recording_files::kTranscript))) imported = row->id();
        }
        return !imported.empty();
      },
      600s);
  ASSERT_TRUE(transcribed);
  const auto set = app->speechAssets().installedSet(SpeechJob::japaneseStored);
  ASSERT_TRUE(set);
  EXPECT_EQ(set->id, "whisper-tiny");
  EXPECT_EQ(set->family, "whisper");

  const auto transcript = storedTranscript(imported);
  std::string text;
  for (const auto& segment : transcript.segments) text += segment.text;
  EXPECT_EQ(text, referenceText("ja_weather"));
  EXPECT_EQ(transcript.locale, "ja-JP");
}

using vantrel::characterErrorRate;

// Whether a text holds kana or kanji (a UTF-8 sequence led by E3 to E9).
bool holdsJapanese(const std::string& text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0xE3 && byte <= 0xE9;
  });
}

// An English clip imported on a fresh base folder: the stored pass identifies the language of its
// speech with the model's own identification, so that it is decoded in English, its rows are the
// reference's English words and its transcript is saved under "en-US"; a 再文字起こし of the
// import reads it in English again. (A Japanese import stays "ja-JP": the test above.)
TEST_F(AppWhisperTest, AnImportedEnglishClipIsTranscribedInEnglishUnderAnEnglishLocaleAndSoIsItsRetranscription) {
  defaults.setString(SpeechModels::setKey(SpeechJob::english), "whisper-tiny");
  launch();
  const std::string id = importAndWait("en_budget.wav");
  ASSERT_FALSE(id.empty());
  const std::set<std::string> leftOut{" "};
  const auto check = [&](const std::string& path) {
    const auto transcript = storedTranscript(id);
    std::string text;
    for (const auto& segment : transcript.segments) text += segment.text + " ";
    std::cout << path << ": " << transcript.segments.size() << " rows, " << transcript.locale << ": " << text << "\n";
    EXPECT_EQ(transcript.locale, "en-US") << path;
    EXPECT_FALSE(holdsJapanese(text)) << path << ": " << text;
    EXPECT_EQ(characterErrorRate(referenceText("en_budget"), text, leftOut), 0.0) << path << ": " << text;
  };
  check("import");

  ASSERT_TRUE(waitFor([&] { return app->recorder()->busy().ids(HoldKind::transcribing).empty(); }, 300s));
  ASSERT_TRUE(retranscribe(id, 300s));
  check("再文字起こし");
}

// A fresh base folder, no manifest of the user's: the card names each job's set with its maker,
// licence and size before anything is fetched, the user picks the smallest Whisper set for stored
// recordings there, and an import installs it.
TEST_F(AppWhisperTest, TheCardNamesTheSetChosenThereWithItsMakerLicenceAndSizeAndAnImportInstallsIt) {
  defaults.removeObject(SpeechModels::setKey(SpeechJob::japaneseStored));
  launch();
  const auto settings = app->settingsScreens().makeSettingsScreen();
  auto storedRow = [&] { return testing::speechJobRow(*settings, SpeechJob::japaneseStored); };
  // Before the choice, the chain's first set for this job; the hub refuses it here, which is
  // said once it has been asked.
  EXPECT_EQ(storedRow().value("chosenIndex").toInt(), 0);
  EXPECT_EQ(storedRow().value("setLine").toString().toStdString(), "Parakeet TDT-CTC 0.6B（日本語）（NVIDIA・CC-BY-4.0）");

  const QVariantList options = storedRow().value("options").toList();
  int tiny = -1;
  for (int i = 0; i < options.size(); ++i) {
    if (options[i].toMap().value("id").toString() == "whisper-tiny") tiny = i;
  }
  ASSERT_GT(tiny, 0);
  settings->chooseSpeechModel(SpeechJob::japaneseStored, "whisper-tiny");
  EXPECT_EQ(defaults.stringForKey(SpeechModels::setKey(SpeechJob::japaneseStored)), std::optional<std::string>("whisper-tiny"));
  EXPECT_EQ(storedRow().value("chosenIndex").toInt(), tiny);
  const ModelSet& set = *ModelCatalogue::builtIn().set("whisper-tiny");
  const std::string named =
      "Whisper tiny（OpenAI・Apache-2.0・" + platform::text::ByteCountFormat::file(set.downloadBytes()) + "）";
  EXPECT_EQ(storedRow().value("setLine").toString().toStdString(), named);
  EXPECT_TRUE(storedRow().value("canDownload").toBool());

  app->libraryEnvironment()->importAudioFiles({(vantrel::testing::whisperFixtures() / "ja_weather.wav").string()});
  ASSERT_TRUE(waitFor([this] { return app->speechAssets().installedSet(SpeechJob::japaneseStored).has_value(); },
                      600s));
  EXPECT_EQ(app->speechAssets().installedSet(SpeechJob::japaneseStored)->id, "whisper-tiny");
  EXPECT_EQ(storedRow().value("setLine").toString().toStdString(), named);
  EXPECT_EQ(storedRow().value("badge").toMap().value("text").toString().toStdString(), "インストール済み");
}

// A set chosen in the card for stored recordings, and a folder chosen for it: a folder of
// another set is refused with what it holds, and the set's own one (a snapshot folder of the
// hub's cache) is installed from and transcribes an import.
TEST_F(AppWhisperTest, AFolderChosenInTheCardInstallsItsSetAndAnotherSetsFolderIsRefused) {
  defaults.removeObject(SpeechModels::setKey(SpeechJob::japaneseStored));
  launch();
  const auto settings = app->settingsScreens().makeSettingsScreen();
  settings->chooseSpeechModel(SpeechJob::japaneseStored, "whisper-base");
  panel->answer.chosen = {vantrel::testing::referenceSnapshot()};
  settings->chooseSpeechModelFolder(SpeechJob::japaneseStored);
  ASSERT_TRUE(waitFor([&] { return !storedRow(*settings).value("folderProblem").toString().isEmpty(); }, 10s));
  EXPECT_EQ(storedRow(*settings).value("folderProblem").toString().toStdString(),
            "選んだフォルダは Whisper tiny のものです。Whisper base のフォルダを選んでください");
  EXPECT_EQ(storedRow(*settings).value("folderLine").toString(), QString());
  EXPECT_FALSE(defaults.stringForKey(SpeechModels::folderKey(SpeechJob::japaneseStored)));

  settings->chooseSpeechModel(SpeechJob::japaneseStored, "whisper-tiny");
  // The panel hands its answer over once.
  panel->answer.chosen = {vantrel::testing::referenceSnapshot()};
  settings->chooseSpeechModelFolder(SpeechJob::japaneseStored);
  ASSERT_TRUE(waitFor([&] { return !storedRow(*settings).value("folderLine").toString().isEmpty(); }, 10s))
      << storedRow(*settings).value("folderProblem").toString().toStdString();
  EXPECT_EQ(storedRow(*settings).value("folderProblem").toString(), QString());
  EXPECT_EQ(defaults.stringForKey(SpeechModels::folderKey(SpeechJob::japaneseStored)),
            std::optional(vantrel::testing::referenceSnapshot().string()));

  const std::string id = importAndWait("ja_weather.wav");
  EXPECT_EQ(transcriptText(id), referenceText("ja_weather"));
  EXPECT_EQ(app->speechAssets().installedSet(SpeechJob::japaneseStored)->id, "whisper-tiny");
}

// The stored job's chain puts small before tiny: with tiny installed first (by the live job),
// an import is transcribed by tiny at once while small installs behind it, and the next import
// uses small. Small here comes from a packager's manifest of a hub on 127.0.0.1 serving tiny's
// own files, so that it runs as the makers' model does.
TEST_F(AppWhisperTest, AStoredJobUsesTheInstalledLesserSetWhileTheBetterOneInstallsAndTheNextJobUsesIt) {
  TinyStandIn standIn{"Ostrel/whisper-small-stand-in", "whisper-small.json"};
  auto& small = standIn.hub;
  defaults.removeObject(SpeechModels::setKey(SpeechJob::japaneseStored));
  launch();
  app->speechModels().install(SpeechJob::japaneseLive);
  ASSERT_TRUE(waitFor([this] { return app->speechAssets().installedSet(SpeechJob::japaneseLive).has_value(); }, 300s));
  ASSERT_EQ(app->speechAssets().installedSet(SpeechJob::japaneseStored)->id, "whisper-tiny");
  const auto before = app->speechModels().status(SpeechJob::japaneseStored);
  ASSERT_TRUE(before.serving);
  EXPECT_EQ(before.serving->id, "whisper-tiny");

  const std::string first = importAndWait("ja_weather.wav");
  EXPECT_EQ(transcriptText(first), referenceText("ja_weather"));
  ASSERT_TRUE(waitFor(
      [this] { return app->speechAssets().installedSet(SpeechJob::japaneseStored)->id == "whisper-small"; }, 300s));
  const auto after = app->speechModels().status(SpeechJob::japaneseStored);
  EXPECT_EQ(after.kind, SpeechJobStatus::Kind::installed);
  EXPECT_EQ(after.set->id, "whisper-small");
  EXPECT_FALSE(after.serving);
  EXPECT_EQ(small.server.requests().size(), small.files().size());

  const std::string second = importAndWait("ja_weather.wav");
  EXPECT_EQ(transcriptText(second), referenceText("ja_weather"));
  EXPECT_EQ(app->speechAssets().installedSet(SpeechJob::japaneseLive)->id, "whisper-tiny");
}

// The hub on 127.0.0.1 (HF_ENDPOINT) gates a stand-in of Whisper base behind a token: the first
// launch's live job is refused and installs tiny, and the card says why base is passed over. With
// HF_TOKEN set before the next launch, that launch asks the hub again once, behind tiny, and base
// serves; the card still said what the hub had answered until then.
TEST_F(AppWhisperTest, ASetRefusedInOneLaunchIsAskedAgainInTheNextAndServedWithTheTokenSetBetweenThem) {
  TinyStandIn standIn{"Ostrel/whisper-base-stand-in", "whisper-base.json", "hf_accepted"};
  auto& gated = standIn.hub;
  defaults.removeObject(SpeechModels::setKey(SpeechJob::japaneseLive));
  platform::testing::ScopedEnv endpoint("HF_ENDPOINT", gated.server.url().toString().toStdString().c_str());
  platform::testing::ScopedEnv noToken("HF_TOKEN", nullptr);
  const auto liveRow = [&](const SettingsViewModel& settings) { return testing::speechJobRow(settings, SpeechJob::japaneseLive); };
  const std::string baseName = ModelCatalogue::builtIn().set("whisper-base")->displayName;
  const QString refused = QString::fromStdString(baseName + ": ハブが配布を断りました（HTTP 403）。トークンや利用条件への同意が必要な場合があります");
  launch();
  app->speechModels().install(SpeechJob::japaneseLive);
  ASSERT_TRUE(waitFor([&] { return serving(SpeechJob::japaneseLive) == "whisper-tiny"; }, 300s)) << app->speechModels().status(SpeechJob::japaneseLive).why;
  {
    const auto settings = app->settingsScreens().makeSettingsScreen();
    EXPECT_TRUE(liveRow(*settings).value("passedOver").toStringList().contains(refused))
        << liveRow(*settings).value("passedOver").toStringList().join(" | ").toStdString();
  }
  const std::size_t firstAsked = gated.server.requests().size();
  ASSERT_GT(firstAsked, 0u);
  app->speechModels().install(SpeechJob::japaneseLive);
  waitFor([] { return false; }, 1s);
  EXPECT_EQ(gated.server.requests().size(), firstAsked);
  app.reset();
  platform::testing::runUntilIdle(std::chrono::milliseconds(200));

  platform::testing::ScopedEnv token("HF_TOKEN", "hf_accepted");
  launch();
  {
    const auto settings = app->settingsScreens().makeSettingsScreen();
    EXPECT_FALSE(liveRow(*settings).value("passedOver").toStringList().contains(refused));
  }
  app->speechModels().install(SpeechJob::japaneseLive);
  ASSERT_TRUE(waitFor([&] { return serving(SpeechJob::japaneseLive) == "whisper-base"; }, 300s)) << app->speechModels().status(SpeechJob::japaneseLive).why;
  EXPECT_EQ(app->speechModels().status(SpeechJob::japaneseLive).kind, SpeechJobStatus::Kind::installed);
  EXPECT_EQ(gated.server.requests().back().header("Authorization"), std::optional<QByteArray>("Bearer hf_accepted"));
}

// Offline, with a hub cache in the hub's own layout that holds only Whisper tiny, the stored
// chain goes past the sets it does not hold and an import is transcribed; a cache whose blob is
// a link to a file outside it is neither read nor linked.
TEST_F(AppWhisperTest, OfflineAnImportIsTranscribedByTheSetTheHubsCacheHoldsAndABlobLinkedOutOfItIsNot) {
  defaults.removeObject(SpeechModels::setKey(SpeechJob::japaneseLive));
  defaults.removeObject(SpeechModels::setKey(SpeechJob::japaneseStored));
  platform::testing::TemporaryDirectory cache;
  const ModelSet& tiny = *ModelCatalogue::builtIn().set("whisper-tiny");
  const stdfs::path repository = cache.path() / "models--openai--whisper-tiny";
  const stdfs::path snapshot = repository / "snapshots" / *tiny.revision;
  stdfs::create_directories(repository / "blobs");
  stdfs::create_directories(snapshot);
  for (const auto& file : tiny.files) {
    const stdfs::path blob = repository / "blobs" / file.sha256;
    std::error_code copied;
    stdfs::create_hard_link(stdfs::canonical(vantrel::testing::referenceSnapshot() / file.path), blob, copied);
    if (copied) stdfs::copy_file(vantrel::testing::referenceSnapshot() / file.path, blob);
    stdfs::create_symlink("../../blobs/" + file.sha256, snapshot / file.path);
  }
  std::ofstream(repository / "refs" / "main") << *tiny.revision;
  platform::testing::ScopedEnv offline("HF_HUB_OFFLINE", "1");
  platform::testing::ScopedEnv held("HF_HUB_CACHE", cache.path().c_str());
  launch();
  const auto status = app->speechModels().status(SpeechJob::japaneseStored);
  EXPECT_EQ(status.set->id, "whisper-tiny");
  const std::string id = importAndWait("ja_weather.wav");
  EXPECT_EQ(transcriptText(id), referenceText("ja_weather"));
  EXPECT_EQ(app->speechAssets().installedSet(SpeechJob::japaneseStored)->id, "whisper-tiny");

  // The weights' blob a link to a copy outside the cache: the set is not in the cache.
  app.reset();
  platform::testing::runUntilIdle(std::chrono::milliseconds(200));
  stdfs::remove_all(base / "models");
  const stdfs::path outside = cache.path().parent_path() / ("outside-" + std::to_string(::getpid()) + ".safetensors");
  const stdfs::path weights = repository / "blobs" / tiny.files[3].sha256;
  stdfs::copy_file(weights, outside, stdfs::copy_options::overwrite_existing);
  stdfs::remove(weights);
  stdfs::create_symlink(outside, weights);
  launch();
  const std::string unread = importAndWait("ja_weather.wav");
  EXPECT_FALSE(stdfs::exists(recordingFileURL(unread, recording_files::kTranscript)));
  EXPECT_FALSE(stdfs::exists(base / "models" / "whisper-tiny"));
  EXPECT_EQ(stdfs::hard_link_count(outside), 1u);
  EXPECT_NE(app->speechModels().unavailableReason(SpeechJob::japaneseStored).find("HF_HUB_OFFLINE"), std::string::npos);
  stdfs::remove(outside);
}

// A hub on 127.0.0.1 whose every answer is a body of spaces that ends only when the client hangs
// up (`bytes` < 0), or after `bytes`; it holds one buffer however much it sends.
class StreamingHub {
 public:
  explicit StreamingHub(std::int64_t bytes) : bytes_(bytes) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 8);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~StreamingHub() {
    stop_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::int64_t sent() const { return sent_; }

 private:
  void serve() {
    const std::string spaces(64 * 1024, ' ');
    while (!stop_) {
      const int peer = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (peer < 0) return;
      char request[4096];
      (void)::recv(peer, request, sizeof request, 0);
      std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n";
      if (bytes_ >= 0) head += "Content-Length: " + std::to_string(bytes_) + "\r\n";
      head += "\r\n";
      bool open = ::send(peer, head.data(), head.size(), MSG_NOSIGNAL) > 0;
      for (std::int64_t left = bytes_; open && !stop_ && (bytes_ < 0 || left > 0);) {
        const std::size_t size = bytes_ < 0 ? spaces.size() : std::size_t(std::min<std::int64_t>(left, std::int64_t(spaces.size())));
        const ssize_t n = ::send(peer, spaces.data(), size, MSG_NOSIGNAL);
        open = n > 0;
        if (open) {
          sent_ += n;
          left -= n;
        }
      }
      ::close(peer);
    }
  }

  std::int64_t bytes_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<std::int64_t> sent_{0};
  std::thread thread_;
};

// The hub's API answering with 256 MiB, or with an answer that never ends: the stored job's
// set pinned by name is refused with the cause in Japanese, and the app reads no more of it
// than its bound, however much the hub sends.
TEST_F(AppWhisperTest, AnAnswerOfTheHubsApiOfManyMiBOrWithoutEndIsRefusedInJapaneseAndHeldToItsBound) {
  defaults.removeObject(SpeechModels::setKey(SpeechJob::japaneseStored));
  for (const std::int64_t bytes : {std::int64_t(256) << 20, std::int64_t(-1)}) {
    SCOPED_TRACE(bytes);
    StreamingHub hub(bytes);
    platform::testing::ScopedEnv endpoint("HF_ENDPOINT", hub.url().c_str());
    launch();
    const std::uint64_t before = platform::HostInfo::residentMemoryBytes().value_or(0);
    app->speechModels().install(SpeechJob::japaneseStored);
    ASSERT_TRUE(waitFor([&] { return app->speechModels().status(SpeechJob::japaneseStored).failed; }, 60s));
    const auto status = app->speechModels().status(SpeechJob::japaneseStored);
    EXPECT_EQ(status.set->id, "tdt-ja");
    EXPECT_EQ(status.why, "モデルハブの答えが大きすぎます（4 MiB を超えました：127.0.0.1）") << status.why;
    // The hub has sent past the bound by the time the app stops reading.
    EXPECT_GT(hub.sent(), std::int64_t(4) << 20);
    // What the transport read ahead before the app hung up counts too: far below the answer.
    const std::uint64_t after = platform::HostInfo::residentMemoryBytes().value_or(0);
    EXPECT_LT(after, before + (std::uint64_t(128) << 20)) << before << " → " << after;
    app.reset();
    platform::testing::runUntilIdle(std::chrono::milliseconds(200));
  }
}

// An installed set whose weights do not load (a header that names more bytes than the file
// holds, at the pinned size, so that its stamp still counts) is unusable with its reason on the
// card and the detail screen, never a silent end of the import; the next job installs it again
// from the hub's cache and transcribes.
TEST_F(AppWhisperTest, AnInstalledSetThatDoesNotLoadIsSaidToBeUnusableAndTheNextJobInstallsItAgain) {
  launch();
  const std::string first = importAndWait("ja_weather.wav");
  ASSERT_EQ(transcriptText(first), referenceText("ja_weather"));
  app.reset();
  platform::testing::runUntilIdle(std::chrono::milliseconds(200));

  // A new file in the weights' place, so that the hub's cache keeps its own bytes.
  const stdfs::path weights = base / "models" / "whisper-tiny" / "model.safetensors";
  std::string bytes = platform::fs::AtomicFile::read(weights).valueOr("");
  ASSERT_GT(bytes.size(), 8u);
  for (int i = 0; i < 8; ++i) bytes[std::size_t(i)] = char(0x7f);
  const stdfs::path replacement = weights.parent_path() / "model.safetensors.new";
  std::ofstream(replacement, std::ios::binary) << bytes;
  stdfs::rename(replacement, weights);

  launch();
  const std::string second = importAndWait("ja_weather.wav");
  ASSERT_FALSE(second.empty());
  EXPECT_FALSE(stdfs::exists(recordingFileURL(second, recording_files::kTranscript)));
  const auto settings = app->settingsScreens().makeSettingsScreen();
  ASSERT_TRUE(waitFor([&] { return storedRow(*settings).value("badge").toMap().value("text").toString() == "使用できません"; }, 10s));
  const std::string line = storedRow(*settings).value("statusLine").toString().toStdString();
  EXPECT_TRUE(line.starts_with("使えません（")) << line;
  EXPECT_TRUE(line.ends_with("）。次に使うときに入れ直します")) << line;

  // The detail screen of the recording the import left without a transcript.
  DetailViewModel* detail = openDetail(second);
  ASSERT_NE(detail, nullptr);
  const std::string note = detail->transcriptPlaceholderNote();
  EXPECT_TRUE(note.starts_with("文字起こしモデル（Whisper tiny）を使えません（")) << note;
  EXPECT_TRUE(note.ends_with("。次の文字起こしで入れ直します")) << note;

  detail->requestRetranscribe();
  detail->confirm();
  ASSERT_TRUE(waitFor([&] { return stdfs::exists(recordingFileURL(second, recording_files::kTranscript)); }, 600s))
      << app->recorder()->lastError().value_or("");
  EXPECT_EQ(transcriptText(second), referenceText("ja_weather"));
  EXPECT_EQ(app->speechModels().status(SpeechJob::japaneseStored).kind, SpeechJobStatus::Kind::installed);
}

// The data folder on a small volume, the hub's cache on another disk, the catalogue's chains as
// they stand. Where no set fits beside what the recordings keep free, the live screen, the detail
// and the card name the same amount to free, for the smallest set; on a volume where Whisper tiny
// alone fits, an import installs tiny, passing over the better sets for want of room, and is
// transcribed by it.
TEST_F(AppWhisperTest, OnASmallVolumeTheJobsInstallTheSetThatFitsAndEveryScreenNamesTheSameAmountToFree) {
  defaults.removeObject(SpeechModels::setKey(SpeechJob::japaneseLive));
  defaults.removeObject(SpeechModels::setKey(SpeechJob::japaneseStored));
  const auto mountSmallVolume = [&](const char* size) {
    stdfs::create_directories(base);
    return ::mount("tmpfs", base.c_str(), "tmpfs", 0, size) == 0;
  };
  struct Unmount {
    stdfs::path folder;
    ~Unmount() { ::umount2(folder.c_str(), MNT_DETACH); }
  };
  const ModelCatalogue& catalogue = ModelCatalogue::builtIn();
  const std::string tinyName = catalogue.set("whisper-tiny")->displayName;
  {
    // 900 MiB: less than tiny beside the reserve.
    if (!mountSmallVolume("size=900m")) GTEST_SKIP() << "a small volume needs mount(2)";
    Unmount unmount{base};
    ensureStorageDirectories();
    launch();
    const auto settings = app->settingsScreens().makeSettingsScreen();
    settings->installSpeechModel(SpeechJob::japaneseLive);
    ASSERT_TRUE(waitFor([&] { return app->speechModels().status(SpeechJob::japaneseLive).failed; }, 120s));
    const std::string id = importAndWait("ja_weather.wav");
    ASSERT_FALSE(id.empty());
    EXPECT_FALSE(stdfs::exists(recordingFileURL(id, recording_files::kTranscript)));
    const std::string live = app->speechModels().unavailableReason(SpeechJob::japaneseLive);
    ASSERT_NE(app->mainWindow(), nullptr);
    app->libraryList()->selectRecording(QString::fromStdString(id));
    DetailViewModel* detail = nullptr;
    ASSERT_TRUE(waitFor([&] { return (detail = app->detail()) && detail->recordingID() == id; }, 10s));
    const std::string shown = detail->transcriptPlaceholderNote();
    const std::string card = storedRow(*settings).value("statusLine").toString().toStdString();
    const auto amount = [](const std::string& text) {
      const auto from = text.find("にあと ");
      const auto to = text.find(" 必要です");
      return from == std::string::npos || to == std::string::npos ? std::string() : text.substr(from, to - from);
    };
    ASSERT_FALSE(amount(live).empty()) << live;
    EXPECT_EQ(amount(shown), amount(live)) << shown;
    EXPECT_EQ(amount(card), amount(live)) << card;
    EXPECT_NE(live.find("モデルに " + platform::text::ByteCountFormat::file(catalogue.set("whisper-tiny")->downloadBytes())),
              std::string::npos)
        << live;
    EXPECT_EQ(storedRow(*settings).value("setLine").toString().toStdString().rfind(tinyName, 0), 0u);
    app.reset();
    platform::testing::runUntilIdle(std::chrono::milliseconds(200));
  }
  {
    // 1012 MiB: tiny fits beside the reserve, base does not.
    ASSERT_TRUE(mountSmallVolume("size=1012m"));
    Unmount unmount{base};
    ensureStorageDirectories();
    launch();
    const std::string id = importAndWait("ja_weather.wav");
    ASSERT_TRUE(stdfs::exists(recordingFileURL(id, recording_files::kTranscript)))
        << app->speechModels().status(SpeechJob::japaneseStored).why;
    EXPECT_EQ(transcriptText(id), referenceText("ja_weather"));
    EXPECT_EQ(app->speechAssets().installedSet(SpeechJob::japaneseStored)->id, "whisper-tiny");
    const auto status = app->speechModels().status(SpeechJob::japaneseStored);
    EXPECT_EQ(status.kind, SpeechJobStatus::Kind::installed);
    EXPECT_EQ(status.set->id, "whisper-tiny");
    std::map<std::string, std::string> passed(status.passedOver.begin(), status.passedOver.end());
    for (const char* better : {"whisper-small", "whisper-base"}) {
      SCOPED_TRACE(better);
      const std::string why = passed[catalogue.set(better)->displayName];
      EXPECT_TRUE(why.starts_with("空き容量が足りません（" + (base / "models").string() + " にあと ")) << why;
    }
    const auto settings = app->settingsScreens().makeSettingsScreen();
    EXPECT_EQ(storedRow(*settings).value("badge").toMap().value("text").toString().toStdString(), "インストール済み");
    EXPECT_EQ(storedRow(*settings).value("passedOver").toList().size(), int(status.passedOver.size()));
    // The English row, whose job has not run: it names no set the hub refuses (here its TDT set).
    const std::string englishTdt = catalogue.set("tdt-en")->displayName;
    ASSERT_TRUE(waitFor([&] { return app->speechModels().status(SpeechJob::english).set->id != "tdt-en"; }, 30s));
    const auto english = app->speechModels().status(SpeechJob::english);
    ASSERT_FALSE(english.passedOver.empty());
    EXPECT_EQ(english.passedOver.front().first, englishTdt);
    EXPECT_NE(english.passedOver.front().second.find("HTTP 403"), std::string::npos) << english.passedOver.front().second;
    app.reset();
    platform::testing::runUntilIdle(std::chrono::milliseconds(200));
  }
}

// A meeting's track imported as a user imports one recorded elsewhere, and a track of room noise
// without speech beside it. The meeting's rows each hold its speech, span no long quiet, begin
// with no punctuation and read about as well as the model's own long-form transcription of the
// track (the import's AAC encoding stands between them); the quiet track gives no row and is
// marked skipped.
TEST_F(AppWhisperTest, AnImportedMeetingTracksRowsFollowItsSpeechAndATrackWithoutSpeechGivesNone) {
  launch();
  const stdfs::path quiet = base / "room-noise.m4a";
  std::vector<float> noise(std::size_t(20 * 16000));
  std::uint32_t state = 11;
  for (auto& sample : noise) {
    state = state * 1664525u + 1013904223u;
    sample = 0.004f * (float(state >> 8) / float(1 << 24) - 0.5f);
  }
  platform::media::testing::writeFile(quiet, platform::media::AudioFileSettings::alac(16000, 1, 16), {noise});
  const stdfs::path meeting = vantrel::testing::whisperFixtures() / "meeting_mic.flac";
  app->libraryEnvironment()->importAudioFiles({meeting.string(), quiet.string()});
  std::string meetingID, quietID;
  const bool done = waitFor(
      [&] {
        for (const auto& row : app->store().index().recordings()) {
          const auto meta = readRecordingMeta(row->id());
          if (!meta) continue;
          // Pending from the import's first write until its run ends.
          if (meta->title == "room-noise" && meta->transcriptionOutcome &&
              *meta->transcriptionOutcome != RecordingMeta::kImportPending) {
            quietID = row->id();
          }
          if (meta->title == "meeting_mic" && stdfs::exists(recordingFileURL(row->id(), recording_files::kTranscript))) {
            meetingID = row->id();
          }
        }
        return !meetingID.empty() && !quietID.empty();
      },
      900s);
  ASSERT_TRUE(done) << meetingID << " " << quietID;
  EXPECT_EQ(readRecordingMeta(quietID)->transcriptionOutcome, std::optional<std::string>("skipped"));
  EXPECT_FALSE(stdfs::exists(recordingFileURL(quietID, recording_files::kTranscript)));

  std::vector<vantrel::testing::SpokenSentence> said;
  std::string spoken, stored, reference;
  for (const auto& sentence : vantrel::testing::meetingSentences()) {
    if (sentence.track != "mic") continue;
    said.push_back(sentence);
    spoken += sentence.text;
  }
  for (const auto& segment : vantrel::testing::whisperReference()["longForm"]["meeting_mic"]["segments"]) {
    reference += segment["text"].get<std::string>();
  }
  const auto transcript = storedTranscript(meetingID);
  ASSERT_FALSE(transcript.segments.empty());
  for (const auto& row : transcript.segments) {
    stored += row.text;
    for (const char* mark : {"。", "、", "？", "！", "?", "!"}) EXPECT_FALSE(row.text.starts_with(mark)) << row.text;
    bool holdsSpeech = false;
    for (std::size_t i = 0; i < said.size(); ++i) {
      holdsSpeech = holdsSpeech || (row.startSeconds < said[i].end && row.endSeconds > said[i].start);
      if (i + 1 < said.size() && said[i + 1].start - said[i].end > 2.0) {
        EXPECT_FALSE(row.startSeconds < said[i].end && row.endSeconds > said[i + 1].start) << row.text;
      }
    }
    EXPECT_TRUE(holdsSpeech) << row.startSeconds << "-" << row.endSeconds << " " << row.text;
  }
  const std::set<std::string> leftOut{" ", "。", "、", "？", "！", "?", "!", ",", "."};
  EXPECT_LE(characterErrorRate(spoken, stored, leftOut), characterErrorRate(spoken, reference, leftOut) + 0.1)
      << stored << "\n" << reference;
}

// The committed meeting's second voice imported with Whisper small, the stored job's set: short
// sentences with pauses, several said twice. Packed into windows beside the others, small gave
// the second 「今日の議事録は後で送ります。」 no text, and the transcript lost it; every sentence
// said now has a row that holds it, and the track reads as well as its sentences decoded alone.
TEST_F(AppWhisperTest, AnImportedMeetingTrackKeepsEverySentenceItsPackedWindowsGaveNoText) {
  defaults.setString(SpeechModels::setKey(SpeechJob::japaneseStored), "whisper-small");
  launch();
  const std::string id = importAndWait("meeting_spk.flac");
  ASSERT_FALSE(id.empty());
  const auto transcript = storedTranscript(id);
  ASSERT_FALSE(transcript.segments.empty());
  for (const auto& sentence : vantrel::testing::meetingSentences()) {
    if (sentence.track != "spk") continue;
    std::string heard;
    for (const auto& row : transcript.segments) {
      if (row.startSeconds < sentence.end && row.endSeconds > sentence.start) heard += row.text;
    }
    std::cout << sentence.start << " " << sentence.text << " | " << heard << "\n";
    EXPECT_LT(characterErrorRate(sentence.text, heard, {" ", "。", "、"}), 0.5) << sentence.start << " " << sentence.text;
  }
}

// Japanese spoken into the test sound server's microphone: the set installs when the recording
// starts, the live screen shows the speech as Japanese text while it runs, and the stored
// transcript holds it after the stop. The clip reaches the model through the sound server's
// resampling and the echo canceller, so the text is held close to the reference's, not equal.
TEST_F(AppWhisperTest, JapaneseSpokenIntoARecordingIsTranscribedLiveAndStored) {
  launch();
  const std::string id = startRecording();
  ASSERT_FALSE(id.empty());
  RecorderViewModel* recorder = app->recorder();
  ASSERT_TRUE(awaitLiveSet(2s));

  const auto speech = spoken("ja_weather.wav");
  std::thread nearPlayer([&] { testing::play("vmicfeed", speech, 16000); });
  auto liveText = [&] {
    std::string text;
    for (const auto& entry : recorder->live().committedSegments()) text += entry.segment.text;
    return text;
  };
  const bool heard = waitFor([&] { return characterErrorRate(referenceText("ja_weather"), liveText()) < 0.5; }, 120s);
  nearPlayer.join();
  EXPECT_TRUE(heard) << liveText();
  QCoro::waitFor(recorder->stop(StopReason::manual, std::nullopt));

  ASSERT_TRUE(waitFor([&] { return stdfs::exists(recordingFileURL(id, recording_files::kTranscript)); }, 300s));
  const auto transcript = storedTranscript(id);
  std::string stored;
  for (const auto& segment : transcript.segments) {
    if (segment.channel == TranscriptChannel::mic) stored += segment.text;
  }
  EXPECT_LT(characterErrorRate(referenceText("ja_weather"), stored), 0.5) << stored;
  EXPECT_EQ(transcript.locale, "ja-JP");
}

// English spoken into a first recording on a fresh base folder, once from a second after its
// start while the sets install and again once the live path runs: the model identifies the
// language of what the track hears, so that the track switches to English while it may (its first
// 15 s of audio), its live rows are English, and the transcript saved at the stop is English text
// under "en-US", the start the live path missed included.
TEST_F(AppWhisperTest, EnglishSpokenIntoAFirstRecordingIsTranscribedInEnglishLiveAndAfterTheStop) {
  // The live sets a fresh base folder installs: Whisper base, whose decode forced to Japanese
  // turns English speech into Japanese text.
  defaults.removeObject(SpeechModels::setKey(SpeechJob::japaneseLive));
  defaults.removeObject(SpeechModels::setKey(SpeechJob::english));
  launch();
  const std::string id = startRecording();
  ASSERT_FALSE(id.empty());
  RecorderViewModel* recorder = app->recorder();
  const auto speech = spoken("en_budget.wav");
  waitFor([] { return false; }, 1s);
  std::atomic<bool> played{false};
  std::thread early([&] {
    testing::play("vmicfeed", speech, 16000);
    played = true;
  });
  const bool installed =
      waitFor([&] { return app->speechAssets().installedSet(SpeechJob::japaneseLive).has_value(); }, 300s);
  // The main thread goes on while the clip plays.
  waitFor([&] { return played.load(); }, 60s);
  early.join();
  ASSERT_TRUE(installed);
  // A moment for the engine to load behind the install.
  waitFor([] { return false; }, 2s);

  std::thread again([&] { testing::play("vmicfeed", speech, 16000); });
  auto liveRows = [&] {
    std::vector<std::string> rows;
    for (const auto& entry : recorder->live().committedSegments()) {
      if (!entry.segment.text.empty()) rows.push_back(entry.segment.text);
    }
    return rows;
  };
  const std::set<std::string> leftOut{" ", ".", ",", "'", "?", "!", "。", "、"};
  const std::string reference = referenceText("en_budget");
  const bool english = waitFor(
      [&] {
        std::string text;
        for (const auto& row : liveRows()) text += row;
        // The second saying, and the first too where the track heard it: its start is said
        // while the set installs, and the language's switch replays what the track has heard.
        return recorder->live().detectedLocale() == "en-US" &&
               std::min(characterErrorRate(reference, text, leftOut),
                        characterErrorRate(reference + reference, text, leftOut)) < 0.5;
      },
      120s);
  again.join();
  std::string liveText;
  const auto shownRows = liveRows();
  for (const auto& row : shownRows) liveText += row + "\n";
  EXPECT_TRUE(english) << recorder->live().detectedLocale() << "\n" << liveText;
  EXPECT_FALSE(holdsJapanese(liveText)) << liveText;
  QCoro::waitFor(recorder->stop(StopReason::manual, std::nullopt));

  // The transcript as it is first saved.
  ASSERT_TRUE(waitFor([&] { return stdfs::exists(recordingFileURL(id, recording_files::kTranscript)); }, 300s));
  const auto transcript = storedTranscript(id);
  EXPECT_EQ(transcript.locale, "en-US");
  std::string stored;
  for (const auto& segment : transcript.segments) {
    if (segment.channel == TranscriptChannel::mic) stored += segment.text + " ";
  }
  EXPECT_FALSE(holdsJapanese(stored)) << stored;
  // Said twice, through the sound server's resampling and the echo canceller.
  const double cer = characterErrorRate(reference + reference, stored, leftOut);
  std::cout << "live: " << shownRows.size() << " rows, stop: " << transcript.segments.size() << " rows, CER " << cer
            << ", " << transcript.locale << "\n";
  EXPECT_LT(cer, 0.5) << stored;
}

// The two voices of the committed Japanese meeting recorded on a fresh base folder: each track
// stays Japanese on every path (the live screen, the transcript saved at the stop, 再文字起こし and
// an import of the microphone's track), and every path's rows hold what was said about as closely
// as the reference's long-form text of the track does.
TEST_F(AppWhisperTest, AJapaneseMeetingOfTwoVoicesStaysJapaneseOnEveryPath) {
  launch();
  const std::string id = startRecording();
  // Live rows are timed on the recording's line, which begins about now.
  const auto recordedFrom = std::chrono::steady_clock::now();
  ASSERT_FALSE(id.empty());
  RecorderViewModel* recorder = app->recorder();
  ASSERT_TRUE(awaitLiveSet(2s));
  const auto mic = vantrel::testing::readAudio(vantrel::testing::whisperFixtures() / "meeting_mic.flac");
  const auto speaker = vantrel::testing::readAudio(vantrel::testing::whisperFixtures() / "meeting_spk.flac");
  std::atomic<bool> played{false};
  std::thread player([&] {
    testing::playTogether("vmicfeed", mic, "vspk", speaker, 16000);
    played = true;
  });
  // When each live row is first shown, in seconds on the recording's line.
  std::vector<double> shownAt;
  const auto watchRows = [&] {
    const auto& rows = recorder->live().committedSegments();
    while (shownAt.size() < rows.size()) {
      shownAt.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - recordedFrom).count());
    }
  };
  waitFor([&] {
    watchRows();
    return played.load();
  }, 300s);
  player.join();
  waitFor([&] {
    watchRows();
    return false;
  }, 3s);
  std::map<TranscriptChannel, std::string> liveTexts;
  const auto& liveRows = recorder->live().committedSegments();
  for (std::size_t i = 0; i < liveRows.size(); ++i) {
    const auto& row = liveRows[i].segment;
    liveTexts[row.channel] += row.text;
    std::cout << "live " << transcriptChannelName(row.channel) << " " << row.startSeconds << "-" << row.endSeconds
              << " shown at " << (i < shownAt.size() ? shownAt[i] : -1.0) << " " << row.text << "\n";
  }
  EXPECT_EQ(recorder->live().detectedLocale(), "ja-JP");
  QCoro::waitFor(recorder->stop(StopReason::manual, std::nullopt));

  std::map<std::string, std::string> said;
  for (const auto& sentence : vantrel::testing::meetingSentences()) said[sentence.track] += sentence.text;
  const std::set<std::string> leftOut{" ", "。", "、", "？", "！", "?", "!", ",", "."};
  const auto referenceCER = [&](const char* track) {
    std::string text;
    for (const auto& segment : vantrel::testing::whisperReference()["longForm"][std::string("meeting_") + track]["segments"]) {
      text += segment["text"].get<std::string>();
    }
    return characterErrorRate(said[track], text, leftOut);
  };
  const std::map<TranscriptChannel, const char*> tracks{{TranscriptChannel::mic, "mic"},
                                                        {TranscriptChannel::speaker, "spk"}};
  // A path's rows and their text's CER per track against what was said: within `slack` of the
  // reference's, a live path's wider than a stored one's.
  const auto report = [&](const std::string& path, const Transcript& transcript, bool imported, double slack) {
    EXPECT_EQ(transcript.locale, "ja-JP") << path;
    std::map<TranscriptChannel, std::string> texts;
    std::map<TranscriptChannel, int> rows;
    for (const auto& segment : transcript.segments) {
      const auto channel = imported ? TranscriptChannel::mic : segment.channel;
      texts[channel] += segment.text;
      ++rows[channel];
      std::cout << path << " " << transcriptChannelName(channel) << " " << segment.startSeconds << "-"
                << segment.endSeconds << " " << segment.text << "\n";
    }
    for (const auto& [channel, track] : tracks) {
      if (imported && channel != TranscriptChannel::mic) continue;
      const double cer = characterErrorRate(said[track], texts[channel], leftOut);
      std::cout << path << " " << track << ": " << rows[channel] << " rows, CER " << cer << " (the reference's "
                << referenceCER(track) << "), " << transcript.locale << "\n";
      EXPECT_TRUE(holdsJapanese(texts[channel])) << path << " " << track;
      EXPECT_LT(cer, referenceCER(track) + slack) << path << " " << track << ": " << texts[channel];
    }
  };
  constexpr double kLiveSlack = 0.35;
  constexpr double kStoredSlack = 0.25;
  for (const auto& [channel, track] : tracks) {
    const double cer = characterErrorRate(said[track], liveTexts[channel], leftOut);
    std::cout << "live " << track << ": CER " << cer << "\n";
    EXPECT_TRUE(holdsJapanese(liveTexts[channel])) << track;
    EXPECT_LT(cer, referenceCER(track) + kLiveSlack) << track << ": " << liveTexts[channel];
  }
  ASSERT_TRUE(waitFor([&] { return stdfs::exists(recordingFileURL(id, recording_files::kTranscript)); }, 300s));
  // The stored set is the live one here: the stop keeps the live rows and decodes only what they
  // left out, so its text is the live path's, timed as the live decodes ended.
  report("stop", storedTranscript(id), false, kLiveSlack);

  ASSERT_TRUE(waitFor([&] { return app->recorder()->busy().ids(HoldKind::transcribing).empty(); }, 300s));
  const std::string imported = importAndWait("meeting_mic.flac");
  report("import", storedTranscript(imported), true, kStoredSlack);

  // From the detail screen of the recording.
  ASSERT_TRUE(waitFor([&] { return app->recorder()->busy().ids(HoldKind::transcribing).empty(); }, 300s));
  ASSERT_TRUE(retranscribe(id, 600s));
  report("再文字起こし", storedTranscript(id), false, kStoredSlack);
}

// Five sentences of the committed meeting's microphone voice said into a recording one after the
// other, 0.4 s apart, which the live Whisper path's pause would join into one utterance: the
// utterance is cut where a sentence ends, and what follows a cut is final at its own sentence's
// end too, so that by the time the last sentence has been said at least two rows are final rather
// than none, all of them coming together after the last. The live set is the one a user gets: a
// cut rests on the decode's own sentence ends, which tiny leaves out of these sentences in some
// takes of them (the played voice meets the recording's resampling at a new offset in each).
TEST_F(AppWhisperTest, ASentenceCutOffALongUtteranceAndWhatFollowsItAreFinalBeforeTheSpeechAfterThemEnds) {
  defaults.removeObject(SpeechModels::setKey(SpeechJob::japaneseLive));
  launch();
  const std::string id = startRecording();
  ASSERT_FALSE(id.empty());
  RecorderViewModel* recorder = app->recorder();
  ASSERT_TRUE(waitFor([&] { return serving(SpeechJob::japaneseLive) == "whisper-base"; }, 600s))
      << serving(SpeechJob::japaneseLive);
  waitFor([] { return false; }, 3s);
  std::vector<vantrel::testing::SpokenSentence> sentences;
  for (const char* text : {"今日の議事録は後で送ります。", "ありがとうございます。", "ほかに質問はありますか。",
                           "新しい画面の設計はほぼ終わりました。", "サーバーの移行は予定より二日遅れています。"}) {
    for (const auto& sentence : vantrel::testing::meetingSentences()) {
      if (sentence.track != "mic" || sentence.text != text) continue;
      sentences.push_back(sentence);
      break;
    }
  }
  ASSERT_EQ(sentences.size(), 5u);
  const auto track = vantrel::testing::readAudio(vantrel::testing::whisperFixtures() / "meeting_mic.flac");
  std::vector<float> speech(16000, 0.0f);
  std::string said;
  for (const auto& sentence : sentences) {
    if (!said.empty()) speech.insert(speech.end(), 6400, 0.0f);
    // The sentence's voice without the quiet its clip begins and ends with.
    auto from = track.begin() + std::ptrdiff_t(sentence.start * 16000);
    auto to = track.begin() + std::ptrdiff_t(std::min<double>(sentence.end * 16000, double(track.size())));
    const auto loud = [](float sample) { return std::abs(sample) > 0.01f; };
    from = std::find_if(from, to, loud);
    to = std::find_if(std::make_reverse_iterator(to), std::make_reverse_iterator(from), loud).base();
    speech.insert(speech.end(), from, to);
    said += sentence.text;
  }
  const auto rows = [&] {
    std::vector<std::string> texts;
    for (const auto& entry : recorder->live().committedSegments()) {
      if (entry.segment.channel == TranscriptChannel::mic && !entry.segment.text.empty()) texts.push_back(entry.segment.text);
    }
    return texts;
  };
  std::atomic<bool> played{false};
  std::thread player([&] {
    testing::play("vmicfeed", speech, 16000);
    played = true;
  });
  waitFor([&] { return played.load(); }, 120s);
  player.join();
  const std::size_t finalBeforeTheLastEnded = rows().size();
  waitFor([&] { return false; }, 5s);
  QCoro::waitFor(recorder->stop(StopReason::manual, std::nullopt));
  std::string text;
  for (const auto& row : rows()) {
    text += row;
    std::cout << "live row: " << row << "\n";
  }
  std::cout << finalBeforeTheLastEnded << " rows final when the last sentence ended\n";
  EXPECT_GE(finalBeforeTheLastEnded, 2u) << text;
  const std::set<std::string> leftOut{" ", "。", "、", "？", "！", "?", "!", ",", "."};
  EXPECT_LT(characterErrorRate(said, text, leftOut), 0.5) << text;
}

// Kana, ideographs and full-width forms: Japanese text sets no space between them.
bool isJapaneseScalar(char32_t c) {
  return (c >= 0x3000 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
         (c >= 0xFF00 && c <= 0xFFEF);
}

bool spaceBetweenJapanese(const std::string& text) {
  const std::u32string scalars = platform::text::Utf8::decode(text);
  for (std::size_t i = 1; i + 1 < scalars.size(); ++i) {
    if (scalars[i] == U' ' && isJapaneseScalar(scalars[i - 1]) && isJapaneseScalar(scalars[i + 1])) return true;
  }
  return false;
}

bool endsSentence(const std::string& text) {
  for (const char* mark : {"。", "？", "！", "?", "!", "."}) {
    if (text.ends_with(mark)) return true;
  }
  return false;
}

// The first 27 s of the committed two-voice meeting played into a recording, one voice into the
// microphone and the other into the system audio, with Whisper tiny live and base for stored
// recordings: the stop's pass with base and a 再文字起こし of the recording from its detail
// screen give the same rows; there and in an import of the microphone's voice alone a row ends
// at a sentence's end or a pause, and no space stands between two Japanese characters. Each
// path's rows (the live ones too) and their error against what was said and against the
// reference's text are printed.
// Keeps what is logged, and logs it as before.
class KeptLog final : public platform::log::LogSink {
 public:
  KeptLog() : next_(platform::log::currentSink()) {}
  void write(const platform::log::LogRecord& record) override {
    kept.write(record);
    if (next_) next_->write(record);
  }
  platform::log::CaptureSink kept;

 private:
  std::shared_ptr<platform::log::LogSink> next_;
};

TEST_F(AppWhisperTest, ARetranscriptionGivesTheRowsOfTheStopsPassOnTheSameAudio) {
  std::cout << std::unitbuf;
  auto log = std::make_shared<KeptLog>();
  platform::log::ScopedSink keeping(log);
  defaults.setString(SpeechModels::setKey(SpeechJob::japaneseStored), "whisper-base");
  launch();
  const std::string id = startRecording();
  ASSERT_FALSE(id.empty());
  ASSERT_TRUE(waitFor(
      [&] {
        return app->speechAssets().installedSet(SpeechJob::japaneseLive).has_value() &&
               app->speechAssets().installedSet(SpeechJob::japaneseStored).has_value();
      },
      600s));
  waitFor([] { return false; }, 2s);
  constexpr double kSeconds = 27.0;
  auto track = [&](const char* name) {
    auto audio = vantrel::testing::readAudio(vantrel::testing::whisperFixtures() / name);
    audio.resize(std::size_t(kSeconds * 16000));
    audio.insert(audio.end(), 32000, 0.0f);
    return audio;
  };
  testing::playTogether("vmicfeed", track("meeting_mic.flac"), "vspk", track("meeting_spk.flac"), 16000);
  // The live rows, once the last final has had its pause and its decode: for the figures only.
  waitFor([] { return false; }, 5s);
  std::vector<TranscriptSegment> heardLive;
  for (const auto& entry : app->recorder()->live().committedSegments()) heardLive.push_back(entry.segment);
  QCoro::waitFor(app->recorder()->stop(StopReason::manual, std::nullopt));
  const auto settled = [&] {
    return stdfs::exists(recordingFileURL(id, recording_files::kTranscript)) &&
           app->recorder()->busy().ids(HoldKind::transcribing).empty();
  };
  ASSERT_TRUE(waitFor(settled, 600s));
  const auto stopped = storedTranscript(id).segments;
  // The stop's pass read the microphone's copy the recorder cleaned while recording, the
  // retranscription one the offline canceller made of the stored tracks.
  EXPECT_TRUE(log->kept.contains("the echo-cancelled copy made while recording is taken"));
  log->kept.clear();

  ASSERT_TRUE(retranscribe(id, 600s)) << app->recorder()->lastError().value_or("");
  ASSERT_TRUE(waitFor(settled, 600s)) << app->recorder()->lastError().value_or("");
  const auto again = storedTranscript(id).segments;
  EXPECT_FALSE(log->kept.contains("the echo-cancelled copy made while recording is taken"));
  const auto records = log->kept.records();
  EXPECT_TRUE(std::any_of(records.begin(), records.end(), [](const platform::log::LogRecord& record) {
    return record.message.rfind("offline AEC done:", 0) == 0;
  }));

  // The microphone's voice alone, imported as a file: the import's path, its one track.
  const stdfs::path micAlone = base / "meeting-mic-27s.m4a";
  platform::media::testing::writeFile(micAlone, platform::media::AudioFileSettings::alac(16000, 1, 16),
                                      {track("meeting_mic.flac")});
  app->libraryEnvironment()->importAudioFiles({micAlone.string()});
  std::string importedID;
  ASSERT_TRUE(waitFor(
      [&] {
        for (const auto& row : app->store().index().recordings()) {
          const auto meta = readRecordingMeta(row->id());
          if (meta && meta->title == "meeting-mic-27s" && stdfs::exists(recordingFileURL(row->id(), recording_files::kTranscript))) {
            importedID = row->id();
          }
        }
        return !importedID.empty();
      },
      600s));
  const auto imported = storedTranscript(importedID).segments;

  std::map<std::string, std::string> said;
  for (const auto& sentence : vantrel::testing::meetingSentences()) {
    if (sentence.end <= kSeconds) said[sentence.track == "mic" ? "mic" : "speaker"] += sentence.text;
  }
  auto parsed = platform::json::parseDocument(
      platform::fs::AtomicFile::read(vantrel::testing::whisperFixtures() / "sets" / "whisper-base" / "reference.json").valueOr(""));
  ASSERT_TRUE(parsed);
  std::map<std::string, std::string> reference;
  for (const auto& [channel, name] : {std::pair{"mic", "meeting_mic"}, std::pair{"speaker", "meeting_spk"}}) {
    for (const auto& segment : (*parsed)["longForm"][name]["segments"]) {
      if (segment["start"].get<double>() < kSeconds) reference[channel] += segment["text"].get<std::string>();
    }
  }
  const std::set<std::string> leftOut{" ", "。", "、", "？", "！", "?", "!", ",", "."};
  for (const auto& [channel, text] : said) {
    std::cout << "reference " << channel << " CER " << characterErrorRate(text, reference[channel], leftOut) << "\n";
  }
  for (const auto& [path, rows] : {std::pair{"live", &std::as_const(heardLive)}, std::pair{"stop's pass", &stopped},
                                   std::pair{"retranscription", &again}, std::pair{"import", &imported}}) {
    std::map<std::string, std::string> heard;
    for (std::size_t i = 0; i < rows->size(); ++i) {
      const auto& row = (*rows)[i];
      const std::string channel(transcriptChannelName(row.channel));
      heard[channel == "speaker" ? "speaker" : "mic"] += row.text;
      std::cout << path << " " << channel << " " << row.startSeconds << "-" << row.endSeconds << " " << row.text << "\n";
      const bool live = std::string_view(path) == "live";
      if (!live) {
        EXPECT_FALSE(spaceBetweenJapanese(row.text)) << path << ": " << row.text;
      }
      // The next row of its track begins after a pause, unless this one ended a sentence.
      for (std::size_t k = i + 1; k < rows->size(); ++k) {
        if ((*rows)[k].channel != row.channel) continue;
        if (!live) {
          EXPECT_TRUE(endsSentence(row.text) || (*rows)[k].startSeconds - row.endSeconds >= 0.3)
              << path << ": " << row.text << " / " << (*rows)[k].text;
        }
        break;
      }
    }
    for (const auto& [channel, text] : said) {
      std::cout << path << " " << channel << " CER " << characterErrorRate(text, heard[channel], leftOut)
                << ", against the reference's text " << characterErrorRate(reference[channel], heard[channel], leftOut)
                << "\n";
    }
  }
  ASSERT_FALSE(stopped.empty());
  ASSERT_EQ(again.size(), stopped.size());
  for (std::size_t i = 0; i < stopped.size(); ++i) {
    EXPECT_EQ(again[i].text, stopped[i].text) << i;
    EXPECT_EQ(again[i].channel, stopped[i].channel) << i;
    EXPECT_NEAR(again[i].startSeconds, stopped[i].startSeconds, 0.01) << again[i].text;
    EXPECT_NEAR(again[i].endSeconds, stopped[i].endSeconds, 0.01) << again[i].text;
  }
}

// The stored job's recogniser as installed, until the test lets go: while held, each of its
// decodes of a whole track (4 s or more; a stretch the live path missed at its start is shorter)
// waits until it is told to stop, as a long meeting's stored pass outlasts any quit.
class HeldStoredEngine final : public platform::speech::RecognitionEngine {
 public:
  explicit HeldStoredEngine(std::shared_ptr<platform::speech::RecognitionEngine> inner) : inner_(std::move(inner)) {}
  static inline std::atomic<bool> held{false};
  static inline std::atomic<int> decodesHeld{0};
  platform::Result<Runs, platform::speech::EngineError> decode(std::span<const float> utterance, int threads,
                                                                const platform::CancellationToken& token) override {
    if (held && utterance.size() >= kWholeTrack) {
      holdUntilCancelled(token);
      return Runs{};
    }
    return inner_->decode(utterance, threads, token);
  }
  platform::Result<Finals, platform::speech::EngineError> decodeLong(std::vector<float> audio,
                                                                      const platform::speech::PieceSpeech& speech,
                                                                      const Progress& progress,
                                                                      const platform::CancellationToken& token) override {
    if (held && audio.size() >= kWholeTrack) {
      holdUntilCancelled(token);
      return Finals{};
    }
    return inner_->decodeLong(std::move(audio), speech, progress, token);
  }
  std::int64_t maxUtteranceSamples() const override { return inner_->maxUtteranceSamples(); }
  std::int64_t filePieceSamples() const override { return inner_->filePieceSamples(); }
  std::int64_t minimumPauseSamples() const override { return inner_->minimumPauseSamples(); }

 private:
  static constexpr std::size_t kWholeTrack = 4 * 16000;
  static void holdUntilCancelled(const platform::CancellationToken& token) {
    ++decodesHeld;
    std::mutex mutex;
    std::condition_variable stopped;
    const auto registration = token.onCancel([&] {
      std::lock_guard lock(mutex);
      stopped.notify_all();
    });
    std::unique_lock lock(mutex);
    stopped.wait(lock, [&] { return token.isCancelled() || !held; });
  }

  std::shared_ptr<platform::speech::RecognitionEngine> inner_;
};

// SIGTERM 4 s into a second recording, while the first one's stored pass runs (live Whisper
// tiny, stored Whisper base): the program ends in seconds, well before the finishing's ceiling,
// with both recordings saved with their live text; the stored passes are left pending, and the
// relaunch makes both stored transcripts.
TEST_F(AppWhisperTest, AQuitDuringARecordingWhileAnEarlierStoredPassRunsEndsInSecondsAndTheRelaunchMakesBoth) {
  defaults.setString(SpeechModels::setKey(SpeechJob::japaneseStored), "whisper-base");
  HeldStoredEngine::held = true;
  HeldStoredEngine::decodesHeld = 0;
  launch([](platform::speech::EngineProvider provider) {
    provider.engine = [inner = provider.engine](SpeechJob job) -> std::shared_ptr<platform::speech::RecognitionEngine> {
      auto engine = inner(job);
      if (!engine || job != SpeechJob::japaneseStored) return engine;
      return std::make_shared<HeldStoredEngine>(std::move(engine));
    };
    return provider;
  });
  // The sets are in before the first recording: its live path decodes all of it.
  for (SpeechJob job : {SpeechJob::japaneseLive, SpeechJob::japaneseStored, SpeechJob::voiceActivity}) {
    app->speechModels().install(job);
  }
  ASSERT_TRUE(waitFor([&] { return serving(SpeechJob::japaneseLive) == "whisper-tiny"; }, 300s));
  ASSERT_TRUE(waitFor([&] { return serving(SpeechJob::japaneseStored) == "whisper-base"; }, 300s))
      << app->speechModels().status(SpeechJob::japaneseStored).why;
  ASSERT_TRUE(waitFor([&] { return !serving(SpeechJob::voiceActivity).empty(); }, 300s));
  const std::string first = startRecording();
  ASSERT_FALSE(first.empty());
  waitFor([] { return false; }, 2s);
  testing::play("vmicfeed", spoken("ja_weather.wav"), 16000);
  QCoro::waitFor(app->recorder()->stop(StopReason::manual, std::nullopt));
  // The first recording's live text is saved and its stored pass under way.
  ASSERT_TRUE(waitFor([&] { return HeldStoredEngine::decodesHeld > 0; }, 120s));
  ASSERT_TRUE(readTranscriptFile(first));

  const std::string second = startRecording();
  ASSERT_FALSE(second.empty());
  const auto began = std::chrono::steady_clock::now();
  auto said = spoken("ja_weather.wav");
  said.resize(16000 * 7 / 2);
  std::thread nearPlayer([&] { testing::play("vmicfeed", said, 16000); });
  waitFor([&] { return std::chrono::steady_clock::now() - began >= 4s; }, 10s);
  int terminated = 0;
  QObject::connect(&app->quitController(), &QuitController::terminate, [&] { ++terminated; });
  const auto signalled = std::chrono::steady_clock::now();
  app->quitController().requestQuit(QuitController::Source::signal);
  ASSERT_TRUE(waitFor([&] { return terminated == 1; }, 60s));
  const double quitSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count();
  nearPlayer.join();
  std::cout << "quit took " << quitSeconds << " s\n";
  // The finishing's ceiling is 25 s into the quit's wait.
  EXPECT_LT(quitSeconds, 10.0);
  app.reset();
  platform::testing::runUntilIdle(std::chrono::milliseconds(200));
  HeldStoredEngine::held = false;
  for (const std::string& id : {first, second}) {
    SCOPED_TRACE(id);
    const auto live = readTranscriptFile(id);
    ASSERT_TRUE(live);
    EXPECT_FALSE(live->segments.empty());
    EXPECT_EQ(readRecordingMeta(id)->transcriptionOutcome, std::optional<std::string>("pending"));
  }
  EXPECT_EQ(readRecordingMeta(second)->stopReason, std::optional<std::string>("appQuit"));

  launch();
  for (const std::string& id : {first, second}) {
    SCOPED_TRACE(id);
    ASSERT_TRUE(waitFor([&] { return notifications.find(StopNotification::requestIdentifier(id)) != nullptr; }, 10s));
    EXPECT_EQ(notifications.find(StopNotification::requestIdentifier(id))->title, "文字起こしを再開しました");
    ASSERT_TRUE(waitFor([&] {
      const auto meta = readRecordingMeta(id);
      return meta && !meta->transcriptionOutcome && !app->recorder()->busy().holds(id, {HoldKind::transcribing});
    }, 300s));
    EXPECT_EQ(app->store().index().statusOfRecording(id), RecordingStatus::transcribed);
  }
  std::string stored;
  for (const auto& segment : storedTranscript(first).segments) stored += segment.text;
  EXPECT_LT(characterErrorRate(referenceText("ja_weather"), stored), 0.5) << stored;
}

// A fresh base folder with the catalogue's chains as they stand, on the hub these machines reach
// (it refuses the TDT sets): a first recording's live job installs Whisper base while its start
// installs Whisper small for the stored job behind it, the recording's stored transcript is
// small's, and a later import is transcribed by small as its own implementation does.
TEST_F(AppWhisperTest, AFirstRecordingAndALaterImportOnAFreshBaseFolderGetTheStoredTranscriptFromWhisperSmall) {
  defaults.removeObject(SpeechModels::setKey(SpeechJob::japaneseLive));
  defaults.removeObject(SpeechModels::setKey(SpeechJob::japaneseStored));
  auto parsed = platform::json::parseDocument(
      platform::fs::AtomicFile::read(vantrel::testing::whisperFixtures() / "sets" / "whisper-small" / "reference.json").valueOr(""));
  ASSERT_TRUE(parsed);
  const std::string small = (*parsed)["clips"]["ja_weather"]["plain"]["text"].get<std::string>();
  launch();
  const std::string id = startRecording();
  ASSERT_FALSE(id.empty());
  ASSERT_TRUE(waitFor([&] { return !serving(SpeechJob::japaneseLive).empty(); }, 600s));
  EXPECT_EQ(serving(SpeechJob::japaneseLive), "whisper-base");
  // A meeting lasts long enough for the stored job's set to come behind the live one.
  ASSERT_TRUE(waitFor([&] { return serving(SpeechJob::japaneseStored) == "whisper-small"; }, 600s))
      << app->speechModels().status(SpeechJob::japaneseStored).why;
  testing::play("vmicfeed", spoken("ja_weather.wav"), 16000);
  QCoro::waitFor(app->recorder()->stop(StopReason::manual, std::nullopt));
  ASSERT_TRUE(waitFor([&] { return stdfs::exists(recordingFileURL(id, recording_files::kTranscript)); }, 600s));
  std::string stored;
  for (const auto& segment : storedTranscript(id).segments) {
    if (segment.channel == TranscriptChannel::mic) stored += segment.text;
  }
  // Through the sound server's resampling and the echo canceller: close to small's text.
  EXPECT_LT(characterErrorRate(small, stored), 0.2) << stored;

  const std::string imported = importAndWait("ja_weather.wav");
  EXPECT_EQ(transcriptText(imported), small);
  EXPECT_EQ(serving(SpeechJob::japaneseStored), "whisper-small");
  const auto status = app->speechModels().status(SpeechJob::japaneseStored);
  EXPECT_EQ(status.kind, SpeechJobStatus::Kind::installed);
  ASSERT_FALSE(status.passedOver.empty());
  EXPECT_EQ(status.passedOver.front().second, "ハブが配布を断りました（HTTP 403）。トークンや利用条件への同意が必要な場合があります");
}

}  // namespace
}  // namespace ostrel
