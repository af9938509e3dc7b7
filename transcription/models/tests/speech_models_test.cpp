#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <thread>

#include "library/tests/library_test_support.h"
#include "platform/clock/manual_clock.h"
#include "platform/crypto/sha256.h"
#include "platform/speech/asset_inventory.h"
#include "platform/speech/recognition_engine.h"
#include "platform/text/byte_count_format.h"
#include "platform/testing/qt/await_task.h"
#include "platform/testing/qt/run_until_idle.h"
#include "platform/web/testing/fake_http_server.h"
#include "platform/web/url_session.h"
#include "transcription/models/diarization_model_manager.h"
#include "transcription/models/model_catalogue.h"
#include "transcription/models/speech_models.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
namespace speech = platform::speech;
using platform::web::testing::FakeReply;
using platform::web::testing::RecordedRequest;
using speech::SpeechJob;
using Kind = SpeechModels::JobStatus::Kind;

constexpr const char* kWhisperRevision = "0123456789abcdef0123456789abcdef01234567";
constexpr const char* kNemoRevision = "fedcba9876543210fedcba9876543210fedcba98";

// A hub on 127.0.0.1 with two repositories: "Ostrel/whisper" pinned in the catalogue, and
// "Ostrel/tdt" pinned by name only, whose API this test answers or refuses.
class SpeechModelsTest : public testing::LibraryFolderTest {
 protected:
  SpeechModelsTest() {
    platform::testing::pumpPostedEvents(clock);
    files["config.json"] = "{\"d_model\": 4}";
    files["model.safetensors"] = "whisper weights";
    nemo = "a nemo archive";
    hub.setHandler([this](const RecordedRequest& request) { return answer(request); });
  }
  ~SpeechModelsTest() override {
    speech::setEngineProvider({});
    speech::AssetInventory::configure({});
  }

  FakeReply answer(const RecordedRequest& request) {
    const std::string path = request.path.toStdString();
    if (path == "/api/models/Ostrel/tdt/revision/main") {
      if (tdtStatus != 200) return {tdtStatus, {}, "refused", {}};
      return FakeReply::json(200, QByteArray("{\"sha\": \"") + kNemoRevision + "\"}");
    }
    if (path == std::string("/api/models/Ostrel/tdt/tree/") + kNemoRevision) {
      return FakeReply::json(200, QByteArray::fromStdString(
                                      "[{\"type\": \"file\", \"path\": \"ja.nemo\", \"size\": " + std::to_string(nemo.size()) +
                                      ", \"lfs\": {\"oid\": \"" + nemoDigest + "\", \"size\": " +
                                      std::to_string(nemo.size()) + "}}]"));
    }
    if (path == std::string("/Ostrel/tdt/resolve/") + kNemoRevision + "/ja.nemo") {
      return {200, {}, QByteArray::fromStdString(nemo), {}};
    }
    const std::string prefix = std::string("/Ostrel/whisper/resolve/") + kWhisperRevision + "/";
    if (whisperAnswer && path.starts_with(prefix)) {
      if (auto answered = whisperAnswer(request, path.substr(prefix.size()))) return *answered;
    }
    if (path.starts_with(prefix)) {
      if (const auto found = files.find(path.substr(prefix.size())); found != files.end()) {
        return {200, {}, QByteArray::fromStdString(found->second), {}};
      }
    }
    return {404, {}, "missing", {}};
  }

  // The Japanese chain: the set pinned by name, then the pinned one; `minCores` is what the
  // first asks of this computer.
  ModelCatalogue catalogue(int minCores = 1) const {
    std::string whisperFiles;
    for (const auto& [path, bytes] : files) {
      if (!whisperFiles.empty()) whisperFiles += ",";
      whisperFiles += "{\"path\": \"" + path + "\", \"size\": " + std::to_string(bytes.size()) + ", \"sha256\": \"" +
                      platform::crypto::Sha256::hexDigest(bytes) + "\"}";
    }
    auto parsed = ModelCatalogue::parse(
        "{\"hub\": \"" + hub.url().toString().toStdString() +
        "\", \"sets\": ["
        "{\"id\": \"tdt-ja\", \"family\": \"tdt\", \"displayName\": \"TDT\", \"maker\": \"NVIDIA\", \"licence\": "
        "\"cc-by-4.0\", \"repository\": \"Ostrel/tdt\", \"folder\": \"parakeet-ja\", \"files\": [{\"path\": \"ja.nemo\"}]},"
        "{\"id\": \"whisper-tiny\", \"family\": \"whisper\", \"displayName\": \"Whisper tiny\", \"maker\": \"OpenAI\", "
        "\"licence\": \"apache-2.0\", \"repository\": \"Ostrel/whisper\", \"revision\": \"" +
        std::string(kWhisperRevision) + "\", \"files\": [" + whisperFiles +
        "]}],"
        "\"jobs\": {\"japaneseLive\": [{\"set\": \"tdt-ja\", \"minCores\": " +
        std::to_string(minCores) + "}, {\"set\": \"whisper-tiny\"}], \"japaneseStored\": [{\"set\": \"whisper-tiny\"}]}}");
    EXPECT_TRUE(parsed.hasValue()) << (parsed ? "" : parsed.error());
    return parsed ? std::move(parsed).value() : ModelCatalogue{};
  }

  std::unique_ptr<SpeechModels> launch(const ModelCatalogue& sets, std::map<SpeechJob, SpeechModels::Choice> choices = {},
                                       bool offline = false,
                                       std::map<std::string, SpeechModels::Preparation> preparations = {}) {
    hubEnvironment.endpoint = hub.url().toString().toStdString();
    hubEnvironment.offline = offline;
    hubEnvironment.cache = home.path() / "hub-cache";
    fetcher = std::make_unique<ModelFileFetcher>(session, hubEnvironment, modelsDirectory(), freeSpace);
    auto models = std::make_unique<SpeechModels>(SpeechModels::Dependencies{
        .catalogue = sets,
        .overrides = ModelManifests{},
        .modelsDirectory = modelsDirectory(),
        .installer = installer,
        .fetcher = *fetcher,
        .session = session,
        .host = {2, 4096},
        .choices = std::move(choices),
        .preparations = std::move(preparations),
    });
    models->configureAssets(makeDecodeScheduler());
    return models;
  }
  fs::path modelsDirectory() const { return home.path() / "models"; }
  std::size_t fileRequests() const {
    std::size_t count = 0;
    for (const auto& request : hub.requests()) count += request.path.contains("/resolve/") ? 1 : 0;
    return count;
  }

  platform::ManualClock clock;
  platform::web::UrlSession session{clock};
  platform::web::testing::FakeHttpServer hub;
  DiarizationModelManager installer{DiarizationModelManifest{}, session, clock, home.path() / "models" / "speaker-diarization"};
  // Answers for the pinned set's files in place of the plain ones, where it gives one.
  std::function<std::optional<FakeReply>(const RecordedRequest&, const std::string& path)> whisperAnswer;
  HubEnvironment hubEnvironment;
  ModelFileFetcher::FreeSpace freeSpace;
  std::unique_ptr<ModelFileFetcher> fetcher;
  std::map<std::string, std::string> files;
  std::string nemo;
  std::string nemoDigest = platform::crypto::Sha256::hexDigest("a nemo archive");
  int tdtStatus = 403;
};

TEST_F(SpeechModelsTest, ASetTheHubRefusesMovesTheChainOnAndTheCardSaysWhy) {
  const ModelCatalogue sets = catalogue();
  auto models = launch(sets);
  EXPECT_EQ(models->status(SpeechJob::japaneseLive).set, "tdt-ja");
  ModelProvisioner provisioner(models->install());
  ASSERT_TRUE(platform::testing::awaitTask(provisioner.ensureAssets("ja-JP")).hasValue());

  const auto installed = speech::AssetInventory::installedSet(SpeechJob::japaneseLive);
  ASSERT_TRUE(installed);
  EXPECT_EQ(installed->id, "whisper-tiny");
  EXPECT_EQ(installed->revision, kWhisperRevision);
  EXPECT_EQ(readText(installed->folder / "model.safetensors"), "whisper weights");
  const auto status = models->status(SpeechJob::japaneseLive);
  EXPECT_EQ(status.kind, Kind::installed);
  ASSERT_EQ(status.passedOver.size(), 1u);
  EXPECT_EQ(status.passedOver[0].first, "tdt-ja");
  EXPECT_NE(status.passedOver[0].second.find("HTTP 403"), std::string::npos);
  // One install serves every job that chose the set.
  EXPECT_EQ(speech::AssetInventory::installedSet(SpeechJob::japaneseStored), installed);

  // Nothing is fetched again, by this run or the next.
  const std::size_t fetched = fileRequests();
  EXPECT_EQ(fetched, files.size());
  ASSERT_TRUE(platform::testing::awaitTask(provisioner.ensureAssets("ja-JP", true)).hasValue());
  models = launch(sets);
  ModelProvisioner next(models->install());
  ASSERT_TRUE(platform::testing::awaitTask(next.ensureAssets("ja-JP")).hasValue());
  EXPECT_EQ(fileRequests(), fetched);
}

// The hub's API names the revision and the digest of a set pinned by name only; the install is
// checked against them and its stamp lists them.
TEST_F(SpeechModelsTest, ASetPinnedByNameIsVerifiedAgainstTheDigestsTheHubNames) {
  tdtStatus = 200;
  nemoDigest = platform::crypto::Sha256::hexDigest("other bytes");
  const ModelCatalogue sets = catalogue();
  auto models = launch(sets);
  ModelProvisioner provisioner(models->install());
  // The digest did not match: nothing is installed, and the card says what failed.
  EXPECT_FALSE(platform::testing::awaitTask(provisioner.ensureAssets("ja-JP")).hasValue());
  EXPECT_FALSE(fs::exists(modelsDirectory() / "parakeet-ja"));
  const auto status = models->status(SpeechJob::japaneseLive);
  EXPECT_TRUE(status.failed);
  EXPECT_NE(status.why.find("モデルの検証に失敗しました（ja.nemo）"), std::string::npos) << status.why;

  nemoDigest = platform::crypto::Sha256::hexDigest(nemo);
  models = launch(sets);
  ModelProvisioner next(models->install());
  ASSERT_TRUE(platform::testing::awaitTask(next.ensureAssets("ja-JP")).hasValue());
  const auto installed = speech::AssetInventory::installedSet(SpeechJob::japaneseLive);
  ASSERT_TRUE(installed);
  EXPECT_EQ(installed->id, "tdt-ja");
  EXPECT_EQ(installed->revision, kNemoRevision);
  EXPECT_NE(readText(installed->folder / speech::AssetInventory::kStampFile).find("\"ja.nemo\""), std::string::npos);
}

TEST_F(SpeechModelsTest, WhatTheChainSkipsIsNamedWithItsReason) {
  struct Case {
    const char* name;
    int minCores;
    bool offline;
    std::string passedOver;
    std::string why;
  };
  const std::vector<Case> cases = {
      {"a set too heavy for this computer", 8, false, "コア 8 以上", ""},
      {"the hub's offline switch", 1, true, "", "HF_HUB_OFFLINE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(modelsDirectory());
    fs::remove_all(home.path() / "hub-cache");
    hub.clearRequests();
    const ModelCatalogue sets = catalogue(c.minCores);
    auto models = launch(sets, {}, c.offline);
    ModelProvisioner provisioner(models->install());
    const bool served = platform::testing::awaitTask(provisioner.ensureAssets("ja-JP")).hasValue();
    const auto status = models->status(SpeechJob::japaneseLive);
    if (!c.passedOver.empty()) {
      EXPECT_TRUE(served);
      ASSERT_FALSE(status.passedOver.empty());
      EXPECT_EQ(status.passedOver[0].first, "tdt-ja");
      EXPECT_NE(status.passedOver[0].second.find(c.passedOver), std::string::npos) << status.passedOver[0].second;
      // The heavy set is not even asked for.
      for (const auto& request : hub.requests()) EXPECT_FALSE(request.path.contains("Ostrel/tdt"));
    }
    if (!c.why.empty()) {
      EXPECT_FALSE(served);
      EXPECT_TRUE(hub.requests().empty());
      EXPECT_TRUE(status.failed);
      EXPECT_NE(status.why.find(c.why), std::string::npos) << status.why;
      EXPECT_NE(models->unavailableReason(SpeechJob::japaneseLive).find(c.why), std::string::npos);
    }
  }
}

// The user's folder holding a set's files (a copy, or a snapshot of the hub's cache) installs
// the set with nothing fetched, offline too, and a folder with other bytes is refused.
TEST_F(SpeechModelsTest, AFolderOfTheUsersInstallsTheChosenSetWithoutTheNetwork) {
  const fs::path own = home.path() / "snapshot";
  for (const auto& [path, bytes] : files) writeText(own / path, bytes);
  const ModelCatalogue sets = catalogue();
  const std::map<SpeechJob, SpeechModels::Choice> choice{{SpeechJob::japaneseLive, {"whisper-tiny", own}}};
  auto models = launch(sets, choice, true);
  EXPECT_EQ(models->status(SpeechJob::japaneseLive).set, "whisper-tiny");
  ModelProvisioner provisioner(models->install());
  ASSERT_TRUE(platform::testing::awaitTask(provisioner.ensureAssets("ja-JP")).hasValue());
  EXPECT_TRUE(hub.requests().empty());
  EXPECT_EQ(speech::AssetInventory::installedSet(SpeechJob::japaneseLive)->id, "whisper-tiny");

  fs::remove_all(modelsDirectory());
  writeText(own / "model.safetensors", "whisper weighTs");
  models = launch(sets, choice, true);
  ModelProvisioner again(models->install());
  EXPECT_FALSE(platform::testing::awaitTask(again.ensureAssets("ja-JP")).hasValue());
  EXPECT_NE(models->status(SpeechJob::japaneseLive).why.find("モデルの検証に失敗しました（model.safetensors）"),
            std::string::npos);
}

// What a hub does to a download reaches the card in Japanese with its cause and remedy, and
// leaves nothing half-done in the set's folder.
TEST_F(SpeechModelsTest, AHubThatMisbehavesLeavesNoInstallAndTheCardSaysWhatHappenedInJapanese) {
  platform::web::testing::FakeHttpServer elsewhere;
  elsewhere.setHandler([](const RecordedRequest&) { return FakeReply{200, {}, "whisper weights", {}}; });
  struct Case {
    const char* name;
    std::function<std::optional<FakeReply>(const RecordedRequest&, const std::string&)> answer;
    ModelFileFetcher::FreeSpace freeSpace;
    std::string why;
  };
  const std::vector<Case> cases = {
      {"a redirect to plain http elsewhere",
       [](const RecordedRequest&, const std::string&) {
         FakeReply reply{302, {{"Location", "http://models.example/weights"}}, "", {}};
         return std::optional(reply);
       },
       {}, "安全でない転送先には接続しません"},
      {"a file served past its size",
       [](const RecordedRequest&, const std::string& path) -> std::optional<FakeReply> {
         if (path != "model.safetensors") return std::nullopt;
         return FakeReply{200, {}, QByteArray(64 * 1024, 'x'), {}};
       },
       {}, "モデルのサイズが一致しません（model.safetensors：期待 15 バイト、実際 16 バイト）"},
      {"a full models volume", {}, [](const fs::path&) { return std::optional<std::int64_t>(3); },
       "空き容量が足りません（"},
      {"a stalled hub",
       [](const RecordedRequest&, const std::string& path) -> std::optional<FakeReply> {
         if (path != "model.safetensors") return std::nullopt;
         FakeReply reply;
         reply.chunks = {"whisper"};
         reply.keepOpen = true;
         return reply;
       },
       {}, "ハブからの応答が止まりました（127.0.0.1 から 10 秒間データが届きません）"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(modelsDirectory());
    fs::remove_all(home.path() / "hub-cache");
    whisperAnswer = c.answer;
    freeSpace = c.freeSpace;
    const ModelCatalogue sets = catalogue();
    auto models = launch(sets);
    ModelProvisioner provisioner(models->install());
    auto provisioning = provisioner.ensureAssets("ja-JP");
    if (std::string(c.name) == "a stalled hub") {
      // The config has come whole, and the first bytes of the weights.
      const std::int64_t arrived = std::int64_t(files["config.json"].size()) + 7;
      ASSERT_TRUE(platform::testing::waitUntil([&] { return models->status(SpeechJob::japaneseLive).bytesDone == arrived; }));
      clock.advanceSeconds(11);
    }
    EXPECT_FALSE(platform::testing::awaitTask(std::move(provisioning)).hasValue());
    const auto status = models->status(SpeechJob::japaneseLive);
    EXPECT_TRUE(status.failed);
    EXPECT_NE(status.why.find(c.why), std::string::npos) << status.why;
    EXPECT_FALSE(fs::exists(modelsDirectory() / "whisper-tiny"));
  }
  EXPECT_TRUE(elsewhere.requests().empty());
}

// A download cut short resumes where it stopped, by a Range, after a relaunch too; what a
// killed install left (its staging folder, the protocol's temporary file) is gone at launch,
// and a file already in the hub's cache with its digest is not fetched again.
TEST_F(SpeechModelsTest, AnInterruptedInstallResumesWithARangeAndAKilledOnesLeftoversAreGoneAtLaunch) {
  std::optional<QByteArray> range;
  whisperAnswer = [&](const RecordedRequest& request, const std::string& path) -> std::optional<FakeReply> {
    if (path != "model.safetensors") return std::nullopt;
    range = request.header("Range");
    if (!range) {
      FakeReply cut;
      cut.chunks = {"whisper "};
      cut.keepOpen = true;
      return cut;
    }
    return FakeReply{206, {{"Content-Range", "bytes 8-14/15"}}, "weights", {}};
  };
  const ModelCatalogue sets = catalogue();
  {
    auto models = launch(sets);
    ModelProvisioner provisioner(models->install());
    auto provisioning = provisioner.ensureAssets("ja-JP");
    const std::int64_t arrived = std::int64_t(files["config.json"].size()) + 8;
    ASSERT_TRUE(platform::testing::waitUntil([&] { return models->status(SpeechJob::japaneseLive).bytesDone == arrived; }));
    EXPECT_EQ(models->status(SpeechJob::japaneseLive).kind, Kind::installing);
    // The live screen shows the download in bytes.
    EXPECT_EQ(models->installNote(SpeechJob::japaneseLive),
              "文字起こしモデル（Whisper tiny）をダウンロードしています（" + platform::text::ByteCountFormat::file(arrived) +
                  " / " + platform::text::ByteCountFormat::file(std::int64_t(files["config.json"].size() + 15)) + "）");
    clock.advanceSeconds(11);
    EXPECT_FALSE(platform::testing::awaitTask(std::move(provisioning)).hasValue());
  }
  // What a kill in the middle of an install leaves beside the sets.
  writeText(modelsDirectory() / "whisper-tiny.staging-1234/config.json", "{}");
  writeText(modelsDirectory() / "download-AbC123", "half");
  ModelFileFetcher::removeLeftovers(modelsDirectory());
  EXPECT_FALSE(fs::exists(modelsDirectory() / "whisper-tiny.staging-1234"));
  EXPECT_FALSE(fs::exists(modelsDirectory() / "download-AbC123"));

  hub.clearRequests();
  auto models = launch(sets);
  ModelProvisioner provisioner(models->install());
  ASSERT_TRUE(platform::testing::awaitTask(provisioner.ensureAssets("ja-JP")).hasValue());
  EXPECT_EQ(range, QByteArray("bytes=8-"));
  EXPECT_EQ(readText(modelsDirectory() / "whisper-tiny/model.safetensors"), "whisper weights");
  // The config came whole the first time and was kept in the cache.
  EXPECT_EQ(fileRequests(), 1u);

  // Into a fresh base folder, everything comes from the cache.
  fs::remove_all(modelsDirectory());
  hub.clearRequests();
  models = launch(sets);
  ModelProvisioner again(models->install());
  ASSERT_TRUE(platform::testing::awaitTask(again.ensureAssets("ja-JP")).hasValue());
  EXPECT_EQ(fileRequests(), 0u);
  EXPECT_EQ(readText(modelsDirectory() / "whisper-tiny/model.safetensors"), "whisper weights");
}

// A family's preparation step runs on the verified files before the stamp, with its progress on
// the card; what it writes is part of the set's folder, and its failure installs nothing.
TEST_F(SpeechModelsTest, AFamilysPreparationStepMakesWhatItsEngineLoadsBeforeTheStamp) {
  tdtStatus = 404;
  for (const bool fails : {true, false}) {
    SCOPED_TRACE(fails ? "failing" : "working");
    fs::remove_all(modelsDirectory());
    std::vector<double> heard;
    std::map<std::string, SpeechModels::Preparation> preparations{
        {"whisper", [fails](const fs::path& staging, std::function<void(double)> progress, platform::CancellationToken) {
           // The downloaded files are there, the stamp is not yet.
           EXPECT_TRUE(fs::exists(staging / "model.safetensors"));
           EXPECT_FALSE(fs::exists(staging / speech::AssetInventory::kStampFile));
           progress(0.5);
           if (fails) return platform::Result<void, std::string>(platform::fail(std::string("変換できません（shape）")));
           writeText(staging / "weights.prepared", "prepared");
           return platform::Result<void, std::string>{};
         }}};
    const ModelCatalogue sets = catalogue();
    auto models = launch(sets, {}, false, preparations);
    QObject::connect(models.get(), &SpeechModels::changed, [&] {
      if (const auto preparing = models->status(SpeechJob::japaneseLive).preparing) heard.push_back(*preparing);
    });
    ModelProvisioner provisioner(models->install());
    const bool served = platform::testing::awaitTask(provisioner.ensureAssets("ja-JP")).hasValue();
    EXPECT_EQ(served, !fails);
    EXPECT_NE(std::find(heard.begin(), heard.end(), 0.5), heard.end());
    if (fails) {
      EXPECT_FALSE(fs::exists(modelsDirectory() / "whisper-tiny"));
      EXPECT_NE(models->status(SpeechJob::japaneseLive).why.find("変換できません（shape）"), std::string::npos);
    } else {
      EXPECT_EQ(readText(modelsDirectory() / "whisper-tiny/weights.prepared"), "prepared");
    }
  }
}

// The install's token reaches the preparation: a quit midway stops its tool at once, and the
// install ends instead of holding the quit for the tool's minutes.
TEST_F(SpeechModelsTest, AQuitMidwayStopsThePreparationThroughTheInstallsToken) {
  tdtStatus = 404;
  std::atomic<bool> started = false;
  std::atomic<bool> stopped = false;
  std::map<std::string, SpeechModels::Preparation> preparations{
      {"whisper", [&](const fs::path&, std::function<void(double)>, platform::CancellationToken token) {
         started = true;
         for (int i = 0; i < 1000 && !token.isCancelled(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
         stopped = token.isCancelled();
         return platform::Result<void, std::string>(platform::fail(std::string("モデルの準備を中止しました")));
       }}};
  const ModelCatalogue sets = catalogue();
  auto models = launch(sets, {}, false, preparations);
  ModelProvisioner provisioner(models->install());
  auto ensuring = provisioner.ensureAssets("ja-JP");
  ASSERT_TRUE(platform::testing::waitUntil([&] { return started.load(); }));
  models.reset();
  EXPECT_FALSE(platform::testing::awaitTask(std::move(ensuring)));
  EXPECT_TRUE(stopped);
}

TEST_F(SpeechModelsTest, TwoSessionsStartingTogetherFetchEachFileOnceAndBothGetTheInstall) {
  const ModelCatalogue sets = catalogue();
  auto models = launch(sets);
  auto provisioner = std::make_shared<ModelProvisioner>(models->install());
  auto mic = provisioner->ensureAssets("ja-JP");
  auto speaker = provisioner->ensureAssets("ja-JP");
  auto stored = provisioner->ensureAssets("ja-JP", true);
  ASSERT_TRUE(platform::testing::awaitTask(std::move(mic)).hasValue());
  ASSERT_TRUE(platform::testing::awaitTask(std::move(speaker)).hasValue());
  ASSERT_TRUE(platform::testing::awaitTask(std::move(stored)).hasValue());
  EXPECT_EQ(fileRequests(), files.size());
  EXPECT_EQ(models->unavailableReason(SpeechJob::japaneseLive), "");
}

TEST(ModelCatalogueTest, TheBuiltInCatalogueNamesEveryFileOfTheWhisperSetsAndEveryChainsSets) {
  const ModelCatalogue& catalogue = ModelCatalogue::builtIn();
  for (const char* id : {"whisper-tiny", "whisper-base", "whisper-small", "whisper-large-v3-turbo"}) {
    const ModelSet* set = catalogue.set(id);
    ASSERT_NE(set, nullptr) << id;
    EXPECT_TRUE(set->isPinned()) << id;
    std::vector<std::string> paths;
    for (const auto& file : set->files) paths.push_back(file.path);
    EXPECT_EQ(paths, (std::vector<std::string>{"config.json", "generation_config.json", "preprocessor_config.json",
                                               "model.safetensors", "vocab.json", "added_tokens.json", "tokenizer.json"}))
        << id;
  }
  for (const char* job : {"japaneseLive", "japaneseStored", "english", "voiceActivity", "speakerLabels"}) {
    EXPECT_FALSE(catalogue.chain(job).empty()) << job;
  }
  const ModelSet* vad = catalogue.set("silero-vad");
  ASSERT_NE(vad, nullptr);
  ASSERT_EQ(vad->extract.size(), 1u);
  EXPECT_EQ(vad->extract[0].sha256, "07b3e9d41c520f59db3ca3f38fb944eb87e641bc3108ba14254f062b3fd9b24a");
  EXPECT_FALSE(catalogue.set("tdt-ja")->isPinned());
  EXPECT_FALSE(catalogue.set("tdt-ja")->attribution.empty());
}

TEST(ModelCatalogueTest, ACatalogueThatBreaksARuleIsRefusedNamingTheEntry) {
  const std::string set = R"({"id": "a", "family": "whisper", "repository": "o/a", "files": [{"path": "m"}]})";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"sets": [)" + set + R"(], "jobs": {"english": [{"set": "b"}]}})", "english: no set b"},
      {R"({"sets": [)" + set + "," + set + R"(], "jobs": {}})", "a: listed twice"},
      {R"({"sets": [{"id": "a", "family": "w", "folder": "..", "repository": "o/a", "files": [{"path": "m"}]}], "jobs": {}})",
       "a: its folder leaves BASE/models"},
      {R"({"sets": [{"id": "a", "family": "w", "repository": "o/a", "files": [{"path": "../m"}]}], "jobs": {}})",
       "a: a file's path leaves its folder: ../m"},
      {R"({"sets": [{"id": "a", "family": "w", "repository": "o/a", "revision": "main", "files": [{"path": "m"}]}], "jobs": {}})",
       "a: the revision is not 40 lower-case hexadecimal digits"},
  };
  for (const auto& [json, error] : cases) {
    const auto parsed = ModelCatalogue::parse(json);
    ASSERT_FALSE(parsed.hasValue()) << json;
    EXPECT_EQ(parsed.error(), error);
  }
}

}  // namespace
}  // namespace ostrel
