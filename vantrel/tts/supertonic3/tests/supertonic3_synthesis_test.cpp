#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <numeric>

#include "platform/log/log_sinks.h"
#include "platform/testing/support/temporary_directory.h"
#include "vantrel/shared/audio_wav.h"
#include "vantrel/shared/model_hub_offline.h"
#include "vantrel/shared/models/retry_policy.h"
#include "vantrel/tts/shared/testing/fake_model_hub.h"
#include "vantrel/tts/supertonic3/supertonic3_manager.h"
#include "vantrel/tts/supertonic3/supertonic3_resource_downloader.h"
#include "vantrel/tts/supertonic3/tests/supertonic3_stand_ins.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
namespace D = Supertonic3ResourceDownloader;
using platform::testing::ScopedEnv;
using Units = platform::ml::MLComputeUnits;
using VE = Supertonic3VectorEstimator;

// The stand-in engine on a fake hub, fetched into a models folder of the test's own.
class Supertonic3Test : public ::testing::Test {
 protected:
  void SetUp() override {
    ModelHub::setOfflineMode(false);
    previousSleeper = RetryPolicy::sleeper();
    // Returns at once instead of waiting, so a download that is retried costs the test no time;
    // true lets the retry go on.
    RetryPolicy::setSleeper([](double, const platform::CancellationToken&) { return true; });
  }
  void TearDown() override {
    ModelHub::setOfflineMode(false);
    // The sleeper outlives the fixture; without this, later tests in the same process would run
    // with the one that does not wait.
    RetryPolicy::setSleeper(previousSleeper);
  }
  // Replaces both ends: the source folder is rebuilt from the options, and the models folder is
  // removed so that the next load has to fetch the new files instead of finding the previous ones
  // in the cache. A voice fetched earlier goes with it.
  void publish(const testing::Supertonic3StandInOptions& options = {}) {
    const fs::path source = dir.path() / "src";
    fs::remove_all(source);
    fs::remove_all(models);
    testing::writeSupertonic3StandIns(source, options);
    hub.putFolder(source, "");
  }
  // Uses EXPECT because ASSERT needs a function returning void. A failed load is therefore
  // reported here, yet the store is still returned and the test goes on.
  std::shared_ptr<Supertonic3ModelStore> loadedStore(VE option = VE::defaultOption(), Units units = Units::cpuOnly) {
    auto store = std::make_shared<Supertonic3ModelStore>(models, units, option);
    auto loaded = store->loadModels();
    EXPECT_TRUE(loaded) << loaded.error().localizedDescription();
    return store;
  }
  // Gives null when creation fails, so a caller has to check the pointer before using it.
  std::unique_ptr<Supertonic3Manager> manager(VE option = VE::defaultOption()) {
    auto made = Supertonic3Manager::create(models, Units::cpuOnly, option);
    EXPECT_TRUE(made) << made.error().localizedDescription();
    return made ? std::move(*made) : nullptr;
  }
  Supertonic3VoiceStyle voice() {
    auto style = D::loadVoiceStyle(Supertonic3Voice::m1, models);
    EXPECT_TRUE(style) << style.error().localizedDescription();
    return *style;
  }
  // Counts downloads whose path starts with the prefix. rfind with position 0 can match only at
  // the start, and the comparison adds 0 or 1. A file fetched twice counts twice.
  std::size_t downloadsOf(const std::string& prefix) const {
    std::size_t count = 0;
    for (const auto& path : hub.downloads()) count += path.rfind(prefix, 0) == 0;
    return count;
  }
  // Turns a result into text for assertion messages, and lets a test compare an expected error
  // with a call that might wrongly succeed without reading the error of a success.
  static std::string failure(const Supertonic3Result<std::pair<std::vector<float>, float>>& result) {
    return result ? std::string("success") : result.error().localizedDescription();
  }

  RetryPolicy::Sleeper previousSleeper;
  // Members are built in the order they are declared: dir must stay above home and models, whose
  // initialisers read its path, and models above folder.
  platform::testing::TemporaryDirectory dir;
  ScopedEnv home{"HOME", dir.path().c_str()};
  ScopedEnv noProxy{"http_proxy", nullptr};
  ScopedEnv noSecureProxy{"https_proxy", nullptr};
  testing::FakeModelHub hub{"Korvath/supertonic-3-coreml"};
  fs::path models = dir.path() / "models";
  fs::path folder = models / "supertonic-3";
  std::shared_ptr<platform::log::CaptureSink> logs = std::make_shared<platform::log::CaptureSink>();
  // Declared after logs, which it is built from, and so destroyed before it.
  platform::log::ScopedSink sink{logs};
};

// Walks one variant through the states of the cache: offline and empty, fetched, complete, short
// of a file, short of a bucket. The request count separates a cache hit from a fetch.
TEST_F(Supertonic3Test, AssetsOfAVariantAreFetchedVerifiedAndCountedOnlyWhenComplete) {
  publish();
  EXPECT_EQ(D::requiredFiles(std::string("ane-int4")).size(), 8u);
  ModelHub::setOfflineMode(true);
  auto offline = D::ensureAssets(models, std::string("ane-int4"));
  ASSERT_FALSE(offline);
  EXPECT_EQ(offline.error().localizedDescription().rfind("Supertonic3 download failed: ", 0), 0u);
  // Offline mode must stop the call before it reaches the hub, not merely make it fail.
  EXPECT_EQ(hub.requestCount(), 0u);
  ModelHub::setOfflineMode(false);

  ASSERT_TRUE(D::ensureAssets(models, std::string("ane-int4")));
  EXPECT_TRUE(fs::exists(folder / "VectorEstimatorVariants/VectorEstimator_L512_int4.mlmodelc/model.pt"));
  // Only the chosen variant is fetched; other estimator builds and the voice styles stay on the
  // hub until they are asked for.
  EXPECT_FALSE(fs::exists(folder / "VectorEstimatorVariants/VectorEstimator_int8.mlmodelc"));
  EXPECT_FALSE(fs::exists(folder / "voice_styles"));
  const auto served = hub.requestCount();
  ASSERT_TRUE(D::ensureAssets(models, std::string("ane-int4")));
  // An unchanged count means the second call was answered from disk without even a listing
  // request.
  EXPECT_EQ(hub.requestCount(), served);
  EXPECT_TRUE(logs->contains("Supertonic-3 assets found in cache at " + folder.string()));

  // A removed tts.json, or a bucket short of the three, makes the set incomplete again.
  fs::remove(folder / "tts.json");
  ASSERT_TRUE(D::ensureAssets(models, std::string("ane-int4")));
  // One download from the first fetch and one from this repair; the cached call in between added
  // none.
  EXPECT_EQ(downloadsOf("tts.json"), 2u);
  EXPECT_EQ(downloadsOf("TextEncoder.mlmodelc/"), 2u);
  fs::remove_all(folder / "VectorEstimatorVariants/VectorEstimator_L256_int4.mlmodelc");
  // The first fetch logged the same message, so the capture is emptied to make sure the line comes
  // from this call.
  logs->clear();
  ASSERT_TRUE(D::ensureAssets(models, std::string("ane-int4")));
  EXPECT_TRUE(logs->contains("Downloading Supertonic-3 CoreML assets from HuggingFace\u2026"));
  // Files copied by hand are not taken for verified ones.
  testing::writeFile(folder / "VectorEstimator.mlmodelc/model.pt", "copied");
  testing::writeFile(folder / "VectorEstimator.mlmodelc/coremldata.bin", "copied");
  ModelHub::setOfflineMode(true);
  // No variant tag stands for the fp16 dynamic estimator, whose folder was just filled by hand.
  // Offline there is no way to fetch a proper one, so the call has to fail.
  EXPECT_FALSE(D::ensureAssets(models, std::nullopt));
}

// A voice is fetched alone, without the models, and afterwards is served offline. A voice that
// cannot be had reports its name behind the same prefix whether the hub is switched off or
// reachable.
TEST_F(Supertonic3Test, AVoiceDownloadFetchesThatOneFile) {
  publish();
  auto file = D::ensureVoice(Supertonic3Voice::f2, models);
  ASSERT_TRUE(file) << file.error().localizedDescription();
  EXPECT_EQ(*file, folder / "voice_styles/F2.json");
  EXPECT_EQ(hub.downloads(), (std::vector<std::string>{"voice_styles/F2.json"}));
  ModelHub::setOfflineMode(true);
  EXPECT_TRUE(D::ensureVoice(Supertonic3Voice::f2, models));
  EXPECT_TRUE(logs->contains("Supertonic-3 voice F2 found in cache"));
  auto missing = D::ensureVoice(Supertonic3Voice::m3, models);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().localizedDescription().rfind("Supertonic3 download failed: voice M3: ", 0), 0u);
  ModelHub::setOfflineMode(false);
  EXPECT_EQ(D::ensureVoice(Supertonic3Voice::m3, models).error().localizedDescription().rfind(
                "Supertonic3 download failed: voice M3: ", 0),
            0u);
  EXPECT_EQ(D::loadVoiceStyle(Supertonic3Voice::f2, models)->name, "F2");
}

// Checks which estimator build a latent length selects, which compute units each model gets, and
// what loading twice or unloading leaves behind.
TEST_F(Supertonic3Test, StoreLoadsTheBuildItWasGivenAndBucketsOnDemand) {
  publish();
  Supertonic3ModelStore empty(models, Units::all, VE::defaultOption());
  // Before loadModels() the accessors return an error; they do not load anything by themselves.
  EXPECT_EQ(empty.textEncoder().error().engine()->kind, Supertonic3Error::Case::notInitialized);
  EXPECT_EQ(empty.unicodeIndexerURL().error().engine()->kind, Supertonic3Error::Case::notInitialized);

  auto bucketed = loadedStore(VE::defaultOption(), Units::all);
  // Length and expected bucket: the smallest bucket that holds the length. 128 still fits 128,
  // while 129 moves up to 256.
  const std::pair<std::int64_t, std::int64_t> buckets[] = {{1, 128}, {100, 128}, {120, 128}, {128, 128}, {129, 256},
                                                          {512, 512}};
  logs->clear();
  for (const auto& [length, bucket] : buckets) {
    auto estimator = bucketed->vectorEstimator(length);
    ASSERT_TRUE(estimator) << length;
    EXPECT_EQ(estimator->second, bucket);
    // The store was given all units, but a bucketed estimator is narrowed to CPU and neural
    // engine.
    EXPECT_EQ(estimator->first->configuration().computeUnits, Units::cpuAndNeuralEngine);
  }
  const auto messages = logs->messages();
  // Four of the lengths fall into the 128 bucket, yet it is loaded once. The log was cleared after
  // loadModels(), so this also shows that the bucket is loaded on first use and then kept.
  EXPECT_EQ(std::count(messages.begin(), messages.end(), "Loaded VectorEstimatorVariants/VectorEstimator_L128_int4.mlmodelc"), 1);
  EXPECT_EQ(bucketed->vectorEstimator(513).error().localizedDescription(),
            "Supertonic3 vector_estimator inference failed: latent length 513 exceeds largest ANE bucket 512; use a "
            "dynamic VectorEstimator");
  // The narrowing concerns the estimator alone; the text encoder keeps the units the store was
  // given.
  EXPECT_EQ((*bucketed->textEncoder())->configuration().computeUnits, Units::all);

  auto cpu = loadedStore(VE::defaultOption(), Units::cpuOnly);
  // An explicit CPU-only choice wins over the preference of the bucketed build.
  EXPECT_EQ(cpu->vectorEstimator(300)->first->configuration().computeUnits, Units::cpuOnly);
  EXPECT_EQ((*cpu->vocoder())->configuration().computeUnits, Units::cpuOnly);
  auto dynamic = loadedStore(VE::dynamic(Supertonic3Quantization::int8), Units::all);
  // A dynamic build has no buckets: the second value is the length itself, here 700, which is
  // beyond the largest bucket.
  EXPECT_EQ(dynamic->vectorEstimator(700)->second, 700);
  // For a dynamic int8 build, all units become CPU and GPU.
  EXPECT_EQ(dynamic->vectorEstimator(700)->first->configuration().computeUnits, Units::cpuAndGPU);
  auto half = loadedStore(VE::fp16Dynamic(), Units::cpuAndNeuralEngine);
  EXPECT_EQ(half->vectorEstimator(5)->first->configuration().computeUnits, Units::cpuAndNeuralEngine);

  // Second load does nothing; unloading keeps the folder.
  logs->clear();
  ASSERT_TRUE(dynamic->loadModels());
  EXPECT_FALSE(logs->contains("Loaded TextEncoder.mlmodelc"));
  dynamic->unloadModels();
  EXPECT_EQ(dynamic->textEncoder().error().engine()->kind, Supertonic3Error::Case::notInitialized);
  EXPECT_EQ(*dynamic->unicodeIndexerURL(), folder / "unicode_indexer.json");
}

// A tts.json without its ttl block must not stop the load. The defaults are taken whole, so the
// sample rate of 16000 that could be read does not slip into them.
TEST_F(Supertonic3Test, AnUnreadableConfigurationKeepsTheDefaults) {
  publish();
  testing::writeFile(dir.path() / "src/tts.json", R"({"ae": {"sample_rate": 16000, "base_chunk_size": 256}})");
  // Published a second time so that the hub serves the shortened file. The models folder is still
  // empty, so the store will download this one.
  hub.putFolder(dir.path() / "src", "");
  auto store = loadedStore();
  EXPECT_EQ(store->config(), Supertonic3Config::compileTimeDefaults());
  const auto messages = logs->messages();
  EXPECT_TRUE(std::any_of(messages.begin(), messages.end(), [](const std::string& message) {
    // Only the start and end of the message are compared; the decoder's own reason stands between
    // the brackets.
    return message.rfind("Failed to decode tts.json (", 0) == 0 &&
           message.find("); using compile-time defaults") != std::string::npos;
  }));
}

// Follows a duration into a latent length, first by calling the helpers directly and then through
// the models, where the speed and the floor come in.
TEST_F(Supertonic3Test, LatentSizingFollowsTheDurationAndTheSpeedFloor) {
  auto noise = Supertonic3Synthesizer::sampleNoisyLatent({1.0f}, 44100, 512, 6, 24);
  ASSERT_TRUE(noise);
  // One second is 44100 samples and a latent frame covers 512 * 6 = 3072, so 14.36 frames round up
  // to 15. The channels are 24 * 6 = 144.
  EXPECT_EQ(noise->length, 15);
  EXPECT_EQ(noise->channels, 144);
  EXPECT_EQ(noise->values.size(), 144u * 15);
  EXPECT_EQ(noise->mask, std::vector<float>(15, 1.0f));
  // A shorter item keeps noise only over its own frames.
  auto two = Supertonic3Synthesizer::sampleNoisyLatent({1.0f, 0.05f}, 44100, 512, 6, 24, [] { return 0.5f; });
  ASSERT_TRUE(two);
  // The second item lasts 0.05 s, or 2205 samples, which is less than one frame and rounds up to
  // 1.
  EXPECT_EQ(std::count(two->mask.begin(), two->mask.end(), 1.0f), 15 + 1);
  // Values lie as item, channel, frame: this is item 1, channel 5, frame 0. The constant noise
  // source makes it equal to the first value, while frame 1 is past the item's end and must be
  // zero.
  EXPECT_EQ(two->values[(144 + 5) * 15 + 0], two->values[0]);
  EXPECT_EQ(two->values[(144 + 5) * 15 + 1], 0.0f);
  EXPECT_EQ(Supertonic3Synthesizer::sampleNoisyLatent({}, 44100, 512, 6, 24)->length, 0);
  // A chunk size of 0 would make the frame size 0, so it is refused before the division.
  EXPECT_FALSE(Supertonic3Synthesizer::sampleNoisyLatent({1.0f}, 44100, 0, 6, 24));

  EXPECT_EQ(Supertonic3MultiArray::makeFloat32(std::vector<float>(127), {1, 128}).error().localizedDescription(),
            "Supertonic3 makeFloat32 tensor shape mismatch: expected 128 (shape [1, 128]), got 127");
  const std::function<Supertonic3Result<platform::ml::MLMultiArrayPtr>(const std::vector<std::int32_t>&,
                                                                       const std::vector<std::int64_t>&)>
      ints = Supertonic3MultiArray::makeInt32;
  EXPECT_EQ(Supertonic3Synthesizer::makeTensor(std::vector<std::int32_t>(3), {1, 2}, ints).error().localizedDescription(),
            "Supertonic3 tensor tensor shape mismatch: expected [1, 2], got len=3 (Supertonic3 makeInt32 tensor shape "
            "mismatch: expected 2 (shape [1, 2]), got 3)");

  // Through the models: 0.01 s is floored to 0.05 s, a speed of 0 divides by 0.05.
  testing::Supertonic3StandInOptions options;
  options.seconds = 0.01f;
  publish(options);
  Supertonic3Synthesizer synthesizer(loadedStore(VE::dynamic(Supertonic3Quantization::int8)),
                                     Supertonic3UnicodeProcessor{std::vector<std::int64_t>(200, 1)});
  auto floored = synthesizer.synthesize("Hi", "en", voice(), 2, 1.0f);
  ASSERT_TRUE(floored) << failure(floored);
  EXPECT_FLOAT_EQ(floored->second, 0.05f);
  // 0.05 s at 44100 Hz is 2205 samples: the audio is cut to the floored duration, not to whole
  // latent frames.
  EXPECT_EQ(floored->first.size(), 2205u);
  auto slow = synthesizer.synthesize("Hi", "en", voice(), 2, 0.0f);
  ASSERT_TRUE(slow);
  // 0.01 / 0.05 = 0.2. The floor comes after the division by speed; the other way round the result
  // would be 1 s.
  EXPECT_FLOAT_EQ(slow->second, 0.2f);
  // Language codes are case-sensitive, so upper-case EN is refused.
  EXPECT_EQ(synthesizer.synthesize("Hi", "EN", voice(), 2, 1.0f).error().engine()->kind,
            Supertonic3Error::Case::unsupportedLanguage);
}

// A bucketed estimator works on a padded latent, and the padding must not reach the vocoder. Ten
// samples a frame make the number of frames readable from the size of the audio.
TEST_F(Supertonic3Test, BucketsPadTheLatentAndTheVocoderGetsItCropped) {
  testing::Supertonic3StandInOptions options;
  options.seconds = 6.9f;       // 304290 samples: L = 100
  options.samplesPerFrame = 10;  // a vocoder shorter than the prediction is returned whole
  publish(options);
  Supertonic3Synthesizer synthesizer(loadedStore(), Supertonic3UnicodeProcessor{std::vector<std::int64_t>(200, 1)});
  for (const auto& [steps, level] : std::vector<std::pair<int, float>>{{0, 0.0f}, {3, 3.0f}}) {
    auto result = synthesizer.synthesize("Hello", "en", voice(), steps, 1.0f);
    ASSERT_TRUE(result) << failure(result);
    // 100 real frames of 10 samples. Had the vocoder received the padded bucket of 128, there
    // would be 1280.
    ASSERT_EQ(result->first.size(), 1000u);
    // Each step adds 1 to the real frames: the channel mean shows how many ran.
    const float mean = std::accumulate(result->first.begin(), result->first.end(), 0.0f) / 1000.0f;
    // The starting noise averages close to 0, so the mean lands near the number of steps; the
    // tolerance leaves room for the noise. With 0 steps the noise passes through unchanged.
    EXPECT_NEAR(mean, level, 0.5f) << steps;
  }
  // Unseeded noise: two calls differ.
  EXPECT_NE(synthesizer.synthesize("Hello", "en", voice(), 1, 1.0f)->first,
            synthesizer.synthesize("Hello", "en", voice(), 1, 1.0f)->first);

  options.seconds = 30.0f;  // L = 431 fits the 512 bucket; 40 s would not
  publish(options);
  Supertonic3Synthesizer longer(loadedStore(), Supertonic3UnicodeProcessor{std::vector<std::int64_t>(200, 1)});
  EXPECT_EQ(longer.synthesize("Hello", "en", voice(), 1, 1.0f)->first.size(), 4310u);
  // Half speed doubles the 30 s to 60 s: 2646000 samples over 3072 give 862 frames, more than the
  // largest bucket takes.
  EXPECT_EQ(longer.synthesize("Hello", "en", voice(), 1, 0.5f).error().localizedDescription(),
            "Supertonic3 vector_estimator inference failed: latent length 862 exceeds largest ANE bucket 512; use a "
            "dynamic VectorEstimator");
}

TEST_F(Supertonic3Test, ManagerJoinsChunksWithSilenceAndWritesOneWav) {
  publish();
  // The constructor alone loads nothing, whereas create(), used below through manager(), returns
  // one that is ready.
  Supertonic3Manager idle(models, Units::cpuOnly);
  EXPECT_FALSE(idle.isInitialized());
  EXPECT_EQ(failure(idle.synthesize("Hello", "en", voice())),
            "Supertonic3 manager has not been initialized. Call initialize() first.");
  auto m = manager();
  ASSERT_TRUE(m);
  EXPECT_TRUE(m->isInitialized());
  EXPECT_TRUE(logs->contains("Supertonic-3 ready (compute units: cpuOnly)"));
  logs->clear();
  ASSERT_TRUE(m->initialize());
  // Initialising again is a no-op, seen from the missing ready line after the log was cleared.
  EXPECT_FALSE(logs->contains("Supertonic-3 ready (compute units: cpuOnly)"));

  auto one = m->synthesize("Hello", "en", voice(), 2, 1.0f, 0.5f);
  ASSERT_TRUE(one) << failure(one);
  // "<en>Hello.</en>": 15 scalars of 0.05 s.
  EXPECT_FLOAT_EQ(one->second, 0.75f);
  // 0.75 s at 44100 Hz. The 0.5 s of silence is not added, since it goes between chunks and there
  // is only one.
  EXPECT_EQ(one->first.size(), 33075u);

  auto three = m->synthesize("Hello\n\nHello\n\nHello", "en", voice(), 2, 1.0f, 0.25f);
  ASSERT_TRUE(three) << failure(three);
  EXPECT_FLOAT_EQ(three->second, 3 * 0.75f + 0.5f);
  // Three chunks have two gaps, each 0.25 * 44100 = 11025 samples.
  ASSERT_EQ(three->first.size(), 3u * 33075 + 2 * 11025);
  EXPECT_TRUE(std::all_of(three->first.begin() + 33075, three->first.begin() + 33075 + 11025, [](float v) { return v == 0; }));
  auto quiet = m->synthesize("Hello\n\nHello", "en", voice(), 2, 1.0f, -0.5f);
  ASSERT_TRUE(quiet);
  // A negative silence inserts no samples, while the reported duration still includes it: 2 * 0.75
  // - 0.5 = 1.
  EXPECT_EQ(quiet->first.size(), 2u * 33075);
  EXPECT_FLOAT_EQ(quiet->second, 1.0f);

  // Korean cuts at 57 characters, its upper-case code at 70 and then fails as unsupported.
  const std::string sixty(60, 'a');
  logs->clear();
  // The text has 62 characters. At 57 it is split at the space, with the 60-letter word kept
  // whole; at 70 it would stay in one piece.
  EXPECT_EQ(Supertonic3UnicodeProcessor::chunkText(sixty + " b", 57).size(), 2u);
  EXPECT_EQ(m->synthesize(sixty + " b", "KO", voice()).error().engine()->kind,
            Supertonic3Error::Case::unsupportedLanguage);
  EXPECT_TRUE(m->synthesize(sixty + " b", "ko", voice()));
  EXPECT_EQ(m->synthesize(" \n\n ", "en", voice()).error().localizedDescription(),
            "Supertonic3 received empty text after normalization.");

  // Two paragraphs as one WAV that sox reads.
  auto two = m->synthesize("Hello there.\n\nGood night.", "en", voice(), 2, 1.0f, 0.3f);
  ASSERT_TRUE(two);
  auto wav = AudioWAV::data(two->first, 44100, true);
  ASSERT_TRUE(wav);
  const fs::path file = dir.path() / "two.wav";
  testing::writeFile(file, std::string(wav->begin(), wav->end()));
  const fs::path info = dir.path() / "info.txt";
  // Needs soxi on the PATH. It prints the number of samples, which is then compared with what was
  // synthesised; the quotes keep paths with spaces together.
  ASSERT_EQ(std::system(("soxi -s '" + file.string() + "' > '" + info.string() + "'").c_str()), 0);
  std::ifstream stream(info);
  std::size_t counted = 0;
  stream >> counted;
  EXPECT_EQ(counted, two->first.size());

  m->unload();
  EXPECT_FALSE(m->isInitialized());
  EXPECT_EQ(m->synthesize("Hello", "en", voice()).error().engine()->kind, Supertonic3Error::Case::notInitialized);
}

// The table is valid JSON but an object, not a list of numbers. initialize() must report that and
// leave the manager as if it had never been started.
TEST_F(Supertonic3Test, ABadCharacterTableLeavesTheManagerUninitialised) {
  publish();
  testing::writeFile(dir.path() / "src/unicode_indexer.json", R"({"a": 1})");
  hub.putFolder(dir.path() / "src", "");
  Supertonic3Manager m(models, Units::cpuOnly);
  auto initialized = m.initialize();
  ASSERT_FALSE(initialized);
  EXPECT_EQ(initialized.error().engine()->kind, Supertonic3Error::Case::unicodeIndexerLoadFailed);
  EXPECT_FALSE(m.isInitialized());
}

}  // namespace
}  // namespace vantrel

namespace vantrel {
namespace {

TEST_F(Supertonic3Test, AFailedLoadKeepsNothingAndFailsAgain) {
  publish();
  // A vocoder archive that does not load, listed with its true size and hash.
  hub.put("Vocoder.mlmodelc/model.pt", "not an archive");
  Supertonic3ModelStore store(models, Units::cpuOnly, VE::defaultOption());
  // The second round shows that a failed load is not remembered as done: it is tried again and
  // gives the same error.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto loaded = store.loadModels();
    ASSERT_FALSE(loaded) << "attempt " << attempt;
    EXPECT_EQ(loaded.error().engine()->kind, Supertonic3Error::Case::corruptedModel);
    EXPECT_EQ(loaded.error().engine()->a, "Vocoder.mlmodelc");
    // The text encoder's own file is fine, but the store must not expose part of a set whose
    // vocoder failed.
    EXPECT_FALSE(store.textEncoder());
  }
}

}  // namespace
}  // namespace vantrel
