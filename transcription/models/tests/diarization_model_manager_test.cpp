/*
 * Drives installs of the speaker-label models end to end against a fake hub and a temporary
 * folder, then checks the file helpers that those installs rest on. The fixture holds the good
 * file contents, and its hub reads them, with per-test overrides, at the moment a request comes
 * in. A manifest built from the same contents goes to a new manager, a test waits for the returned
 * task, and then status, disk contents and recorded requests are compared. Building another
 * manager over the same disk and settings stands for the next launch. The last three tests need no
 * hub and work on a bare temporary directory.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>

#include "library/tests/library_test_support.h"
#include "platform/clock/manual_clock.h"
#include "platform/concurrency/thread_pool.h"
#include "platform/crypto/sha256.h"
#include "platform/settings/defaults_store.h"
#include "platform/testing/qt/await_task.h"
#include "platform/testing/qt/run_until_idle.h"
#include "platform/testing/support/temporary_directory.h"
#include "platform/web/testing/fake_http_server.h"
#include "platform/web/url_session.h"
#include "transcription/diarization_model_files.h"
#include "transcription/models/diarization_model_manager.h"
#include "transcription/models/model_set_installs.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using Status = DiarizationModelManager::Status;
using platform::speech::InstallStamp;
using platform::speech::ModelSetManifest;
using platform::web::testing::FakeReply;
using platform::web::testing::RecordedRequest;

// A full 40-digit hexadecimal commit id, because a manifest naming a branch such as "main" is
// refused before any download.
constexpr const char* kRevision = "0123456789abcdef0123456789abcdef01234567";
constexpr const char* kRepository = "Ostrel/diarizer-exports";

// The speaker labels' models installed from a packager's manifest of a hub on 127.0.0.1, or from
// a folder the user chose, through the installs every set takes.
class DiarizationModelManagerTest : public testing::LibraryFolderTest {
 protected:
  DiarizationModelManagerTest() {
    platform::testing::pumpPostedEvents(clock);
    // The map sorts these by path, uppercase before lowercase, so in the manifest coremldata.bin
    // is files[0], model.pt is files[1] and the plda file comes last. The space in "plda
    // parameters" makes every install exercise an address that needs escaping.
    files = {{"Segmentation.mlmodelc/model.pt", "segmentation weights"},
             {"Segmentation.mlmodelc/coremldata.bin", "{\"inputs\":[]}"},
             {"plda parameters/plda-parameters.json", "{\"psi\":[1]}"}};
    // The handler captures the fixture and consults its maps for each request, so a test can
    // change an answer after construction. A forced status wins over everything else, then
    // replaced bytes from `served`, then the good bytes from `files`; a path outside the
    // repository and revision prefix gets 404.
    server.setHandler([this](const RecordedRequest& request) {
      const QString prefix = QString("/") + kRepository + "/resolve/" + kRevision + "/";
      const std::string path = QUrl::fromPercentEncoding(request.path.mid(prefix.size()).toUtf8()).toStdString();
      if (auto status = statuses.find(path); status != statuses.end()) return FakeReply{status->second, {}, "no"};
      auto file = served.contains(path) ? served.find(path) : files.find(path);
      if (!request.path.startsWith(prefix) || file == files.end()) return FakeReply{404, {}, "missing"};
      return FakeReply{200, {}, QByteArray::fromStdString(file->second)};
    });
  }

  // Sizes and digests are taken from `files`, never from `served`, so bytes put in `served`
  // contradict the manifest and bring out the size and digest checks.
  ModelSetManifest manifest() const {
    ModelSetManifest m{server.url().toString().toStdString(), kRepository, kRevision, {}};
    for (const auto& [path, bytes] : files) {
      m.files.push_back({path, std::int64_t(bytes.size()), platform::crypto::Sha256::hexDigest(bytes), {}});
    }
    return m;
  }
  fs::path folder() const { return home.path() / "models" / "speaker-diarization"; }
  // The manager of a launch whose build was configured with `m` (none: no manifest).
  DiarizationModelManager& manager(std::optional<ModelSetManifest> m) {
    // Torn down in reverse of construction, since the manager is built on `*installs` and the
    // installs on `*fetcher`. A reference returned by an earlier call dangles from here on, so a
    // test must finish with the old manager before asking for a new one.
    managerOf.reset();
    installs.reset();
    // The hub cache lies in the test's home and outlives the fetcher, so a later manager can find
    // files that an earlier one downloaded unless the test removes the cache.
    fetcher = std::make_unique<ModelFileFetcher>(session, platform::ThreadPool::shared(),
                                                 HubEnvironment{.cache = home.path() / "hub-cache"}, home.path() / "models",
                                                 ModelFileFetcher::FreeSpace{}, 0);
    // The lambda keeps its own copy of `m`. With no manifest it hands back an empty one, which the
    // manager then reports as having no source.
    installs = std::make_unique<ModelSetInstalls>(ModelSetInstalls::Dependencies{
        .catalogue = ModelCatalogue::builtIn(),
        .overrides = ModelManifests::read(home.path() / "config", {ModelManifests::kDiarizationFolder},
                                          [m](const std::string&) { return m.value_or(ModelSetManifest{}); }),
        .modelsDirectory = home.path() / "models",
        .fetcher = *fetcher,
        .session = session,
        .clock = clock,
        .pool = platform::ThreadPool::shared(),
        .preparations = {},
    });
    // `defaults` belongs to the fixture and is passed to each manager in turn, which is how a
    // chosen folder carries over to the next launch.
    managerOf = std::make_unique<DiarizationModelManager>(*installs, defaults, clock, platform::ThreadPool::shared());
    return *managerOf;
  }
  // Writes the right bytes but no stamp, the state of a folder that someone copied into place.
  void installByHand() {
    for (const auto& [path, bytes] : files) writeText(folder() / path, bytes);
  }
  // ASSERT_TRUE needs a function returning void, and on a timeout it leaves only this helper: the
  // calling test goes on with its next line.
  static void finish(const platform::TaskHandle& task) {
    ASSERT_TRUE(platform::testing::waitUntil([&] { return task.isDone(); }, std::chrono::seconds(20)));
  }
  std::vector<std::string> requestedPaths() const {
    std::vector<std::string> paths;
    for (const auto& request : server.requests()) paths.push_back(request.path.toStdString());
    return paths;
  }
  // Names whatever lies beside the set's folder in the models directory, such as staging or a
  // set-aside copy, passing over names that start with a dot. The iterator throws when the models
  // directory does not exist, so call this only after something was installed.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder().parent_path())) {
      const std::string name = entry.path().filename().string();
      if (entry.path() != folder() && !name.starts_with(".")) names.push_back(name);
    }
    return names;
  }

  platform::ManualClock clock;
  platform::web::UrlSession session{clock};
  platform::web::testing::FakeHttpServer server;
  platform::DefaultsStore defaults;
  // These three are declared in the order they depend on each other, so destruction runs the other
  // way: manager, installs, fetcher.
  std::unique_ptr<ModelFileFetcher> fetcher;
  std::unique_ptr<ModelSetInstalls> installs;
  std::unique_ptr<DiarizationModelManager> managerOf;
  std::map<std::string, std::string> files;
  // Bytes the hub sends in place of those in `files`, by manifest path.
  std::map<std::string, std::string> served;
  // HTTP statuses the hub answers with, by manifest path, whatever bytes are set for that path.
  std::map<std::string, int> statuses;
};

TEST_F(DiarizationModelManagerTest, InstallsInManifestOrderAndIsReadyWithAStamp) {
  DiarizationModelManager& models = manager(manifest());
  EXPECT_EQ(models.status(), Status::notDownloaded());
  EXPECT_EQ(models.source(), DiarizationModelManager::Source::manifest);
  std::vector<double> progress;
  QObject::connect(&models, &DiarizationModelManager::statusChanged, [&] {
    if (models.status().kind == Status::Kind::downloading) progress.push_back(models.status().progress);
  });
  finish(models.startInstall());
  EXPECT_EQ(models.status(), Status::ready());
  std::vector<std::string> expected;
  for (const auto& file : manifest().files) {
    expected.push_back(std::string("/") + kRepository + "/resolve/" + kRevision + "/" + file.path);
  }
  EXPECT_EQ(requestedPaths(), expected);
  // Each path segment is escaped while the slashes stay: "a b/c#d.bin" becomes "a%20b/c%23d.bin".
  // Left bare, the # would start the URL's fragment and cut the file name short.
  EXPECT_EQ(ModelFileFetcher::addressOf({"https://hub.example", "o/r", kRevision, {}}, {"a b/c#d.bin", 1, {}, {}})
                .toString(QUrl::FullyEncoded)
                .toStdString(),
            std::string("https://hub.example/o/r/resolve/") + kRevision + "/a%20b/c%23d.bin");
  for (const auto& [path, bytes] : files) EXPECT_EQ(readText(folder() / path), bytes);
  const auto stamp = InstallStamp::read(folder());
  ASSERT_TRUE(stamp);
  EXPECT_EQ(stamp->revision, kRevision);
  // The stamp keeps whole seconds, so the clock's reading is floored before comparing; the manual
  // clock does not move on its own, which allows an exact match.
  EXPECT_EQ(stamp->installedAt, platform::Date::fromUnixSeconds(std::floor(clock.date().unixSeconds())));
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.front(), 0);
  // Sorted allows equal neighbours: progress may repeat a value but must not fall back.
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  EXPECT_TRUE(leftovers().empty());
  // A new manager with the same manifest is ready at once, from what is on disk and without an
  // install. `models` is no longer valid after this call.
  EXPECT_EQ(manager(manifest()).status(), Status::ready());
}

TEST_F(DiarizationModelManagerTest, FailedDownloadsKeepTheOldInstallationAndLeaveNoStaging) {
  finish(manager(manifest()).startInstall());
  ASSERT_EQ(managerOf->status(), Status::ready());
  const std::string path = "Segmentation.mlmodelc/coremldata.bin";
  const std::string url = ModelFileFetcher::addressOf(manifest(), {path, 0, {}, {}}).toString(QUrl::FullyEncoded).toStdString();
  struct Case {
    std::function<void()> arrange;
    std::string message;
  };
  // The expected messages are built here, before any case runs, while the lambdas act later. The
  // file has 13 bytes: the truncated case reports 12, the overlong one 14 although 64 KiB more
  // were on offer, and the same-length case passes the size check and fails on its digest.
  const std::vector<Case> cases = {
      {[&] { statuses[path] = 404; }, "モデルの取得に失敗しました（" + url + "：HTTP 404）"},
      {[&] { served[path] = files[path].substr(1); },
       "モデルのサイズが一致しません（" + path + "：期待 " + std::to_string(files[path].size()) + " バイト、実際 " +
           std::to_string(files[path].size() - 1) + " バイト）"},
      {[&] { served[path] = std::string(files[path].size(), 'x'); }, "モデルの検証に失敗しました（" + path + "）"},
      // Read no further than one byte past its size.
      {[&] { served[path] = files[path] + std::string(64 * 1024, 'x'); },
       "モデルのサイズが一致しません（" + path + "：期待 " + std::to_string(files[path].size()) + " バイト、実際 " +
           std::to_string(files[path].size() + 1) + " バイト）"},
  };
  for (const Case& c : cases) {
    statuses.clear();
    served.clear();
    c.arrange();
    // A fresh cache each time: the hub's answer is what is checked.
    fs::remove_all(home.path() / "hub-cache");
    DiarizationModelManager& models = manager(manifest());
    // The set is already installed and ready, yet starting an install fetches again; that is what
    // lets a failure be tested against an existing installation.
    finish(models.startInstall());
    EXPECT_EQ(models.status(), Status::failed(c.message));
    // Compared with `files`, the bytes of the first install: a failed replacement must leave every
    // old file untouched.
    for (const auto& [name, bytes] : files) EXPECT_EQ(readText(folder() / name), bytes) << c.message;
    EXPECT_TRUE(leftovers().empty()) << c.message;
  }
}

// The speaker-separation card shows a transport failure in Japanese with what to do, as the
// speech models' card does.
TEST_F(DiarizationModelManagerTest, ATransferThatFailsIsShownInJapaneseWithItsRemedy) {
  ModelSetManifest unreachable = manifest();
  // Plain http is accepted for the loopback address, so the manifest passes validation and the
  // failure comes from the connection, given that nothing listens on port 1.
  unreachable.hubRoot = "http://127.0.0.1:1";
  DiarizationModelManager& refused = manager(unreachable);
  finish(refused.startInstall());
  EXPECT_EQ(refused.status(), Status::failed("127.0.0.1 に接続できません。ネットワークにつながっているか確かめて、もう一度お試しください"));

  server.setHandler([](const RecordedRequest&) {
    FakeReply reply;
    reply.hang = true;
    return reply;
  });
  DiarizationModelManager& stalled = manager(manifest());
  const auto task = stalled.startInstall();
  // The clock may move only once the request has arrived, so that the wait being timed is the one
  // for the hub's answer. The refused attempt went to another port, so the first recorded request
  // belongs to this install.
  ASSERT_TRUE(platform::testing::waitUntil([&] { return !server.requests().empty(); }));
  // One second past the 10-second limit named in the message; the manual clock spares the test the
  // real wait.
  clock.advanceSeconds(11);
  finish(task);
  EXPECT_EQ(stalled.status(), Status::failed("ハブからの応答が止まりました（127.0.0.1 から 10 秒間データが届きません）。"
                                             "ネットワークを確かめて、もう一度お試しください"));
}

// Without a manifest or a folder there is nothing to install from: nothing is asked of any hub.
TEST_F(DiarizationModelManagerTest, WithoutASourceNothingIsInstalledOrReady) {
  // Even with the files in place the set is not ready: without a manifest or a stamp there is
  // nothing to check them against, so no adoption is tried either.
  installByHand();
  DiarizationModelManager& models = manager(std::nullopt);
  EXPECT_EQ(models.source(), DiarizationModelManager::Source::none);
  EXPECT_EQ(models.status(), Status::notDownloaded());
  EXPECT_FALSE(models.didAttemptAdoption());
  finish(models.startInstall());
  EXPECT_EQ(models.status().kind, Status::Kind::failed);
  EXPECT_NE(models.status().message.find("話者分離モデルの入手元がありません"), std::string::npos);
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(DiarizationModelManagerTest, UnsafeManifestsAreRefusedBeforeAnyDownload) {
  // One defect per entry: a path climbing out of the folder, an absolute path, an empty path
  // segment, plain http to a host that is not loopback, a branch name for a revision, and a digest
  // of the right length in uppercase.
  const std::vector<std::function<void(ModelSetManifest&)>> breaks = {
      [](auto& m) { m.files[0].path = "../escape.bin"; },
      [](auto& m) { m.files[0].path = "/etc/passwd"; },
      [](auto& m) { m.files[0].path = "a//b"; },
      [](auto& m) { m.hubRoot = "http://models.example.org"; },
      [](auto& m) { m.revision = "main"; },
      [](auto& m) { m.files[1].sha256 = std::string(64, 'A'); },
  };
  for (const auto& breakIt : breaks) {
    ModelSetManifest m = manifest();
    breakIt(m);
    DiarizationModelManager& models = manager(m);
    finish(models.startInstall());
    EXPECT_EQ(models.status().kind, Status::Kind::failed);
    EXPECT_TRUE(models.status().message.starts_with("モデルの設置に失敗しました（")) << models.status().message;
  }
  // The server is shared by all the cases, so an empty list shows that none of them reached the
  // network.
  EXPECT_TRUE(server.requests().empty());
  EXPECT_FALSE(fs::exists(home.path() / "escape.bin"));
  // The unbroken manifest validates, which ties each refusal above to its one change, and shows
  // plain http allowed for the loopback hub.
  EXPECT_TRUE(manifest().validate());
  ModelSetManifest secure = manifest();
  secure.hubRoot = "https://mirror.example.org/hub";
  EXPECT_TRUE(secure.validate());
}

TEST_F(DiarizationModelManagerTest, RightSizesWithoutAStampAreAdoptedAfterTheBackgroundCheck) {
  installByHand();
  DiarizationModelManager& models = manager(manifest());
  // Matching sizes alone do not make the set ready. The manager starts the digest check when it is
  // built, and the status changes only once that task has ended.
  EXPECT_EQ(models.status(), Status::notDownloaded());
  EXPECT_TRUE(models.didAttemptAdoption());
  finish(models.adoptionTask());
  EXPECT_EQ(models.status(), Status::ready());
  EXPECT_EQ(InstallStamp::read(folder())->revision, kRevision);

  // Right sizes, wrong bytes, a stamp of another revision: not adopted.
  writeText(folder() / "Segmentation.mlmodelc/model.pt", std::string(files["Segmentation.mlmodelc/model.pt"].size(), 'z'));
  // The extra parentheses keep the macro from splitting its argument at the commas inside the
  // braces.
  ASSERT_TRUE((InstallStamp{"ffffffffffffffffffffffffffffffffffffffff", clock.date(), {}}.write(folder())));
  DiarizationModelManager& stale = manager(manifest());
  finish(stale.adoptionTask());
  EXPECT_EQ(stale.status(), Status::notDownloaded());
  // A wrong size: no check at all.
  writeText(folder() / "Segmentation.mlmodelc/model.pt", "short");
  // "short" has 5 bytes where the manifest says 20, so the cheap size comparison already rules the
  // folder out and nothing is hashed.
  EXPECT_FALSE(manager(manifest()).didAttemptAdoption());
}

// A folder of converted models installs as it is, its files opened without a link and listed in
// the stamp; a folder that lacks the diarizer's models, or holds a link, is refused.
TEST_F(DiarizationModelManagerTest, AFolderOfConvertedModelsIsCheckedThenInstalledAndReadyAtTheNextLaunch) {
  const fs::path converted = home.path() / "converted" / "speaker-diarization";
  const std::vector<std::string> names = {"Segmentation.mlmodelc/model.pt", "FBank.mlmodelc/model.pt",
                                          "Embedding.mlmodelc/model.pt", "PldaRho.mlmodelc/model.pt",
                                          "plda-parameters.json"};
  for (const auto& name : names) writeText(converted / name, "bytes of " + name);
  DiarizationModelManager& models = manager(std::nullopt);
  // Moves one required model away to make the folder incomplete. The refused choice must not be
  // kept, hence the source is still none afterwards.
  fs::rename(converted / "PldaRho.mlmodelc", home.path() / "aside");
  const auto lacking = platform::testing::awaitTask(models.chooseFolder(converted));
  ASSERT_FALSE(lacking.hasValue());
  EXPECT_NE(lacking.error().find("PldaRho.mlmodelc がありません"), std::string::npos) << lacking.error();
  EXPECT_EQ(models.source(), DiarizationModelManager::Source::none);
  fs::rename(home.path() / "aside", converted / "PldaRho.mlmodelc");

  ASSERT_TRUE(platform::testing::awaitTask(models.chooseFolder(converted)).hasValue());
  EXPECT_EQ(models.source(), DiarizationModelManager::Source::folder);
  finish(models.startInstall());
  ASSERT_EQ(models.status(), Status::ready()) << models.status().message;
  for (const auto& name : names) EXPECT_EQ(readText(folder() / name), "bytes of " + name);
  // With no manifest, the stamp itself lists the installed files, here all five.
  EXPECT_EQ(InstallStamp::read(folder())->files.size(), names.size());
  // Nothing but the kept choice, the installed folder and its stamp is left to this manager, and
  // that is enough to be ready.
  EXPECT_EQ(manager(std::nullopt).status(), Status::ready());
  EXPECT_TRUE(server.requests().empty());

  fs::remove(converted / "plda-parameters.json");
  writeText(home.path() / "outside.json", "outside");
  // The folder was accepted earlier and changes only now, so the refusal has to come from the
  // install's own look at the files, not from the check made when choosing.
  fs::create_symlink(home.path() / "outside.json", converted / "plda-parameters.json");
  // With the installed copy gone, the folder's absence at the end proves that the failed install
  // put nothing in place.
  fs::remove_all(folder());
  // Uses the folder chosen through the previous manager, read back from the settings.
  DiarizationModelManager& linked = manager(std::nullopt);
  finish(linked.startInstall());
  EXPECT_EQ(linked.status().kind, Status::Kind::failed);
  EXPECT_NE(linked.status().message.find("plda-parameters.json はリンクです"), std::string::npos) << linked.status().message;
  EXPECT_FALSE(fs::exists(folder()));
}

TEST(ModelSetInstallerTest, AFailingSwapPutsTheOldFolderBack) {
  platform::testing::TemporaryDirectory dir;
  const fs::path folder = dir.path() / "speaker-diarization";
  fs::create_directories(folder);
  std::ofstream(folder / "plda-parameters.json") << "old";
  // The staging folder was never created, so moving it into place must fail after the old folder
  // had to make way.
  auto swapped = ModelSetInstaller::swapInstalledFolder(folder, dir.path() / "speaker-diarization.staging-gone");
  ASSERT_FALSE(swapped);
  std::ifstream in(folder / "plda-parameters.json");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "old");
  // One entry remains, the restored folder itself: no set-aside copy stays behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(DiarizationModelFiles, TheFingerprintIgnoresTheStampHiddenFilesAndEmptyFolders) {
  platform::testing::TemporaryDirectory dir;
  const fs::path folder = dir.path() / "speaker-diarization";
  auto write = [](const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  };
  // A folder that does not exist has no fingerprint, as opposed to that of an empty list.
  EXPECT_FALSE(modelFolderFingerprint(folder));
  write(folder / "b.bin", "two");
  write(folder / "a" / "x.bin", "one");
  const auto first = modelFolderFingerprint(folder);
  ASSERT_TRUE(first);
  // The fingerprint is the digest of the files' hex digests joined in path order: a/x.bin ("one")
  // precedes b.bin ("two") although it was written second. The paths affect the order but are not
  // hashed themselves.
  EXPECT_EQ(*first, platform::crypto::Sha256::hexDigest(platform::crypto::Sha256::hexDigest("one") +
                                                         platform::crypto::Sha256::hexDigest("two")));
  write(folder / "manifest-stamp.json", "{}");
  // The stamp's name is passed over at any depth, not only at the top of the folder.
  write(folder / "a" / "manifest-stamp.json", "{}");
  write(folder / ".hidden", "h");
  write(folder / ".cache" / "c.bin", "c");
  fs::create_directories(folder / "empty" / "deeper");
  // A link is none of the installed files, wherever it leads.
  write(dir.path() / "elsewhere.bin", "outside");
  fs::create_symlink(dir.path() / "elsewhere.bin", folder / "c.bin");
  EXPECT_EQ(modelFolderFingerprint(folder), first);
  write(folder / "b.bin", "changed");
  EXPECT_NE(modelFolderFingerprint(folder), first);
}

// The digests are those of the folder's own files: a folder on the way that is a link leads out
// of it, and its files are not verified, whatever they hold.
TEST(DiarizationModelFiles, AFileReachedThroughALinkedFolderIsNotVerified) {
  platform::testing::TemporaryDirectory dir;
  const fs::path folder = dir.path() / "speaker-diarization";
  const std::string bytes = "weights";
  const std::vector<platform::speech::ModelFile> manifest{
      {"Embedding.mlmodelc/weights.bin", std::int64_t(bytes.size()), platform::crypto::Sha256::hexDigest(bytes), {}}};
  fs::create_directories(folder / "Embedding.mlmodelc");
  std::ofstream(folder / "Embedding.mlmodelc/weights.bin", std::ios::binary) << bytes;
  EXPECT_TRUE(manifestFullyVerified(manifest, folder));
  fs::rename(folder / "Embedding.mlmodelc", dir.path() / "outside");
  fs::create_directory_symlink(dir.path() / "outside", folder / "Embedding.mlmodelc");
  // The size check follows the link and still matches, and the bytes are unchanged too; only the
  // full verification notices that the file lies outside. Matching sizes therefore cannot stand in
  // for it.
  EXPECT_TRUE(manifestSizesMatch(manifest, folder));
  EXPECT_FALSE(manifestFullyVerified(manifest, folder));
}

}  // namespace
}  // namespace ostrel
