/*
 * Checks AssetDownloader against a local HTTP server, with log output captured in memory. The
 * fixture's descriptor points different request paths at one destination file, so a test can see
 * whether a later call kept or replaced what an earlier one wrote. The server's request count
 * shows whether the network was used at all.
 */
#include "vantrel/shared/models/asset_downloader.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/http/testing/local_http_server.h"
#include "platform/log/log_sinks.h"
#include "platform/testing/support/temporary_directory.h"
#include "vantrel/shared/model_hub_offline.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using platform::http::testing::LocalHttpServer;
using platform::http::testing::ServedRequest;
using platform::http::testing::ServedResponse;

// Reads in binary mode so the bytes arrive unchanged; a file that cannot be opened reads as an
// empty string.
std::string readFileAssetDownloader(const fs::path& path) {
  std::ifstream stream(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(stream), {}};
}

class AssetDownloaderTest : public ::testing::Test {
 protected:
  platform::testing::TemporaryDirectory dir;
  platform::testing::ScopedEnv noProxy{"http_proxy", nullptr};
  // Must be declared before sink, which is initialised from it.
  std::shared_ptr<platform::log::CaptureSink> logs = std::make_shared<platform::log::CaptureSink>();
  platform::log::ScopedSink sink{logs};
  AppLogger logger{"KokoroResources"};
  platform::http::HttpClient session;
  // The body repeats the request target, which lets a test tell which request filled the file.
  // Targets not singled out here succeed with 200.
  LocalHttpServer server{[](const ServedRequest& request) {
    if (request.target == "/empty") return ServedResponse{204, {}, "", {}};
    if (request.target == "/early") return ServedResponse{404, {}, "", {}};
    if (request.target == "/moved") return ServedResponse{300, {}, "", {}};
    return ServedResponse{200, {}, "lexicon:" + request.target, {}};
  }};

  AssetDownloader::Descriptor descriptor(const std::string& path, bool skip,
                                         AssetDownloader::TransferMode mode = AssetDownloader::TransferMode::data()) {
    // The two nested folders do not exist at first, so the download has to create them.
    return {"lexicon cache", server.baseUrl() + path, dir.path() / "deep" / "er" / "us_lexicon_cache.json", skip, mode};
  }
};

TEST_F(AssetDownloaderTest, DownloadsOnceIntoANewFolderAndSkipsAnExistingFile) {
  auto first = AssetDownloader::ensure(descriptor("/a", true), session, logger);
  ASSERT_TRUE(first) << localizedDescription(first.error());
  EXPECT_EQ(readFileAssetDownloader(*first), "lexicon:/a");
  EXPECT_TRUE(logs->contains("Downloading lexicon cache\u2026"));
  EXPECT_TRUE(logs->contains("Cached lexicon cache at " + first->string()));
  // Empties the file but leaves it in place. The next call must still skip it, which shows that
  // existence decides and not content; the request count stays at 1.
  std::ofstream(*first, std::ios::trunc);
  logs->clear();
  EXPECT_TRUE(AssetDownloader::ensure(descriptor("/b", true), session, logger));
  EXPECT_EQ(server.requestCount(), 1u);
  EXPECT_TRUE(logs->messages().empty());
  // With skipping off, the existing file is replaced, this time through the file transfer mode.
  auto replaced = AssetDownloader::ensure(descriptor("/c", false, AssetDownloader::TransferMode::file()), session, logger);
  ASSERT_TRUE(replaced);
  EXPECT_EQ(readFileAssetDownloader(*replaced), "lexicon:/c");
}

TEST_F(AssetDownloaderTest, StatusOutsideTwoHundredsIsAnErrorAndEmptyBodiesAreKept) {
  auto empty = AssetDownloader::ensure(descriptor("/empty", false), session, logger);
  ASSERT_TRUE(empty);
  EXPECT_EQ(fs::file_size(*empty), 0u);
  // The two codes cover a client error and the first value just above the 2xx range.
  for (const auto& [path, status] : {std::pair{"/early", 404}, std::pair{"/moved", 300}}) {
    auto failed = AssetDownloader::ensure(descriptor(path, false), session, logger);
    ASSERT_FALSE(failed);
    EXPECT_EQ(localizedDescription(failed.error()),
              "Unexpected response (status " + std::to_string(status) + ") while downloading lexicon cache");
  }
  EXPECT_EQ(readFileAssetDownloader(*empty), "");
  // Unlike ensure, fetch hands back the body itself and takes no destination.
  auto fetched = AssetDownloader::fetch(server.baseUrl() + "/x", "voice", session, logger);
  EXPECT_EQ(*fetched, "lexicon:/x");
  EXPECT_EQ(std::get<AssetDownloader::Error>(AssetDownloader::fetch(server.baseUrl() + "/moved", "voice", session, logger).error()).statusCode, 300);
}

TEST_F(AssetDownloaderTest, OfflineModeMakesNoRequest) {
  ModelHub::setOfflineMode(true);
  auto blocked = AssetDownloader::ensure(descriptor("/a", false), session, logger);
  // The switch is static and outlives the fixture. It is turned off before the assertions because
  // a failed ASSERT leaves the test at once and would keep later tests offline.
  ModelHub::setOfflineMode(false);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(server.requestCount(), 0u);
}

}  // namespace
}  // namespace vantrel
