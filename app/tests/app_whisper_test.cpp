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
#include "platform/x11/hot_key_grabber.h"
#include "transcription/models/speech_models.h"
#include "ui/library/library_list_environment.h"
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
  auto made = AppComposition::create(testing::testAppEnvironment(
      clock, defaults, keychain, notifications, sounds, grabber, confirmation,
      std::make_shared<platform::permissions::FakeScreenCaptureAccess>(), base));
  ASSERT_TRUE(made.hasValue()) << made.error();
  app = std::move(made).value();
  ASSERT_FALSE(platform::speech::AssetInventory::installedSet(SpeechJob::japaneseStored));

  app->libraryEnvironment()->importAudioFiles({(vantrel::testing::whisperFixtures() / "ja_weather.wav").string()});
  std::string imported;
  const bool transcribed = waitFor(
      [&] {
        for (const auto& row : app->store().recordings()) {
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

  auto bytes = platform::fs::AtomicFile::read(recordingFileURL(imported, recording_files::kTranscript));
  ASSERT_TRUE(bytes.hasValue());
  auto transcript = Transcript::decode(*bytes);
  ASSERT_TRUE(transcript.hasValue());
  std::string text;
  for (const auto& segment : transcript->segments) text += segment.text;
  std::string expected =
      vantrel::testing::whisperReference()["clips"]["ja_weather"]["plain"]["text"].get<std::string>();
  EXPECT_EQ(text, expected);
  EXPECT_EQ(transcript->locale, "ja-JP");
}

}  // namespace
}  // namespace ostrel
