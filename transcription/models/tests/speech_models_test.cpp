#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <thread>

#include "library/tests/library_test_support.h"
#include "platform/clock/manual_clock.h"
#include "platform/core/host_info.h"
#include "platform/qt/awaitables.h"
#include "platform/crypto/sha256.h"
#include "platform/settings/defaults_store.h"
#include "platform/speech/asset_inventory.h"
#include "platform/speech/recognition_engine.h"
#include "platform/testing/qt/await_task.h"
#include "platform/testing/qt/run_until_idle.h"
#include "platform/text/byte_count_format.h"
#include "platform/web/testing/fake_http_server.h"
#include "platform/web/url_session.h"
#include "transcription/models/model_catalogue.h"
#include "transcription/models/speech_models.h"
#include "transcription/models/tests/model_stack.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
namespace speech = platform::speech;
using platform::web::testing::FakeReply;
using platform::web::testing::RecordedRequest;
using speech::SpeechJob;
using Kind = SpeechJobStatus::Kind;

constexpr const char* kTinyRevision = "0123456789abcdef0123456789abcdef01234567";
constexpr const char* kBaseRevision = "89abcdef0123456789abcdef0123456789abcdef";
constexpr const char* kNemoRevision = "fedcba9876543210fedcba9876543210fedcba98";

// How a launch of the tests builds the models.
struct Launch {
  bool offline = false;
  std::map<std::string, ModelPreparation> preparations = {};
  std::int64_t reserveBytes = 0;
  SpeechModels::Host host{2, 8192};
};

// A hub on 127.0.0.1 with three repositories: "Ostrel/tiny" and "Ostrel/base", pinned in the
// catalogue, and "Ostrel/tdt" pinned by name only, whose API this test answers or refuses.
class SpeechModelsTest : public testing::LibraryFolderTest {
 protected:
  SpeechModelsTest() {
    platform::testing::pumpPostedEvents(clock);
    tiny["config.json"] = "{\"d_model\": 4}";
    tiny["model.safetensors"] = "whisper weights";
    base["config.json"] = "{\"d_model\": 8}";
    base["model.safetensors"] = "better whisper weights";
    nemo = "a nemo archive";
    hub.setHandler([this](const RecordedRequest& request) { return answer(request); });
  }
  FakeReply answer(const RecordedRequest& request) {
    const std::string path = request.path.toStdString();
    if (path == "/api/models/Ostrel/tdt/revision/main") {
      if (apiAnswer) return *apiAnswer;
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
    for (const auto& [repository, revision, files] :
         {std::tuple{"tiny", kTinyRevision, &tiny}, std::tuple{"base", kBaseRevision, &base}}) {
      const std::string prefix = std::string("/Ostrel/") + repository + "/resolve/" + revision + "/";
      if (!path.starts_with(prefix)) continue;
      if (whisperAnswer) {
        if (auto answered = whisperAnswer(request, path.substr(prefix.size()))) return *answered;
      }
      if (const auto found = files->find(path.substr(prefix.size())); found != files->end()) {
        return {200, {}, QByteArray::fromStdString(found->second), {}};
      }
    }
    return {404, {}, "missing", {}};
  }

  static std::string filesJson(const std::map<std::string, std::string>& files) {
    std::string out;
    for (const auto& [path, bytes] : files) {
      if (!out.empty()) out += ",";
      out += "{\"path\": \"" + path + "\", \"size\": " + std::to_string(bytes.size()) + ", \"sha256\": \"" +
             platform::crypto::Sha256::hexDigest(bytes) + "\"}";
    }
    return out;
  }

  // The Japanese chains: live tries the set pinned by name, then tiny; stored tries base, then
  // tiny. `minCores` is what the set pinned by name asks of this computer.
  ModelCatalogue catalogue(int minCores = 1) const {
    auto parsed = ModelCatalogue::parse(
        "{\"hub\": \"" + hub.url().toString().toStdString() +
        "\", \"sets\": ["
        "{\"id\": \"tdt-ja\", \"family\": \"tdt\", \"displayName\": \"TDT\", \"maker\": \"NVIDIA\", \"licence\": "
        "\"CC-BY-4.0\", \"repository\": \"Ostrel/tdt\", \"folder\": \"parakeet-ja\", \"files\": [{\"path\": \"ja.nemo\"}]},"
        "{\"id\": \"whisper-tiny\", \"family\": \"whisper\", \"displayName\": \"Whisper tiny\", \"maker\": \"OpenAI\", "
        "\"licence\": \"Apache-2.0\", \"repository\": \"Ostrel/tiny\", \"revision\": \"" +
        std::string(kTinyRevision) + "\", \"files\": [" + filesJson(tiny) +
        "]},"
        "{\"id\": \"whisper-base\", \"family\": \"whisper\", \"displayName\": \"Whisper base\", \"maker\": \"OpenAI\", "
        "\"licence\": \"Apache-2.0\", \"repository\": \"Ostrel/base\", \"revision\": \"" +
        std::string(kBaseRevision) + "\", \"files\": [" + filesJson(base) +
        "]}],"
        "\"jobs\": {\"japaneseLive\": [{\"set\": \"tdt-ja\", \"minCores\": " +
        std::to_string(minCores) +
        "}, {\"set\": \"whisper-tiny\"}], \"japaneseStored\": [{\"set\": \"whisper-base\"}, {\"set\": \"whisper-tiny\"}]},"
        "\"offers\": {\"japaneseLive\": [\"tdt-ja\", \"whisper-tiny\", \"whisper-base\"], "
        "\"japaneseStored\": [\"whisper-base\", \"whisper-tiny\"]}}");
    EXPECT_TRUE(parsed.hasValue()) << (parsed ? "" : parsed.error());
    return parsed ? std::move(parsed).value() : ModelCatalogue{};
  }

  // The models as a launch builds them; the previous launch's go first.
  SpeechModels& launch(const ModelCatalogue& sets, Launch how = {}) {
    stack.reset();
    hubEnvironment.endpoint = hub.url().toString().toStdString();
    hubEnvironment.offline = how.offline;
    hubEnvironment.cache = home.path() / "hub-cache";
    stack = std::make_unique<testing::ModelStack>(sets, modelsDirectory(), hubEnvironment, session, clock, defaults,
                                                  testing::ModelStack::Options{.host = how.host,
                                                                               .preparations = how.preparations,
                                                                               .freeSpace = freeSpace,
                                                                               .reserveBytes = how.reserveBytes});
    provisioner = stack->provisioner();
    return stack->speech;
  }
  bool provision(bool stored = false) {
    return platform::testing::awaitTask(provisioner->ensureAssets("ja-JP", stored)).hasValue();
  }
  std::string servingLive() const {
    const auto set = stack->speech.inventory()->installedSet(SpeechJob::japaneseLive);
    return set ? set->id : std::string();
  }
  std::string servingStored() const {
    const auto set = stack->speech.inventory()->installedSet(SpeechJob::japaneseStored);
    return set ? set->id : std::string();
  }
  fs::path modelsDirectory() const { return home.path() / "models"; }
  std::size_t fileRequests(const std::string& repository = {}) const {
    std::size_t count = 0;
    for (const auto& request : hub.requests()) {
      count += request.path.contains("/resolve/") && request.path.contains(QString::fromStdString(repository)) ? 1 : 0;
    }
    return count;
  }

  platform::ManualClock clock;
  platform::web::UrlSession session{clock};
  platform::web::testing::FakeHttpServer hub;
  platform::DefaultsStore defaults;
  // Answers for the pinned sets' files in place of the plain ones, where it gives one.
  std::function<std::optional<FakeReply>(const RecordedRequest&, const std::string& path)> whisperAnswer;
  // The answer of the hub's API for the set pinned by name, in place of the usual one.
  std::optional<FakeReply> apiAnswer;
  HubEnvironment hubEnvironment;
  ModelFileFetcher::FreeSpace freeSpace;
  std::unique_ptr<testing::ModelStack> stack;
  std::shared_ptr<ModelProvisioner> provisioner;
  std::map<std::string, std::string> tiny;
  std::map<std::string, std::string> base;
  std::string nemo;
  std::string nemoDigest = platform::crypto::Sha256::hexDigest("a nemo archive");
  int tdtStatus = 403;
};

TEST_F(SpeechModelsTest, ASetTheHubRefusesMovesTheChainOnAndIsAskedAgainOnceAtTheNextLaunch) {
  const ModelCatalogue sets = catalogue();
  SpeechModels& models = launch(sets);
  EXPECT_EQ(models.status(SpeechJob::japaneseLive).set->id, "tdt-ja");
  ASSERT_TRUE(provision());

  const auto installed = stack->speech.inventory()->installedSet(SpeechJob::japaneseLive);
  ASSERT_TRUE(installed);
  EXPECT_EQ(installed->id, "whisper-tiny");
  EXPECT_EQ(installed->revision, kTinyRevision);
  EXPECT_EQ(readText(installed->folder / "model.safetensors"), "whisper weights");
  const auto status = models.status(SpeechJob::japaneseLive);
  EXPECT_EQ(status.kind, Kind::installed);
  ASSERT_EQ(status.passedOver.size(), 1u);
  EXPECT_EQ(status.passedOver[0].first, "TDT");
  EXPECT_NE(status.passedOver[0].second.find("HTTP 403"), std::string::npos);
  // Not asked again in this launch.
  const auto apiAsked = [&] {
    return std::count_if(hub.requests().begin(), hub.requests().end(),
                         [](const RecordedRequest& request) { return request.path == "/api/models/Ostrel/tdt/revision/main"; });
  };
  ASSERT_EQ(apiAsked(), 1);
  ASSERT_TRUE(provision());
  EXPECT_EQ(apiAsked(), 1);

  // The next launch still says what the hub answered, but passes nothing over for it: the first
  // need asks once more, behind the installed set, and nothing is fetched again.
  EXPECT_EQ(fileRequests("tiny"), tiny.size());
  ASSERT_TRUE(platform::testing::waitUntil([&] { return servingStored() == "whisper-base"; }));
  hub.clearRequests();
  SpeechModels& next = launch(sets);
  const auto relaunched = next.status(SpeechJob::japaneseLive);
  EXPECT_EQ(relaunched.set->id, "tdt-ja");
  EXPECT_TRUE(relaunched.passedOver.empty());
  EXPECT_EQ(relaunched.why, "前回の確認ではハブが配布を断りました（HTTP 403）。トークンや利用条件への同意が必要な場合があります。"
                            "次に使うときにもう一度ハブに確かめます");
  EXPECT_FALSE(relaunched.failed);
  ASSERT_TRUE(relaunched.serving);
  EXPECT_EQ(relaunched.serving->id, "whisper-tiny");
  EXPECT_TRUE(hub.requests().empty());
  ASSERT_TRUE(provision());
  ASSERT_TRUE(platform::testing::waitUntil([&] { return next.status(SpeechJob::japaneseLive).kind == Kind::installed; }));
  EXPECT_EQ(apiAsked(), 1);
  EXPECT_EQ(next.status(SpeechJob::japaneseLive).passedOver.size(), 1u);
  ASSERT_TRUE(provision());
  EXPECT_EQ(apiAsked(), 1);
  EXPECT_EQ(fileRequests(), 0u);

  // A token kept in the card is asked with at once, behind the set serving; so is the set the
  // user chooses, by the next need.
  next.useKeptHubToken("hf_user");
  ASSERT_TRUE(platform::testing::waitUntil([&] { return apiAsked() == 2; }));
  ASSERT_TRUE(platform::testing::waitUntil([&] { return next.status(SpeechJob::japaneseLive).kind == Kind::installed; }));
  EXPECT_EQ(hub.requests().back().header("Authorization"), std::optional<QByteArray>("Bearer hf_user"));
  next.choose(SpeechJob::japaneseLive, "tdt-ja");
  tdtStatus = 200;
  ASSERT_TRUE(provision());
  ASSERT_TRUE(platform::testing::waitUntil([&] { return servingLive() == "tdt-ja"; }));
  EXPECT_EQ(apiAsked(), 3);
}

// The stored job's chain puts base before tiny: with tiny installed first by the live job (as a
// recording starts), base installs behind it for the stored transcript, tiny serves the stored
// jobs meanwhile without waiting, and once base is in the next stored job uses it.
TEST_F(SpeechModelsTest, ABetterSetInstallsBehindTheJobWhileTheLesserOneServesAndTheNextJobUsesIt) {
  // The base download stalls: nothing waits for it.
  whisperAnswer = [](const RecordedRequest& request, const std::string& path) -> std::optional<FakeReply> {
    if (!request.path.contains("/base/") || path != "model.safetensors") return std::nullopt;
    FakeReply reply;
    reply.chunks = {"better "};
    reply.keepOpen = true;
    return reply;
  };
  const ModelCatalogue sets = catalogue();
  SpeechModels& models = launch(sets);
  ASSERT_TRUE(provision());
  ASSERT_EQ(servingStored(), "whisper-tiny");
  const std::int64_t arrived = std::int64_t(base["config.json"].size()) + 7;
  ASSERT_TRUE(platform::testing::waitUntil([&] { return models.status(SpeechJob::japaneseStored).bytesDone == arrived; }));
  auto stored = models.status(SpeechJob::japaneseStored);
  EXPECT_EQ(stored.kind, Kind::installing);
  EXPECT_EQ(stored.set->id, "whisper-base");
  ASSERT_TRUE(stored.serving);
  EXPECT_EQ(stored.serving->id, "whisper-tiny");
  EXPECT_EQ(models.unavailableReason(SpeechJob::japaneseStored), "");
  EXPECT_NE(models.installNote(SpeechJob::japaneseStored).find("それまでは Whisper tiny を使います"), std::string::npos);
  ASSERT_TRUE(provision(true));
  EXPECT_EQ(servingStored(), "whisper-tiny");

  clock.advanceSeconds(11);
  ASSERT_TRUE(platform::testing::waitUntil([&] { return models.status(SpeechJob::japaneseStored).kind != Kind::installing; }));
  stored = models.status(SpeechJob::japaneseStored);
  EXPECT_TRUE(stored.failed);
  EXPECT_NE(stored.why.find("ハブからの応答が止まりました"), std::string::npos) << stored.why;
  EXPECT_EQ(stored.serving->id, "whisper-tiny");

  // The next job tries again, and once base is in, it is what the stored jobs use.
  whisperAnswer = {};
  ASSERT_TRUE(provision(true));
  ASSERT_TRUE(platform::testing::waitUntil([&] { return servingStored() == "whisper-base"; }));
  EXPECT_EQ(models.status(SpeechJob::japaneseStored).kind, Kind::installed);
  EXPECT_FALSE(models.status(SpeechJob::japaneseStored).serving);
  EXPECT_EQ(readText(modelsDirectory() / "whisper-base/model.safetensors"), "better whisper weights");
  EXPECT_EQ(stack->speech.inventory()->installedSet(SpeechJob::japaneseLive)->id, "whisper-tiny");
}

// A set chosen in the card leads its job's chain and is kept for the next launches; a folder
// chosen for it is checked against that set, and one of another set is refused naming it.
TEST_F(SpeechModelsTest, AChosenSetAndAFolderForItAreInstalledAndUsedAndAnotherSetsFolderIsRefused) {
  const ModelCatalogue sets = catalogue();
  SpeechModels& models = launch(sets);
  ASSERT_TRUE(provision());
  models.choose(SpeechJob::japaneseLive, "whisper-base");
  EXPECT_EQ(defaults.stringForKey(SpeechModels::setKey(SpeechJob::japaneseLive)), std::optional<std::string>("whisper-base"));
  EXPECT_EQ(models.status(SpeechJob::japaneseLive).set->id, "whisper-base");
  EXPECT_EQ(models.status(SpeechJob::japaneseLive).serving->id, "whisper-tiny");
  ASSERT_TRUE(provision());
  ASSERT_TRUE(platform::testing::waitUntil(
      [&] { return stack->speech.inventory()->installedSet(SpeechJob::japaneseLive)->id == "whisper-base"; }));

  // The next launch keeps the choice; a folder of tiny's files is no folder of base.
  fs::remove_all(modelsDirectory());
  hub.clearRequests();
  const fs::path tinyFolder = home.path() / "tiny-copy";
  const fs::path baseFolder = home.path() / "base-copy";
  for (const auto& [path, bytes] : tiny) writeText(tinyFolder / path, bytes);
  for (const auto& [path, bytes] : base) writeText(baseFolder / path, bytes);
  SpeechModels& next = launch(sets, {.offline = true});
  EXPECT_EQ(next.status(SpeechJob::japaneseLive).set->id, "whisper-base");
  const auto refused = platform::testing::awaitTask(next.chooseFolder(SpeechJob::japaneseLive, tinyFolder));
  ASSERT_FALSE(refused.hasValue());
  EXPECT_EQ(refused.error(), "選んだフォルダは Whisper tiny のものです。Whisper base のフォルダを選んでください");
  EXPECT_EQ(next.choice(SpeechJob::japaneseLive).folder, fs::path());

  ASSERT_TRUE(platform::testing::awaitTask(next.chooseFolder(SpeechJob::japaneseLive, baseFolder)).hasValue());
  EXPECT_EQ(defaults.stringForKey(SpeechModels::folderKey(SpeechJob::japaneseLive)), std::optional(baseFolder.string()));
  ASSERT_TRUE(provision());
  EXPECT_TRUE(hub.requests().empty());
  EXPECT_EQ(stack->speech.inventory()->installedSet(SpeechJob::japaneseLive)->id, "whisper-base");

  // A folder whose file is a link to elsewhere is not read, and bytes that are not the set's
  // are refused by their digest.
  fs::remove_all(modelsDirectory());
  fs::remove(baseFolder / "model.safetensors");
  writeText(home.path() / "elsewhere/weights", base["model.safetensors"]);
  fs::create_symlink(home.path() / "elsewhere/weights", baseFolder / "model.safetensors");
  SpeechModels& linked = launch(sets, {.offline = true});
  EXPECT_FALSE(provision());
  EXPECT_NE(linked.status(SpeechJob::japaneseLive).why.find("model.safetensors はリンクです"), std::string::npos)
      << linked.status(SpeechJob::japaneseLive).why;
  fs::remove(baseFolder / "model.safetensors");
  writeText(baseFolder / "model.safetensors", "better whisper weighTs");
  SpeechModels& wrong = launch(sets, {.offline = true});
  EXPECT_FALSE(provision());
  EXPECT_NE(wrong.status(SpeechJob::japaneseLive).why.find("モデルの検証に失敗しました（model.safetensors）"), std::string::npos);
}

// The hub's API names the revision and the digest of a set pinned by name only; the install is
// checked against them and its stamp lists them.
TEST_F(SpeechModelsTest, ASetPinnedByNameIsVerifiedAgainstTheDigestsTheHubNames) {
  tdtStatus = 200;
  nemoDigest = platform::crypto::Sha256::hexDigest("other bytes");
  const ModelCatalogue sets = catalogue();
  SpeechModels& models = launch(sets);
  // The digest did not match: nothing is installed, and the card says what failed.
  EXPECT_FALSE(provision());
  EXPECT_FALSE(fs::exists(modelsDirectory() / "parakeet-ja"));
  const auto status = models.status(SpeechJob::japaneseLive);
  EXPECT_TRUE(status.failed);
  EXPECT_NE(status.why.find("モデルの検証に失敗しました（ja.nemo）"), std::string::npos) << status.why;

  nemoDigest = platform::crypto::Sha256::hexDigest(nemo);
  fs::remove_all(modelsDirectory());
  launch(sets);
  ASSERT_TRUE(provision());
  const auto installed = stack->speech.inventory()->installedSet(SpeechJob::japaneseLive);
  ASSERT_TRUE(installed);
  EXPECT_EQ(installed->id, "tdt-ja");
  EXPECT_EQ(installed->revision, kNemoRevision);
  EXPECT_NE(readText(installed->folder / speech::AssetInventory::kStampFile).find("\"ja.nemo\""), std::string::npos);
}

// The hub's API answers are bounded in bytes and in their whole time, whatever the server sends.
TEST_F(SpeechModelsTest, AnAnswerOfTheHubsApiThatIsTooLargeOrNeverEndsIsRefusedInJapanese) {
  hubEnvironment.etagTimeoutSeconds = 1e9;
  FakeReply large = FakeReply::json(200, QByteArray(5 << 20, ' '));
  FakeReply endless;
  endless.chunks = std::vector<QByteArray>(80, QByteArray(64 * 1024, ' '));
  endless.keepOpen = true;
  FakeReply silent;
  silent.hang = true;
  const std::vector<std::tuple<const char*, FakeReply, std::string>> cases = {
      {"many MiB", large, "モデルハブの答えが大きすぎます（4 MiB を超えました"},
      {"never ends", endless, "モデルハブの答えが大きすぎます（4 MiB を超えました"},
      {"never answers", silent, "モデルハブが 60 秒以内に答えませんでした"},
  };
  for (const auto& [name, reply, why] : cases) {
    SCOPED_TRACE(name);
    fs::remove_all(modelsDirectory());
    apiAnswer = reply;
    const ModelCatalogue sets = catalogue();
    SpeechModels& models = launch(sets);
    models.install(SpeechJob::japaneseLive);
    if (std::string(name) == "never answers") {
      ASSERT_TRUE(platform::testing::waitUntil([&] { return !hub.requests().empty(); }));
      clock.advanceSeconds(61);
    }
    ASSERT_TRUE(platform::testing::waitUntil([&] { return models.status(SpeechJob::japaneseLive).kind != Kind::installing; }));
    const auto status = models.status(SpeechJob::japaneseLive);
    EXPECT_EQ(status.set->id, "tdt-ja");
    EXPECT_TRUE(status.failed);
    EXPECT_NE(status.why.find(why), std::string::npos) << status.why;
  }
}

// The built-in chains on two cores, on all of this machine's and on one, where the hub serves the
// TDT sets and where it refuses them (as the hub these machines reach does): the set each job
// goes to install.
TEST_F(SpeechModelsTest, EachJobOfTheBuiltInChainsGoesToTheBestSetTheHubServesAndTheComputerRuns) {
  bool tdtServed = true;
  hub.setHandler([&](const RecordedRequest& request) -> FakeReply {
    const std::string path = request.path.toStdString();
    if (!path.starts_with("/api/models/nvidia/")) {
      FakeReply held;
      held.hang = true;
      return held;
    }
    if (!tdtServed) return {403, {}, "refused", {}};
    if (path.ends_with("/revision/main")) return FakeReply::json(200, QByteArray("{\"sha\": \"") + kNemoRevision + "\"}");
    const ModelSet* set = nullptr;
    for (const ModelSet& each : ModelCatalogue::builtIn().sets()) {
      if (path.starts_with("/api/models/" + each.repository + "/")) set = &each;
    }
    if (!set) return {404, {}, "missing", {}};
    return FakeReply::json(200, QByteArray::fromStdString("[{\"type\": \"file\", \"path\": \"" + set->files.front().path +
                                                          "\", \"size\": 14, \"lfs\": {\"oid\": \"" + nemoDigest +
                                                          "\", \"size\": 14}}]"));
  });
  struct Case {
    bool served;
    int cores;
    std::map<SpeechJob, std::string> sets;
  };
  const int all = platform::HostInfo::activeProcessorCount();
  const std::map<SpeechJob, std::string> tdt{{SpeechJob::japaneseLive, "tdt-ja"}, {SpeechJob::japaneseStored, "tdt-ja"},
                                             {SpeechJob::english, "tdt-en"}, {SpeechJob::voiceActivity, "silero-vad"}};
  const std::map<SpeechJob, std::string> whisper{{SpeechJob::japaneseLive, "whisper-base"},
                                                 {SpeechJob::japaneseStored, "whisper-small"},
                                                 {SpeechJob::english, "whisper-base"},
                                                 {SpeechJob::voiceActivity, "silero-vad"}};
  const std::map<SpeechJob, std::string> one{{SpeechJob::japaneseLive, "whisper-tiny"}, {SpeechJob::japaneseStored, "whisper-tiny"},
                                             {SpeechJob::english, "whisper-tiny"}, {SpeechJob::voiceActivity, "silero-vad"}};
  const std::vector<Case> cases = {{true, 2, tdt}, {true, all, tdt},  {false, 2, whisper},
                                   {false, all, whisper}, {true, 1, one}, {false, 1, one}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.served ? "served, " : "refused, ") + std::to_string(c.cores) + " cores");
    fs::remove_all(modelsDirectory());
    tdtServed = c.served;
    SpeechModels& models = launch(ModelCatalogue::builtIn(), {.host = {c.cores, 8192}});
    // The recognisers' jobs that ask the hub for their first set; the stored job's is the live one's.
    for (const SpeechJob job : {SpeechJob::japaneseLive, SpeechJob::english}) {
      models.install(job);
      ASSERT_TRUE(platform::testing::waitUntil([&] {
        const auto status = models.status(job);
        return status.kind == Kind::installing && status.set && status.set->id == c.sets.at(job) &&
               (c.cores < 2 || !c.served || status.bytesTotal > 0);
      })) << (models.status(job).set ? models.status(job).set->id : "none") << " " << models.status(job).why;
    }
    for (const auto& [job, set] : c.sets) {
      const auto status = models.status(job);
      EXPECT_EQ(status.set ? status.set->id : "none", set) << speech::speechJobName(job);
    }
  }
  stack.reset();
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
      {"the hub's offline switch with an empty cache", 1, true, "", "HF_HUB_OFFLINE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(modelsDirectory());
    fs::remove_all(home.path() / "hub-cache");
    hub.clearRequests();
    const ModelCatalogue sets = catalogue(c.minCores);
    SpeechModels& models = launch(sets, {.offline = c.offline});
    const bool served = provision();
    const auto status = models.status(SpeechJob::japaneseLive);
    if (!c.passedOver.empty()) {
      EXPECT_TRUE(served);
      ASSERT_FALSE(status.passedOver.empty());
      EXPECT_EQ(status.passedOver[0].first, "TDT");
      EXPECT_NE(status.passedOver[0].second.find(c.passedOver), std::string::npos) << status.passedOver[0].second;
      // The heavy set is not even asked for.
      for (const auto& request : hub.requests()) EXPECT_FALSE(request.path.contains("Ostrel/tdt"));
    }
    if (!c.why.empty()) {
      EXPECT_FALSE(served);
      EXPECT_TRUE(hub.requests().empty());
      EXPECT_TRUE(status.failed);
      EXPECT_NE(status.why.find(c.why), std::string::npos) << status.why;
      EXPECT_NE(models.unavailableReason(SpeechJob::japaneseLive).find(c.why), std::string::npos);
    }
  }
}

// Offline, the chain goes on past the sets the hub's cache does not hold to one it does, found
// by the hub's own layout; a blob that is a link out of the cache is neither read nor linked.
TEST_F(SpeechModelsTest, OfflineTheChainGoesOnToASetTheCacheHoldsAndABlobLinkedOutOfItIsNotRead) {
  const fs::path repository = home.path() / "hub-cache" / "models--Ostrel--tiny";
  const fs::path outside = home.path() / "outside";
  for (const auto& [path, bytes] : tiny) {
    const std::string digest = platform::crypto::Sha256::hexDigest(bytes);
    writeText(repository / "blobs" / digest, bytes);
    fs::create_directories(repository / "snapshots" / kTinyRevision);
    fs::create_symlink("../../blobs/" + digest, repository / "snapshots" / kTinyRevision / path);
  }
  writeText(repository / "refs" / "main", kTinyRevision);
  const ModelCatalogue sets = catalogue();
  SpeechModels& models = launch(sets, {.offline = true});
  const auto before = models.status(SpeechJob::japaneseLive);
  EXPECT_EQ(before.set->id, "whisper-tiny");
  ASSERT_FALSE(before.passedOver.empty());
  EXPECT_NE(before.passedOver[0].second.find("HF_HUB_OFFLINE"), std::string::npos);
  ASSERT_TRUE(provision(true));
  EXPECT_EQ(servingStored(), "whisper-tiny");
  EXPECT_TRUE(hub.requests().empty());
  // The install links the cache's bytes rather than copying them.
  const std::string weights = platform::crypto::Sha256::hexDigest(tiny["model.safetensors"]);
  EXPECT_EQ(fs::hard_link_count(repository / "blobs" / weights), 2u);

  // A blob that is a link to a file outside the cache: the set is not in the cache any more.
  fs::remove_all(modelsDirectory());
  writeText(outside / "weights", tiny["model.safetensors"]);
  fs::remove(repository / "blobs" / weights);
  fs::create_symlink(outside / "weights", repository / "blobs" / weights);
  SpeechModels& linked = launch(sets, {.offline = true});
  EXPECT_FALSE(provision(true));
  EXPECT_NE(linked.status(SpeechJob::japaneseStored).why.find("HF_HUB_OFFLINE"), std::string::npos);
  EXPECT_FALSE(fs::exists(modelsDirectory() / "whisper-tiny"));
  EXPECT_EQ(fs::hard_link_count(outside / "weights"), 1u);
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
    // What the models' folder is before the launch, when not a folder.
    std::string modelsFile;
  };
  const std::vector<Case> cases = {
      {"a redirect to plain http elsewhere",
       [](const RecordedRequest&, const std::string&) {
         FakeReply reply{302, {{"Location", "http://models.example/weights"}}, "", {}};
         return std::optional(reply);
       },
       {}, "安全でない転送先には接続しません"},
      {"redirects without end",
       [this](const RecordedRequest& request, const std::string&) {
         FakeReply reply{302, {{"Location", hub.url(request.path).toString().toUtf8()}}, "", {}};
         return std::optional(reply);
       },
       {}, "転送が多すぎます（127.0.0.1 から 5 回を超えて転送されました）"},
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
      // The file system's cause is said in Japanese too.
      {"a file where the models' folder goes", {}, {}, "models を作成できません（途中にフォルダではないものがあります）", "not a folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(modelsDirectory());
    fs::remove_all(home.path() / "hub-cache");
    whisperAnswer = c.answer;
    freeSpace = c.freeSpace;
    if (!c.modelsFile.empty()) writeText(modelsDirectory(), c.modelsFile);
    const ModelCatalogue sets = catalogue();
    SpeechModels& models = launch(sets);
    auto provisioning = provisioner->ensureAssets("ja-JP");
    if (std::string(c.name) == "a stalled hub") {
      // The config has come whole, and the first bytes of the weights.
      const std::int64_t arrived = std::int64_t(tiny["config.json"].size()) + 7;
      ASSERT_TRUE(platform::testing::waitUntil([&] { return models.status(SpeechJob::japaneseLive).bytesDone == arrived; }));
      clock.advanceSeconds(11);
    }
    EXPECT_FALSE(platform::testing::awaitTask(std::move(provisioning)).hasValue());
    const auto status = models.status(SpeechJob::japaneseLive);
    EXPECT_TRUE(status.failed);
    EXPECT_NE(status.why.find(c.why), std::string::npos) << status.why;
    EXPECT_FALSE(fs::exists(modelsDirectory() / "whisper-tiny"));
    fs::remove_all(modelsDirectory());
  }
  EXPECT_TRUE(elsewhere.requests().empty());
}

// An install that would take the data folder's disk below what the recordings keep free is
// refused with how much is needed; a copy the cache's disk cannot link counts too.
TEST_F(SpeechModelsTest, AnInstallThatWouldLeaveLessThanTheRecordingsReserveIsRefused) {
  const std::int64_t bytes = std::int64_t(tiny["config.json"].size() + tiny["model.safetensors"].size());
  const std::int64_t reserve = 1000;
  for (const std::int64_t free : {reserve + bytes - 1, reserve + bytes}) {
    SCOPED_TRACE(free);
    fs::remove_all(modelsDirectory());
    fs::remove_all(home.path() / "hub-cache");
    freeSpace = [free](const fs::path&) { return std::optional<std::int64_t>(free); };
    const ModelCatalogue sets = catalogue();
    SpeechModels& models = launch(sets, {.reserveBytes = reserve});
    const bool served = provision();
    EXPECT_EQ(served, free >= reserve + bytes);
    if (!served) {
      EXPECT_EQ(models.status(SpeechJob::japaneseLive).why,
                "空き容量が足りません（" + modelsDirectory().string() + " にあと 1 バイト 必要です：モデルに " +
                    platform::text::ByteCountFormat::file(bytes) + "、録音のために " +
                    platform::text::ByteCountFormat::file(reserve) + " を残します）。不要なファイルを削除してから、もう一度お試しください");
    }
  }
}

// Where the better set does not fit beside the reserve, the job installs the best one that does
// and the row says why the better one is not used; where none fits, every job names the least
// to free, for the set it would install; once room is made, the next need installs the better.
TEST_F(SpeechModelsTest, TheJobInstallsTheBestSetThatFitsAndEveryJobNamesTheSameAmountToFree) {
  const auto bytesOf = [](const std::map<std::string, std::string>& files) {
    std::int64_t total = 0;
    for (const auto& [path, bytes] : files) total += std::int64_t(bytes.size());
    return total;
  };
  const std::int64_t reserve = 1000;
  std::int64_t free = reserve + bytesOf(tiny) - 3;
  freeSpace = [&free](const fs::path&) { return std::optional<std::int64_t>(free); };
  const ModelCatalogue sets = catalogue();
  SpeechModels& models = launch(sets, {.reserveBytes = reserve});
  EXPECT_FALSE(provision(true));
  const std::string tinyShort = "空き容量が足りません（" + modelsDirectory().string() + " にあと 3 バイト 必要です：モデルに " +
                                platform::text::ByteCountFormat::file(bytesOf(tiny)) + "、録音のために " +
                                platform::text::ByteCountFormat::file(reserve) + " を残します）。不要なファイルを削除してから、もう一度お試しください";
  EXPECT_FALSE(provision());
  for (const SpeechJob job : {SpeechJob::japaneseStored, SpeechJob::japaneseLive}) {
    SCOPED_TRACE(speech::speechJobName(job));
    const auto status = models.status(job);
    EXPECT_EQ(status.set->id, "whisper-tiny");
    EXPECT_EQ(status.why, tinyShort);
    EXPECT_EQ(models.unavailableReason(job), "文字起こしモデルが未インストールです。" + tinyShort);
  }
  ASSERT_EQ(models.status(SpeechJob::japaneseStored).passedOver.size(), 1u);
  EXPECT_EQ(models.status(SpeechJob::japaneseStored).passedOver[0].first, "Whisper base");

  free = reserve + bytesOf(tiny);
  ASSERT_TRUE(provision(true));
  EXPECT_EQ(servingStored(), "whisper-tiny");
  auto stored = models.status(SpeechJob::japaneseStored);
  EXPECT_EQ(stored.kind, Kind::installed);
  EXPECT_EQ(stored.set->id, "whisper-tiny");
  ASSERT_EQ(stored.passedOver.size(), 1u);
  EXPECT_EQ(stored.passedOver[0].first, "Whisper base");
  EXPECT_NE(stored.passedOver[0].second.find("空き容量が足りません"), std::string::npos) << stored.passedOver[0].second;
  EXPECT_EQ(models.unavailableReason(SpeechJob::japaneseStored), "");
  EXPECT_EQ(fileRequests("base"), 0u);

  free = reserve + bytesOf(tiny) + bytesOf(base);
  ASSERT_TRUE(provision(true));
  ASSERT_TRUE(platform::testing::waitUntil([&] { return servingStored() == "whisper-base"; }));
  stored = models.status(SpeechJob::japaneseStored);
  EXPECT_EQ(stored.kind, Kind::installed);
  EXPECT_TRUE(stored.passedOver.empty());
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
    SpeechModels& models = launch(sets);
    auto provisioning = provisioner->ensureAssets("ja-JP");
    const std::int64_t arrived = std::int64_t(tiny["config.json"].size()) + 8;
    ASSERT_TRUE(platform::testing::waitUntil([&] { return models.status(SpeechJob::japaneseLive).bytesDone == arrived; }));
    EXPECT_EQ(models.status(SpeechJob::japaneseLive).kind, Kind::installing);
    // The live screen shows the download in bytes.
    EXPECT_EQ(models.installNote(SpeechJob::japaneseLive),
              "文字起こしモデル（Whisper tiny）をダウンロードしています（" +
                  platform::text::ByteCountFormat::progress(arrived, std::int64_t(tiny["config.json"].size() + 15)) + "）");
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
  launch(sets);
  ASSERT_TRUE(provision());
  EXPECT_EQ(range, QByteArray("bytes=8-"));
  EXPECT_EQ(readText(modelsDirectory() / "whisper-tiny/model.safetensors"), "whisper weights");
  // The config came whole the first time and was kept in the cache.
  EXPECT_EQ(fileRequests("tiny"), 1u);

  // Into a fresh base folder, everything comes from the cache.
  fs::remove_all(modelsDirectory());
  hub.clearRequests();
  launch(sets);
  ASSERT_TRUE(provision());
  EXPECT_EQ(fileRequests("tiny"), 0u);
  EXPECT_EQ(readText(modelsDirectory() / "whisper-tiny/model.safetensors"), "whisper weights");
}

// An install still under way when the models go (the program quits) stops at its next step and
// leaves no staging folder behind; nothing it would have touched is used.
TEST_F(SpeechModelsTest, AnInstallAbandonedMidwayLeavesNoStagingFolder) {
  tiny["model.safetensors"] = std::string(1'500'000, 'w');
  whisperAnswer = [](const RecordedRequest&, const std::string& path) -> std::optional<FakeReply> {
    if (path != "model.safetensors") return std::nullopt;
    FakeReply stalled;
    stalled.chunks = {QByteArray(1'000'000, 'w')};
    stalled.keepOpen = true;
    return stalled;
  };
  const ModelCatalogue sets = catalogue();
  SpeechModels& models = launch(sets);
  auto provisioning = provisioner->ensureAssets("ja-JP");
  const std::int64_t arrived = std::int64_t(tiny["config.json"].size()) + 1'000'000;
  ASSERT_TRUE(platform::testing::waitUntil([&] { return models.status(SpeechJob::japaneseLive).bytesDone == arrived; }));
  // The live screen's note keeps the total's unit and digits, as the card does.
  EXPECT_EQ(models.installNote(SpeechJob::japaneseLive), "文字起こしモデル（Whisper tiny）をダウンロードしています（1.0 MB / 1.5 MB）");
  auto staging = [this] {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(modelsDirectory())) {
      if (entry.path().filename().string().find(".staging-") != std::string::npos) names.push_back(entry.path().filename());
    }
    return names;
  };
  ASSERT_EQ(staging().size(), 1u);
  stack.reset();
  clock.advanceSeconds(11);
  ASSERT_TRUE(platform::testing::waitUntil([&] { return staging().empty(); }));
  EXPECT_FALSE(platform::testing::awaitTask(std::move(provisioning)).hasValue());
  EXPECT_FALSE(fs::exists(modelsDirectory() / "whisper-tiny"));
}

// A family's preparation step runs on the verified files before the stamp, given its set, with
// its progress on the card; what it writes is part of the set's folder, and its failure
// installs nothing.
TEST_F(SpeechModelsTest, AFamilysPreparationStepMakesWhatItsEngineLoadsBeforeTheStamp) {
  tdtStatus = 404;
  for (const bool fails : {true, false}) {
    SCOPED_TRACE(fails ? "failing" : "working");
    fs::remove_all(modelsDirectory());
    std::vector<double> heard;
    std::map<std::string, ModelPreparation> preparations{
        {"whisper", [fails](fs::path staging, PreparedSet set, std::function<void(double)> progress,
                            platform::CancellationToken) -> QCoro::Task<platform::Result<void, std::string>> {
           // The downloaded files are there, the stamp is not yet; the step knows its set.
           EXPECT_EQ(set.family, "whisper");
           EXPECT_EQ(staging.filename().string().rfind(set.id + ".staging-", 0), 0u) << staging;
           EXPECT_TRUE(fs::exists(staging / "model.safetensors"));
           EXPECT_FALSE(fs::exists(staging / speech::AssetInventory::kStampFile));
           progress(0.5);
           // A preparation runs for minutes, the card hearing its fraction meanwhile.
           auto later = platform::runOn(platform::ThreadPool::shared(), [] {});
           co_await std::move(later);
           if (fails) co_return platform::fail(std::string("変換できません（shape）"));
           writeText(staging / "weights.prepared", "prepared");
           co_return platform::Result<void, std::string>{};
         }}};
    const ModelCatalogue sets = catalogue();
    SpeechModels& models = launch(sets, {.preparations = preparations});
    QObject::connect(&models, &SpeechJobs::changed, [&] {
      if (const auto preparing = models.status(SpeechJob::japaneseLive).preparing) heard.push_back(*preparing);
    });
    EXPECT_EQ(provision(), !fails);
    platform::testing::pumpPostedEvents(clock);
    EXPECT_NE(std::find(heard.begin(), heard.end(), 0.5), heard.end());
    if (fails) {
      EXPECT_FALSE(fs::exists(modelsDirectory() / "whisper-tiny"));
      EXPECT_NE(models.status(SpeechJob::japaneseLive).why.find("変換できません（shape）"), std::string::npos);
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
  std::map<std::string, ModelPreparation> preparations{
      {"whisper", [&](fs::path, PreparedSet, std::function<void(double)>,
                      platform::CancellationToken token) -> QCoro::Task<platform::Result<void, std::string>> {
         started = true;
         // As a tool's run does, it waits for its end or the token without holding a thread.
         platform::Completion cancelled;
         const auto registration = token.onCancel([cancelled] { cancelled.complete(); });
         platform::CompletionAwaiter waiting(cancelled);
         co_await waiting;
         stopped = token.isCancelled();
         co_return platform::fail(std::string("モデルの準備を中止しました"));
       }}};
  const ModelCatalogue sets = catalogue();
  launch(sets, {.preparations = preparations});
  auto ensuring = provisioner->ensureAssets("ja-JP");
  ASSERT_TRUE(platform::testing::waitUntil([&] { return started.load(); }));
  stack.reset();
  EXPECT_FALSE(platform::testing::awaitTask(std::move(ensuring)));
  EXPECT_TRUE(stopped);
}

// A set whose models do not load is said to be unusable with its reason, and the next job
// installs it anew once; if it still does not load, the job is refused with the reason.
TEST_F(SpeechModelsTest, AnInstalledSetThatDoesNotLoadIsUnusableAndTheNextJobInstallsItAnewOnce) {
  const ModelCatalogue sets = catalogue();
  SpeechModels& models = launch(sets);
  ASSERT_TRUE(provision());
  hub.clearRequests();
  stack->speech.inventory()->reportUnusable("whisper-tiny", "語彙の大きさが埋め込みの行数と違います");
  // Heard on a decode thread, told on the main thread.
  platform::testing::runUntilIdle();
  auto status = models.status(SpeechJob::japaneseLive);
  EXPECT_EQ(status.kind, Kind::unusable);
  EXPECT_EQ(status.why, "使えません（語彙の大きさが埋め込みの行数と違います）。次に使うときに入れ直します");
  EXPECT_EQ(models.unavailableReason(SpeechJob::japaneseLive), "");
  EXPECT_EQ(models.transcriptionNote(SpeechJob::japaneseLive),
            "文字起こしモデル（Whisper tiny）を使えません（語彙の大きさが埋め込みの行数と違います）。次の文字起こしで入れ直します");

  ASSERT_TRUE(provision());
  EXPECT_EQ(stack->speech.inventory()->installedSet(SpeechJob::japaneseLive)->id, "whisper-tiny");
  EXPECT_EQ(models.status(SpeechJob::japaneseLive).kind, Kind::installed);
  // The cache held the files: nothing came from the hub.
  EXPECT_EQ(fileRequests("tiny"), 0u);

  stack->speech.inventory()->reportUnusable("whisper-tiny", "語彙の大きさが埋め込みの行数と違います");
  platform::testing::runUntilIdle();
  EXPECT_FALSE(provision());
  EXPECT_EQ(models.unavailableReason(SpeechJob::japaneseLive),
            "文字起こしモデルを読み込めません（使えません（語彙の大きさが埋め込みの行数と違います））");
}

TEST_F(SpeechModelsTest, TwoSessionsStartingTogetherFetchEachFileOnceAndBothGetTheInstall) {
  const ModelCatalogue sets = catalogue();
  SpeechModels& models = launch(sets);
  auto mic = provisioner->ensureAssets("ja-JP");
  auto speaker = provisioner->ensureAssets("ja-JP");
  ASSERT_TRUE(platform::testing::awaitTask(std::move(mic)).hasValue());
  ASSERT_TRUE(platform::testing::awaitTask(std::move(speaker)).hasValue());
  EXPECT_EQ(fileRequests("tiny"), tiny.size());
  EXPECT_EQ(models.unavailableReason(SpeechJob::japaneseLive), "");
}

// Another program of the user (the hub's own client, say) receiving the same file into the
// shared cache holds the blob's lock; an install waits for it rather than append to its partial
// file, then takes the blob it kept, or says so in Japanese once its download stops growing.
TEST_F(SpeechModelsTest, AnInstallWaitsForAnotherProgramReceivingTheSameFileIntoTheCache) {
  const std::string weights = tiny["model.safetensors"];
  const std::string digest = platform::crypto::Sha256::hexDigest(weights);
  const fs::path repository = home.path() / "hub-cache" / "models--Ostrel--tiny";
  const fs::path theirs = repository / "blobs" / (digest + ".incomplete");
  const QString weightsPath = QString("/Ostrel/tiny/resolve/") + kTinyRevision + "/model.safetensors";
  auto weightRequests = [this, weightsPath] {
    std::size_t count = 0;
    for (const auto& request : hub.requests()) count += request.path == weightsPath ? 1 : 0;
    return count;
  };
  for (const bool theyFinish : {true, false}) {
    SCOPED_TRACE(theyFinish ? "they keep the blob" : "their download stalls");
    fs::remove_all(modelsDirectory());
    fs::remove_all(home.path() / "hub-cache");
    fs::create_directories(home.path() / "hub-cache" / ".locks" / "models--Ostrel--tiny");
    fs::create_directories(repository / "blobs");
    const fs::path lockFile = home.path() / "hub-cache" / ".locks" / "models--Ostrel--tiny" / (digest + ".lock");
    const int lock = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0664);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
    writeText(theirs, weights.substr(0, 3));
    const std::size_t before = weightRequests();
    const ModelCatalogue sets = catalogue();
    SpeechModels& models = launch(sets);
    auto provisioning = provisioner->ensureAssets("ja-JP");
    const std::int64_t config = std::int64_t(tiny["config.json"].size());
    ASSERT_TRUE(platform::testing::waitUntil([&] { return models.status(SpeechJob::japaneseLive).bytesDone == config; }));
    // Theirs grows for longer than a stall would be allowed, in steps shorter than one.
    std::string written;
    for (std::size_t arrived = 4; arrived < weights.size(); arrived += 2) {
      written = weights.substr(0, arrived);
      writeText(theirs, written);
      clock.advanceSeconds(6);
      platform::testing::runUntilIdle();
    }
    EXPECT_EQ(weightRequests(), before);
    if (theyFinish) {
      writeText(theirs, weights);
      fs::rename(theirs, repository / "blobs" / digest);
      fs::create_directories(repository / "snapshots" / kTinyRevision);
      fs::create_symlink("../../blobs/" + digest, repository / "snapshots" / kTinyRevision / "model.safetensors");
      ::close(lock);
      clock.advanceSeconds(1);
      ASSERT_TRUE(platform::testing::awaitTask(std::move(provisioning)).hasValue());
      EXPECT_EQ(servingLive(), "whisper-tiny");
      EXPECT_EQ(weightRequests(), before);
    } else {
      clock.advanceSeconds(11);
      EXPECT_FALSE(platform::testing::awaitTask(std::move(provisioning)).hasValue());
      const auto status = models.status(SpeechJob::japaneseLive);
      EXPECT_NE(status.why.find("別のプログラムが model.safetensors をモデルハブのキャッシュに受け取っていますが、10 秒のあいだ進みません"),
                std::string::npos)
          << status.why;
      EXPECT_EQ(weightRequests(), before);
      // Their partial file is as they left it.
      EXPECT_EQ(readText(theirs), written);
      ::close(lock);
    }
  }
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
                                               "model.safetensors", "vocab.json", "added_tokens.json"}))
        << id;
  }
  for (const char* job : {"japaneseLive", "japaneseStored", "english", "voiceActivity", "speakerLabels"}) {
    EXPECT_FALSE(catalogue.chain(job).empty()) << job;
    for (const auto& entry : catalogue.chain(job)) {
      const auto& offers = catalogue.offers(job);
      EXPECT_NE(std::find(offers.begin(), offers.end(), entry.set), offers.end()) << job << " " << entry.set;
    }
  }
  // The card offers what the docs say: large-v3-turbo for the stored job, small while recording.
  for (const char* job : {"japaneseLive", "japaneseStored"}) {
    const auto& offers = catalogue.offers(job);
    for (const char* id : {"whisper-small", "whisper-large-v3-turbo"}) {
      EXPECT_NE(std::find(offers.begin(), offers.end(), id), offers.end()) << job << " " << id;
    }
  }
  const ModelSet* vad = catalogue.set("silero-vad");
  ASSERT_NE(vad, nullptr);
  ASSERT_EQ(vad->extract.size(), 1u);
  EXPECT_EQ(vad->extract[0].sha256, "07b3e9d41c520f59db3ca3f38fb944eb87e641bc3108ba14254f062b3fd9b24a");
  EXPECT_FALSE(catalogue.set("tdt-ja")->isPinned());
  EXPECT_FALSE(catalogue.set("tdt-ja")->attribution.empty());
  const ModelSet* labels = catalogue.set(catalogue.chain(ModelCatalogue::kSpeakerLabelsJob).front().set);
  EXPECT_EQ(labels->folder, ModelManifests::kDiarizationFolder);
  EXPECT_TRUE(labels->gated);
}

TEST(ModelCatalogueTest, ACatalogueThatBreaksARuleIsRefusedNamingTheEntry) {
  const std::string set = R"({"id": "a", "family": "whisper", "repository": "o/a", "files": [{"path": "m"}]})";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"sets": [)" + set + R"(], "jobs": {"english": [{"set": "b"}]}})", "english: no set b"},
      {R"({"sets": [)" + set + R"(], "jobs": {}, "offers": {"english": ["b"]}})", "english: offers no set b"},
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
