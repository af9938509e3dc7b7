#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "library/tests/library_test_support.h"
#include "platform/clock/manual_clock.h"
#include "platform/crypto/sha256.h"
#include "platform/testing/qt/await_task.h"
#include "platform/testing/qt/run_until_idle.h"
#include "platform/web/testing/fake_http_server.h"
#include "platform/web/url_session.h"
#include "transcription/models/diarization_model_manager.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using Status = DiarizationModelManager::Status;
using platform::web::testing::FakeReply;
using platform::web::testing::RecordedRequest;

constexpr const char* kRevision = "0123456789abcdef0123456789abcdef01234567";
constexpr const char* kRepository = "Ostrel/diarizer-exports";

class DiarizationModelManagerTest : public testing::LibraryFolderTest {
 protected:
  DiarizationModelManagerTest() {
    platform::testing::pumpPostedEvents(clock);
    files = {{"Segmentation.mlmodelc/model.pt", "segmentation weights"},
             {"Segmentation.mlmodelc/coremldata.bin", "{\"inputs\":[]}"},
             {"plda parameters/plda-parameters.json", "{\"psi\":[1]}"}};
    server.setHandler([this](const RecordedRequest& request) {
      const QString prefix = QString("/") + kRepository + "/resolve/" + kRevision + "/";
      const std::string path = QUrl::fromPercentEncoding(request.path.mid(prefix.size()).toUtf8()).toStdString();
      if (auto status = statuses.find(path); status != statuses.end()) return FakeReply{status->second, {}, "no"};
      auto file = served.contains(path) ? served.find(path) : files.find(path);
      if (!request.path.startsWith(prefix) || file == files.end()) return FakeReply{404, {}, "missing"};
      return FakeReply{200, {}, QByteArray::fromStdString(file->second)};
    });
  }

  DiarizationModelManifest manifest() const {
    DiarizationModelManifest m{server.url().toString().toStdString(), kRepository, kRevision, {}};
    for (const auto& [path, bytes] : files) {
      m.files.push_back({path, platform::crypto::Sha256::hexDigest(bytes), std::int64_t(bytes.size())});
    }
    return m;
  }
  fs::path folder() const { return home.path() / "models" / "speaker-diarization"; }
  std::unique_ptr<DiarizationModelManager> manager(DiarizationModelManifest m) {
    return std::make_unique<DiarizationModelManager>(std::move(m), session, clock, folder());
  }
  void installByHand() {
    for (const auto& [path, bytes] : files) writeText(folder() / path, bytes);
  }
  static void finish(const platform::TaskHandle& task) {
    ASSERT_TRUE(platform::testing::waitUntil([&] { return task.isDone(); }, std::chrono::seconds(20)));
  }
  std::vector<std::string> requestedPaths() const {
    std::vector<std::string> paths;
    for (const auto& request : server.requests()) paths.push_back(request.path.toStdString());
    return paths;
  }
  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder().parent_path())) {
      if (entry.path() != folder()) names.push_back(entry.path().filename().string());
    }
    return names;
  }

  platform::ManualClock clock;
  platform::web::UrlSession session{clock};
  platform::web::testing::FakeHttpServer server;
  std::map<std::string, std::string> files;
  std::map<std::string, std::string> served;
  std::map<std::string, int> statuses;
};

TEST_F(DiarizationModelManagerTest, InstallsInManifestOrderAndIsReadyWithAStamp) {
  auto models = manager(manifest());
  EXPECT_EQ(models->status(), Status::notDownloaded());
  std::vector<double> progress;
  QObject::connect(models.get(), &DiarizationModelManager::statusChanged, [&] {
    if (models->status().kind == Status::Kind::downloading) progress.push_back(models->status().progress);
  });
  finish(models->startInstall());
  EXPECT_EQ(models->status(), Status::ready());
  std::vector<std::string> expected;
  for (const auto& file : manifest().files) {
    expected.push_back(std::string("/") + kRepository + "/resolve/" + kRevision + "/" + file.path);
  }
  EXPECT_EQ(requestedPaths(), expected);
  EXPECT_EQ(DiarizationModelManager::resolveURL("https://hub.example", "o/r", kRevision, "a b/c#d.bin")
                .toString(QUrl::FullyEncoded)
                .toStdString(),
            std::string("https://hub.example/o/r/resolve/") + kRevision + "/a%20b/c%23d.bin");
  for (const auto& [path, bytes] : files) EXPECT_EQ(readText(folder() / path), bytes);
  const auto stamp = DiarizationModelStamp::read(folder());
  ASSERT_TRUE(stamp);
  EXPECT_EQ(stamp->revision, kRevision);
  EXPECT_EQ(stamp->installedAt, platform::Date::fromUnixSeconds(std::floor(clock.date().unixSeconds())));
  ASSERT_EQ(progress.size(), 4u);
  EXPECT_EQ(progress.front(), 0);
  EXPECT_EQ(progress.back(), 1);
  EXPECT_TRUE(leftovers().empty());
  EXPECT_EQ(manager(manifest())->status(), Status::ready());
}

TEST_F(DiarizationModelManagerTest, FailedDownloadsKeepTheOldInstallationAndLeaveNoStaging) {
  auto fine = manager(manifest());
  finish(fine->startInstall());
  ASSERT_EQ(fine->status(), Status::ready());
  const std::string path = "Segmentation.mlmodelc/coremldata.bin";
  const std::string url = DiarizationModelManager::resolveURL(manifest().hubRoot, kRepository, kRevision, path)
                              .toString(QUrl::FullyEncoded).toStdString();
  struct Case {
    std::function<void()> arrange;
    std::string message;
  };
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
    auto models = manager(manifest());
    finish(models->startInstall());
    EXPECT_EQ(models->status(), Status::failed(c.message));
    for (const auto& [name, bytes] : files) EXPECT_EQ(readText(folder() / name), bytes) << c.message;
    EXPECT_TRUE(leftovers().empty()) << c.message;
  }
}

// The speaker-separation card shows a transport failure in Japanese with what to do, as the
// speech models' card does.
TEST_F(DiarizationModelManagerTest, ATransferThatFailsIsShownInJapaneseWithItsRemedy) {
  DiarizationModelManifest unreachable = manifest();
  unreachable.hubRoot = "http://127.0.0.1:1";
  auto refused = manager(unreachable);
  finish(refused->startInstall());
  EXPECT_EQ(refused->status(),
            Status::failed("127.0.0.1 に接続できません。ネットワークにつながっているか確かめて、もう一度お試しください"));

  server.setHandler([](const RecordedRequest&) {
    FakeReply reply;
    reply.hang = true;
    return reply;
  });
  auto stalled = manager(manifest());
  const auto task = stalled->startInstall();
  ASSERT_TRUE(platform::testing::waitUntil([&] { return !server.requests().empty(); }));
  clock.advanceSeconds(61);
  finish(task);
  EXPECT_EQ(stalled->status(), Status::failed("ハブからの応答が止まりました（127.0.0.1 から 60 秒間データが届きません）。"
                                              "ネットワークを確かめて、もう一度お試しください"));
}

TEST_F(DiarizationModelManagerTest, WithoutAManifestNothingIsInstalledOrReady) {
  installByHand();
  auto models = manager(DiarizationModelManifest{});
  EXPECT_EQ(models->status(), Status::notDownloaded());
  EXPECT_FALSE(models->didAttemptAdoption());
  finish(models->startInstall());
  EXPECT_EQ(models->status(), Status::failed("モデルの設置に失敗しました（インストール元が設定されていません）"));
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(DiarizationModelManagerTest, UnsafeManifestsAreRefusedBeforeAnyDownload) {
  const std::vector<std::function<void(DiarizationModelManifest&)>> breaks = {
      [](auto& m) { m.files[0].path = "../escape.bin"; },
      [](auto& m) { m.files[0].path = "/etc/passwd"; },
      [](auto& m) { m.files[0].path = "a//b"; },
      [](auto& m) { m.hubRoot = "http://models.example.org"; },
      [](auto& m) { m.revision = "main"; },
      [](auto& m) { m.files[1].sha256 = "ABC"; },
  };
  for (const auto& breakIt : breaks) {
    DiarizationModelManifest m = manifest();
    breakIt(m);
    auto models = manager(m);
    finish(models->startInstall());
    EXPECT_EQ(models->status().kind, Status::Kind::failed);
    EXPECT_TRUE(models->status().message.starts_with("モデルの設置に失敗しました（")) << models->status().message;
  }
  EXPECT_TRUE(server.requests().empty());
  EXPECT_FALSE(fs::exists(home.path() / "escape.bin"));
  EXPECT_TRUE(manifest().validate());
  DiarizationModelManifest secure = manifest();
  secure.hubRoot = "https://mirror.example.org/hub";
  EXPECT_TRUE(secure.validate());
}

TEST_F(DiarizationModelManagerTest, RightSizesWithoutAStampAreAdoptedAfterTheBackgroundCheck) {
  installByHand();
  auto models = manager(manifest());
  EXPECT_EQ(models->status(), Status::notDownloaded());
  EXPECT_TRUE(models->didAttemptAdoption());
  finish(models->adoptionTask());
  EXPECT_EQ(models->status(), Status::ready());
  EXPECT_EQ(DiarizationModelStamp::read(folder())->revision, kRevision);

  // Right sizes, wrong bytes, a stamp of another revision: not adopted.
  writeText(folder() / "Segmentation.mlmodelc/model.pt", std::string(files["Segmentation.mlmodelc/model.pt"].size(), 'z'));
  ASSERT_TRUE((DiarizationModelStamp{"ffffffffffffffffffffffffffffffffffffffff", clock.date()}.write(folder())));
  auto stale = manager(manifest());
  finish(stale->adoptionTask());
  EXPECT_EQ(stale->status(), Status::notDownloaded());
  // A wrong size: no check at all.
  writeText(folder() / "Segmentation.mlmodelc/model.pt", "short");
  EXPECT_FALSE(manager(manifest())->didAttemptAdoption());
}

TEST_F(DiarizationModelManagerTest, AFailingSwapPutsTheOldFolderBack) {
  installByHand();
  const fs::path missingStaging = folder().parent_path() / "speaker-diarization.staging-gone";
  auto swapped = DiarizationModelManager::swapInstalledFolder(folder(), missingStaging);
  ASSERT_FALSE(swapped);
  for (const auto& [path, bytes] : files) EXPECT_EQ(readText(folder() / path), bytes);
  EXPECT_TRUE(leftovers().empty());
}

TEST(DiarizationModelFiles, TheFingerprintIgnoresTheStampHiddenFilesAndEmptyFolders) {
  platform::testing::TemporaryDirectory dir;
  const fs::path folder = dir.path() / "speaker-diarization";
  auto write = [](const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  };
  EXPECT_FALSE(modelFolderFingerprint(folder));
  write(folder / "b.bin", "two");
  write(folder / "a" / "x.bin", "one");
  const auto first = modelFolderFingerprint(folder);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, platform::crypto::Sha256::hexDigest(platform::crypto::Sha256::hexDigest("one") +
                                                         platform::crypto::Sha256::hexDigest("two")));
  write(folder / "manifest-stamp.json", "{}");
  write(folder / "a" / "manifest-stamp.json", "{}");
  write(folder / ".hidden", "h");
  write(folder / ".cache" / "c.bin", "c");
  fs::create_directories(folder / "empty" / "deeper");
  EXPECT_EQ(modelFolderFingerprint(folder), first);
  write(folder / "b.bin", "changed");
  EXPECT_NE(modelFolderFingerprint(folder), first);
}

}  // namespace
}  // namespace ostrel
