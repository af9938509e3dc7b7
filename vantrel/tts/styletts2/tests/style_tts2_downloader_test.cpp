/*
 * Drives the StyleTTS2 resource downloader against a fake hub whose files, listing and request
 * count the tests control. The fixture's tests publish small bundles, call an ensure function and
 * then check the disk, the log and the hub's counters; an unchanged request count shows that a
 * call was served from disk. Offline mode and the retry sleeper are process-wide settings, so the
 * fixture sets them before a test and resets them after it. The last test stands outside the
 * fixture because it talks to a hub for another repository.
 */
#include <gtest/gtest.h>

#include "platform/log/log_sinks.h"
#include "platform/testing/support/temporary_directory.h"
#include "vantrel/shared/model_hub_offline.h"
#include "vantrel/shared/models/retry_policy.h"
#include "vantrel/tts/shared/testing/fake_model_hub.h"
#include "vantrel/tts/styletts2/style_tts2_resource_downloader.h"
#include "vantrel/tts/styletts2/tests/style_tts2_stand_ins.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
namespace D = StyleTTS2ResourceDownloader;
using platform::testing::ScopedEnv;

constexpr const char* kRemote = "iteration_3/compiled/";

// Members are built from top to bottom, so dir has to stay above home, models, folder and
// defaultCache, which are computed from its path. It is also destroyed after them.
class StyleTTS2DownloaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ModelHub::setOfflineMode(false);
    previousSleeper = RetryPolicy::sleeper();
    // Returns at once, so a pause between retries costs the tests no time.
    RetryPolicy::setSleeper([](double, const platform::CancellationToken&) { return true; });
  }
  void TearDown() override {
    ModelHub::setOfflineMode(false);
    RetryPolicy::setSleeper(previousSleeper);
  }

  // Bundles of two small files each: the downloader never opens them.
  void publish(const std::vector<std::string>& bundles) {
    for (const auto& bundle : bundles) {
      // The download counts in the tests rely on two files per bundle: one full fetch of a bundle
      // adds 2.
      hub.put(kRemote + bundle + "/model.pt", "weights of " + bundle);
      hub.put(kRemote + bundle + "/coremldata.bin", "{}");
    }
  }
  void publishAll() {
    publish(D::defaultModelFiles());
    for (int size : {64, 128, 256}) publish(D::bucketFiles(size));
  }
  std::size_t downloadsOf(const std::string& bundle) const {
    std::size_t count = 0;
    // rfind with position 0 can match only at the start of the path, and the closing slash makes
    // the bundle name match as a whole. The comparison gives 0 or 1, which is added to the count.
    for (const auto& path : hub.downloads()) count += path.rfind(kRemote + bundle + "/", 0) == 0;
    return count;
  }

  RetryPolicy::Sleeper previousSleeper;
  platform::testing::TemporaryDirectory dir;
  ScopedEnv home{"HOME", dir.path().c_str()};
  ScopedEnv noProxy{"http_proxy", nullptr};
  ScopedEnv noSecureProxy{"https_proxy", nullptr};
  testing::FakeModelHub hub{"Korvath/StyleTTS-2-coreml"};
  fs::path models = dir.path() / "models";
  fs::path folder = models / "styletts2";
  fs::path defaultCache = dir.path() / ".cache/vantrel/Models";
  std::shared_ptr<platform::log::CaptureSink> logs = std::make_shared<platform::log::CaptureSink>();
  platform::log::ScopedSink sink{logs};
};

TEST_F(StyleTTS2DownloaderTest, DefaultModelsAreFetchedVerifiedOnceIntoTheCallersFolder) {
  publishAll();
  auto result = D::ensureModels(models);
  ASSERT_TRUE(result) << result.error().localizedDescription();
  EXPECT_EQ(*result, folder);
  EXPECT_TRUE(logs->contains("Downloading StyleTTS2 LibriTTS models (iteration_3) from HuggingFace\u2026"));
  for (const auto& bundle : D::defaultModelFiles()) EXPECT_TRUE(fs::exists(folder / bundle / "model.pt")) << bundle;
  // The bucket variants stay on the hub until a text needs them.
  EXPECT_FALSE(fs::exists(folder / "bert_fp16_t64.mlmodelc"));
  EXPECT_FALSE(fs::exists(defaultCache / "styletts2"));

  const auto served = hub.requestCount();
  // Offline, the second call can succeed only from the files already in the folder.
  ModelHub::setOfflineMode(true);
  ASSERT_TRUE(D::ensureModels(models));
  EXPECT_EQ(hub.requestCount(), served);
  EXPECT_TRUE(logs->contains("StyleTTS2 default models found in cache at " + folder.string()));
}

TEST_F(StyleTTS2DownloaderTest, FilesThatMerelyExistAreFetchedAgainAndNeverOffline) {
  publishAll();
  // Puts model.pt in place without the downloader and leaves coremldata.bin out, so the folder
  // looks partly filled.
  for (const auto& bundle : D::defaultModelFiles()) testing::writeFile(folder / bundle / "model.pt", "copied by hand");

  ModelHub::setOfflineMode(true);
  auto offline = D::ensureModels(models);
  ASSERT_FALSE(offline);
  ASSERT_NE(offline.error().engine(), nullptr);
  EXPECT_EQ(offline.error().engine()->kind, StyleTTS2Error::Case::downloadFailed);
  EXPECT_NE(offline.error().localizedDescription().find("offline"), std::string::npos)
      << offline.error().localizedDescription();
  EXPECT_EQ(hub.requestCount(), 0u);

  ModelHub::setOfflineMode(false);
  ASSERT_TRUE(D::ensureModels(models));
  // Both files of the bundle came from the hub, so the hand-made model.pt was not accepted as
  // present. The offline attempt added nothing to this count.
  EXPECT_EQ(downloadsOf("bert_fp16.mlmodelc"), 2u);

  // A file the hub serves with other bytes than it lists is refused.
  fs::remove_all(folder);
  // The folder is emptied first, because the copy fetched just before would otherwise satisfy the
  // call without a download.
  hub.corrupt(std::string(kRemote) + "bert_fp16.mlmodelc/model.pt", "tampered");
  auto corrupted = D::ensureModels(models);
  ASSERT_FALSE(corrupted);
  EXPECT_EQ(corrupted.error().localizedDescription().rfind("StyleTTS2 download failed: ", 0), 0u);
}

TEST_F(StyleTTS2DownloaderTest, BucketsFetchOnlyTheirMissingBundles) {
  publishAll();
  // The argument is a bucket size, not a token count: 100 is refused rather than rounded up to
  // 128.
  auto unknown = D::ensureBucket(100, folder);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(*unknown.error().engine(), StyleTTS2Error::noBucketAvailable(100));

  ASSERT_TRUE(D::ensureBucket(128, folder));
  EXPECT_TRUE(logs->contains("Fetching StyleTTS2 bucket T=128 (2 bundles)"));
  const auto served = hub.requestCount();
  // Cleared so that the negative check below sees only what the second call logs.
  logs->clear();
  ASSERT_TRUE(D::ensureBucket(128, folder));
  EXPECT_EQ(hub.requestCount(), served);
  EXPECT_FALSE(logs->contains("Fetching StyleTTS2 bucket"));

  fs::remove_all(folder / "fused_diffusion_sampler_fp16_t128.mlmodelc");
  ASSERT_TRUE(D::ensureBucket(128, folder));
  EXPECT_TRUE(logs->contains("Fetching StyleTTS2 bucket T=128 (1 bundles)"));
  // The BERT bundle stays at its first 2 downloads, while the deleted sampler bundle is fetched
  // twice: 2 + 2 = 4.
  EXPECT_EQ(downloadsOf("bert_fp16_t128.mlmodelc"), 2u);
  EXPECT_EQ(downloadsOf("fused_diffusion_sampler_fp16_t128.mlmodelc"), 4u);

  // Bucket 256 has not been fetched yet, so the call has to ask the hub, where both files of its
  // BERT bundle are now gone.
  hub.remove(std::string(kRemote) + "bert_fp16_t256.mlmodelc/model.pt");
  hub.remove(std::string(kRemote) + "bert_fp16_t256.mlmodelc/coremldata.bin");
  auto failed = D::ensureBucket(256, folder);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().localizedDescription().rfind(
                "StyleTTS2 download failed: bucket T=256 bundle bert_fp16_t256.mlmodelc \u2014 ", 0),
            0u)
      << failed.error().localizedDescription();
}

TEST(StyleTTS2KokoroAssets, LexiconAndG2PAssetsComeVerifiedFromTheKokoroRepository) {
  ModelHub::setOfflineMode(false);
  platform::testing::TemporaryDirectory dir;
  ScopedEnv home{"HOME", dir.path().c_str()};
  ScopedEnv noProxy{"http_proxy", nullptr};
  testing::FakeModelHub hub{"Korvath/kokoro-82m-coreml"};
  const fs::path kokoro = dir.path() / ".cache/vantrel/Models/kokoro";

  // Offline nothing is fetched, but the folder is made first.
  ModelHub::setOfflineMode(true);
  auto offline = D::ensureLexiconCache();
  ASSERT_FALSE(offline);
  EXPECT_EQ(offline.error().localizedDescription().rfind("StyleTTS2 download failed: us_lexicon_cache.json: ", 0), 0u);
  EXPECT_TRUE(fs::is_directory(kokoro));
  EXPECT_EQ(hub.requestCount(), 0u);
  ModelHub::setOfflineMode(false);

  hub.put("us_lexicon_cache.json", R"({"lower": {"hello": ["h"]}})");
  auto lexicon = D::ensureLexiconCache();
  ASSERT_TRUE(lexicon) << lexicon.error().localizedDescription();
  EXPECT_EQ(*lexicon, kokoro);
  const auto served = hub.requestCount();
  EXPECT_TRUE(D::ensureLexiconCache());
  EXPECT_EQ(hub.requestCount(), served);

  // The G2P files are not on the hub yet. The same call succeeds once they are put there, so a
  // failure must not be remembered.
  auto missing = D::ensureG2PAssets(dir.path() / "models");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().localizedDescription().rfind("StyleTTS2 download failed: kokoro G2P assets: ", 0), 0u);
  hub.put("G2PEncoder.mlmodelc/model.pt", "e");
  hub.put("G2PDecoder.mlmodelc/model.pt", "d");
  hub.put("g2p_vocab.json", "{}");
  ASSERT_TRUE(D::ensureG2PAssets(dir.path() / "models"));
  // With a models folder given, the assets land in its kokoro subfolder instead of the default
  // cache that the lexicon used.
  EXPECT_TRUE(fs::exists(dir.path() / "models/kokoro/g2p_vocab.json"));
}

}  // namespace
}  // namespace vantrel
