// The composed app over a fresh base folder with no model of the user's: the import of a Japanese
// clip installs the Whisper set the user chose for stored recordings from the model hub, and the
// stored transcript is the text the set's own implementation gives on the clip.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "app/app_composition.h"
#include "app/settings_adapters.h"
#include "app/tests/app_test_environment.h"
#include "library/library_store.h"
#include "library/model/storage_locations.h"
#include "library/model/transcript.h"
#include "platform/audio/sound_player.h"
#include "platform/fs/atomic_file.h"
#include "platform/notify/notification_center.h"
#include "platform/permissions/testing/fake_screen_capture_access.h"
#include "platform/qt/qt_clock.h"
#include "platform/secrets/keychain.h"
#include "platform/settings/defaults_store.h"
#include "platform/speech/asset_inventory.h"
#include "platform/speech/recognition_engine.h"
#include "platform/testing/qt/run_until_idle.h"
#include "platform/text/byte_count_format.h"
#include "platform/x11/hot_key_grabber.h"
#include "session/recorder/recorder_view_model.h"
#include "session/tests/pulse_playback.h"
#include "transcription/live/live_transcript.h"
#include "transcription/models/model_catalogue.h"
#include "transcription/models/speech_models.h"
#include "ui/library/library_list_environment.h"
#include "ui/settings/settings_view_model.h"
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
    platform::speech::setEngineProvider({});
    platform::speech::AssetInventory::configure({});
    std::error_code ignored;
    stdfs::remove_all(base, ignored);
    resetBaseDirectoryOverrideForTesting();
    ::unsetenv("VANTREL_WHISPER_PRECISION");
    ::unsetenv("XCTestConfigurationFilePath");
  }

  void launch() {
    auto made = AppComposition::create(testing::testAppEnvironment(
        clock, defaults, keychain, notifications, sounds, grabber, confirmation,
        std::make_shared<platform::permissions::FakeScreenCaptureAccess>(), base));
    ASSERT_TRUE(made.hasValue()) << made.error();
    app = std::move(made).value();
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
  std::unique_ptr<AppComposition> app;
};

TEST_F(AppWhisperTest, AnImportedJapaneseClipIsTranscribedByTheChosenSetAsItsReferenceDoes) {
  launch();
  ASSERT_FALSE(platform::speech::AssetInventory::installedSet(SpeechJob::japaneseStored));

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
  const auto set = platform::speech::AssetInventory::installedSet(SpeechJob::japaneseStored);
  ASSERT_TRUE(set);
  EXPECT_EQ(set->id, "whisper-tiny");
  EXPECT_EQ(set->family, "whisper");

  const auto transcript = storedTranscript(imported);
  std::string text;
  for (const auto& segment : transcript.segments) text += segment.text;
  EXPECT_EQ(text, referenceText("ja_weather"));
  EXPECT_EQ(transcript.locale, "ja-JP");
}

// A fresh base folder, no manifest of the user's: the card names each job's set with its maker,
// licence and size before anything is fetched, the user picks the smallest Whisper set for stored
// recordings there, and an import installs it.
TEST_F(AppWhisperTest, TheCardNamesTheSetChosenThereWithItsMakerLicenceAndSizeAndAnImportInstallsIt) {
  defaults.removeObject(SpeechModels::setKey(SpeechJob::japaneseStored));
  launch();
  const auto settings = app->settingsScreens().makeSettingsScreen();
  auto storedRow = [&] {
    const QVariantList rows = settings->transcription().value("rows").toList();
    EXPECT_EQ(rows.size(), 4);
    return rows.size() > 1 ? rows[1].toMap() : QVariantMap{};
  };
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
  settings->chooseSpeechModel("japaneseStored", "whisper-tiny");
  EXPECT_EQ(defaults.stringForKey(SpeechModels::setKey(SpeechJob::japaneseStored)), std::optional<std::string>("whisper-tiny"));
  EXPECT_EQ(storedRow().value("chosenIndex").toInt(), tiny);
  const ModelSet& set = *ModelCatalogue::builtIn().set("whisper-tiny");
  const std::string named =
      "Whisper tiny（OpenAI・Apache-2.0・" + platform::text::ByteCountFormat::file(set.downloadBytes()) + "）";
  EXPECT_EQ(storedRow().value("setLine").toString().toStdString(), named);
  EXPECT_TRUE(storedRow().value("canDownload").toBool());

  app->libraryEnvironment()->importAudioFiles({(vantrel::testing::whisperFixtures() / "ja_weather.wav").string()});
  ASSERT_TRUE(waitFor([] { return platform::speech::AssetInventory::installedSet(SpeechJob::japaneseStored).has_value(); },
                      600s));
  EXPECT_EQ(platform::speech::AssetInventory::installedSet(SpeechJob::japaneseStored)->id, "whisper-tiny");
  EXPECT_EQ(storedRow().value("setLine").toString().toStdString(), named);
  EXPECT_EQ(storedRow().value("badge").toMap().value("text").toString().toStdString(), "インストール済み");
}

using vantrel::characterErrorRate;

// Japanese spoken into the test sound server's microphone: the set installs when the recording
// starts, the live screen shows the speech as Japanese text while it runs, and the stored
// transcript holds it after the stop. The clip reaches the model through the sound server's
// resampling and the echo canceller, so the text is held close to the reference's, not equal.
TEST_F(AppWhisperTest, JapaneseSpokenIntoARecordingIsTranscribedLiveAndStored) {
  launch();
  RecorderViewModel* recorder = app->recorder();
  ASSERT_NE(recorder, nullptr);
  QCoro::waitFor(recorder->start(std::nullopt, SystemAudioStartMode::immediate, StartOrigin::user, false, true));
  ASSERT_EQ(recorder->phase(), RecorderPhase::recording) << recorder->lastError().value_or("");
  const std::string id = recorder->currentID().value_or("");
  ASSERT_TRUE(waitFor([&] { return platform::speech::AssetInventory::installedSet(SpeechJob::japaneseLive).has_value(); },
                      300s));
  // A moment for the engine to load behind the install.
  waitFor([] { return false; }, 2s);

  auto speech = vantrel::testing::readWav(vantrel::testing::whisperFixtures() / "ja_weather.wav");
  speech.insert(speech.begin(), 8000, 0.0f);
  speech.insert(speech.end(), 32000, 0.0f);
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
}

}  // namespace
}  // namespace ostrel
