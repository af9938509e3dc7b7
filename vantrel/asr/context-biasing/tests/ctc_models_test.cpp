/*
 * Exercises how CtcModels resolves folders, reads the vocabulary, and downloads or loads the two
 * CTC models, with a recording hub function in place of real downloads. A test fills a temporary
 * folder with tiny models, calls the loader, then compares the result, the recorded hub calls, the
 * captured log lines and the files left on disk. The log and the calls show which path the loader
 * took, which the result alone does not tell. The offline switch lives in ModelHub and not in the
 * fixture, so it is reset around each test.
 */
#include "vantrel/asr/context-biasing/ctc_models.h"

#include <gtest/gtest.h>

#include "ctc_test_models.h"
#include "platform/log/log_sinks.h"
#include "platform/testing/support/temporary_directory.h"
#include "vantrel/shared/model_hub_offline.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using platform::ml::MLComputeUnits;

// One request as the hub received it. The repo and the later arguments are not kept, so tests can
// only check names, base folder and compute units.
struct HubCall {
  std::vector<std::string> names;
  fs::path base;
  MLComputeUnits units;
};

class CtcModelsTest : public ::testing::Test {
 protected:
  // The switch is static and outlives the fixture, so a value left over from one test would change
  // how the next one loads.
  void SetUp() override { ModelHub::setOfflineMode(false); }
  void TearDown() override { ModelHub::setOfflineMode(false); }

  fs::path models() const { return dir.path() / "Models"; }
  // Has to equal models() plus the repo's folder name for ctc110m, because the recording hub
  // builds its path from those two parts.
  fs::path standard() const { return models() / "parakeet-ctc-110m-coreml"; }

  // A hub that records its calls and answers from the folder it was pointed at, or with `failures`
  // first.
  AsrModels::HubRequest recordingHub(std::vector<HubError> failures = {}) {
    // The lambda is mutable because it uses up its own copy of `failures`, one entry per call. It
    // captures `this`, so it must not be called after the fixture is gone.
    return [this, failures](Repo repo, const std::vector<std::string>& names, const fs::path& base,
                            MLComputeUnits units, const std::optional<std::string>&, const ProgressHandler&,
                            const platform::CancellationToken&) mutable -> ModelHub::HubResult<ModelHub::LoadedModels> {
      // Recorded before a failure is returned, so failed attempts count in calls.size() too.
      calls.push_back({names, base, units});
      if (!failures.empty()) {
        auto failure = failures.front();
        failures.erase(failures.begin());
        return platform::fail(failure);
      }
      ModelHub::LoadedModels loaded;
      for (const auto& name : names) {
        auto model = platform::ml::MLModel::load(base / repo.folderName() / name);
        // A model that cannot be read from disk comes back as a hub error, which lets a test
        // provoke a failed load simply by having the folder deleted.
        if (!model) return platform::fail(HubError(platform::Error{"test", 1, model.error().description, {}}));
        loaded[name] = *model;
      }
      return loaded;
    };
  }

  platform::testing::TemporaryDirectory dir;
  std::vector<HubCall> calls;
  std::shared_ptr<platform::log::CaptureSink> sink = std::make_shared<platform::log::CaptureSink>();
  // Built from `sink`, so it must stay below it; members are destroyed in reverse order, and this
  // one goes first.
  platform::log::ScopedSink scoped{sink};
};

// Neither a cancellation nor an offline error, so the loader takes it as a reason to delete the
// cache and try again.
HubError corrupt() { return HubError(platform::Error{"NSCocoaErrorDomain", 259, "corrupt", {}}); }

TEST_F(CtcModelsTest, VariantsAndDefaultFolder) {
  EXPECT_EQ(CtcModelVariant::allCases().size(), 2u);
  EXPECT_EQ(CtcModelVariant::fromRawValue("ctc110m"), CtcModelVariant(CtcModelVariant::ctc110m));
  EXPECT_EQ(CtcModelVariant::fromRawValue("ctc06b"), CtcModelVariant(CtcModelVariant::ctc06b));
  // Raw values match exactly: case is not folded, a trailing space is not trimmed, and the folder
  // name is not accepted instead.
  for (const char* other : {"", "ctc110M", "ctc06b ", "parakeet-ctc-110m-coreml"}) {
    EXPECT_FALSE(CtcModelVariant::fromRawValue(other)) << other;
  }
  EXPECT_EQ(CtcModelVariant(CtcModelVariant::ctc110m).displayName(), "Parakeet CTC 110M (hybrid)");
  EXPECT_EQ(CtcModelVariant(CtcModelVariant::ctc06b).displayName(), "Parakeet CTC 0.6B (pure)");
  EXPECT_EQ(CtcModelVariant(CtcModelVariant::ctc06b).repo(), Repo(Repo::parakeetCtc06b));

  // The default folder is derived from this variable, so the override keeps the test away from the
  // user's own data.
  platform::testing::ScopedEnv data("XDG_DATA_HOME", dir.path().c_str());
  auto folder = CtcModels::defaultCacheDirectory(CtcModelVariant::ctc06b);
  ASSERT_TRUE(folder);
  EXPECT_EQ(*folder, dir.path() / "Vantrel" / "Models" / "parakeet-ctc-0.6b-coreml");
  // Asking for the path must not create the folder.
  EXPECT_FALSE(fs::exists(*folder));
}

TEST_F(CtcModelsTest, VocabularyReadsDecimalKeysAndTakesOtherShapesAsEmpty) {
  const fs::path folder = standard();
  auto missing = CtcModels::loadVocabulary(folder);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().localizedDescription(),
            "ASR model 'vocab.json' not found at: " + (folder / "vocab.json").string());

  struct Case {
    std::string json;
    std::size_t size;
  };
  // The keys "0", "+7" and "-1" parse as decimal integers and "x" is dropped, which gives 3. An
  // array root gives 0, and so does a single value that is not a string: the 5 empties the whole
  // map instead of costing one entry.
  for (const auto& c : std::vector<Case>{{R"({"0": "a", "+7": "b", "x": "c", "-1": "d"})", 3},
                                         {R"(["a", "b"])", 0},
                                         {R"({"0": "a", "1": 5})", 0}}) {
    testing::writeModelFile(folder / "vocab.json", c.json);
    auto vocabulary = CtcModels::loadVocabulary(folder);
    ASSERT_TRUE(vocabulary) << c.json;
    EXPECT_EQ(vocabulary->size(), c.size) << c.json;
  }
  // Text that does not parse is an error, unlike valid JSON of another shape, which loads as
  // empty.
  testing::writeModelFile(folder / "vocab.json", R"({"0": "a",)");
  EXPECT_FALSE(CtcModels::loadVocabulary(folder));
}

TEST_F(CtcModelsTest, DirectLoadNamesTheMissingEncoderAfterTheFrontEndLoaded) {
  const fs::path folder = dir.path() / "direct";
  // Only the front end is installed, so the load gets past it and stops at the encoder; the log
  // line checked below proves that order.
  testing::energyMel(folder / "MelSpectrogram.mlmodelc");
  auto partial = CtcModels::loadDirect(folder, CtcModelVariant::ctc110m);
  ASSERT_FALSE(partial);
  EXPECT_EQ(partial.error().localizedDescription(),
            "ASR model 'AudioEncoder' not found at: " + (folder / "AudioEncoder.mlmodelc").string());
  EXPECT_TRUE(sink->contains("Loaded MelSpectrogram directly from: " + (folder / "MelSpectrogram.mlmodelc").string()));

  testing::installCtcModels(folder, {1, 2});
  // An array as vocabulary counts as zero tokens and does not fail the load, hence the "(0 vocab
  // tokens)" in the log.
  testing::writeModelFile(folder / "vocab.json", "[]");
  auto loaded = CtcModels::loadDirect(folder, CtcModelVariant::ctc06b);
  ASSERT_TRUE(loaded) << loaded.error().localizedDescription();
  EXPECT_TRUE(loaded->melSpectrogram && loaded->encoder);
  EXPECT_EQ(loaded->variant, CtcModelVariant(CtcModelVariant::ctc06b));
  EXPECT_EQ(loaded->configuration.computeUnits, MLComputeUnits::cpuAndNeuralEngine);
  EXPECT_TRUE(sink->contains("CTC models loaded with computeUnits: cpuAndNeuralEngine"));
  EXPECT_TRUE(sink->contains("Successfully loaded CTC models directly (0 vocab tokens)"));

  // A model the loader cannot read goes through the compiler, whose error ends the load.
  testing::writeModelFile(folder / "AudioEncoder.mlmodelc" / "model.pt", "broken");
  EXPECT_FALSE(CtcModels::loadDirect(folder, CtcModelVariant::ctc110m));
  EXPECT_TRUE(sink->contains("Direct load failed, attempting compilation..."));
}

TEST_F(CtcModelsTest, DownloadSkipsAPresentSetAndForceReplacesIt) {
  testing::installCtcModels(standard(), {1});
  auto present = CtcModels::download(standard(), CtcModelVariant::ctc110m, false, recordingHub());
  ASSERT_TRUE(present);
  EXPECT_EQ(*present, standard());
  // A complete set on disk has to be accepted without a single request to the hub.
  EXPECT_TRUE(calls.empty());
  EXPECT_TRUE(sink->contains("CTC models already present at: " + standard().string()));

  // With force the complete folder goes first; the hub then finds nothing to load.
  auto forced = CtcModels::download(standard(), CtcModelVariant::ctc110m, true, recordingHub());
  ASSERT_FALSE(forced);
  EXPECT_FALSE(fs::exists(standard() / "vocab.json"));
  // An ASSERT, because front() on an empty vector is undefined.
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.front().names, std::vector<std::string>{"MelSpectrogram.mlmodelc"});
  // The hub gets the parent of the model folder, since it appends the repo's folder name itself.
  EXPECT_EQ(calls.front().base, models());
}

TEST_F(CtcModelsTest, HubLoadTakesBothModelsOneAtATimeWhenDownloading) {
  testing::installCtcModels(standard(), {1});
  // Without vocab.json the set counts as incomplete, so download turns to the hub although both
  // models are there. It then succeeds with the vocabulary still absent.
  fs::remove(standard() / "vocab.json");
  auto target = CtcModels::download(standard(), CtcModelVariant::ctc110m, false, recordingHub());
  ASSERT_TRUE(target) << target.error().localizedDescription();
  // Downloading asks once per model, while load further down asks for both names in one call.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].names, std::vector<std::string>{"MelSpectrogram.mlmodelc"});
  EXPECT_EQ(calls[1].names, std::vector<std::string>{"AudioEncoder.mlmodelc"});
  EXPECT_EQ(calls[1].units, MLComputeUnits::cpuAndNeuralEngine);

  testing::writeModelFile(standard() / "vocab.json", R"({"1": "a", "2": "b"})");
  calls.clear();
  auto loaded = CtcModels::load(standard(), CtcModelVariant::ctc110m, recordingHub());
  ASSERT_TRUE(loaded) << loaded.error().localizedDescription();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].names, (std::vector<std::string>{"MelSpectrogram.mlmodelc", "AudioEncoder.mlmodelc"}));
  EXPECT_EQ(loaded->vocabulary.size(), 2u);
  EXPECT_TRUE(sink->contains("Successfully loaded CTC models (Parakeet CTC 110M (hybrid)) and vocabulary"));

  // A hub answer without the models is the loader's own error.
  AsrModels::HubRequest empty = [](Repo, const std::vector<std::string>&, const fs::path&, MLComputeUnits,
                                   const std::optional<std::string>&, const ProgressHandler&,
                                   const platform::CancellationToken&) -> ModelHub::HubResult<ModelHub::LoadedModels> {
    return ModelHub::LoadedModels{};
  };
  auto missing = CtcModels::load(standard(), CtcModelVariant::ctc110m, empty);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().localizedDescription(),
            "Failed to load ASR models: Failed to load CTC MelSpectrogram or AudioEncoder models");
}

// Each case installs a full set, makes the hub fail and checks the number of requests, the fate of
// the cache and the log. An ordinary failure deletes the cache and retries, so 2 calls;
// cancellation and offline mode stop after 1 and keep the files.
TEST_F(CtcModelsTest, FirstLoadRecovery) {
  struct Case {
    const char* name;
    bool offline;
    HubError failure;
    std::size_t calls;
    // Judged by vocab.json, which the recording hub never writes, so once deleted it stays away.
    bool cacheKept;
    const char* line;
  };
  const std::vector<Case> cases = {
      {"other failure", false, corrupt(), 2, false, "Deleting cache and re-downloading\u2026"},
      {"cancellation", false, HubError(platform::Error{"NSURLErrorDomain", -999, "cancelled", {}}), 1, true,
       "Load cancelled; preserving model cache. "},
      {"offline", true, corrupt(), 1, true, "Offline mode: load failed and re-download blocked. "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    calls.clear();
    // Calls and log lines are shared by all cases; a line left from an earlier case could satisfy
    // a later one.
    sink->clear();
    testing::installCtcModels(standard(), {1});
    ModelHub::setOfflineMode(c.offline);
    // The second failure is for the retry. Cases that stop after one call leave it unused.
    auto loaded = CtcModels::load(standard(), CtcModelVariant::ctc110m, recordingHub({c.failure, c.failure}));
    ModelHub::setOfflineMode(false);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(calls.size(), c.calls);
    EXPECT_EQ(fs::exists(standard() / "vocab.json"), c.cacheKept);
    bool logged = false;
    // Only the start of the message is compared; whatever the loader appends after it is ignored.
    for (const auto& message : sink->messages()) logged = logged || message.starts_with(c.line);
    EXPECT_TRUE(logged);
  }
}

TEST_F(CtcModelsTest, CustomFolderNeverReadsOrDeletesItsSibling) {
  // The standard folder holds a set; a folder of another name stands beside it.
  testing::installCtcModels(standard(), {1});
  const fs::path custom = models() / "my-models";
  fs::create_directories(custom);
  // A folder with any other name gets the repo's folder beneath it, while one that already bears
  // that name is used as it is.
  EXPECT_EQ(CtcModels::modelFolder(custom, CtcModelVariant::ctc110m), custom / "parakeet-ctc-110m-coreml");
  EXPECT_EQ(CtcModels::modelFolder(standard(), CtcModelVariant::ctc110m), standard());

  // The first failure triggers the cache deletion, which must stay inside the custom folder and
  // spare the standard set next to it.
  auto loaded = CtcModels::load(custom, CtcModelVariant::ctc110m, recordingHub({corrupt(), corrupt()}));
  ASSERT_FALSE(loaded);
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.front().base / "parakeet-ctc-110m-coreml", custom / "parakeet-ctc-110m-coreml");
  EXPECT_TRUE(fs::exists(standard() / "MelSpectrogram.mlmodelc" / "model.pt"));
  EXPECT_TRUE(fs::exists(standard() / "vocab.json"));

  // Forcing a download into the custom folder removes nothing beside it, nor the folder itself.
  testing::writeModelFile(custom / "notes.txt", "mine");
  calls.clear();
  EXPECT_FALSE(CtcModels::download(custom, CtcModelVariant::ctc110m, true, recordingHub({corrupt(), corrupt()})));
  EXPECT_TRUE(fs::exists(custom / "notes.txt"));
  EXPECT_TRUE(fs::exists(standard() / "vocab.json"));
}

}  // namespace
}  // namespace vantrel
