#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <mutex>

#include "library/tests/library_test_support.h"
#include "platform/clock/manual_clock.h"
#include "platform/crypto/sha256.h"
#include "platform/log/logger.h"
#include "platform/speech/asset_inventory.h"
#include "platform/speech/recognition_engine.h"
#include "platform/testing/qt/await_task.h"
#include "platform/testing/qt/run_until_idle.h"
#include "platform/web/url_session.h"
#include "transcription/models/diarization_model_manager.h"
#include "transcription/models/speech_models.h"
#include "transcription/models/tests/export_hub.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
namespace speech = platform::speech;
using testing::ExportHub;
using Kind = SpeechModels::FolderStatus::Kind;
using Reason = SpeechModels::FolderStatus::Reason;

constexpr const char* kSpeechRevision = "0123456789abcdef0123456789abcdef01234567";
constexpr const char* kSpeechRepository = "Ostrel/parakeet-ja-exports";

// Keeps the messages of the log lines written while it is installed.
class CapturedLog : public platform::log::LogSink {
 public:
  void write(const platform::log::LogRecord& record) override {
    std::lock_guard lock(mutex_);
    lines_.push_back(record.message);
  }
  bool contains(const std::string& text) const {
    std::lock_guard lock(mutex_);
    for (const auto& line : lines_) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// The speech folders of BASE/models installed from run-time manifests served by a hub on
// 127.0.0.1.
class SpeechModelsTest : public testing::LibraryFolderTest {
 protected:
  SpeechModelsTest() {
    platform::testing::pumpPostedEvents(clock);
    const fs::path exports = home.path() / "exports";
    writeText(exports / "Encoder.mlmodelc/model.pt", "new encoder weights");
    writeText(exports / "Encoder.mlmodelc/coremldata.bin", "{\"functions\":{}}");
    writeText(exports / "vocab.json", "{\"7\": \"音\"}");
    hub.serve(exports);
  }
  ~SpeechModelsTest() override {
    speech::setEngineProvider({});
    speech::AssetInventory::configure({});
    platform::log::setSink(previousSink);
  }

  fs::path modelsDirectory() const { return home.path() / "models"; }
  fs::path configFolder() const { return home.path() / "config"; }
  void writeManifest(const std::string& folder, const std::string& text) {
    writeText(configFolder() / (folder + ".json"), text);
  }
  // Reads the run-time manifests as a launch does and sets the speech analyzer up over them.
  std::unique_ptr<SpeechModels> launch() {
    auto models = std::make_unique<SpeechModels>(ModelManifests::read(configFolder(), {}), modelsDirectory(),
                                                 diarization);
    models->configureAssets(makeDecodeScheduler());
    return models;
  }
  // Every file below BASE/models with its bytes.
  std::map<std::string, std::string> onDisk() const {
    std::map<std::string, std::string> files;
    if (!fs::exists(modelsDirectory())) return files;
    for (const auto& entry : fs::recursive_directory_iterator(modelsDirectory())) {
      if (entry.is_regular_file()) files[fs::relative(entry.path(), modelsDirectory()).string()] = readText(entry.path());
    }
    return files;
  }

  platform::ManualClock clock;
  platform::web::UrlSession session{clock};
  ExportHub hub{kSpeechRepository, kSpeechRevision};
  DiarizationModelManager diarization{DiarizationModelManifest{}, session, clock,
                                      home.path() / "models" / "speaker-diarization"};
  std::shared_ptr<platform::log::LogSink> previousSink = platform::log::currentSink();
};

TEST_F(SpeechModelsTest, RunTimeManifestsThatCannotBeUsedChangeNothingOnDiskAndTheStatusNamesTheReason) {
  // An earlier installation that a bad manifest must leave as it is.
  writeText(modelsDirectory() / "parakeet-ja/Encoder.mlmodelc/model.pt", "old encoder weights");
  writeText(modelsDirectory() / "parakeet-ja/manifest-stamp.json", "{}");
  const DiarizationModelManifest good = hub.manifest();
  const auto with = [&good](const std::function<void(DiarizationModelManifest&)>& change) {
    DiarizationModelManifest manifest = good;
    change(manifest);
    return ExportHub::json(manifest);
  };
  struct Case {
    const char* name;
    std::string manifest;
    Reason reason;
    std::string named;
  };
  const std::vector<Case> cases = {
      {"not JSON", "{\"hubRoot\": ", Reason::manifestRefused, "JSON のオブジェクトではありません"},
      {"no files", "{\"hubRoot\": \"https://hub.example\", \"repository\": \"r\", \"revision\": \"" +
                       std::string(kSpeechRevision) + "\"}",
       Reason::manifestRefused, "hubRoot・repository・revision・files のいずれかがありません"},
      {"an empty list", with([](auto& m) { m.files.clear(); }), Reason::manifestRefused, "files が空です"},
      {"plain http to another host", with([](auto& m) { m.hubRoot = "http://models.example.org"; }),
       Reason::manifestRefused, "hubRoot は https"},
      {"a path out of the folder", with([](auto& m) { m.files[0].path = "../escape.bin"; }), Reason::manifestRefused,
       "インストール先の外を指すパスです: ../escape.bin"},
      {"a branch for a revision", with([](auto& m) { m.revision = "main"; }), Reason::manifestRefused,
       "revision は小文字の16進数40桁"},
      {"a digest of other bytes",
       with([](auto& m) { m.files[1].sha256 = platform::crypto::Sha256::hexDigest("other bytes"); }),
       Reason::digestMismatch, good.files[1].path},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto log = std::make_shared<CapturedLog>();
    platform::log::setSink(log);
    hub.server.clearRequests();
    writeManifest("parakeet-ja", c.manifest);
    const auto before = onDisk();
    auto models = launch();
    ModelProvisioner provisioner(models->install());
    auto provisioned = platform::testing::awaitTask(provisioner.ensureAssets("ja-JP"));

    ASSERT_FALSE(provisioned.hasValue());
    EXPECT_EQ(provisioned.error(), ProvisionError::downloadFailed);
    EXPECT_EQ(onDisk(), before);
    const auto status = models->status("parakeet-ja");
    EXPECT_EQ(status.kind, Kind::notInstalled);
    EXPECT_EQ(status.reason, c.reason);
    EXPECT_NE(status.text().find(c.named), std::string::npos) << status.text();
    EXPECT_NE(models->unavailableReason("ja-JP").find(c.named), std::string::npos);
    if (c.reason == Reason::manifestRefused) {
      // Refused before anything is fetched, with its file and reason in the log.
      EXPECT_TRUE(hub.server.requests().empty());
      EXPECT_TRUE(log->contains((configFolder() / "parakeet-ja.json").string() + " refused: " + c.named));
    }
  }
}

TEST_F(SpeechModelsTest, AConfiguredManifestWinsAndWithoutAnyTheStatusSaysWhereOneGoes) {
  EXPECT_EQ(launch()->status("parakeet-ja"),
            (SpeechModels::FolderStatus{Kind::notInstalled, Reason::noManifest, 0,
                                        (configFolder() / "parakeet-ja.json").string()}));
  writeManifest("parakeet-ja", "not a manifest");
  const DiarizationModelManifest configured = hub.manifest();
  const auto manifests = ModelManifests::read(configFolder(), [&](const std::string& folder) {
    return folder == ModelManifests::kJapaneseFolder ? configured : DiarizationModelManifest{};
  });
  EXPECT_EQ(manifests.choice("parakeet-ja").source, ModelManifests::Choice::Source::configured);
  EXPECT_EQ(manifests.choice("parakeet-ja").manifest, configured);
  EXPECT_EQ(manifests.choice("silero-vad").source, ModelManifests::Choice::Source::none);
}

TEST_F(SpeechModelsTest, TwoSessionsStartingTogetherFetchEachFileOnceAndBothGetTheInstall) {
  writeManifest("parakeet-ja", ExportHub::json(hub.manifest()));
  auto models = launch();
  EXPECT_EQ(models->status("parakeet-ja").reason, Reason::filesMissing);
  auto provisioner = std::make_shared<ModelProvisioner>(models->install());
  auto mic = provisioner->ensureAssets("ja-JP");
  auto speaker = provisioner->ensureAssets("ja-JP");
  EXPECT_EQ(models->status("parakeet-ja").kind, Kind::installing);
  const auto micResult = platform::testing::awaitTask(std::move(mic));
  const auto speakerResult = platform::testing::awaitTask(std::move(speaker));
  ASSERT_TRUE(micResult.hasValue());
  ASSERT_TRUE(speakerResult.hasValue());
  EXPECT_EQ(*speakerResult, "ja-JP");
  EXPECT_EQ(hub.server.requests().size(), hub.files().size());
  EXPECT_EQ(models->status("parakeet-ja"), (SpeechModels::FolderStatus{Kind::installed, Reason::none, 0, {}}));
  EXPECT_EQ(readText(modelsDirectory() / "parakeet-ja/Encoder.mlmodelc/model.pt"), "new encoder weights");
  EXPECT_EQ(models->unavailableReason("ja-JP"), "");
}

// A manifest of a new revision whose files have the old ones' sizes: the folder of the old
// revision is no longer "installed", and the next session's provisioning installs the new files.
TEST_F(SpeechModelsTest, AManifestOfAnotherRevisionWithEqualSizesIsInstalledAnew) {
  writeManifest("parakeet-ja", ExportHub::json(hub.manifest()));
  {
    auto models = launch();
    ModelProvisioner provisioner(models->install());
    ASSERT_TRUE(platform::testing::awaitTask(provisioner.ensureAssets("ja-JP")).hasValue());
    ASSERT_EQ(models->status("parakeet-ja").text(), "インストール済み");
  }
  const fs::path exports = home.path() / "exports-next";
  writeText(exports / "Encoder.mlmodelc/model.pt", "NEW encoder weights");
  writeText(exports / "Encoder.mlmodelc/coremldata.bin", "{\"functions\":{}}");
  writeText(exports / "vocab.json", "{\"8\": \"声\"}");
  ExportHub next{kSpeechRepository, "fedcba9876543210fedcba9876543210fedcba98"};
  next.serve(exports);
  writeManifest("parakeet-ja", ExportHub::json(next.manifest()));

  auto models = launch();
  const auto before = models->status("parakeet-ja");
  EXPECT_EQ(before.kind, Kind::notInstalled);
  EXPECT_EQ(before.reason, Reason::otherRevision);
  EXPECT_NE(before.text(), "インストール済み");
  EXPECT_EQ(models->unavailableReason("ja-JP"), "");
  ModelProvisioner provisioner(models->install());
  ASSERT_TRUE(platform::testing::awaitTask(provisioner.ensureAssets("ja-JP")).hasValue());
  EXPECT_EQ(next.server.requests().size(), next.files().size());
  EXPECT_EQ(readText(modelsDirectory() / "parakeet-ja/Encoder.mlmodelc/model.pt"), "NEW encoder weights");
  EXPECT_EQ(models->status("parakeet-ja").text(), "インストール済み");
}

TEST_F(SpeechModelsTest, ASpeechInstallLeavesTheSpeakerSeparationProgressAlone) {
  // The speaker-separation download gets its answer, a 404, only after a while.
  platform::web::testing::FakeHttpServer slow;
  slow.setHandler([](const auto&) {
    platform::web::testing::FakeReply reply{404, {}, "missing", {}};
    reply.delayMs = 5000;
    return reply;
  });
  DiarizationModelManifest separation = hub.manifest();
  separation.hubRoot = slow.url().toString().toStdString();
  DiarizationModelManager speakers(separation, session, clock, modelsDirectory() / "speaker-diarization");
  std::vector<DiarizationModelManager::Status> seen;
  QObject::connect(&speakers, &DiarizationModelManager::statusChanged, [&] { seen.push_back(speakers.status()); });
  (void)speakers.startInstall();

  writeManifest("parakeet-ja", ExportHub::json(hub.manifest()));
  auto models = std::make_unique<SpeechModels>(ModelManifests::read(configFolder(), {}), modelsDirectory(), speakers);
  models->configureAssets(makeDecodeScheduler());
  std::vector<double> speechProgress;
  QObject::connect(models.get(), &SpeechModels::changed, [&] {
    const auto status = models->status("parakeet-ja");
    if (status.kind == Kind::installing) speechProgress.push_back(status.progress);
  });
  ModelProvisioner provisioner(models->install());
  ASSERT_TRUE(platform::testing::awaitTask(provisioner.ensureAssets("ja-JP")).hasValue());
  ASSERT_FALSE(speechProgress.empty());
  EXPECT_DOUBLE_EQ(speechProgress.back(), 1.0);
  // The speaker-separation card only ever showed its own progress.
  EXPECT_TRUE(platform::testing::waitUntil([&] { return speakers.status().kind == DiarizationModelManager::Status::Kind::failed; },
                                           std::chrono::seconds(30)));
  for (const auto& status : seen) {
    if (status.kind == DiarizationModelManager::Status::Kind::downloading) { EXPECT_EQ(status.progress, 0); }
  }
}

}  // namespace
}  // namespace ostrel
