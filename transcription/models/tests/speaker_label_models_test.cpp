#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>

#include "library/tests/library_test_support.h"
#include "platform/clock/manual_clock.h"
#include "platform/crypto/sha256.h"
#include "platform/settings/defaults_store.h"
#include "platform/testing/qt/await_task.h"
#include "platform/testing/qt/run_until_idle.h"
#include "platform/testing/support/temporary_directory.h"
#include "platform/web/testing/fake_http_server.h"
#include "platform/web/url_session.h"
#include "transcription/diarization_model_files.h"
#include "transcription/models/model_set_installs.h"
#include "transcription/models/tests/model_stack.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using Kind = SpeechJobStatus::Kind;
using platform::speech::InstallStamp;
using platform::speech::ModelSetManifest;
namespace speech = platform::speech;
using speech::SpeechJob;
using platform::web::testing::FakeReply;
using platform::web::testing::RecordedRequest;

constexpr const char* kRevision = "0123456789abcdef0123456789abcdef01234567";
constexpr const char* kRepository = "Ostrel/diarizer-exports";

// The speaker labels' models as the fifth job of the speech models: installed from a
// packager's manifest of a hub on 127.0.0.1, or from a folder the user chose, through the
// installs every set takes, and their status told on the events of the install.
class SpeakerLabelModelsTest : public testing::LibraryFolderTest {
 protected:
  SpeakerLabelModelsTest() {
    platform::testing::pumpPostedEvents(clock);
    // A std::map, so manifest() lists the files in path order: coremldata.bin before model.pt, and
    // the capital S before the small p. One folder has a space in its name, which has to survive
    // the way through a URL.
    files = {{"Segmentation.mlmodelc/model.pt", "segmentation weights"},
             {"Segmentation.mlmodelc/coremldata.bin", "{\"inputs\":[]}"},
             {"plda parameters/plda-parameters.json", "{\"psi\":[1]}"}};
    // The maps are looked up at each request, so a test may change them after launch(). A forced
    // status wins over replaced bytes, and those over the file itself; otherwise a path of another
    // repository or revision gives 404.
    server.setHandler([this](const RecordedRequest& request) {
      const QString prefix = QString("/") + kRepository + "/resolve/" + kRevision + "/";
      const std::string path = QUrl::fromPercentEncoding(request.path.mid(prefix.size()).toUtf8()).toStdString();
      if (auto status = statuses.find(path); status != statuses.end()) return FakeReply{status->second, {}, "no"};
      auto file = served.contains(path) ? served.find(path) : files.find(path);
      if (!request.path.startsWith(prefix) || file == files.end()) return FakeReply{404, {}, "missing"};
      return FakeReply{200, {}, QByteArray::fromStdString(file->second)};
    });
  }

  ModelSetManifest manifest() const {
    // Computed anew from `files` on each call: a test that edits `files` gets a manifest that no
    // longer fits what it installed before.
    ModelSetManifest m{server.url().toString().toStdString(), kRepository, kRevision, {}};
    for (const auto& [path, bytes] : files) {
      m.files.push_back({path, std::int64_t(bytes.size()), platform::crypto::Sha256::hexDigest(bytes), {}});
    }
    return m;
  }
  fs::path folder() const { return home.path() / "models" / "speaker-diarization"; }
  // The speech models of a launch whose build was configured with `m` (none: no manifest).
  SpeechModels& launch(std::optional<ModelSetManifest> m) {
    // The old stack goes first. Assigning straight over it would build the new one while the old
    // still lived on the same folders, session and defaults.
    stack.reset();
    stack = std::make_unique<testing::ModelStack>(
        ModelCatalogue::builtIn(), home.path() / "models", HubEnvironment{.cache = home.path() / "hub-cache"}, session, clock,
        defaults,
        testing::ModelStack::Options{.overrides = ModelManifests::read(home.path() / "config", {ModelManifests::kDiarizationFolder},
                                                                       [m](const std::string&) { return m.value_or(ModelSetManifest{}); })});
    return stack->speech;
  }
  const SpeechJobStatus& labels() const { return stack->speech.status(SpeechJob::speakerLabels); }
  // The install the card's button starts, to its end.
  platform::Result<void, std::string> install() {
    return platform::testing::awaitTask(stack->speech.install()(SpeechJob::speakerLabels));
  }
  // The check of a folder filled by hand shows as progress of the set, while the job's status
  // stays at notInstalled.
  bool adopting() const { return stack->installs.progress("pyannote-community-1").has_value(); }
  void installByHand() {
    for (const auto& [path, bytes] : files) writeText(folder() / path, bytes);
  }
  std::vector<std::string> requestedPaths() const {
    std::vector<std::string> paths;
    for (const auto& request : server.requests()) paths.push_back(request.path.toStdString());
    return paths;
  }
  // What an install leaves beside the set's folder, such as a staging folder. Names with a leading
  // dot are not counted.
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
  // Declared after the clock, session and defaults it is built on, so it is destroyed before them.
  std::unique_ptr<testing::ModelStack> stack;
  std::map<std::string, std::string> files;
  std::map<std::string, std::string> served;
  std::map<std::string, int> statuses;
};

// Every change of the install is told to its own job's row alone; the other jobs hear nothing.
TEST_F(SpeakerLabelModelsTest, InstallsInManifestOrderTellingItsOwnJobAloneAndIsInstalledWithAStamp) {
  SpeechModels& models = launch(manifest());
  EXPECT_EQ(labels().kind, Kind::notInstalled);
  EXPECT_TRUE(labels().installable);
  std::vector<double> progress;
  std::vector<SpeechJob> told;
  QObject::connect(&models, &SpeechJobs::jobChanged, [&](SpeechJob job) {
    told.push_back(job);
    // While the total is 0 there is no fraction to take: 0/0 would put a NaN into the list and
    // upset the order check.
    if (labels().kind == Kind::installing && labels().bytesTotal > 0) {
      progress.push_back(double(labels().bytesDone) / double(labels().bytesTotal));
    }
  });
  ASSERT_TRUE(install());
  EXPECT_EQ(labels().kind, Kind::installed);
  ASSERT_FALSE(told.empty());
  EXPECT_TRUE(std::all_of(told.begin(), told.end(), [](SpeechJob job) { return job == SpeechJob::speakerLabels; }));
  std::vector<std::string> expected;
  for (const auto& file : manifest().files) {
    expected.push_back(std::string("/") + kRepository + "/resolve/" + kRevision + "/" + file.path);
  }
  // Equality of the whole lists also rules out a repeated request or one for a file outside the
  // manifest.
  EXPECT_EQ(requestedPaths(), expected);
  // A slash in the path stays a separator while the space and the # are escaped. A bare # would
  // begin the URL's fragment and cut the path short after c.
  EXPECT_EQ(ModelFileFetcher::addressOf({"https://hub.example", "o/r", kRevision, {}}, {"a b/c#d.bin", 1, {}, {}})
                .toString(QUrl::FullyEncoded)
                .toStdString(),
            std::string("https://hub.example/o/r/resolve/") + kRevision + "/a%20b/c%23d.bin");
  for (const auto& [path, bytes] : files) EXPECT_EQ(readText(folder() / path), bytes);
  const auto stamp = InstallStamp::read(folder());
  ASSERT_TRUE(stamp);
  EXPECT_EQ(stamp->revision, kRevision);
  // The stamp keeps whole seconds, hence the floor.
  EXPECT_EQ(stamp->installedAt, platform::Date::fromUnixSeconds(std::floor(clock.date().unixSeconds())));
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.front(), 0);
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  EXPECT_TRUE(leftovers().empty());
  // The new launch has to find the state in the folder. `models` refers into the stack this call
  // destroys and cannot be used after it.
  EXPECT_EQ(launch(manifest()).status(SpeechJob::speakerLabels).kind, Kind::installed);
}

TEST_F(SpeakerLabelModelsTest, FailedDownloadsKeepTheOldInstallationAndLeaveNoStaging) {
  launch(manifest());
  ASSERT_TRUE(install());
  ASSERT_EQ(labels().kind, Kind::installed);
  // The manifest names newer files than those installed.
  const auto installed = files;
  // `files` changes after the copy, so manifest() now asks for new sizes and digests while the
  // folder still holds the old bytes. That is why each relaunch below starts at notInstalled.
  for (auto& [name, bytes] : files) bytes += " v2";
  const std::string path = "Segmentation.mlmodelc/coremldata.bin";
  const std::string url = ModelFileFetcher::addressOf(manifest(), {path, 0, {}, {}}).toString(QUrl::FullyEncoded).toStdString();
  struct Case {
    std::function<void()> arrange;
    std::string message;
  };
  // The file is 13 bytes, 16 with its " v2". One byte less is reported as 15 of 16. Sixteen x's
  // pass the size and fail the digest. With 64 KiB appended the count reported is 17, where
  // reading stops. The file comes first in the manifest, so the others are not reached before it.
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
    // Runs after the maps are cleared, so each case meets its own fault alone.
    c.arrange();
    // A fresh cache each time: the hub's answer is what is checked.
    fs::remove_all(home.path() / "hub-cache");
    launch(manifest());
    ASSERT_EQ(labels().kind, Kind::notInstalled);
    EXPECT_FALSE(install().hasValue()) << c.message;
    EXPECT_TRUE(labels().failed) << c.message;
    EXPECT_EQ(labels().why, c.message);
    for (const auto& [name, bytes] : installed) EXPECT_EQ(readText(folder() / name), bytes) << c.message;
    EXPECT_TRUE(leftovers().empty()) << c.message;
  }
}

// The speaker-separation card shows a transport failure in Japanese with what to do, as the
// speech models' card does.
TEST_F(SpeakerLabelModelsTest, ATransferThatFailsIsShownInJapaneseWithItsRemedy) {
  ModelSetManifest unreachable = manifest();
  // Nothing is expected to listen on port 1, so the connection is refused without leaving the
  // machine.
  unreachable.hubRoot = "http://127.0.0.1:1";
  launch(unreachable);
  EXPECT_FALSE(install().hasValue());
  EXPECT_EQ(labels().why, "127.0.0.1 に接続できません。ネットワークにつながっているか確かめて、もう一度お試しください");
  EXPECT_TRUE(labels().failed);

  server.setHandler([](const RecordedRequest&) {
    FakeReply reply;
    reply.hang = true;
    return reply;
  });
  SpeechModels& stalled = launch(manifest());
  auto installing = stalled.install()(SpeechJob::speakerLabels);
  // The request has to reach the server before the clock moves: the silence that is measured
  // belongs to a transfer under way.
  ASSERT_TRUE(platform::testing::waitUntil([&] { return !server.requests().empty(); }));
  EXPECT_EQ(labels().kind, Kind::installing);
  clock.advanceSeconds(11);
  EXPECT_FALSE(platform::testing::awaitTask(std::move(installing)).hasValue());
  EXPECT_EQ(labels().why, "ハブからの応答が止まりました（127.0.0.1 から 10 秒間データが届きません）。"
                          "ネットワークを確かめて、もう一度お試しください");
}

// Without a manifest or a folder there is nothing to install from: nothing is asked of any hub,
// and what is in the folder without a stamp is not taken for an install.
TEST_F(SpeakerLabelModelsTest, WithoutASourceNothingIsInstalledOrAskedOfAHub) {
  installByHand();
  launch(std::nullopt);
  // The bytes are right, but with no manifest there are no sizes or digests to check them against,
  // so no check begins.
  EXPECT_FALSE(adopting());
  EXPECT_EQ(labels().kind, Kind::notInstalled);
  EXPECT_FALSE(labels().installable);
  EXPECT_FALSE(labels().failed);
  const auto installed = install();
  ASSERT_FALSE(installed.hasValue());
  EXPECT_NE(installed.error().find("話者分離モデルの入手元がありません"), std::string::npos) << installed.error();
  EXPECT_EQ(labels().kind, Kind::notInstalled);
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(SpeakerLabelModelsTest, UnsafeManifestsAreRefusedBeforeAnyDownload) {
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
    launch(m);
    EXPECT_FALSE(install().hasValue());
    EXPECT_TRUE(labels().failed);
    EXPECT_TRUE(labels().why.starts_with("モデルの設置に失敗しました（")) << labels().why;
  }
  // Five of the six manifests still name the running server, so an empty list shows that the
  // refusal came before any request.
  EXPECT_TRUE(server.requests().empty());
  EXPECT_FALSE(fs::exists(home.path() / "escape.bin"));
  EXPECT_TRUE(manifest().validate());
  ModelSetManifest secure = manifest();
  secure.hubRoot = "https://mirror.example.org/hub";
  EXPECT_TRUE(secure.validate());
}

// A folder filled by hand at the manifest's sizes is installed from itself, each file checked
// once, and stamped; while it is checked and when it does not verify, the card shows it as not
// installed, as nothing was asked for.
TEST_F(SpeakerLabelModelsTest, RightSizesWithoutAStampAreInstalledFromTheirFolderOnceTheyVerify) {
  installByHand();
  launch(manifest());
  EXPECT_TRUE(adopting());
  EXPECT_EQ(labels().kind, Kind::notInstalled);
  ASSERT_TRUE(platform::testing::waitUntil([&] { return labels().kind == Kind::installed; }, std::chrono::seconds(20)));
  EXPECT_EQ(InstallStamp::read(folder())->revision, kRevision);
  EXPECT_TRUE(server.requests().empty());

  // Right sizes, wrong bytes, a stamp of another revision: not adopted, and no failure shown.
  writeText(folder() / "Segmentation.mlmodelc/model.pt", std::string(files["Segmentation.mlmodelc/model.pt"].size(), 'z'));
  // The second pair of parentheses keeps the macro from splitting its argument at the commas
  // inside the braces.
  ASSERT_TRUE((InstallStamp{"ffffffffffffffffffffffffffffffffffffffff", clock.date(), {}}.write(folder())));
  launch(manifest());
  EXPECT_TRUE(adopting());
  // Waits for the progress to go, not for a status: the kind is notInstalled during the check and
  // after it, and would not tell the two apart.
  ASSERT_TRUE(platform::testing::waitUntil([&] { return !adopting(); }, std::chrono::seconds(20)));
  EXPECT_EQ(labels().kind, Kind::notInstalled);
  EXPECT_FALSE(labels().failed) << labels().why;
  EXPECT_EQ(InstallStamp::read(folder())->revision, "ffffffffffffffffffffffffffffffffffffffff");
  // A wrong size, or a file reached through a linked folder: no check at all.
  writeText(folder() / "Segmentation.mlmodelc/model.pt", "short");
  launch(manifest());
  // The size alone, 5 bytes against the manifest's 20, rules the folder out.
  EXPECT_FALSE(adopting());
  // The right bytes again, so that the link made next is the one thing wrong with this file.
  writeText(folder() / "Segmentation.mlmodelc/model.pt", files["Segmentation.mlmodelc/model.pt"]);
  fs::rename(folder() / "Segmentation.mlmodelc", home.path() / "outside");
  fs::create_directory_symlink(home.path() / "outside", folder() / "Segmentation.mlmodelc");
  launch(manifest());
  EXPECT_FALSE(adopting());
}

// A folder of converted models installs as it is, its files opened without a link and listed in
// the stamp; a folder that lacks the diarizer's models, or holds a link, is refused.
TEST_F(SpeakerLabelModelsTest, AFolderOfConvertedModelsIsCheckedThenInstalledAndInstalledAtTheNextLaunch) {
  const fs::path converted = home.path() / "converted" / "speaker-diarization";
  const std::vector<std::string> names = {"Segmentation.mlmodelc/model.pt", "FBank.mlmodelc/model.pt",
                                          "Embedding.mlmodelc/model.pt", "PldaRho.mlmodelc/model.pt",
                                          "plda-parameters.json"};
  for (const auto& name : names) writeText(converted / name, "bytes of " + name);
  SpeechModels& models = launch(std::nullopt);
  // Without this folder the choice is refused, and the checks below show that a refused folder is
  // not remembered.
  fs::rename(converted / "PldaRho.mlmodelc", home.path() / "aside");
  const auto lacking = platform::testing::awaitTask(models.chooseFolder(SpeechJob::speakerLabels, converted));
  ASSERT_FALSE(lacking.hasValue());
  EXPECT_NE(lacking.error().find("PldaRho.mlmodelc がありません"), std::string::npos) << lacking.error();
  EXPECT_TRUE(labels().chosenFolder.empty());
  EXPECT_FALSE(labels().installable);
  fs::rename(home.path() / "aside", converted / "PldaRho.mlmodelc");

  ASSERT_TRUE(platform::testing::awaitTask(models.chooseFolder(SpeechJob::speakerLabels, converted)).hasValue());
  EXPECT_EQ(labels().chosenFolder, converted.string());
  EXPECT_TRUE(labels().installable);
  // The choice lives in the defaults, which outlast a launch; the last part of this test installs
  // from it without choosing again.
  EXPECT_EQ(defaults.stringForKey("com.ostrel.modelFolder.speakerLabels"), std::optional<std::string>(converted.string()));
  ASSERT_TRUE(install()) << labels().why;
  EXPECT_EQ(labels().kind, Kind::installed);
  for (const auto& name : names) EXPECT_EQ(readText(folder() / name), "bytes of " + name);
  EXPECT_EQ(InstallStamp::read(folder())->files.size(), names.size());
  EXPECT_EQ(launch(std::nullopt).status(SpeechJob::speakerLabels).kind, Kind::installed);
  EXPECT_TRUE(server.requests().empty());

  fs::remove(converted / "plda-parameters.json");
  writeText(home.path() / "outside.json", "outside");
  fs::create_symlink(home.path() / "outside.json", converted / "plda-parameters.json");
  // With the earlier install gone, a folder found at the end could only come from the refused one.
  fs::remove_all(folder());
  launch(std::nullopt);
  EXPECT_FALSE(install().hasValue());
  EXPECT_TRUE(labels().failed);
  EXPECT_NE(labels().why.find("plda-parameters.json はリンクです"), std::string::npos) << labels().why;
  EXPECT_FALSE(fs::exists(folder()));
}

TEST(ModelSetInstallerTest, AFailingSwapPutsTheOldFolderBack) {
  platform::testing::TemporaryDirectory dir;
  const fs::path folder = dir.path() / "speaker-diarization";
  fs::create_directories(folder);
  std::ofstream(folder / "plda-parameters.json") << "old";
  // The staging folder named here does not exist, so there is nothing to move into place and the
  // swap has to fail.
  auto swapped = ModelSetInstaller::swapInstalledFolder(folder, dir.path() / "speaker-diarization.staging-gone");
  ASSERT_FALSE(swapped);
  std::ifstream in(folder / "plda-parameters.json");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "old");
  // One entry is left, the folder itself: no copy set aside stays behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(DiarizationModelFiles, TheFingerprintIgnoresTheStampHiddenFilesAndEmptyFolders) {
  platform::testing::TemporaryDirectory dir;
  const fs::path folder = dir.path() / "speaker-diarization";
  auto write = [](const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  };
  // A folder that is not there has no fingerprint, rather than one of no files.
  EXPECT_FALSE(modelFolderFingerprint(folder));
  write(folder / "b.bin", "two");
  write(folder / "a" / "x.bin", "one");
  const auto first = modelFolderFingerprint(folder);
  ASSERT_TRUE(first);
  // The digests' hex texts are joined in path order and hashed again, with no names in between:
  // a/x.bin comes before b.bin though it was written after it.
  EXPECT_EQ(*first, platform::crypto::Sha256::hexDigest(platform::crypto::Sha256::hexDigest("one") +
                                                         platform::crypto::Sha256::hexDigest("two")));
  write(folder / "manifest-stamp.json", "{}");
  write(folder / "a" / "manifest-stamp.json", "{}");
  write(folder / ".hidden", "h");
  write(folder / ".cache" / "c.bin", "c");
  fs::create_directories(folder / "empty" / "deeper");
  // A link is none of the installed files, wherever it leads.
  write(dir.path() / "elsewhere.bin", "outside");
  fs::create_symlink(dir.path() / "elsewhere.bin", folder / "c.bin");
  // A stamp inside a subfolder is left out as well as the one at the top, and so is a plainly
  // named file under a hidden folder.
  EXPECT_EQ(modelFolderFingerprint(folder), first);
  write(folder / "b.bin", "changed");
  EXPECT_NE(modelFolderFingerprint(folder), first);
}

}  // namespace
}  // namespace ostrel
