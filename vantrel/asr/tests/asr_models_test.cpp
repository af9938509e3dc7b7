/*
 * Checks how speech model sets are named, found, loaded and reported when something is absent or
 * broken. The fixture gives each test a temporary `Models` folder and a log capture, and switches
 * the hub offline for the length of the test. Tests either load small installed models through the
 * real hub or hand `load` a request function of their own, which records the calls, leaves a file
 * out or fails on purpose. The two family structs feed the language bundle template, which shares
 * the folder and deletion rules checked here for `AsrModels`.
 */
#include "vantrel/asr/asr_models.h"

#include <gtest/gtest.h>

#include "parakeet_test_models.h"
#include "platform/log/log_sinks.h"
#include "platform/testing/support/temporary_directory.h"
#include "vantrel/asr/parakeet_language_models.h"
#include "vantrel/shared/model_hub_offline.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using platform::ml::MLComputeUnits;

// Uses the same repo as the v3 set, so its bundle resolves to the same folder name. That is what
// lets the custom directory test see whether a bundle load reaches the installed v3 set beside it.
struct SiblingFamily {
  static constexpr std::int64_t blankId = 3072;
  static inline const Repo repo = Repo::parakeetV3;
  static inline const std::string displayName = "Test";
  static inline const std::string loggerCategory = "TestParakeet";
  static inline const std::string preprocessorFileName = "Preprocessor.mlmodelc";
  static inline const std::string encoderFileName = "Encoder.mlmodelc";
  static inline const std::string decoderFileName = "Decoder.mlmodelc";
  static inline const std::string vocabularyFileName = "vocab.json";
  static inline const std::optional<std::string> jointFileName = std::nullopt;
  static constexpr bool hasEncoderPrecisionVariants = false;
  static inline const std::optional<std::string> fp32EncoderFileName = std::nullopt;
};

// Differs from the other family in its vocabulary file, its separate joint, and in having encoder
// precision variants without naming an fp32 file.
struct JapaneseFamily {
  static constexpr std::int64_t blankId = 3072;
  static inline const Repo repo = Repo::parakeetJa;
  static inline const std::string displayName = "Japanese";
  static inline const std::string loggerCategory = "ParakeetJa";
  static inline const std::string preprocessorFileName = "Preprocessor.mlmodelc";
  static inline const std::string encoderFileName = "Encoder.mlmodelc";
  static inline const std::string decoderFileName = "Decoderv2.mlmodelc";
  static inline const std::string vocabularyFileName = "tokens.json";
  static inline const std::optional<std::string> jointFileName = std::string("Jointerv2.mlmodelc");
  static constexpr bool hasEncoderPrecisionVariants = true;
  static inline const std::optional<std::string> fp32EncoderFileName = std::nullopt;
};

class AsrModelsTest : public ::testing::Test {
 protected:
  // The mode is a static switch of the hub, not part of the fixture. `TearDown` resets it so that
  // it does not leak into later tests, whatever the test body set in between.
  void SetUp() override { ModelHub::setOfflineMode(true); }
  void TearDown() override { ModelHub::setOfflineMode(false); }

  fs::path models() const { return dir.path() / "Models"; }
  // The last component equals the v3 repo's folder name. `AsrModels` therefore takes this path as
  // the model folder itself and appends nothing to it.
  fs::path v3Folder() const { return models() / "parakeet-tdt-0.6b-v3"; }
  // Matches a part of any message captured since the last `clear`, so callers can pass just the
  // fixed beginning of a line that ends in a path.
  bool logged(const std::string& text) const {
    for (const auto& message : sink->messages()) {
      if (message.find(text) != std::string::npos) return true;
    }
    return false;
  }

  platform::testing::TemporaryDirectory dir;
  std::shared_ptr<platform::log::CaptureSink> sink = std::make_shared<platform::log::CaptureSink>();
  // Must stay below `sink`, from which it is initialised.
  platform::log::ScopedSink scoped{sink};
};

TEST_F(AsrModelsTest, VersionConstantsAndFileTables) {
  using V = AsrModelVersion;
  EXPECT_EQ((std::vector<std::int64_t>{blankId(V::v2), blankId(V::v3), blankId(V::tdtCtc110m), blankId(V::tdtJa)}),
            (std::vector<std::int64_t>{1024, 8192, 1024, 3072}));
  EXPECT_EQ(encoderHiddenSize(V::tdtCtc110m), 512);
  EXPECT_EQ(decoderLayers(V::tdtCtc110m), 1);
  EXPECT_EQ(AsrModels::encoderFile(V::v3, ParakeetEncoderPrecision::int4), "EncoderInt4.mlmodelc");
  EXPECT_EQ(AsrModels::encoderFile(V::v3, ParakeetEncoderPrecision::int8), "Encoder.mlmodelc");
  // The Japanese set has no int4 encoder of its own, so asking for one gives the plain file, not
  // an error.
  EXPECT_EQ(AsrModels::encoderFile(V::tdtJa, ParakeetEncoderPrecision::int4), "Encoder.mlmodelc");
  // Empty because the fused version has its encoder inside the preprocessor; callers must test the
  // optional before using it.
  EXPECT_FALSE(AsrModels::encoderFile(V::tdtCtc110m, ParakeetEncoderPrecision::int8));
  EXPECT_EQ(AsrModels::decoderFile(V::tdtJa), "Decoderv2.mlmodelc");
  EXPECT_EQ(AsrModels::jointFile(V::tdtJa), "Jointerv2.mlmodelc");
  EXPECT_EQ(AsrModels::vocabularyFile(V::tdtJa), "vocab.json");
  EXPECT_EQ(AsrModels::vocabularyFile(V::v2), "parakeet_vocab.json");
  EXPECT_EQ(AsrModels::jointFile(V::v3), "JointDecisionv3.mlmodelc");
  EXPECT_TRUE(AsrModels::requiredFiles(V::v3, ParakeetEncoderPrecision::int4).count("EncoderInt4.mlmodelc"));

  // The match ignores case and looks at the whole path, not just its last component: here the name
  // sits one level above the end.
  EXPECT_EQ(AsrModels::inferVersion("/x/Parakeet-JA/y"), V::tdtJa);
  EXPECT_EQ(AsrModels::inferVersion("/x/parakeet-tdt-ctc-110m"), V::tdtCtc110m);
  // A path that names no known version falls back to v3.
  EXPECT_EQ(AsrModels::inferVersion("/x/custom"), V::v3);
  {
    // The inner scope ends this override before the next one starts, so the two never overlap on
    // the same variable.
    platform::testing::ScopedEnv ci("CI", "");
    EXPECT_EQ(AsrModels::optimizedConfiguration(true).computeUnits, MLComputeUnits::cpuOnly);
  }
  // Clears the variable for the rest of the test; on a build machine that sets it, the expectation
  // below would otherwise meet the CPU-only choice.
  platform::testing::ScopedEnv noCi("CI", nullptr);
  EXPECT_EQ(AsrModels::optimizedConfiguration(false).computeUnits, MLComputeUnits::cpuAndNeuralEngine);
}

TEST_F(AsrModelsTest, VocabularyForms) {
  // An absent `ids` means that the load must fail with `error`; otherwise `error` is unused.
  struct Case {
    std::string text;
    std::optional<std::vector<int>> ids;
    std::string error;
  };
  // In an array the position is the id. In an object the key is, gaps are allowed, and a key that
  // is not a number is dropped: "x" vanishes while 0 and 12 stay. A wrong element inside an array
  // rejects the whole file. Text that is not valid JSON has its own error, apart from valid JSON
  // of the wrong form.
  const std::vector<Case> cases = {
      {R"(["a", "b"])", std::vector<int>{0, 1}, ""},
      {R"({"0": "a", "12": "b", "x": "c"})", std::vector<int>{0, 12}, ""},
      {R"(7)", std::nullopt, "Failed to load ASR models: Vocabulary file has unexpected format"},
      {R"(["a", 3])", std::nullopt, "Failed to load ASR models: Vocabulary file has unexpected format"},
      {R"({"0": "a",)", std::nullopt, "Failed to load ASR models: Vocabulary parsing failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The log is checked per case, so a line left by an earlier case would falsify the check
    // below.
    sink->clear();
    testing::writeText(v3Folder() / "parakeet_vocab.json", c.text);
    auto vocabulary = AsrModels::loadVocabulary(v3Folder(), AsrModelVersion::v3);
    if (c.ids) {
      ASSERT_TRUE(vocabulary);
      std::vector<int> ids;
      for (const auto& [id, text] : *vocabulary) ids.push_back(id);
      // Sorted so that the comparison does not rest on the order in which the map yields its
      // entries.
      std::sort(ids.begin(), ids.end());
      EXPECT_EQ(ids, *c.ids);
    } else {
      ASSERT_FALSE(vocabulary);
      EXPECT_EQ(vocabulary.error().localizedDescription(), c.error);
      // Only a parse failure writes this log line; a well-formed file of the wrong form returns
      // its error without it.
      EXPECT_EQ(logged("Failed to load or parse vocabulary file at "), c.error.ends_with("parsing failed"));
    }
  }
  // Each case overwrites the same file, so it has to be removed before the not-found error can
  // show.
  fs::remove(v3Folder() / "parakeet_vocab.json");
  auto missing = AsrModels::loadVocabulary(v3Folder(), AsrModelVersion::v3);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().localizedDescription(),
            "ASR model 'parakeet_vocab.json' not found at: " + (v3Folder() / "parakeet_vocab.json").string());
}

TEST_F(AsrModelsTest, InstalledSetLoadsThroughTheHubOneFileAtATime) {
  testing::installFrameSet(v3Folder(), AsrModelVersion::v3, R"(["a", "b"])");
  EXPECT_TRUE(AsrModels::modelsExist(v3Folder(), AsrModelVersion::v3, ParakeetEncoderPrecision::int8));
  EXPECT_TRUE(AsrModels::modelsExist(v3Folder()));
  // The installed set holds just the int8 encoder, so the check is about the exact files of the
  // requested precision, not about the folder being there.
  EXPECT_FALSE(AsrModels::modelsExist(v3Folder(), AsrModelVersion::v3, ParakeetEncoderPrecision::int4));
  std::vector<std::vector<std::string>> requested;
  // Notes the names of each request and passes it on unchanged to the real hub, so the models
  // below are truly loaded. It captures `requested` by reference and must not outlive the test.
  AsrModels::HubRequest recording = [&](Repo repo, const std::vector<std::string>& names, const fs::path& base,
                                        MLComputeUnits units, const std::optional<std::string>& variant,
                                        const ProgressHandler& progress, const platform::CancellationToken& token) {
    requested.push_back(names);
    EXPECT_EQ(variant, "int8");
    return ModelHub::loadModelsWithFallback(repo, names, base, units, variant, progress, token);
  };
  auto loaded = AsrModels::load(v3Folder(), std::nullopt, AsrModelVersion::v3, ParakeetEncoderPrecision::int8,
                                std::nullopt, {}, {}, recording);
  ASSERT_TRUE(loaded) << loaded.error().localizedDescription();
  // One request per file, in this order. A request carries a single compute unit choice for all
  // its names, so separate requests are what let the preprocessor stay on the CPU while the
  // decoder gets the neural engine.
  EXPECT_EQ(requested, (std::vector<std::vector<std::string>>{{"Preprocessor.mlmodelc"}, {"Encoder.mlmodelc"},
                                                               {"Decoder.mlmodelc"}, {"JointDecisionv3.mlmodelc"}}));
  EXPECT_EQ(loaded->preprocessor->configuration().computeUnits, MLComputeUnits::cpuOnly);
  EXPECT_EQ(loaded->decoder->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
  EXPECT_EQ(loaded->vocabulary.size(), 2u);
  EXPECT_TRUE(logged("Loaded Preprocessor.mlmodelc with compute units: cpuOnly"));
}

TEST_F(AsrModelsTest, ContractMismatchFailsAtLoadNamingTheInput) {
  testing::installFrameSet(v3Folder(), AsrModelVersion::v3, R"(["a"])");
  // The good joint is removed first, so that nothing of it remains in the folder the narrower one
  // is written to.
  fs::remove_all(v3Folder() / "JointDecisionv3.mlmodelc");
  // Takes encoder steps of 512 values where the v3 encoder gives 1024. Without a check at load,
  // the mismatch would surface only once a prediction ran.
  testing::frameFollowingJoint(v3Folder() / "JointDecisionv3.mlmodelc", 512);
  auto loaded = AsrModels::load(v3Folder(), std::nullopt, AsrModelVersion::v3, ParakeetEncoderPrecision::int8);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().localizedDescription(),
            "Failed to load ASR models: Model JointDecisionv3.mlmodelc: input encoder_step needs size 1024 at "
            "dimension 1, but its description admits {512}");
}

TEST_F(AsrModelsTest, MissingModelsGiveTheirTexts) {
  // Builds a request function that supplies a tiny model for every file but `absent`. It looks at
  // the first name alone, which is enough because `load` asks for one file at a time.
  auto onlyMissing = [](const std::string& absent) {
    // Captures `absent` by value, because the returned function is called after the parameter is
    // gone.
    return [absent](Repo, const std::vector<std::string>& names, const fs::path&, MLComputeUnits,
                    const std::optional<std::string>&, const ProgressHandler&,
                    const platform::CancellationToken&) -> ModelHub::HubResult<ModelHub::LoadedModels> {
      // For the absent file this map is returned empty as a success, not as a hub error. It is
      // therefore `load` that has to notice the missing entry and word the failure.
      ModelHub::LoadedModels models;
      if (names.front() != absent) {
        // The process id keeps test runs going on at the same time from writing to the same
        // folder.
        models[names.front()] = testing::loadModel(testing::TinyModelBuilder::echoScale(
            fs::temp_directory_path() / ("asr-models-stub-" + std::to_string(::getpid())) / names.front(), 4, 1.0f));
      }
      return models;
    };
  };
  auto v3 = AsrModels::load(v3Folder(), std::nullopt, AsrModelVersion::v3, ParakeetEncoderPrecision::int8,
                            std::nullopt, {}, {}, onlyMissing("JointDecisionv3.mlmodelc"));
  ASSERT_FALSE(v3);
  // The v3 text adds the file's role and a way out; the v2 text below stops at the file name.
  EXPECT_EQ(v3.error().localizedDescription(),
            "Failed to load ASR models: Failed to load joint model JointDecisionv3.mlmodelc (required for v3; delete "
            "the models directory to force a fresh download)");
  auto v2 = AsrModels::load(models() / "parakeet-tdt-0.6b-v2", std::nullopt, AsrModelVersion::v2,
                            ParakeetEncoderPrecision::int8, std::nullopt, {}, {}, onlyMissing("JointDecision.mlmodelc"));
  ASSERT_FALSE(v2);
  EXPECT_EQ(v2.error().localizedDescription(), "Failed to load ASR models: Failed to load joint model JointDecision.mlmodelc");
  // Asks for int4, so the encoder requested is `EncoderInt4.mlmodelc`, the one left out; with int8
  // the name would not match and a model would be supplied.
  auto encoder = AsrModels::load(v3Folder(), std::nullopt, AsrModelVersion::v3, ParakeetEncoderPrecision::int4,
                                 std::nullopt, {}, {}, onlyMissing("EncoderInt4.mlmodelc"));
  ASSERT_FALSE(encoder);
  EXPECT_EQ(encoder.error().localizedDescription(),
            "Failed to load ASR models: Failed to load encoder model (required for split frontend)");
  // The tiny models lie outside the fixture's temporary directory, so they are removed by hand.
  fs::remove_all(fs::temp_directory_path() / ("asr-models-stub-" + std::to_string(::getpid())));
}

TEST_F(AsrModelsTest, CustomDirectoryNeverReadsOrDeletesItsSibling) {
  // A complete set in the standard cache folder, and a custom folder beside it.
  testing::installFrameSet(v3Folder(), AsrModelVersion::v3, R"(["a"])");
  const fs::path custom = models() / "my-models";
  fs::create_directories(custom);
  // A directory that does not carry the repo's name gets that name appended, giving
  // `Models/my-models/parakeet-tdt-0.6b-v3`. The next line shows the other case, where the path
  // already ends in it.
  EXPECT_EQ(AsrModels::modelFolder(custom, AsrModelVersion::v3), custom / "parakeet-tdt-0.6b-v3");
  EXPECT_EQ(AsrModels::modelFolder(v3Folder(), AsrModelVersion::v3), v3Folder());
  // The complete set next door must not count as this directory's own.
  EXPECT_FALSE(AsrModels::modelsExist(custom, AsrModelVersion::v3, ParakeetEncoderPrecision::int8));

  // Online, the hub deletes the folder it was pointed at after a failed load.
  ModelHub::setOfflineMode(false);
  std::vector<fs::path> deleted;
  // Does what the hub would do after a failed load, deletion included, and records the target.
  // Were `load` to pass the parent of `custom` as the base, `base / repo.folderName()` would be
  // the installed v3 folder and the set would be gone.
  AsrModels::HubRequest failing = [&](Repo repo, const std::vector<std::string>&, const fs::path& base, MLComputeUnits,
                                      const std::optional<std::string>&, const ProgressHandler&,
                                      const platform::CancellationToken&) -> ModelHub::HubResult<ModelHub::LoadedModels> {
    deleted.push_back(base / repo.folderName());
    ModelHub::removeCorruptedCache(base / repo.folderName());
    return platform::fail(HubError(platform::Error{"NSCocoaErrorDomain", 259, "corrupt", {}}));
  };
  auto loaded = AsrModels::load(custom, std::nullopt, AsrModelVersion::v3, ParakeetEncoderPrecision::int8,
                                std::nullopt, {}, {}, failing);
  ASSERT_FALSE(loaded);
  // One entry means that `load` gave up after the first failed request and did not go on to the
  // other files.
  ASSERT_EQ(deleted.size(), 1u);
  EXPECT_EQ(deleted.front(), custom / "parakeet-tdt-0.6b-v3");
  // A file inside the sibling is checked, not just its folder, so a partial deletion would show as
  // well.
  EXPECT_TRUE(fs::exists(v3Folder() / "Decoder.mlmodelc" / "model.pt"));
  EXPECT_TRUE(fs::exists(custom));

  // The same for a language-specific bundle.
  deleted.clear();
  // The family names the v3 repo, so a wrong base would again lead to the installed set, this time
  // through the bundle's own load path.
  auto bundle = ParakeetLanguageModels<SiblingFamily>::load(custom, true, std::nullopt, {}, {}, failing);
  ASSERT_FALSE(bundle);
  ASSERT_EQ(deleted.size(), 1u);
  EXPECT_EQ(deleted.front(), custom / "parakeet-tdt-0.6b-v3");
  EXPECT_TRUE(fs::exists(v3Folder() / "Decoder.mlmodelc" / "model.pt"));
}

TEST_F(AsrModelsTest, OfflineFailedLoadDeletesNothing) {
  testing::installFrameSet(v3Folder(), AsrModelVersion::v3, R"(["a"])");
  // Damages the decoder alone. The files loaded before it are intact, so the failure comes midway
  // through the set.
  testing::writeText(v3Folder() / "Decoder.mlmodelc" / "model.pt", "broken");
  auto loaded = AsrModels::load(v3Folder(), std::nullopt, AsrModelVersion::v3, ParakeetEncoderPrecision::int8);
  ASSERT_FALSE(loaded);
  EXPECT_TRUE(logged("Offline mode: load failed and re-download blocked. "));
  // These files were never at fault; finding them shows that the folder was not cleared as a
  // whole, as offline there would be no way to fetch them again.
  EXPECT_TRUE(fs::exists(v3Folder() / "Preprocessor.mlmodelc" / "model.pt"));
  EXPECT_TRUE(fs::exists(v3Folder() / "parakeet_vocab.json"));
}

TEST_F(AsrModelsTest, LanguageBundleVocabularyAndPresence) {
  using Bundle = ParakeetLanguageModels<JapaneseFamily>;
  const fs::path folder = models() / "parakeet-ja";
  auto missing = Bundle::loadVocabulary(folder);
  ASSERT_FALSE(missing);
  // The name in the text is fixed, while the path carries the family's own file name, hence
  // `vocab.json` beside `tokens.json`.
  EXPECT_EQ(missing.error().localizedDescription(),
            "ASR model 'vocab.json' not found at: " + (folder / "tokens.json").string());
  // "+1" is read as the number 1, and "x" is dropped as in the main vocabulary, leaving two
  // entries.
  testing::writeText(folder / "tokens.json", R"({"0": "a", "+1": "b", "x": "c"})");
  auto vocabulary = Bundle::loadVocabulary(folder);
  ASSERT_TRUE(vocabulary);
  EXPECT_EQ(vocabulary->size(), 2u);
  EXPECT_EQ(vocabulary->at(1), "b");
  // A value that is not a string rejects the whole file, unlike a key that is not a number.
  testing::writeText(folder / "tokens.json", R"({"0": 1})");
  EXPECT_EQ(Bundle::loadVocabulary(folder).error().localizedDescription(),
            "Failed to load ASR models: Failed to parse vocab.json - expected array or dictionary format");
  // The family names no fp32 file, so the choice made with `false` still gives the plain encoder
  // name.
  EXPECT_EQ(ParakeetLanguageModelLoader::encoderChoice(Bundle::family(), false).first, "Encoder.mlmodelc");
  // The folder exists but holds the vocabulary alone, and that does not count as an installed
  // bundle.
  EXPECT_FALSE(Bundle::modelsExist(folder));
}

}  // namespace
}  // namespace vantrel
