#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/speech/asset_inventory.h"
#include "platform/speech/testing/install_stamp.h"

namespace platform::speech {
namespace {

namespace fs = std::filesystem;

class AssetInventoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() / ("speech-assets-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "parakeet-ja");
    manifest = EngineManifest{"http://127.0.0.1:1", "org/parakeet-ja", std::string(40, 'a'),
                              {{"vocab.json", 3, std::string(64, '0')}}};
    AssetInventory::configure({root, [this](const std::string& locale) -> std::optional<EngineManifest> {
                                 if (locale == "ja-JP") return manifest;
                                 return std::nullopt;
                               },
                               {}});
  }
  void TearDown() override {
    AssetInventory::configure({});
    fs::remove_all(root);
  }
  void write(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }
  std::vector<std::shared_ptr<SpeechTranscriber>> modules(const char* locale) {
    return {std::make_shared<SpeechTranscriber>(locale, std::vector<SpeechTranscriber::ReportingOption>{},
                                                std::vector<SpeechTranscriber::AttributeOption>{})};
  }

  fs::path root;
  EngineManifest manifest;
};

// A manifest of a new revision whose files have the sizes of the old ones is not installed by
// the old folder: its stamp names the old revision, and the request installs the new one.
TEST_F(AssetInventoryTest, InstalledOnlyWithTheStampOfTheManifestsRevisionAndEveryFileAtItsSize) {
  EXPECT_EQ(AssetInventory::status("fr-FR"), AssetInventory::Status::unsupported);
  EXPECT_EQ(AssetInventory::status("ja-JP"), AssetInventory::Status::supported);
  write(root / "parakeet-ja" / "vocab.json", "{}");  // wrong size
  testing::writeInstallStamp(root / "parakeet-ja", manifest.revision);
  EXPECT_EQ(AssetInventory::status("ja-JP"), AssetInventory::Status::supported);
  write(root / "parakeet-ja" / "vocab.json", "{ }");
  EXPECT_EQ(AssetInventory::status("ja"), AssetInventory::Status::installed);
  EXPECT_EQ(SpeechTranscriber::installedLocales(), std::vector<std::string>{"ja-JP"});
  EXPECT_EQ(AssetInventory::assetInstallationRequest(modules("ja-JP")), nullptr);

  const std::string installed = manifest.revision;
  manifest.revision = std::string(40, 'b');
  EXPECT_EQ(AssetInventory::status("ja-JP"), AssetInventory::Status::supported);
  const auto request = AssetInventory::assetInstallationRequest(modules("ja-JP"));
  ASSERT_NE(request, nullptr);
  EXPECT_EQ(request->manifest().revision, manifest.revision);
  manifest.revision = installed;

  for (const char* unreadable : {"{}", "{\"revision\": 7}", "not json"}) {
    write(root / "parakeet-ja" / AssetInventory::kStampFile, unreadable);
    EXPECT_EQ(AssetInventory::status("ja-JP"), AssetInventory::Status::supported) << unreadable;
  }
  fs::remove(root / "parakeet-ja" / AssetInventory::kStampFile);
  EXPECT_EQ(AssetInventory::status("ja-JP"), AssetInventory::Status::supported);
}

TEST_F(AssetInventoryTest, InstallationRequestsRunTheInstallerOrHaveNoSource) {
  EXPECT_TRUE(AssetInventory::reserve("ja-JP"));
  // English has no manifest in this set-up.
  auto english = AssetInventory::assetInstallationRequest(modules("en-US"));
  ASSERT_NE(english, nullptr);
  try {
    english->downloadAndInstall();
    FAIL() << "expected noInstallSource";
  } catch (const AssetError& error) {
    EXPECT_EQ(error.kind, AssetError::Kind::noInstallSource);
  }

  int installs = 0;
  auto config = AssetInventory::configuration();
  config.installer = [&](const EngineManifest& m, const fs::path& folder) {
    ++installs;
    EXPECT_EQ(m, manifest);
    std::ofstream(folder / "vocab.json") << "abc";
    // A stampless folder does not verify.
  };
  AssetInventory::configure(config);
  auto japanese = AssetInventory::assetInstallationRequest(modules("ja-JP"));
  ASSERT_NE(japanese, nullptr);
  EXPECT_THROW(japanese->downloadAndInstall(), AssetError);
  testing::writeInstallStamp(root / "parakeet-ja", manifest.revision);
  EXPECT_NO_THROW(japanese->downloadAndInstall());
  EXPECT_EQ(installs, 2);
}

}  // namespace
}  // namespace platform::speech
