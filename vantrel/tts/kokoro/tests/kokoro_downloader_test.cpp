/*
 * Exercises the Kokoro downloader against a fake hub and a temporary home folder. Each test
 * publishes files on the hub, calls an ensure function, then compares the files on disk, the hub's
 * request and download records and the captured log. Required assets are expected to fail with a
 * typed error, while optional ones answer nullopt. Offline mode and the retry sleeper are shared
 * static state, so the fixture resets them around every test.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "platform/log/log_sinks.h"
#include "platform/testing/support/temporary_directory.h"
#include "vantrel/shared/model_hub_offline.h"
#include "vantrel/tts/kokoro/kokoro_resource_downloader.h"
#include "vantrel/tts/kokoro/tests/kokoro_stand_ins.h"
#include "vantrel/tts/shared/testing/fake_model_hub.h"
#include "vantrel/tts/shared/tts_verified_files.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
namespace D = KokoroResourceDownloader;
using platform::testing::ScopedEnv;

// A file that cannot be opened reads as an empty string, so a comparison with real contents fails
// instead of throwing.
std::string readAll(const fs::path& path) {
  std::ifstream stream(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(stream), {}};
}

// Members are initialised in declaration order: dir has to stay ahead of home and models, which
// use its path, and models ahead of english and mandarin.
class KokoroDownloaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ModelHub::setOfflineMode(false);
    previousSleeper = RetryPolicy::sleeper();
    // Returns at once, so retries run without real waiting. The previous sleeper is kept and put
    // back in TearDown, or later tests in the process would inherit this one.
    RetryPolicy::setSleeper([](double, const platform::CancellationToken&) { return true; });
  }
  void TearDown() override {
    ModelHub::setOfflineMode(false);
    RetryPolicy::setSleeper(previousSleeper);
  }
  RetryPolicy::Sleeper previousSleeper;

  void publishEnglish() {
    // The source folder lies outside models, so publishing leaves nothing behind that the
    // downloader could find locally.
    const fs::path source = dir.path() / "src";
    testing::writeKokoroStandIns(source);
    hub.putFolder(source, "ANE");
  }

  platform::testing::TemporaryDirectory dir;
  ScopedEnv home{"HOME", dir.path().c_str()};
  ScopedEnv noProxy{"http_proxy", nullptr};
  ScopedEnv noSecureProxy{"https_proxy", nullptr};
  testing::FakeModelHub hub{"Korvath/kokoro-82m-coreml"};
  fs::path models = dir.path() / "models";
  fs::path english = models / "kokoro-82m-coreml/ANE";
  fs::path mandarin = models / "kokoro-82m-coreml/ANE-zh";
  std::shared_ptr<platform::log::CaptureSink> logs = std::make_shared<platform::log::CaptureSink>();
  platform::log::ScopedSink sink{logs};
};

TEST_F(KokoroDownloaderTest, ModelSetIsVerifiedOnceThenServedFromTheCache) {
  publishEnglish();
  auto folder = D::ensureModels(KokoroVariant::english, models);
  ASSERT_TRUE(folder) << folder.error().localizedDescription();
  EXPECT_EQ(*folder, english);
  EXPECT_EQ(readAll(english / "vocab.json"), testing::vocabJson());
  EXPECT_TRUE(fs::exists(english / "KokoroTail.mlmodelc/model.pt"));
  // Snapshot of the hub's counter; an equal value later proves that not even a file listing was
  // requested.
  const auto served = hub.requestCount();

  ASSERT_TRUE(D::ensureModels(KokoroVariant::english, models));
  EXPECT_EQ(hub.requestCount(), served);
  EXPECT_TRUE(logs->contains("Vantrel Kokoro models (english) found in cache at " + english.string()));

  // Offline, a verified set still answers; no request goes out.
  ModelHub::setOfflineMode(true);
  EXPECT_TRUE(D::ensureModels(KokoroVariant::english, models));
  EXPECT_EQ(hub.requestCount(), served);
}

TEST_F(KokoroDownloaderTest, AFileCountsOnlyOnceItsSizeAndHashAreVerified) {
  publishEnglish();
  // Files that merely exist (a truncated vocabulary, a bundle copied by hand) are not taken.
  testing::writeKokoroStandIns(english);
  // Cuts the vocabulary short after the full set was written, leaving one local file that differs
  // from the hub's copy.
  testing::writeFile(english / "vocab.json", "{\"a\"");
  ModelHub::setOfflineMode(true);
  auto offline = D::ensureModels(KokoroVariant::english, models);
  ASSERT_FALSE(offline);
  ASSERT_NE(offline.error().as<DownloadError>(), nullptr);
  // The files exist on disk, yet offline they cannot be checked, so the call reports the disabled
  // network and does not accept them.
  EXPECT_EQ(offline.error().as<DownloadError>()->kind, DownloadError::Kind::networkDisabled);
  EXPECT_EQ(hub.requestCount(), 0u);

  ModelHub::setOfflineMode(false);
  ASSERT_TRUE(D::ensureModels(KokoroVariant::english, models));
  EXPECT_EQ(readAll(english / "vocab.json"), testing::vocabJson());
  // Only the damaged file was fetched; the others matched the listing's hashes.
  EXPECT_EQ(hub.downloads(), std::vector<std::string>{"ANE/vocab.json"});

  // A file that changes size after verification stops counting.
  testing::writeFile(english / "af_heart.bin", "short");
  EXPECT_FALSE(TtsVerifiedFiles::isPresent(english, "af_heart.bin"));
  // Presence is tracked per file: damage to the voice pack leaves the verified model bundle valid.
  EXPECT_TRUE(TtsVerifiedFiles::isPresent(english, "KokoroAlbert.mlmodelc"));

  // Served bytes that differ from the listed hash are refused and not kept.
  hub.corrupt("ANE/af_heart.bin", testing::voicePackBytes(0.9f));
  auto refused = D::ensureModels(KokoroVariant::english, models);
  ASSERT_FALSE(refused);
  EXPECT_FALSE(TtsVerifiedFiles::isPresent(english, "af_heart.bin"));
}

TEST_F(KokoroDownloaderTest, VoicePacksSanitisedAndFetchedFromTheVariantPath) {
  // Dots, slashes and hyphens are removed while letters and underscores stay, so a name cannot
  // climb out of the voice folder.
  EXPECT_EQ(D::sanitizedVoiceName("../af_heart"), "af_heart");
  EXPECT_EQ(D::sanitizedVoiceName("af-heart"), "afheart");
  for (const char* bad : {"!!!", ""}) {
    // Nothing usable remains of either name. The error quotes the name as it was passed in, and
    // the zero request count below shows the refusal comes before any network use.
    auto refused = D::ensureVoicePack(bad, english, KokoroVariant::english);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().localizedDescription(), std::string("KokoroAne download failed: Invalid voice name: ") + bad);
  }
  EXPECT_EQ(hub.requestCount(), 0u);
  hub.put("ANE/bf_emma.bin", "emma");
  // English packs lie directly in the variant folder, Mandarin ones under "voices/"; the local
  // path mirrors the hub's.
  hub.put("ANE-zh/voices/zf_002.bin", "zf");
  auto emma = D::ensureVoicePack("bf_emma", english, KokoroVariant::english);
  ASSERT_TRUE(emma) << emma.error().localizedDescription();
  EXPECT_EQ(*emma, english / "bf_emma.bin");
  auto zf = D::ensureVoicePack("zf_002", mandarin, KokoroVariant::mandarin);
  ASSERT_TRUE(zf);
  EXPECT_EQ(*zf, mandarin / "voices/zf_002.bin");
  EXPECT_EQ(hub.downloads(), (std::vector<std::string>{"ANE/bf_emma.bin", "ANE-zh/voices/zf_002.bin"}));
  // The two bytes of this pack are logged as 0 KB, so a zero here does not mean an empty file.
  EXPECT_TRUE(logs->contains("Downloaded voice pack 'zf_002' (0 KB)"));
  auto missing = D::ensureVoicePack("nobody", english, KokoroVariant::english);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().localizedDescription(),
            "Unexpected response (status 404) while downloading nobody voice pack");
}

TEST_F(KokoroDownloaderTest, MandarinAssetsRequiredAndOptional) {
  hub.put("ANE-zh/assets/pinyin_phrases.bin", std::string(1500, 'p'));
  hub.put("ANE-zh/assets/pinyin_single.bin", std::string(1000, 's'));
  // Overrides the file put just before, so the hub answers 404 for it.
  hub.failWith("ANE-zh/assets/pinyin_single.bin", 404);
  auto failed = D::ensureMandarinG2PAssets(mandarin);
  ASSERT_FALSE(failed);
  ASSERT_NE(failed.error().as<AssetDownloader::Error>(), nullptr);
  EXPECT_EQ(failed.error().localizedDescription(),
            "Unexpected response (status 404) while downloading Mandarin G2P asset pinyin_single.bin");
  // The phrase table fetched before the failure is kept, although the call as a whole fails.
  EXPECT_TRUE(logs->contains("Cached pinyin_phrases.bin (1 KB)"));

  // The hub holds just these two files of the set. Start is fetched, the next missing file ends
  // the run before emit, and the answer is nullopt, not an error. The hub's "assets" folder maps
  // to "g2p" on disk.
  hub.put("ANE-zh/assets/jieba_hmm_start.bin", "start");
  hub.put("ANE-zh/assets/jieba_hmm_emit.bin", "emit");
  EXPECT_EQ(D::ensureJiebaHmmAssets(mandarin), std::nullopt);
  EXPECT_TRUE(fs::exists(mandarin / "g2p/jieba_hmm_start.bin"));
  EXPECT_FALSE(fs::exists(mandarin / "g2p/jieba_hmm_emit.bin"));
  for (const auto& path : hub.downloads()) EXPECT_NE(path, "ANE-zh/assets/jieba_hmm_emit.bin");

  hub.put("ANE-zh/g2pw/vocab.txt", "[PAD]\n");
  hub.put("ANE-zh/g2pw/POLYPHONIC_CHARS.txt", "x\ty\n");
  // The two text files are stored, but without the model bundle the set is unusable: the caller
  // gets nullopt and the log says that G2P falls back to the dictionary.
  EXPECT_EQ(D::ensureG2pwAssets(mandarin), std::nullopt);
  EXPECT_TRUE(fs::exists(mandarin / "g2pw/vocab.txt"));
  EXPECT_TRUE(logs->contains("g2pW CoreML bundle missing at " + (mandarin / "g2pw/g2pw.mlmodelc").string() +
                             " \u2014 Mandarin G2P will run dict-only"));
  for (const auto& path : hub.downloads()) EXPECT_EQ(path.find("g2pw.mlmodelc"), std::string::npos);
}

TEST_F(KokoroDownloaderTest, OptionalAssetsNeverFailAndOfflineSendsNothing) {
  EXPECT_EQ(D::ensureEnglishLexicon(models), std::nullopt);
  hub.put("us_lexicon_cache.json", "{}");
  // The earlier miss is not remembered: once the hub has the lexicon, the same call succeeds and
  // returns the folder, not the file.
  EXPECT_EQ(D::ensureEnglishLexicon(models), models / "kokoro");
  const auto served = hub.requestCount();
  EXPECT_EQ(D::ensureEnglishLexicon(models), models / "kokoro");
  EXPECT_EQ(hub.requestCount(), served);

  ModelHub::setOfflineMode(true);
  // The file is available on the hub, so the nullopt that follows comes from offline mode and not
  // from a missing asset.
  hub.put("ANE-zh/assets/jieba_hmm_start.bin", "start");
  EXPECT_EQ(D::ensureJiebaHmmAssets(mandarin), std::nullopt);
  EXPECT_EQ(D::ensureG2pwAssets(mandarin), std::nullopt);
  // From here on the assets are required, so offline mode shows up as a networkDisabled error
  // where the optional calls gave nullopt.
  auto pinyin = D::ensureMandarinG2PAssets(mandarin);
  ASSERT_FALSE(pinyin);
  EXPECT_EQ(pinyin.error().as<DownloadError>()->kind, DownloadError::Kind::networkDisabled);
  auto voice = D::ensureVoicePack("bf_emma", english, KokoroVariant::english);
  ASSERT_FALSE(voice);
  EXPECT_EQ(voice.error().as<DownloadError>()->kind, DownloadError::Kind::networkDisabled);
  auto shared = D::ensureSharedG2PAssets(models);
  ASSERT_FALSE(shared);
  EXPECT_EQ(shared.error().as<DownloadError>()->kind, DownloadError::Kind::networkDisabled);
  EXPECT_EQ(hub.requestCount(), served);
}

}  // namespace
}  // namespace vantrel
