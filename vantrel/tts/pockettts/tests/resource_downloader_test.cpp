/*
 * Runs the PocketTTS downloader against a fake hub fed from a temporary directory. publish() lays
 * out a repository, serve() offers it, and ensureModels or ensureVoice fetches from it into a
 * cache directory in the same temporary tree. The tests then inspect the files on disk, the log
 * and the hub's request count to tell a download from a cache hit or an early refusal. Offline
 * mode is global, so the tests that turn it on also turn it off.
 */
#include "vantrel/tts/pockettts/pocket_tts_resource_downloader.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>


#include "platform/http/testing/local_http_server.h"
#include "platform/log/log_sinks.h"
#include "platform/testing/support/temporary_directory.h"
#include "vantrel/tts/shared/testing/fake_model_hub.h"
#include "vantrel/tts/pockettts/testing/test_files.h"
#include "vantrel/tts/pockettts/testing/test_pack.h"
#include "vantrel/shared/model_hub_offline.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
namespace downloader = PocketTtsResourceDownloader;
using platform::testing::ScopedEnv;

std::string readFile(const fs::path& file) {
  std::ifstream stream(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(stream), {});
}

// The published repository as the hub serves it, with sizes and hashes.
std::unique_ptr<vantrel::testing::FakeModelHub> serve(const fs::path& published) {
  auto hub = std::make_unique<vantrel::testing::FakeModelHub>("Korvath/pocket-tts-coreml");
  hub->putFolder(published, "");
  return hub;
}

class ResourceDownloaderTest : public ::testing::Test {
 protected:
  fs::path base() const { return dir.path() / "cache"; }
  // Mirrors the path ensureModels returns; the tail v2.1/english is the repository subpath of the
  // language.
  fs::path languageDirectory() const { return base() / "Models" / "pocket-tts" / "v2.1" / "english"; }
  // The published repository: a pack with both step variants and files that are never fetched.
  fs::path publish() const {
    const auto source = dir.path() / "hub";
    // The pack is written in a scratch folder and then moved to its repository path. The v2.1
    // folder has to exist first, because rename creates no parent directories, and tmp is deleted
    // so that the hub does not serve it.
    const auto root = testing::writeTestPack(source / "tmp", {.bothStepVariants = true});
    fs::create_directories(source / "v2.1");
    fs::rename(root, source / "v2.1" / "english");
    fs::remove_all(source / "tmp");
    const auto pack = source / "v2.1" / "english";
    // The next three files lie on paths that the skip rule rejects. They are published so that
    // their absence after a download proves the rule was applied.
    testing::writeBytes(pack / "verify.wav", "RIFF");
    testing::writeBytes(pack / "constants" / "old.bin", "x");
    testing::writeBytes(pack / "cond_prefill.mlpackage" / "Manifest.json", "{}");
    // A voice with its own spelling and a single layer, which the voice test later recognises by
    // its layer count.
    testing::writeBytes(pack / "constants_bin" / "Alba.safetensors", testing::safetensors(testing::voiceTensors(1, 2)));
    return source;
  }
  // rfind with position 0 can match only at the start, so this is a prefix test. It suits messages
  // that end in variable text, such as an error or a byte count.
  bool logged(const std::string& prefix) const {
    for (const auto& message : sink->messages()) {
      if (message.rfind(prefix, 0) == 0) return true;
    }
    return false;
  }

  platform::testing::TemporaryDirectory dir;
  // A proxy configured in the environment could otherwise come between the downloader and the
  // local hub.
  ScopedEnv noProxy{"http_proxy", nullptr};
  ScopedEnv noSecureProxy{"https_proxy", nullptr};
  std::shared_ptr<platform::log::CaptureSink> sink = std::make_shared<platform::log::CaptureSink>();
  platform::log::ScopedSink scoped{sink};
};

TEST(PocketTtsDownloaderSkipRule, PathsNeverFetched) {
  struct Case {
    const char* path;
    bool skipped;
  };
  // Rules apply to whole path components: constants is skipped but constants_bin is not, and
  // verify.wav is skipped but verify.wav.txt is not. A .mlpackage folder also excludes everything
  // beneath it.
  const Case cases[] = {
      {"v2.1/english/.DS_Store", true},
      {"v2.1/english/verify.wav", true},
      {"v2.1/english/cond_prefill.mlpackage", true},
      {"v2.1/english/cond_prefill.mlpackage/Data/weights.bin", true},
      {"v2.1/english/constants/x.bin", true},
      {"v2.1/english/constants_bin/x.bin", false},
      {"v2.1/english/cond_prefill.mlmodelc/model.pt", false},
      {"v2.1/english/verify.wav.txt", false},
  };
  for (const auto& c : cases) EXPECT_EQ(downloader::shouldSkipRemotePath(c.path), c.skipped) << c.path;
}

TEST_F(ResourceDownloaderTest, PackDownloadKeepsOnlyThePrecisionInUse) {
  auto hub = serve(publish());
  auto fp16 = downloader::ensureModels(PocketTtsLanguage::english, base(), PocketTtsPrecision::fp16,
                                       PocketTtsModelPlacement::gpu);
  ASSERT_TRUE(fp16) << fp16.error().localizedDescription();
  EXPECT_EQ(*fp16, languageDirectory());
  EXPECT_TRUE(fs::exists(languageDirectory() / "flowlm_step.mlmodelc" / "model.pt"));
  // The hub publishes both variants, so the one that fp16 does not use must be gone by the time
  // the call returns.
  EXPECT_FALSE(fs::exists(languageDirectory() / "flowlm_stepv2.mlmodelc"));
  EXPECT_TRUE(fs::exists(languageDirectory() / "constants_bin" / "tokenizer.model"));
  for (const char* skipped : {"verify.wav", "constants", "cond_prefill.mlpackage"}) {
    EXPECT_FALSE(fs::exists(languageDirectory() / skipped)) << skipped;
  }
  EXPECT_TRUE(sink->contains("Removed unused PocketTTS variant on disk: flowlm_stepv2.mlmodelc"));

  // Same directory, other precision: flowlm_stepv2 was removed above, so it has to come from the
  // hub again, after which flowlm_step becomes the unused one.
  auto int8 = downloader::ensureModels(PocketTtsLanguage::english, base(), PocketTtsPrecision::int8,
                                       PocketTtsModelPlacement::gpu);
  ASSERT_TRUE(int8);
  EXPECT_TRUE(fs::exists(languageDirectory() / "flowlm_stepv2.mlmodelc"));
  EXPECT_FALSE(fs::exists(languageDirectory() / "flowlm_step.mlmodelc"));

  auto state = downloader::ensureModels(PocketTtsLanguage::english, base(), PocketTtsPrecision::int8,
                                        PocketTtsModelPlacement::aneState);
  // A complete pack on disk does not help here, since this placement needs pocket_state.mlmodelc,
  // which neither the cache nor the hub has. Only the start of the message is compared.
  ASSERT_FALSE(state);
  EXPECT_EQ(state.error().localizedDescription().rfind(
                "Model pocket_state.mlmodelc is required for the `.aneState` placement but is not published upstream.", 0),
            0u);
}

TEST_F(ResourceDownloaderTest, CacheHitKeepsBothVariantsAndWarnsWhenTheBackfillCannotRun) {
  const auto root = testing::writeTestPack(base(), {.bothStepVariants = true});
  // The absence of this one file does not turn the cached pack into a miss; it is fetched
  // separately as a backfill.
  fs::remove(root / "constants_bin" / "bos_before_voice.bin");
  ModelHub::setOfflineMode(true);
  auto hit = downloader::ensureModels(PocketTtsLanguage::english, base(), PocketTtsPrecision::fp16,
                                      PocketTtsModelPlacement::gpu);
  // Reset before the assertion, because a failing ASSERT leaves the test at once and would keep
  // later tests offline.
  ModelHub::setOfflineMode(false);
  ASSERT_TRUE(hit) << hit.error().localizedDescription();
  EXPECT_TRUE(sink->contains("PocketTTS english (fp16) models found in cache"));
  EXPECT_TRUE(logged("Failed to backfill bos_before_voice.bin for english: "));
  EXPECT_TRUE(fs::exists(root / "flowlm_stepv2.mlmodelc")) << "a cache hit deletes nothing";

  auto hub = serve(publish());
  // The same call with the hub reachable completes the pack that the offline run had accepted with
  // a warning.
  ASSERT_TRUE(downloader::ensureModels(PocketTtsLanguage::english, base(), PocketTtsPrecision::fp16,
                                       PocketTtsModelPlacement::gpu));
  EXPECT_EQ(readFile(root / "constants_bin" / "bos_before_voice.bin").size(), 4096u) << "backfilled online";
  EXPECT_TRUE(sink->contains("Wrote bos_before_voice.bin (4096 bytes)"));
}

TEST_F(ResourceDownloaderTest, VoicesAreFetchedVerifiedAndNeverOffline) {
  auto hub = serve(publish());
  const auto root = testing::writeTestPack(base(), {.withVoice = false});

  // Nothing usable remains of this name, so it is refused before any request. "Alba!" further down
  // is merely reduced to "Alba" and then fetched.
  auto invalid = downloader::ensureVoice("!!!", PocketTtsLanguage::english, root);
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().localizedDescription(), "Processing failed: Invalid voice name: !!!");
  EXPECT_EQ(hub->requestCount(), 0u);

  ModelHub::setOfflineMode(true);
  auto offline = downloader::ensureVoice("Alba", PocketTtsLanguage::english, root);
  ModelHub::setOfflineMode(false);
  ASSERT_FALSE(offline);
  ASSERT_NE(offline.error().as<DownloadError>(), nullptr);
  // The offline refusal keeps its DownloadError type and kind, so a caller can tell it from a
  // failed transfer.
  EXPECT_EQ(offline.error().as<DownloadError>()->kind, DownloadError::Kind::networkDisabled);
  EXPECT_EQ(hub->requestCount(), 0u) << "offline: no request";

  auto voice = downloader::ensureVoice("Alba!", PocketTtsLanguage::english, root);
  ASSERT_TRUE(voice) << voice.error().localizedDescription();
  EXPECT_EQ(voice->cacheSnapshot->layers.size(), 1u);
  EXPECT_TRUE(fs::exists(root / "constants_bin" / "Alba.safetensors"));
  EXPECT_TRUE(logged("Downloading voice 'Alba' for english from HuggingFace (Alba.safetensors)..."));
  EXPECT_TRUE(logged("Downloaded voice 'Alba' ("));

  // The name is valid but not published, so the request does reach the hub. The 404 arrives as a
  // typed error with its status code, and no file is left under the voice's name.
  auto missing = downloader::ensureVoice("nobody", PocketTtsLanguage::english, root);
  ASSERT_FALSE(missing);
  ASSERT_NE(missing.error().as<AssetDownloader::Error>(), nullptr) << missing.error().localizedDescription();
  EXPECT_EQ(missing.error().as<AssetDownloader::Error>()->statusCode, 404);
  EXPECT_EQ(missing.error().localizedDescription(),
            "Unexpected response (status 404) while downloading nobody voice prompt (english)");
  EXPECT_FALSE(fs::exists(root / "constants_bin" / "nobody.safetensors"));
}

TEST_F(ResourceDownloaderTest, UnusedVariantRemovalNeverFails) {
  testing::writeBytes(languageDirectory() / "flowlm_step.mlmodelc" / "model.pt", "x");
  // fp16 uses the only variant present, and the one it would remove does not exist. The call must
  // accept that quietly and leave flowlm_step alone.
  downloader::removeUnusedVariants(languageDirectory(), PocketTtsPrecision::fp16);
  EXPECT_TRUE(fs::exists(languageDirectory() / "flowlm_step.mlmodelc"));
  // With int8 the same folder becomes the unused variant and is deleted together with its
  // contents.
  downloader::removeUnusedVariants(languageDirectory(), PocketTtsPrecision::int8);
  EXPECT_FALSE(fs::exists(languageDirectory() / "flowlm_step.mlmodelc"));
  EXPECT_TRUE(sink->contains("Removed unused PocketTTS variant on disk: flowlm_step.mlmodelc"));
}

}  // namespace
}  // namespace vantrel
