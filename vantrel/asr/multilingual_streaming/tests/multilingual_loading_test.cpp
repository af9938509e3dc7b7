/*
 * Checks how the multilingual streaming recogniser comes by its models: loading a folder,
 * compiling packages, sharing one preloaded set, and fetching or repairing a variant from a hub.
 * library() saves a set of small models on first use, and folder() copies them under chosen file
 * names, so a test case can be a list of files and the models that should then be held. Logged
 * messages are part of what is checked, so a Logs object has to exist before the call it observes.
 * Scratch folders sit under one directory named after the process id and are emptied when their
 * name is used again. The download tests also change process-wide settings, the offline switch and
 * environment variables, and point the client at a local server.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "multilingual_test_models.h"
#include "platform/crypto/sha256.h"
#include "platform/http/testing/local_http_server.h"
#include "platform/log/log_sinks.h"
#include "platform/testing/support/immutable_file.h"
#include "platform/testing/support/temporary_directory.h"
#include "vantrel/asr/multilingual_streaming/shared_nemotron_multilingual_models.h"
#include "vantrel/shared/model_hub_offline.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using platform::http::testing::LocalHttpServer;
using platform::http::testing::ServedRequest;
using platform::http::testing::ServedResponse;
using platform::ml::MLComputeUnits;
using platform::ml::MLMultiArrayDataType;
using platform::testing::ScopedEnv;
using testing::Fused;
using testing::Script;
using Manager = StreamingNemotronMultilingualAsrManager;
using Shared = SharedNemotronMultilingualModels;

// Samples in one chunk of the default metadata: 1120 ms at 16 kHz is 17920, which is 14 encoder
// frames of 1280 samples. Feeding this many runs exactly one chunk and leaves nothing over.
constexpr std::size_t MultilingualLoadingL = 17920;

// A sine of amplitude 0.3 whose phase starts at zero on each call, so equal lengths give equal
// samples and two runs can be compared.
std::vector<float> loudMultilingualLoading(std::size_t n) {
  std::vector<float> samples(n);
  for (std::size_t i = 0; i < n; ++i) samples[i] = 0.3f * std::sin(0.2f * static_cast<float>(i));
  return samples;
}

// The folder is emptied first, so a second call with the same name wipes what the first one put
// there. The process id in the path keeps test runs going on at the same time apart.
fs::path scratchMultilingualLoading(const std::string& name) {
  auto path = fs::temp_directory_path() / ("multilingual-loading-" + std::to_string(::getpid())) / name;
  fs::remove_all(path);
  fs::create_directories(path);
  return path;
}

// A file that cannot be opened reads as an empty string, so a comparison with expected content
// fails rather than the read.
std::string readFile(const fs::path& path) {
  std::ifstream stream(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(stream), {}};
}

// The stream is a temporary that closes at the end of its statement, so the bytes are on file
// before the function returns. Missing parent folders are made, which lets a test plant one file
// inside a model folder that does not exist yet.
void writeFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Metadata that agrees with kVocabulary: vocab_size 16 is the id of "<blank>", and tags 10 and 11
// are "<de>" and "<fr>". There is no chunk_ms, so the 1120 ms the tests expect follow from 112 mel
// frames. The prompts hold both "pt-BR" and "pt", so an exact match and a fall back to the bare
// language give different ids.
nlohmann::json metadata(std::int64_t chunkMelFrames = 112) {
  return {{"mel_features", 128},
          {"chunk_mel_frames", chunkMelFrames},
          {"vocab_size", 16},
          {"encoder_dim", 4},
          {"decoder_hidden", 8},
          {"decoder_layers", 2},
          {"cache_channel_shape", {1, 2, 4, 8}},
          {"cache_time_shape", {1, 2, 8, 2}},
          {"lang_tag_token_ids", {10, 11}},
          {"prompt_dictionary", {{"auto", 101}, {"de", 7}, {"pt-BR", 5}, {"pt", 6}}}};
}

// The stand-ins and folders of both test files are removed when the run ends.
class ScratchCleanup : public ::testing::Environment {
 public:
  // Removal errors go into an error code that is dropped, so a folder that is absent or still in
  // use does not throw out of the tear-down.
  void TearDown() override {
    std::error_code ignored;
    for (const char* prefix : {"multilingual-loading-", "multilingual-"}) {
      fs::remove_all(fs::temp_directory_path() / (prefix + std::to_string(::getpid())), ignored);
    }
  }
};
// Registered during static initialisation, before the tests run. GoogleTest takes ownership of the
// environment and deletes it, so nothing here may; the pointer exists just to have an initialiser
// to run.
[[maybe_unused]] const auto* const kCleanup = ::testing::AddGlobalTestEnvironment(new ScratchCleanup);

const std::string kVocabulary = R"({"5": "\u2581go", "6": "\u2581on", "10": "<de>", "11": "<fr>", "16": "<blank>"})";

// Stand-ins saved once; a folder is put together from copies of them under any file name.
const fs::path& library() {
  // Built by the first caller and kept for the whole run, since a function-local static is
  // initialised once. Its folder comes from the scratch helper, so no test may use the name
  // "library": that would delete the models under the tests that follow.
  static const fs::path dir = [] {
    auto d = scratchMultilingualLoading("library");
    testing::encoder(d / "encoder");
    // The variant with a projection output, for folders whose decode path reads the encoder's
    // projection: decoder_joint_noencproj and the batched joint.
    testing::encoder(d / "encoder_proj", {.projection = true, .projectionWidth = 640});
    testing::encoder(d / "encoder_state", {.stateful = true});
    testing::decoder(d / "decoder");
    testing::joint(d / "joint");
    testing::fused(d / "decoder_joint", Fused::merged);
    testing::fused(d / "decoder_joint_argmax", Fused::argmax);
    testing::fused(d / "decoder_joint_noencproj", Fused::noEncProj);
    // The second argument is the window length in the model's input shape. 4 differs from the
    // recogniser's default of 8, so a test can tell a K read from the model from one left alone.
    testing::batchedJoint(d / "batched4", 4);
    testing::batchedJoint(d / "batched0", 0);
    return d;
  }();
  return dir;
}

// A model folder: metadata.json, tokenizer.json and the named models ("decoder.mlmodelc",
// "decoder_joint_argmax.mlpackage", ...); `sources` names another stand-in for a file.
fs::path folder(const std::string& name, const std::vector<std::string>& models,
                const std::map<std::string, std::string>& sources = {}, const nlohmann::json& meta = metadata()) {
  // Emptying the folder first lets a loop reuse one name for its cases without files of an earlier
  // case being picked up.
  const auto dir = scratchMultilingualLoading(name);
  writeFile(dir / "metadata.json", meta.dump());
  writeFile(dir / "tokenizer.json", kVocabulary);
  for (const auto& file : models) {
    const std::string stem = fs::path(file).stem().string();
    // An entry in `sources` wins and is looked up by the full file name, extension included.
    // Otherwise the stem names the model: "decoder.mlpackage" copies "decoder", while
    // "joint_noencproj_batched" in either form copies "batched4". A package and a compiled model
    // therefore have the same content here, and the extension alone decides which way the loader
    // goes.
    auto source = sources.count(file) ? sources.at(file) : stem == "joint_noencproj_batched" ? "batched4" : stem;
    fs::copy(library() / source, dir / file, fs::copy_options::recursive);
  }
  return dir;
}

// Captures log records while it lives. `sink` must stay declared before `scoped`, which is built
// from it.
struct Logs {
  std::shared_ptr<platform::log::CaptureSink> sink = std::make_shared<platform::log::CaptureSink>();
  platform::log::ScopedSink scoped{sink};
  bool has(const std::string& message) const { return sink->contains(message); }
  // Level of the first record whose text is exactly `message`. Without such a record the result is
  // empty, so comparing it with a level also fails when the line was never logged.
  std::optional<platform::log::Level> levelOf(const std::string& message) const {
    for (const auto& record : sink->records()) {
      if (record.message == message) return record.level;
    }
    return std::nullopt;
  }
  // rfind with position 0 can match at the very start alone, which makes it a prefix test that
  // does not search the rest of the message. It serves for messages that end in text the test
  // cannot predict, such as a system error.
  bool anyStartingWith(const std::string& prefix) const {
    for (const auto& message : sink->messages()) {
      if (message.rfind(prefix, 0) == 0) return true;
    }
    return false;
  }
};

// Copies the array's content as count times element size, read as one contiguous block. The copy
// is what makes before-and-after checks work: holding the pointer would show the new values on
// both sides if the array were changed in place.
std::string bytesOf(const platform::ml::MLMultiArrayPtr& array) {
  const auto* data = static_cast<const char*>(array->dataPointer());
  return std::string(data, data + array->count() * platform::ml::elementSize(array->dataType()));
}

// One folder per decode path. The recogniser takes the first fused model present in the order
// argmax, noencproj, merged, and the lower ones are not loaded even when their files are there;
// the bare decoder and joint are loaded beside a fused model when present.
TEST(MultilingualLoading, FusedModelsByPriorityAndWhatTheFolderLeavesOut) {
  struct Case {
    const char* name;
    std::vector<std::string> files;
    std::set<std::string> loaded;
  };
  for (const Case& c : std::vector<Case>{
           {"argmax", {"encoder.mlmodelc", "decoder_joint_argmax.mlpackage", "decoder_joint_noencproj.mlmodelc",
                       "decoder_joint.mlmodelc"},
            {"encoder", "decoder_joint_argmax"}},
           {"noencproj", {"encoder.mlmodelc", "decoder_joint_noencproj.mlmodelc", "decoder_joint.mlmodelc"},
            {"encoder", "decoder_joint_noencproj"}},
           {"merged and bare", {"encoder.mlmodelc", "decoder_joint.mlmodelc", "decoder.mlpackage", "joint.mlmodelc"},
            {"encoder", "decoder_joint", "decoder", "joint"}},
           {"encoder only", {"encoder.mlmodelc"}, {"encoder"}}}) {
    SCOPED_TRACE(c.name);
    // The B3+B1 model needs the encoder's projection.
    const auto dir = folder(std::string("priority-") + c.name, c.files,
                            c.loaded.count("decoder_joint_noencproj") ? std::map<std::string, std::string>{{"encoder.mlmodelc", "encoder_proj"}}
                                                                      : std::map<std::string, std::string>{});
    // Declared before the recogniser loads, so the messages of the load itself are captured.
    Logs logs;
    Manager manager;
    auto loaded = manager.loadModels(dir);
    ASSERT_TRUE(loaded) << loaded.error().localizedDescription();
    const auto names = manager.loadedModelNames();
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), c.loaded);
    // 112 mel frames of 10 ms make 1120 ms. The blank id is the vocabulary size, 16, and a fresh
    // decoder state starts from it as its last token.
    EXPECT_EQ(manager.config().chunkMs, 1120);
    EXPECT_EQ(manager.config().blankIdx, 16);
    EXPECT_EQ(manager.decoderState().lastToken, 16);
    EXPECT_TRUE(logs.has("Loaded multilingual config: 1120ms chunks, vocab=16, 128 prompts, default=101"));
    EXPECT_EQ(logs.levelOf("Smart-spec: assets missing (joint_noencproj_batched.mlpackage); falling back to legacy "
                           "inner loop"),
              platform::log::Level::info);
    EXPECT_TRUE(logs.has("Nemotron multilingual models loaded successfully (1120ms chunks)."));
    auto ran = manager.processBufferedAudio(loudMultilingualLoading(MultilingualLoadingL));
    // The set of one is the encoder-only folder. It loads without error, and the missing decode
    // path is reported as notInitialized when the first whole chunk is run.
    if (c.loaded.size() == 1) {
      ASSERT_FALSE(ran);
      EXPECT_EQ(ran.error().asr()->kind, ASRError::Case::notInitialized);
      continue;
    }
    ASSERT_TRUE(ran) << ran.error().localizedDescription();
    auto text = manager.finish();
    ASSERT_TRUE(text);
    // Compares just the beginning of the text, so the check does not depend on how many tokens the
    // chunk yields.
    EXPECT_EQ(text->rfind("go on go on", 0), 0u) << *text;
  }
  // A package is compiled once and kept beside it.
  EXPECT_TRUE(fs::exists(scratchMultilingualLoading("unused").parent_path() / "priority-argmax" / "decoder_joint_argmax.mlmodelc"));
}

// A failed load must change nothing, both on a recogniser that has never loaded and on one that is
// in use.
TEST(MultilingualLoading, AMissingMetadataFileOrAFailedReloadLeavesTheRecogniserAsItWas) {
  const auto empty = scratchMultilingualLoading("no-metadata");
  Manager fresh;
  auto missing = fresh.loadModels(empty);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().localizedDescription(),
            "ASR processing failed: metadata.json not found at " + (empty / "metadata.json").string() +
                ". The multilingual variant requires it for prompt_dictionary and lang_tag_token_ids.");
  // Still the vocabulary size a new recogniser starts with, not the 16 of the test metadata.
  EXPECT_EQ(fresh.config().vocabSize, 13087);
  EXPECT_TRUE(fresh.loadedModelNames().empty());

  // A reload whose encoder cannot load keeps the configuration, front end and models it had.
  Manager manager;
  ASSERT_TRUE(manager.loadModels(folder("reload-good", {"encoder.mlmodelc", "decoder.mlmodelc", "joint.mlmodelc"})));
  // Kept as a raw pointer so that the later comparison proves the very same model object is held,
  // not an equal one loaded again.
  const auto* encoder = manager.model("encoder");
  // 56 mel frames instead of 112, so a configuration taken over too early would show at once in
  // chunkMelFrames and chunkSamples. The valid decoder_joint serves the same end: it must not
  // appear after the failure.
  const auto bad = folder("reload-bad", {"decoder_joint.mlmodelc"}, {}, metadata(56));
  // The file list above leaves the encoder out, so this makes an encoder folder that exists but
  // holds no usable model. The load gets past the search for the file and fails on reading it.
  writeFile(bad / "encoder.mlmodelc" / "coremldata.bin", "{}");
  ASSERT_FALSE(manager.loadModels(bad));
  EXPECT_EQ(manager.config().chunkMelFrames, 112);
  EXPECT_EQ(manager.chunkSamples(), static_cast<std::int64_t>(MultilingualLoadingL));
  EXPECT_EQ(manager.model("encoder"), encoder);
  EXPECT_EQ(manager.model("decoder_joint"), nullptr);
  ASSERT_TRUE(manager.processBufferedAudio(loudMultilingualLoading(MultilingualLoadingL)));
  // One chunk is 17920 / 1280 = 14 encoder frames, and these models give one token for each. The
  // old set is thus shown to decode, not merely to be present.
  EXPECT_EQ(manager.accumulatedTokenIds().size(), 14u);
}

// The second folder has fewer models than the first. Models left from the first would show in the
// names, and a leftover batched joint or bare decoder could also send decoding down a path that
// does not fit the new encoder.
TEST(MultilingualLoading, AReloadFromAnotherFolderKeepsNoModelOfTheFirst) {
  Manager manager;
  ASSERT_TRUE(manager.loadModels(folder("reload-first", {"encoder.mlmodelc", "decoder.mlmodelc", "joint.mlmodelc",
                                                         "decoder_joint.mlmodelc", "joint_noencproj_batched.mlmodelc"})));
  auto reloaded = manager.loadModels(folder("reload-second", {"encoder.mlmodelc", "decoder_joint_argmax.mlmodelc"}));
  ASSERT_TRUE(reloaded) << reloaded.error().localizedDescription();
  const auto names = manager.loadedModelNames();
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), (std::set<std::string>{"encoder", "decoder_joint_argmax"}));
  ASSERT_TRUE(manager.processBufferedAudio(loudMultilingualLoading(MultilingualLoadingL)));
  auto text = manager.finish();
  ASSERT_TRUE(text);
  EXPECT_EQ(text->rfind("go on go on", 0), 0u) << *text;
}

// Goes through the outcomes of the compile step in turn: compiled form present, package alone,
// neither, and a folder that cannot be written. A silent call is the sign that nothing was
// compiled.
TEST(MultilingualLoading, CompileCacheBesideThePackage) {
  Manager manager;
  // Both forms: the compiled one, at once and silently.
  {
    const auto dir = folder("both-forms", {"encoder.mlmodelc", "encoder.mlpackage"});
    Logs logs;
    auto url = manager.compileModelIfNeeded(dir, "encoder.mlmodelc", "encoder.mlpackage");
    ASSERT_TRUE(url);
    EXPECT_EQ(*url, dir / "encoder.mlmodelc");
    EXPECT_TRUE(logs.sink->messages().empty());
  }
  // The package alone: compiled once, kept, then returned silently.
  {
    const auto dir = folder("package-only", {"encoder.mlpackage"});
    Logs logs;
    auto url = manager.compileModelIfNeeded(dir, "encoder.mlmodelc", "encoder.mlpackage");
    ASSERT_TRUE(url) << url.error().localizedDescription();
    EXPECT_EQ(*url, dir / "encoder.mlmodelc");
    EXPECT_TRUE(fs::exists(dir / "encoder.mlmodelc" / "model.pt"));
    EXPECT_TRUE(logs.has("Compiling encoder.mlpackage to .mlmodelc (first run only)..."));
    // Cleared so that the silence checked next belongs to the second call, which has to find the
    // compiled model the first one left.
    logs.sink->clear();
    ASSERT_TRUE(manager.compileModelIfNeeded(dir, "encoder.mlmodelc", "encoder.mlpackage"));
    EXPECT_TRUE(logs.sink->messages().empty());
  }
  // Neither: the message names both files and the folder.
  {
    // An empty folder fails with a message built from both names and the path, so someone reading
    // the log can see which files were looked for and where.
    const auto dir = scratchMultilingualLoading("neither");
    auto url = manager.compileModelIfNeeded(dir, "encoder.mlmodelc", "encoder.mlpackage");
    ASSERT_FALSE(url);
    EXPECT_EQ(url.error().localizedDescription(),
              "ASR processing failed: Could not find encoder.mlmodelc or encoder.mlpackage in " + dir.string());
  }
  // A folder nothing can be written to: a temporary compiled copy, every time, with a warning.
  {
    const auto dir = folder("read-only", {"encoder.mlpackage"});
    // Declared outside the inner block so the results outlive the lock on the folder, and the
    // checks can run once it is writable again.
    std::optional<std::filesystem::path> first, second;
    {
      platform::testing::ImmutableFile locked(dir);
      // Where the folder cannot be made unwritable, the rest would test nothing, so the test is
      // skipped with the reason given. The blocks above have already run by then.
      if (!locked.active()) GTEST_SKIP() << locked.reason();
      Logs logs;
      auto a = manager.compileModelIfNeeded(dir, "encoder.mlmodelc", "encoder.mlpackage");
      auto b = manager.compileModelIfNeeded(dir, "encoder.mlmodelc", "encoder.mlpackage");
      if (a) first = *a;
      if (b) second = *b;
      EXPECT_TRUE(logs.anyStartingWith("Could not cache compiled model next to .mlpackage ("));
    }
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    EXPECT_NE(first->parent_path(), dir);
    // Two calls give two different copies, because a folder that cannot be written has no place to
    // remember the first. Loading one below shows that the temporary copy is a complete model.
    EXPECT_NE(*first, *second);
    EXPECT_TRUE(platform::ml::MLModel::load(*first));
    EXPECT_FALSE(fs::exists(dir / "encoder.mlmodelc"));
  }
}

TEST(MultilingualLoading, ComputeUnitOverrides) {
  platform::ml::MLModelConfiguration base;
  base.computeUnits = MLComputeUnits::cpuAndNeuralEngine;
  // Set to true as a marker, since the default is false. "cpu_and_ne" yields the same units as the
  // base, so this flag is what separates a new configuration from the base handed back.
  base.allowLowPrecisionAccumulationOnGPU = true;
  const AppLogger logger("NemotronMultilingualStreaming");
  struct Case {
    const char* value;
    MLComputeUnits units;
    bool keepsBase;
  };
  // Matching ignores letter case but wants a whole known name: "Cpu" and "cpu_only" both mean the
  // CPU, while "GPU" alone is unknown and leaves the base as it was. An empty value behaves like
  // an unset one.
  for (const Case& c : std::vector<Case>{{nullptr, MLComputeUnits::cpuAndNeuralEngine, true},
                                         {"Cpu", MLComputeUnits::cpuOnly, false},
                                         {"cpu_only", MLComputeUnits::cpuOnly, false},
                                         {"CPU_AND_GPU", MLComputeUnits::cpuAndGPU, false},
                                         {"all", MLComputeUnits::all, false},
                                         {"cpu_and_ne", MLComputeUnits::cpuAndNeuralEngine, false},
                                         {"GPU", MLComputeUnits::cpuAndNeuralEngine, true},
                                         {"", MLComputeUnits::cpuAndNeuralEngine, true}}) {
    // Keeps the unset case apart from the empty string in a failure's output.
    SCOPED_TRACE(c.value ? std::string("\"") + c.value + "\"" : "unset");
    ScopedEnv env("VANTREL_ENCODER_CU", c.value);
    const auto chosen = Manager::computeUnitOverride("VANTREL_ENCODER_CU", base, logger);
    EXPECT_EQ(chosen.computeUnits, c.units);
    // A recognised value starts from Core ML's defaults, not from the base.
    EXPECT_EQ(chosen.allowLowPrecisionAccumulationOnGPU, c.keepsBase);
  }
  {
    Logs logs;
    // Set in lower case while the expected message shows upper case: the log prints the value in
    // the form it is matched in. The 3 is Core ML's raw value for CPU and Neural Engine.
    ScopedEnv lower("VANTREL_ENCODER_CU", "cpu_and_ne");
    Manager::computeUnitOverride("VANTREL_ENCODER_CU", base, logger);
    EXPECT_EQ(logs.levelOf("VANTREL_ENCODER_CU=CPU_AND_NE \u2192 MLComputeUnits.3"), platform::log::Level::info);
    // A second scope on the same variable. It is destroyed before `lower`, so the settings are
    // undone in reverse order.
    ScopedEnv unknown("VANTREL_ENCODER_CU", "gpu");
    Manager::computeUnitOverride("VANTREL_ENCODER_CU", base, logger);
    EXPECT_EQ(logs.levelOf("Unknown value for VANTREL_ENCODER_CU: GPU; ignoring"), platform::log::Level::error);
  }
  // The decoder-joint variable reaches the triple-fused model and no other.
  ScopedEnv fused("VANTREL_DECODERJOINT_CU", "cpu");
  Manager manager;
  ASSERT_TRUE(manager.loadModels(folder("units", {"encoder.mlmodelc", "decoder_joint_argmax.mlmodelc", "decoder.mlmodelc",
                                                  "joint.mlmodelc"})));
  EXPECT_EQ(manager.model("decoder_joint_argmax")->configuration().computeUnits, MLComputeUnits::cpuOnly);
  for (const char* stem : {"encoder", "decoder", "joint"}) {
    EXPECT_EQ(manager.model(stem)->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine) << stem;
  }
}

// Covers the window length K, the switch that turns the speculative path off, and the one status
// line that tells which of the two decided.
TEST(MultilingualLoading, SpeculativeWindowAndStatusLine) {
  struct Case {
    const char* name;
    std::vector<std::string> files;
    const char* variable;
    std::int64_t K;
    std::string line;
    platform::log::Level level;
  };
  const std::vector<std::string> bareSet{"encoder.mlmodelc", "decoder.mlmodelc", "joint.mlmodelc"};
  // Works on a copy of bareSet, so the cases cannot add to one another's list.
  auto with = [&](const char* batched) {
    auto files = bareSet;
    files.push_back(batched);
    return files;
  };
  const std::string missing =
      "Smart-spec: assets missing (joint_noencproj_batched.mlpackage); falling back to legacy inner loop";
  using Level = platform::log::Level;  // warnings are written as errors
  // Disabling does not stop the batched model from being read: K is still 4 with "FALSE", and the
  // status line repeats the value as written. Without the model K stays 8, and the same message is
  // an error when the variable was set and information when it was not, because in the first case
  // the feature was asked for.
  for (const Case& c : std::vector<Case>{
           {"present", with("joint_noencproj_batched.mlmodelc"), nullptr, 4,
            "Smart-spec: enabled (default-on; assets present; K=4)", Level::info},
           {"disabled as written", with("joint_noencproj_batched.mlmodelc"), "FALSE", 4,
            "Smart-spec: explicitly disabled via VANTREL_ENABLE_SMART_SPECULATIVE=FALSE", Level::info},
           {"off does not disable", with("joint_noencproj_batched.mlmodelc"), "off", 4,
            "Smart-spec: enabled (default-on; assets present; K=4)", Level::info},
           {"missing while set", bareSet, "1", 8, missing, Level::error},
           {"missing while unset", bareSet, nullptr, 8, missing, Level::info}}) {
    SCOPED_TRACE(c.name);
    ScopedEnv env("VANTREL_ENABLE_SMART_SPECULATIVE", c.variable);
    Logs logs;
    Manager manager;
    ASSERT_TRUE(manager.loadModels(folder("window", c.files)));
    EXPECT_EQ(manager.jointNoEncProjBatchedK(), c.K);
    EXPECT_EQ(logs.levelOf(c.line), c.level);
    // The K line follows from the model's shape, so it is logged in the disabled case too and is
    // absent exactly when the asset is.
    EXPECT_EQ(logs.has("Smart-spec K = 4 (from joint_noencproj_batched encoder_proj input shape)"), c.K == 4);
  }
  // A window dimension below 1 leaves K at 8.
  Manager manager;
  // The file has the usual name but is copied from "batched0", whose window length is 0. The load
  // still succeeds; a window that could hold no frame is ignored.
  ASSERT_TRUE(manager.loadModels(folder("window-zero", with("joint_noencproj_batched.mlmodelc"),
                                        {{"joint_noencproj_batched.mlmodelc", "batched0"}})));
  EXPECT_EQ(manager.jointNoEncProjBatchedK(), 8);

  struct Switch {
    const char* value;
    bool disabled;
  };
  // "off" and "disabled" count as enabled, as does "false " with its trailing space, because the
  // value is compared whole and without trimming. Adding a word to the accepted ones changes what
  // existing settings mean.
  for (const Switch& s : std::vector<Switch>{{"0", true}, {"false", true}, {"FALSE", true}, {"No", true}, {"off", false},
                                             {"disabled", false}, {"", false}, {"false ", false}, {"1", false}}) {
    EXPECT_EQ(Manager::isExplicitlyDisabled(std::string(s.value)), s.disabled) << '"' << s.value << '"';
  }
  EXPECT_FALSE(Manager::isExplicitlyDisabled(std::nullopt));
}

// An output backing needs its size in advance, so flexible outputs get none, and no options come
// back when nothing is left to back. State and cache outputs are left out by name, whatever their
// shape.
TEST(MultilingualLoading, PredictionOptionsBackFixedOutputsOnly) {
  EXPECT_FALSE(Manager::makePredictionOptions(nullptr));
  // Flexible outputs only.
  auto flexible = platform::ml::MLModel::load(library() / "decoder");
  ASSERT_TRUE(flexible);
  EXPECT_FALSE(Manager::makePredictionOptions(flexible->get()));
  // A fixed "logits" is backed; the state outputs never are.
  platform::ml::testing::TinyModelBuilder builder("Fixed");
  // The three outputs have the same fixed shape, so the shape cannot explain why "h_out" and
  // "cache_len_out" are left out; the expected count of one rests on their names.
  builder.define(R"(
def forward(self, x: Tensor) -> Dict[str, Tensor]:
    return {"logits": x * 2.0, "h_out": x * 1.0, "cache_len_out": x * 1.0}
)");
  builder.description(platform::ml::testing::TinyModelBuilder::single(
      {platform::ml::testing::TinyModelBuilder::array("x", {1, 3})},
      {platform::ml::testing::TinyModelBuilder::array("logits", {1, 3}),
       platform::ml::testing::TinyModelBuilder::array("h_out", {1, 3}),
       platform::ml::testing::TinyModelBuilder::array("cache_len_out", {1, 3})}));
  auto fixed = platform::ml::MLModel::load(builder.save(scratchMultilingualLoading("fixed") / "fixed.mlmodelc"));
  ASSERT_TRUE(fixed);
  auto options = Manager::makePredictionOptions(fixed->get());
  ASSERT_TRUE(options);
  ASSERT_EQ(options->outputBackings.size(), 1u);
  EXPECT_EQ(options->outputBackings.at("logits")->shape(), (std::vector<std::int64_t>{1, 3}));

  Manager manager;
  ASSERT_TRUE(manager.loadModels(folder("options", {"encoder.mlmodelc", "decoder_joint.mlmodelc"})));
  // The reusable token length array holds 1, since a decode step feeds a single token.
  EXPECT_EQ(manager.tokenLengthBuffer()->value(0), 1.0);
  // The merged model here declares no output that can be backed, so asking for its options gives
  // null rather than an empty set. A caller has to check.
  EXPECT_EQ(manager.predictionOptions("decoder_joint"), nullptr);
}

// A warm-up runs the models on neutral inputs, so its outputs must never reach the stream's caches
// or decoder state.
TEST(MultilingualWarmUp, RunsTheModelsAndChangesNothing) {
  {
    Logs logs;
    Manager none;
    // With no models loaded the call returns without a word, and in particular without claiming
    // that a warm-up was completed.
    none.warmUp();
    EXPECT_TRUE(logs.sink->messages().empty());
  }
  Manager manager;
  ASSERT_TRUE(manager.loadModels(folder("warm", {"encoder.mlmodelc", "decoder.mlmodelc", "joint.mlmodelc",
                                                 "joint_noencproj_batched.mlmodelc"})));
  // Runs a chunk first so that the state and caches come from real decoding. From a fresh stream,
  // a warm-up that reset them to zero would pass unnoticed.
  ASSERT_TRUE(manager.processBufferedAudio(loudMultilingualLoading(MultilingualLoadingL)));
  const auto state = manager.decoderState();
  // Taken as copies of the bytes, because an array overwritten in place would still have the same
  // pointer.
  const auto h = bytesOf(state.h), c = bytesOf(state.c);
  const auto channel = bytesOf(manager.cacheChannel()), time = bytesOf(manager.cacheTime());
  const auto length = manager.cacheLength();
  Logs logs;
  manager.warmUp();
  EXPECT_TRUE(logs.has("Model warm-up complete"));
  EXPECT_EQ(bytesOf(manager.decoderState().h), h);
  EXPECT_EQ(bytesOf(manager.decoderState().c), c);
  EXPECT_EQ(manager.decoderState().lastToken, state.lastToken);
  EXPECT_EQ(bytesOf(manager.cacheChannel()), channel);
  EXPECT_EQ(bytesOf(manager.cacheTime()), time);
  EXPECT_EQ(manager.cacheLength(), length);
  // A stateful encoder refuses the explicit caches; the warm-up still completes.
  Logs statefulLogs;
  Manager stateful;
  // No call to warmUp follows: loadModels runs one itself, and its completion message must appear
  // although this encoder does not take the cache inputs.
  ASSERT_TRUE(stateful.loadModels(folder("warm-stateful", {"encoder.mlmodelc", "decoder_joint.mlmodelc"},
                                         {{"encoder.mlmodelc", "encoder_state"}})));
  EXPECT_TRUE(statefulLogs.has("Model warm-up complete"));
  EXPECT_TRUE(statefulLogs.has("Loaded stateful encoder (MLState cache) \u2014 using ANE-resident cache path"));
}

// Follows one language code to its two effects: the prompt id looked up in the metadata, and the
// tag token that can seed the decoder. The steps share one recogniser, so later ones depend on the
// state the earlier ones left.
TEST(MultilingualLanguage, PromptLookupAndForcedPrefix) {
  Manager manager;
  ASSERT_TRUE(manager.loadModels(folder("language", {"encoder.mlmodelc", "decoder.mlmodelc", "joint.mlmodelc"})));
  Logs logs;
  struct Case {
    std::optional<std::string> code;
    std::int64_t prompt;
  };
  // An underscore counts as a hyphen and case is ignored, so "PT_br" finds "pt-BR" and gives 5.
  // "pt_PT" has no entry of its own and falls back to "pt", 6. "xx", an empty code and no code at
  // all end at the default, 101.
  for (const Case& c : std::vector<Case>{{std::nullopt, 101}, {"", 101}, {"pt_BR", 5}, {"pt_PT", 6}, {"PT_br", 5},
                                         {"DE", 7}, {"xx", 101}}) {
    manager.setLanguage(c.code);
    EXPECT_EQ(manager.getPromptId(), c.prompt) << c.code.value_or("none");
  }
  EXPECT_TRUE(logs.has("Prompt id set to 101 for language auto"));
  EXPECT_TRUE(logs.has("Prompt id set to 5 for language pt_BR"));

  // The prefix on before any language: logged, nothing seeded.
  manager.setLanguage(std::nullopt);
  const auto before = manager.decoderState();
  manager.setUseForcedPrefix(true);
  EXPECT_TRUE(logs.has("Forced prefix enabled"));
  // The same array object as before: with no language chosen there is no tag to run, so the
  // decoder was not called and its state not replaced.
  EXPECT_EQ(manager.decoderState().h, before.h);
  // A language with a tag token seeds the decoder from it; one without is skipped.
  manager.setLanguage("fr");
  // The last token becomes the id of "<fr>", and the first value of h shows that the decoder ran
  // on it. The detected language is set by the seed alone, before any audio has been processed.
  EXPECT_EQ(manager.decoderState().lastToken, 11);
  EXPECT_EQ(manager.decoderState().h->value(0), 1.0);
  EXPECT_EQ(manager.getDetectedLanguage(), "fr");
  EXPECT_TRUE(logs.has("Forced prefix: seeded decoder with lang-tag token id 11 for fr"));
  manager.setLanguage("es");
  EXPECT_TRUE(logs.has("Forced prefix: no lang-tag token for es; skipping"));
  // "<es>" is not in the vocabulary, so the seed for French stays in place. Changing the language
  // does not by itself clear the decoder state.
  EXPECT_EQ(manager.decoderState().lastToken, 11);
  // A reset seeds the same language again; a prompt id set by hand survives it.
  manager.setLanguage("de");
  // 42 belongs to no language in the metadata. After the reset it must still be there, not 7, the
  // prompt of "de", which shows that the reset seeds the tag without looking the prompt up again.
  manager.setPromptId(42);
  manager.reset();
  EXPECT_EQ(manager.decoderState().lastToken, 10);
  EXPECT_EQ(manager.decoderState().h->value(0), 1.0);
  EXPECT_EQ(manager.getDetectedLanguage(), "de");
  EXPECT_EQ(manager.getPromptId(), 42);

  // Fused decode models only: never seeded, nothing logged about it.
  Manager fused;
  ASSERT_TRUE(fused.loadModels(folder("language-fused", {"encoder.mlmodelc", "decoder_joint_argmax.mlmodelc"})));
  // Drops the messages of the first recogniser, which include the very lines that must not appear
  // from here on.
  logs.sink->clear();
  fused.setUseForcedPrefix(true);
  fused.setLanguage("de");
  // Still the blank id 16 and not 10: seeding runs the bare decoder, and this folder has none.
  EXPECT_EQ(fused.decoderState().lastToken, 16);
  // The colon in the prefix matters. "Forced prefix enabled" is still logged when the option is
  // switched on, while the messages about seeding or skipping start with "Forced prefix: ".
  EXPECT_FALSE(logs.anyStartingWith("Forced prefix: "));
}

// Preloading is stricter than loadModels: it refuses a folder without a decode path at once
// instead of letting the first chunk fail, since several recognisers may be set up from the
// result.
TEST(MultilingualShared, PreloadValidatesTheFolder) {
  struct Case {
    const char* name;
    std::vector<std::string> files;
    std::string error;  // empty: loads
    std::set<std::string> held;
  };
  const std::string smartSpec =
      "ASR processing failed: Smart-spec asset joint_noencproj_batched present but bare decoder/joint missing \u2014 "
      "K=4 needs both. Either add them or remove the smart-spec asset.";
  // Priority goes by model and not by file form: the noencproj package is chosen over the compiled
  // merged model. A batched joint needs both bare models even when a fused path would do, so
  // "batched without joint" fails. With no fused model and just one bare one, the missing decode
  // path is what gets reported, not the batched asset.
  for (const Case& c : std::vector<Case>{
           {"lean", {"encoder.mlmodelc", "decoder_joint_argmax.mlmodelc"}, "", {"decoder_joint_argmax"}},
           {"argmax first", {"encoder.mlmodelc", "decoder_joint_argmax.mlmodelc", "decoder_joint_noencproj.mlmodelc"},
            "", {"decoder_joint_argmax"}},
           {"package of the higher", {"encoder.mlmodelc", "decoder_joint_noencproj.mlpackage", "decoder_joint.mlmodelc"},
            "", {"decoder_joint_noencproj"}},
           {"batched without joint",
            {"encoder.mlmodelc", "decoder_joint.mlmodelc", "decoder.mlmodelc", "joint_noencproj_batched.mlmodelc"},
            smartSpec, {}},
           {"bare and batched", {"encoder.mlpackage", "decoder.mlmodelc", "joint.mlmodelc", "joint_noencproj_batched.mlmodelc"},
            "", {"decoder", "joint", "joint_noencproj_batched"}},
           {"decoder alone", {"encoder.mlmodelc", "decoder.mlmodelc", "joint_noencproj_batched.mlmodelc"},
            "ASR processing failed: No decode path in {}: provide a fused decoder_joint (B1/B3) or both bare "
            "decoder.mlmodelc + joint.mlmodelc.",
            {}},
           {"no encoder", {"decoder_joint.mlmodelc"}, "ASR processing failed: Neither encoder.mlmodelc nor encoder.mlpackage found in {}", {}}}) {
    SCOPED_TRACE(c.name);
    const auto dir = folder("shared", c.files);
    Logs logs;
    auto shared = Shared::preload(dir);
    if (!c.error.empty()) {
      ASSERT_FALSE(shared);
      std::string expected = c.error;
      // "{}" in an expected message marks where the folder's path goes, which is not known until
      // the folder has been made.
      if (auto at = expected.find("{}"); at != std::string::npos) expected.replace(at, 2, dir.string());
      EXPECT_EQ(shared.error().localizedDescription(), expected);
      continue;
    }
    ASSERT_TRUE(shared) << shared.error().localizedDescription();
    // Lists the decode models alone. A preload that succeeds has an encoder, as the "no encoder"
    // case shows, so it would add nothing to the comparison.
    std::set<std::string> held;
    if (shared->decoder) held.insert("decoder");
    if (shared->joint) held.insert("joint");
    if (shared->decoderJoint) held.insert("decoder_joint");
    if (shared->decoderJointArgmax) held.insert("decoder_joint_argmax");
    if (shared->decoderJointNoEncProj) held.insert("decoder_joint_noencproj");
    if (shared->jointNoEncProjBatched) held.insert("joint_noencproj_batched");
    EXPECT_EQ(held, c.held);
    EXPECT_EQ(shared->mlConfiguration.computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ(shared->tokenizer->langTagTokenIds(), (std::set<std::int64_t>{10, 11}));
    // The note about the omitted bare models has to appear for the fused folders and stay away
    // from the one folder that has both bare models.
    EXPECT_EQ(logs.has("Lean B1 ship: bare decoder/joint omitted; using fused decode path only."),
              std::string(c.name) != "bare and batched");
    EXPECT_TRUE(logs.has("Shared models preload complete \u2014 ready for N consumers"));
  }
  auto missing = Shared::preload(scratchMultilingualLoading("shared-empty"));
  ASSERT_FALSE(missing);
  // Asking for the path again empties the folder once more but gives the same name. This message
  // stops after the path, unlike the one from loadModels, which goes on to say what the file is
  // needed for.
  EXPECT_EQ(missing.error().localizedDescription(),
            "ASR processing failed: metadata.json not found at " + (scratchMultilingualLoading("shared-empty") / "metadata.json").string() + ".");
}

// Each stream is first transcribed alone and then again beside the other on a second thread.
// Shared models must not carry anything from one stream into the other, so the results have to
// match exactly.
TEST(MultilingualShared, RecognisersOnOnePreloadEachGiveWhatTheyGiveAlone) {
  auto meta = metadata();
  // An explicit chunk_ms is what the configuration reports: the log line below says 560ms,
  // although 112 mel frames alone would give 1120.
  meta["chunk_ms"] = 560;
  const auto dir = folder("shared-two", {"encoder.mlmodelc", "decoder.mlmodelc", "joint.mlmodelc",
                                         "joint_noencproj_batched.mlmodelc"},
                          {{"encoder.mlmodelc", "encoder_proj"}}, meta);
  auto shared = Shared::preload(dir);
  ASSERT_TRUE(shared) << shared.error().localizedDescription();
  std::vector<float> first, second;
  // Both streams get 12 parts of 8960 samples, 107520 in all. In `second`, parts 0, 3, 6 and 9 are
  // fully loud, and the others have 2240 loud samples followed by 6720 zeros, so the streams have
  // equal length but different content.
  for (int i = 0; i < 12; ++i) {
    const auto part = loudMultilingualLoading(MultilingualLoadingL / 2);
    first.insert(first.end(), part.begin(), part.end());
    second.insert(second.end(), part.begin(), part.begin() + (i % 3 == 0 ? MultilingualLoadingL / 2 : MultilingualLoadingL / 8));
    second.resize(second.size() + (i % 3 == 0 ? 0 : MultilingualLoadingL / 2 - MultilingualLoadingL / 8), 0.0f);
  }
  // Feeds 100 ms at a time, which does not divide a chunk evenly, so chunks are put together
  // across calls. The last piece is shorter: 107520 leaves 320 samples after 67 full pieces. The
  // checks are EXPECT because ASSERT returns without a value, which a function with a result does
  // not allow.
  auto transcribe = [&](Manager& manager, const std::vector<float>& audio) {
    std::string text;
    for (std::size_t at = 0; at < audio.size(); at += 1600) {
      EXPECT_TRUE(manager.processBufferedAudio(
          std::span<const float>(audio.data() + at, std::min<std::size_t>(1600, audio.size() - at))));
    }
    auto finished = manager.finishWithTokenTimings();
    EXPECT_TRUE(finished);
    return finished ? std::make_pair(finished->text, finished->tokenTimings.size()) : std::make_pair(std::string(), std::size_t(0));
  };
  Logs logs;
  Manager aloneA, aloneB;
  ASSERT_TRUE(aloneA.initializeFromSharedModels(*shared));
  EXPECT_TRUE(logs.has("Nemotron multilingual manager initialized from shared models (560ms chunks)."));
  EXPECT_EQ(aloneA.jointNoEncProjBatchedK(), 4);
  ASSERT_TRUE(aloneB.initializeFromSharedModels(*shared));
  const auto expectedA = transcribe(aloneA, first);
  const auto expectedB = transcribe(aloneB, second);
  // If both streams gave the same result, a mix-up between the recognisers could not be seen, so
  // the test stops here.
  ASSERT_NE(expectedA, expectedB);

  Manager a, b;
  ASSERT_TRUE(a.initializeFromSharedModels(*shared));
  ASSERT_TRUE(b.initializeFromSharedModels(*shared));
  // The encoder is one object held by both, while the cache arrays differ. That division is what
  // allows the two to run at the same time.
  EXPECT_EQ(a.model("encoder"), b.model("encoder"));
  EXPECT_NE(a.cacheChannel(), b.cacheChannel());
  std::pair<std::string, std::size_t> gotA, gotB;
  // Each thread uses its own recogniser and writes its own result, and the audio is just read, so
  // no lock is needed. The results may be read once both threads have been joined.
  std::thread left([&] { gotA = transcribe(a, first); });
  std::thread right([&] { gotB = transcribe(b, second); });
  left.join();
  right.join();
  EXPECT_EQ(gotA, expectedA);
  EXPECT_EQ(gotB, expectedB);
}

TEST(MultilingualDownload, VariantFamiliesAndTheBlankDefect) {
  // "EN-us" and "de_DE" show that letter case is ignored and that a region may follow either a
  // hyphen or an underscore. Names of languages are accepted as well as codes.
  for (const char* latin : {"EN-us", "english", "de_DE", "pt-BR", "Italian", "french", "Espa\u00f1ol"}) {
    EXPECT_EQ(Shared::variantFamily(latin), "latin") << latin;
  }
  for (const char* other : {"ja", "zh", "spanish", "e", ""}) EXPECT_EQ(Shared::variantFamily(other), "multilingual") << other;
  // Decided by the path and not by the file's own ending: Manifest.json counts because it lies
  // inside an .mlpackage folder.
  EXPECT_TRUE(Shared::isPackagePath("latin/560ms/encoder.mlpackage/Manifest.json"));
  EXPECT_FALSE(Shared::isPackagePath("latin/560ms/encoder.mlmodelc/model.pt"));

  const auto dir = scratchMultilingualLoading("blank-defect");
  writeFile(dir / "metadata.json", metadata().dump());
  struct Case {
    const char* vocabulary;
    bool corrupt;
  };
  // The proper blank id is vocab_size, 16. A "<blank>" under another numeric id makes the file
  // corrupt, even when 16 has none, as with "3". Keys that are not numbers are passed over. A file
  // that is not an object of strings, or not JSON, is not judged corrupt, so it does not set off a
  // repair; nor does missing metadata, without which the right id is unknown.
  for (const Case& c : std::vector<Case>{{R"({"16": "<blank>", "5": "a"})", false},
                                         {R"({"16": "<blank>", "1024": "<blank>"})", true},
                                         {R"({"16": "<blank>", "x1024": "<blank>"})", false},
                                         {R"({"16": "<blank>", "": "<blank>"})", false},
                                         {R"({"3": "<blank>"})", true},
                                         {R"({"16": "<blank>", "1024": "<blank>", "7": 5})", false},
                                         {R"(["<blank>"])", false},
                                         {"not json", false}}) {
    writeFile(dir / "tokenizer.json", c.vocabulary);
    EXPECT_EQ(Shared::tokenizerHasCorruptBlank(dir / "tokenizer.json", dir / "metadata.json"), c.corrupt) << c.vocabulary;
  }
  EXPECT_FALSE(Shared::tokenizerHasCorruptBlank(dir / "tokenizer.json", dir / "missing.json"));
}

// A model hub on 127.0.0.1 serving one variant folder of the multilingual repository.
class FakeHub {
 public:
  explicit FakeHub(std::map<std::string, std::string> files)
      : files_(std::move(files)), server_([this](const ServedRequest& request) { return serve(request); }) {}

  std::string baseUrl() const { return server_.baseUrl(); }
  // Paths of the files asked for, in the order of the requests and relative to the repository.
  // Folder listings are left out, and a request that got an error is counted like one that
  // succeeded.
  std::vector<std::string> fetched() const {
    std::vector<std::string> paths;
    const std::string resolve = "/" + repo() + "/resolve/main/";
    for (const auto& request : server_.requests()) {
      if (request.target.rfind(resolve, 0) == 0) paths.push_back(request.target.substr(resolve.size()));
    }
    return paths;
  }
  std::size_t requestCount() const { return server_.requestCount(); }
  void setFailing(bool failing) { failing_ = failing; }

 private:
  static std::string repo() { return Repo(Repo::nemotronMultilingual).remotePath(); }

  // Answers two kinds of request: a listing of one folder and the content of one file. The rest of
  // the target is taken as the path, so it has to match a key of `files_` or a folder exactly;
  // unknown files get 404.
  ServedResponse serve(const ServedRequest& request) {
    // Comes first so that listings and files fail alike while the switch is on.
    if (failing_) return ServedResponse{500, {}, "{}", {}};
    const std::string tree = "/api/models/" + repo() + "/tree/main/";
    if (request.target.rfind(tree, 0) == 0) {
      const std::string folder = request.target.substr(tree.size());
      nlohmann::json entries = nlohmann::json::array();
      std::set<std::string> directories;
      for (const auto& [path, bytes] : files_) {
        if (path.rfind(folder + "/", 0) != 0) continue;
        const std::string rest = path.substr(folder.size() + 1);
        // Lists one level at a time. For folder "latin/1120ms", "encoder.mlmodelc/model.pt" adds
        // the directory "latin/1120ms/encoder.mlmodelc", and the client has to ask for that in
        // turn. The set keeps a directory with several files from being listed twice.
        if (auto slash = rest.find('/'); slash != std::string::npos) {
          directories.insert(folder + "/" + rest.substr(0, slash));
          continue;
        }
        // Size and SHA-256 are computed from the bytes served, so a finished download agrees with
        // its listing and a shortened local file does not.
        entries.push_back({{"type", "file"}, {"path", path}, {"size", bytes.size()},
                           {"lfs", {{"oid", platform::crypto::Sha256::hexDigest(bytes)}}}});
      }
      for (const auto& directory : directories) entries.push_back({{"type", "directory"}, {"path", directory}});
      return ServedResponse{200, {}, entries.dump(), {}};
    }
    const std::string resolve = "/" + repo() + "/resolve/main/";
    if (request.target.rfind(resolve, 0) == 0) {
      auto it = files_.find(request.target.substr(resolve.size()));
      if (it != files_.end()) return ServedResponse{200, {{"ETag", "\"e1\""}}, it->second, {}};
    }
    return ServedResponse{404, {}, "{}", {}};
  }

  std::map<std::string, std::string> files_;
  // Atomic because a test changes it while the server, which handles requests on its own, may read
  // it.
  std::atomic<bool> failing_{false};
  // Declared last, so the files and the switch exist before the server can call serve(), and the
  // server is destroyed before they are. Moving it up would let a request reach members that are
  // not there.
  LocalHttpServer server_;
};

// Holds each model in both forms with the same bytes. The packages are there to be left alone: if
// the download took them, their paths would show among the fetched ones.
std::map<std::string, std::string> variantFiles() {
  std::map<std::string, std::string> files;
  files["latin/1120ms/metadata.json"] = metadata().dump();
  files["latin/1120ms/tokenizer.json"] = kVocabulary;
  for (const char* model : {"encoder", "decoder_joint"}) {
    for (const char* name : {"coremldata.bin", "model.pt"}) {
      files[std::string("latin/1120ms/") + model + ".mlmodelc/" + name] = readFile(library() / model / name);
      files[std::string("latin/1120ms/") + model + ".mlpackage/" + name] = readFile(library() / model / name);
    }
  }
  return files;
}

TEST(MultilingualDownload, AVariantIsFetchedWithoutPackagesAndServedFromTheCacheAfter) {
  // The offline switch belongs to the process, so a test that needs the hub sets it itself instead
  // of relying on what an earlier test left.
  ModelHub::setOfflineMode(false);
  FakeHub hub(variantFiles());
  ScopedEnv registry("REGISTRY_URL", hub.baseUrl().c_str());
  // Unset so that a token from the machine's environment plays no part in the requests.
  ScopedEnv token("HF_TOKEN", nullptr);
  const auto base = scratchMultilingualLoading("download");
  Logs logs;
  // A variant folder already holding a correct vocabulary keeps it; a truncated encoder file
  // is fetched again.
  const fs::path variant = base / "nemotron-multilingual" / "latin" / "1120ms";
  writeFile(variant / "tokenizer.json", kVocabulary);
  // The first 100 bytes of the real file, as an interrupted download would leave it. Its presence
  // alone must not count as complete.
  writeFile(variant / "encoder.mlmodelc" / "model.pt", readFile(library() / "encoder" / "model.pt").substr(0, 100));
  auto models = Shared::downloadAndPreload("fr", 1120, base);
  ASSERT_TRUE(models) << models.error().localizedDescription();
  EXPECT_TRUE(logs.has("Downloading multilingual variant latin/1120ms (.mlmodelc only)..."));
  const auto fetched = hub.fetched();
  for (const auto& path : fetched) EXPECT_EQ(path.find(".mlpackage"), std::string::npos) << path;
  // The vocabulary already in place is right and is not fetched, while the shortened encoder file
  // is fetched exactly once. The comparison with the library's copy then shows that it was
  // replaced and not appended to.
  EXPECT_EQ(std::count(fetched.begin(), fetched.end(), "latin/1120ms/tokenizer.json"), 0);
  EXPECT_EQ(std::count(fetched.begin(), fetched.end(), "latin/1120ms/encoder.mlmodelc/model.pt"), 1);
  EXPECT_EQ(readFile(variant / "encoder.mlmodelc" / "model.pt"), readFile(library() / "encoder" / "model.pt"));
  EXPECT_FALSE(fs::exists(variant / "encoder.mlpackage"));
  ASSERT_TRUE(models->decoderJoint);

  // The count covers listings as well as files, so an equal number afterwards means that the
  // cached variant was served without contacting the hub at all.
  const auto requests = hub.requestCount();
  logs.sink->clear();
  // "french" leads to the same folder as "fr" did, because both belong to the latin family.
  auto cached = Shared::downloadVariant("french", 1120, base);
  ASSERT_TRUE(cached);
  EXPECT_EQ(*cached, variant);
  EXPECT_TRUE(logs.has("Using cached multilingual variant at " + variant.string()));
  EXPECT_EQ(hub.requestCount(), requests);
}

TEST(MultilingualDownload, ACorruptVocabularyIsSetAsideFetchedAgainAndRestoredWhenThatFails) {
  ModelHub::setOfflineMode(false);
  FakeHub hub(variantFiles());
  ScopedEnv registry("REGISTRY_URL", hub.baseUrl().c_str());
  ScopedEnv token("HF_TOKEN", nullptr);
  const auto base = scratchMultilingualLoading("repair");
  // Fills the cache first, so that the vocabulary is the one thing wrong in what follows.
  ASSERT_TRUE(Shared::downloadVariant("pt", 1120, base));
  const fs::path variant = base / "nemotron-multilingual" / "latin" / "1120ms";
  // A second "<blank>" at 1024, beside the proper one at 16, is what marks the cached file for
  // repair.
  const std::string corrupt = R"({"16": "<blank>", "1024": "<blank>", "5": "\u2581go"})";
  const fs::path setAside = variant / "tokenizer.json.corrupt";

  for (const char* failure : {"hub error", "offline"}) {
    SCOPED_TRACE(failure);
    // Written again each round so that both kinds of failure start from the same cached file.
    writeFile(variant / "tokenizer.json", corrupt);
    hub.setFailing(std::string(failure) == "hub error");
    ModelHub::setOfflineMode(std::string(failure) == "offline");
    Logs logs;
    auto kept = Shared::downloadVariant("pt", 1120, base);
    // Both switches go back before the first ASSERT. An early return from the test would otherwise
    // leave the whole process offline for the tests after it.
    ModelHub::setOfflineMode(false);
    hub.setFailing(false);
    // A repair that fails does not fail the call: the variant is still returned, with the old
    // vocabulary back under its own name and no set-aside copy beside it.
    ASSERT_TRUE(kept) << kept.error().localizedDescription();
    EXPECT_EQ(readFile(variant / "tokenizer.json"), corrupt);
    EXPECT_FALSE(fs::exists(setAside));
    EXPECT_TRUE(logs.has("Cached tokenizer.json at " + (variant / "tokenizer.json").string() +
                         " has a corrupt duplicate '<blank>' entry \u2014 re-downloading the fixed file"));
    EXPECT_TRUE(logs.anyStartingWith("Could not re-download tokenizer.json ("));
  }

  // A set-aside copy left by an earlier run does not stop the repair.
  writeFile(setAside, "left over");
  // The hub's record goes on from the first download, so this marks where the requests of the
  // repair begin.
  const auto before = hub.fetched().size();
  Logs logs;
  auto repaired = Shared::downloadVariant("pt", 1120, base);
  ASSERT_TRUE(repaired);
  EXPECT_EQ(readFile(variant / "tokenizer.json"), kVocabulary);
  EXPECT_FALSE(fs::exists(setAside));
  EXPECT_TRUE(logs.has("Repaired tokenizer.json for latin/1120ms"));
  const auto fetched = hub.fetched();
  // The repair asks for the one file and nothing else; the models already in the folder are not
  // fetched again.
  EXPECT_EQ(std::vector<std::string>(fetched.begin() + static_cast<std::ptrdiff_t>(before), fetched.end()),
            std::vector<std::string>{"latin/1120ms/tokenizer.json"});
}

}  // namespace
}  // namespace vantrel
