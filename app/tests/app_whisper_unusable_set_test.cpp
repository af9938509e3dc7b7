// The composed app over an installed Whisper set whose settings ask for more than any set holds,
// each file rewritten at its own size so that the set's stamp still counts it: the import's
// transcription ends with the set's cause in Japanese on the model card and the recording's
// detail screen, not with the task's death, and the next transcription installs the set again.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include "app/app_composition.h"
#include "app/settings_adapters.h"
#include "app/tests/app_test_environment.h"
#include "library/library_store.h"
#include "library/model/recording_meta.h"
#include "library/model/storage_locations.h"
#include "library/recording_holds.h"
#include "platform/audio/sound_player.h"
#include "platform/fs/atomic_file.h"
#include "platform/notify/notification_center.h"
#include "platform/permissions/testing/fake_screen_capture_access.h"
#include "platform/qt/qt_clock.h"
#include "platform/secrets/keychain.h"
#include "platform/settings/defaults_store.h"
#include "platform/speech/asset_inventory.h"
#include "platform/testing/qt/run_until_idle.h"
#include "platform/x11/hot_key_grabber.h"
#include "session/recorder/recorder_view_model.h"
#include "transcription/models/speech_models.h"
#include "ui/detail/detail_view_model.h"
#include "ui/library/library_list_environment.h"
#include "ui/library/library_list_view_model.h"
#include "ui/settings/settings_view_model.h"
#include "ui/settings/testing/speech_job_row.h"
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

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < until) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(2ms);
  }
  return done();
}

// One value of an installed JSON file changed, the file kept at its size (the JSON's own
// spacing gives the room), through a new file renamed into its place as an install writes.
void rewriteAtItsSize(const stdfs::path& file, const std::string& key, long long value) {
  const std::string before = platform::fs::AtomicFile::read(file).valueOr("");
  auto json = nlohmann::json::parse(before);
  json[key] = value;
  std::string after = json.dump();
  ASSERT_LE(after.size(), before.size()) << file;
  after.resize(before.size(), ' ');
  const stdfs::path replacement = file.string() + ".new";
  std::ofstream(replacement, std::ios::binary) << after;
  stdfs::rename(replacement, file);
}

class AppWhisperUnusableSetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("XCTestConfigurationFilePath", "app-whisper-unusable-set", 1);
    ::setenv("VANTREL_WHISPER_PRECISION", "float32", 1);
    resetBaseDirectoryOverrideForTesting();
    configureTestBaseDirectoryIfNeeded();
    base = appBaseDirectory();
    defaults.setString(SpeechModels::setKey(SpeechJob::japaneseLive), "whisper-tiny");
    defaults.setString(SpeechModels::setKey(SpeechJob::japaneseStored), "whisper-tiny");
  }

  void TearDown() override {
    quit();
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

  void quit() {
    app.reset();
    platform::testing::runUntilIdle(std::chrono::milliseconds(200));
  }

  // The clip imported; its recording's id once its transcription has ended either way.
  std::string importAndWait() {
    std::set<std::string> before;
    for (const auto& entry : stdfs::directory_iterator(recordingsDirectory())) before.insert(entry.path().filename().string());
    app->libraryEnvironment()->importAudioFiles({(vantrel::testing::whisperFixtures() / "ja_weather.wav").string()});
    std::string id;
    waitFor(
        [&] {
          for (const auto& row : app->store().index().recordings()) {
            if (before.count(row->id())) continue;
            id = row->id();
            const auto meta = readRecordingMeta(id);
            return hasTranscript(id) ||
                   (meta && meta->transcriptionOutcome && !app->recorder()->busy().holds(id, {HoldKind::transcribing}));
          }
          return false;
        },
        600s);
    return id;
  }

  static bool hasTranscript(const std::string& id) { return stdfs::exists(recordingFileURL(id, recording_files::kTranscript)); }

  // The card's line for the stored recordings' set.
  std::string storedLine() const {
    const auto settings = app->settingsScreens().makeSettingsScreen();
    return testing::speechJobRow(*settings, platform::speech::SpeechJob::japaneseStored).value("statusLine").toString().toStdString();
  }

  // The detail screen of the recording, in the main window as a person opens it.
  DetailViewModel* detailOf(const std::string& id) {
    if (app->mainWindow() == nullptr) return nullptr;
    app->libraryList()->selectRecording(QString::fromStdString(id));
    DetailViewModel* detail = nullptr;
    waitFor([&] { return (detail = app->detail()) && detail->recordingID() == id; }, 10s);
    return detail;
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

TEST_F(AppWhisperUnusableSetTest, ASetAskingForMoreThanAnySetHoldsIsUnusableWithItsCauseAndInstalledAgain) {
  struct Case {
    const char* file;
    const char* key;
    long long value;
    std::string why;
  };
  const std::vector<Case> cases = {
      {"config.json", "vocab_size", 999999999, "config.json の vocab_size（999999999）が範囲（1〜1048576）の外です"},
      {"preprocessor_config.json", "n_fft", 200000000,
       "preprocessor_config.json の n_fft（200000000）が範囲（2〜4096）の外です"},
  };
  launch();
  ASSERT_TRUE(hasTranscript(importAndWait()));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    quit();
    rewriteAtItsSize(base / "models" / "whisper-tiny" / c.file, c.key, c.value);
    launch();
    const std::string id = importAndWait();
    ASSERT_FALSE(id.empty());
    EXPECT_FALSE(hasTranscript(id));
    EXPECT_TRUE(waitFor([&] { return storedLine() == "使えません（" + c.why + "）。次に使うときに入れ直します"; }, 10s))
        << storedLine();
    DetailViewModel* detail = detailOf(id);
    ASSERT_NE(detail, nullptr);
    EXPECT_EQ(detail->transcriptPlaceholderNote(), "文字起こしモデル（Whisper tiny）を使えません（" + c.why + "）。次の文字起こしで入れ直します");

    // The next transcription installs the set again and gives the recording its transcript.
    detail->requestRetranscribe();
    detail->confirm();
    EXPECT_TRUE(waitFor([&] { return hasTranscript(id); }, 600s)) << app->recorder()->lastError().value_or("");
    EXPECT_EQ(app->speechModels().status(SpeechJob::japaneseStored).kind, SpeechJobStatus::Kind::installed);
  }
}

}  // namespace
}  // namespace ostrel
