/*
 * Checks how an inventory picks the installed model set for a speech job, against real folders,
 * weights and stamps written under a temporary root. The fixture offers the Japanese jobs two
 * candidates in order of preference and English none. The tests then change the disk or the
 * reported state step by step and ask the same inventory again, so the order of the steps within a
 * test matters.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <utility>
#include <vector>

#include "platform/speech/asset_inventory.h"
#include "platform/speech/testing/install_stamp.h"

namespace platform::speech {
namespace {

namespace fs = std::filesystem;

class AssetInventoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at once out of each other's folders; the removal
    // below clears what an earlier run with the same id may have left.
    root = fs::temp_directory_path() / ("speech-assets-" + std::to_string(::getpid()));
    fs::remove_all(root);
    // The size of 3 bytes is what the tests play on: "{ }" fits it and "{}" is one byte short.
    pinned = ModelSetManifest{"https://hub.example", "org/whisper", std::string(40, 'a'),
                            {{"model.safetensors", 3, std::string(64, '0')}}};
    // The Japanese chain: a set pinned only by name first, then a pinned one.
    inventory = std::make_unique<AssetInventory>(AssetInventory::Configuration{
        root,
        [this](SpeechJob job) -> std::vector<ModelSetCandidate> {
          // With no candidates English can never have an installed set, whatever is on disk.
          if (job == SpeechJob::english) return {};
          return {{"tdt-ja", "tdt", "parakeet-ja", std::nullopt}, {"whisper-base", "whisper", "whisper-base", pinned}};
        },
        {}});
  }
  void TearDown() override { fs::remove_all(root); }
  // Creates missing parent folders and replaces a file's whole content, so a second write to the
  // same path also changes its size.
  void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
  }

  fs::path root;
  ModelSetManifest pinned;
  std::unique_ptr<AssetInventory> inventory;
};

// A folder counts only with the stamp of the pinned revision and every file at its size; a set
// pinned by name counts with the files its stamp lists.
TEST_F(AssetInventoryTest, TheJobsSetIsTheFirstCandidateWhoseFolderVerifies) {
  // Nothing exists under the root yet, so no set is found and there is something to install.
  EXPECT_EQ(inventory->installedSet(SpeechJob::japaneseLive), std::nullopt);
  EXPECT_NE(inventory->assetInstallationRequest(SpeechJob::japaneseLive), nullptr);
  EXPECT_EQ(inventory->status("fr-FR"), AssetInventory::Status::unsupported);

  write(root / "whisper-base/model.safetensors", "{}");  // wrong size
  testing::writeInstallStamp(root / "whisper-base", pinned.revision);
  EXPECT_EQ(inventory->installedSet(SpeechJob::japaneseLive), std::nullopt);
  write(root / "whisper-base/model.safetensors", "{ }");
  const InstalledModelSet whisper{"whisper-base", "whisper", root / "whisper-base", pinned.revision};
  EXPECT_EQ(inventory->installedSet(SpeechJob::japaneseStored), whisper);
  // No request is due although the preferred "parakeet-ja" is absent: one verified candidate is
  // enough for the job.
  EXPECT_EQ(inventory->assetInstallationRequest(SpeechJob::japaneseStored), nullptr);
  EXPECT_EQ(inventory->status("ja"), AssetInventory::Status::installed);
  EXPECT_EQ(inventory->installedSet(SpeechJob::english), std::nullopt);

  // The weights stay correct throughout, so each refusal comes from the stamp alone. The last one
  // parses well but names another revision than the pinned one.
  for (const char* unreadable : {"{}", "{\"revision\": 7}", "not json", "{\"revision\": \"bbbb\"}"}) {
    write(root / "whisper-base" / AssetInventory::kStampFile, unreadable);
    EXPECT_EQ(inventory->installedSet(SpeechJob::japaneseLive), std::nullopt) << unreadable;
  }
  testing::writeInstallStamp(root / "whisper-base", pinned.revision);

  // The set pinned by name: its stamp lists what the hub named at install time.
  write(root / "parakeet-ja/model.nemo", "12345");
  // This stamp has a revision but no file list, and a set without a manifest then has nothing to
  // be checked against, so the job stays with the second candidate.
  testing::writeInstallStamp(root / "parakeet-ja", std::string(40, 'c'));
  EXPECT_EQ(inventory->installedSet(SpeechJob::japaneseLive)->id, "whisper-base");
  write(root / "parakeet-ja" / AssetInventory::kStampFile,
        "{\"revision\": \"" + std::string(40, 'c') + "\", \"files\": [{\"path\": \"model.nemo\", \"size\": 5}]}");
  EXPECT_EQ(inventory->installedSet(SpeechJob::japaneseLive)->id, "tdt-ja");
  // Four bytes against the five listed: the stamp is unchanged, yet the set drops out at the next
  // question, so an earlier good answer is not kept.
  write(root / "parakeet-ja/model.nemo", "1234");
  EXPECT_EQ(inventory->installedSet(SpeechJob::japaneseLive)->id, "whisper-base");
}

// An install holds its own files: a link in a file's place, or in the stamp's, is none of them,
// whatever it points at.
TEST_F(AssetInventoryTest, ALinkInAnInstallInPlaceOfAFileOrOfTheStampDoesNotCount) {
  write(root / "whisper-base/model.safetensors", "{ }");
  testing::writeInstallStamp(root / "whisper-base", pinned.revision);
  ASSERT_EQ(inventory->installedSet(SpeechJob::japaneseLive)->id, "whisper-base");
  // The target holds the same 3 bytes as the real file, so a size check that followed the link
  // would pass.
  write(root / "elsewhere/weights", "{ }");
  fs::remove(root / "whisper-base/model.safetensors");
  fs::create_symlink(root / "elsewhere/weights", root / "whisper-base/model.safetensors");
  EXPECT_EQ(inventory->installedSet(SpeechJob::japaneseLive), std::nullopt);

  // The link has to go first: writing through it would change the target and leave the link in
  // place.
  fs::remove(root / "whisper-base/model.safetensors");
  write(root / "whisper-base/model.safetensors", "{ }");
  // A valid stamp for the linked name to lead to, so that only its being a link can rule it out.
  testing::writeInstallStamp(root / "elsewhere", pinned.revision);
  fs::remove(root / "whisper-base" / AssetInventory::kStampFile);
  fs::create_symlink(root / "elsewhere" / AssetInventory::kStampFile, root / "whisper-base" / AssetInventory::kStampFile);
  EXPECT_EQ(inventory->installedSet(SpeechJob::japaneseLive), std::nullopt);
}

TEST_F(AssetInventoryTest, AFolderReportedUnusableGivesTheJobToTheNextSetUntilItIsInstalledAnew) {
  write(root / "whisper-base/model.safetensors", "{ }");
  testing::writeInstallStamp(root / "whisper-base", pinned.revision);
  write(root / "parakeet-ja/model.nemo", "12345");
  write(root / "parakeet-ja" / AssetInventory::kStampFile,
        "{\"revision\": \"" + std::string(40, 'c') + "\", \"files\": [{\"path\": \"model.nemo\", \"size\": 5}]}");
  ASSERT_EQ(inventory->installedSet(SpeechJob::japaneseLive)->id, "tdt-ja");
  // The report names the folder, not the set's id "tdt-ja". The files on disk still verify, so the
  // switch to the second candidate comes from the report alone.
  inventory->reportUnusable("parakeet-ja", "the encoder does not load");
  EXPECT_EQ(inventory->installedSet(SpeechJob::japaneseLive)->id, "whisper-base");
  // Lifting the report is enough to bring the preferred set back; no file is written again in
  // between.
  inventory->clearUnusable("parakeet-ja");
  EXPECT_EQ(inventory->installedSet(SpeechJob::japaneseLive)->id, "tdt-ja");
}

// Only a locale the analyzer serves is reserved.
TEST(AssetInventory, ReservesTheLocalesItServesAndNoOther) {
  // A bare language or another region of a served language counts, as "ja" and "en-GB" show; an
  // empty locale does not.
  const std::vector<std::pair<const char*, bool>> cases{
      {"ja-JP", true}, {"ja", true}, {"en-GB", true}, {"fr-FR", false}, {"", false}};
  for (const auto& [locale, reserved] : cases) EXPECT_EQ(AssetInventory::reserve(locale), reserved) << locale;
}

}  // namespace
}  // namespace platform::speech
