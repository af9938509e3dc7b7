// Every loader of the package over a stand-in export that fits its contract, and then over
// the same export with one model's description broken: the load fails and its text names
// the model and the input.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "platform/log/log_sinks.h"
#include "platform/ml/ml_model.h"
#include "platform/testing/support/temporary_directory.h"
#include "vantrel/tts/kokoro/kokoro_model_store.h"
#include "vantrel/tts/shared/testing/fake_model_hub.h"
#include "vantrel/tts/shared/testing/test_files.h"
#include "vantrel/asr/cohere/cohere_pipeline.h"
#include "vantrel/asr/cohere/tests/cohere_test_models.h"
#include "vantrel/asr/context-biasing/ctc_models.h"
#include "vantrel/asr/context-biasing/tests/ctc_test_models.h"
#include "vantrel/asr/multilingual_streaming/streaming_nemotron_multilingual_asr_manager.h"
#include "vantrel/asr/multilingual_streaming/tests/multilingual_test_models.h"
#include "vantrel/asr/paraformer/paraformer_models.h"
#include "vantrel/asr/paraformer/tests/paraformer_test_models.h"
#include "vantrel/asr/sensevoice/sense_voice_manager.h"
#include "vantrel/asr/streaming/streaming_eou_asr_manager.h"
#include "vantrel/asr/streaming/streaming_nemotron_asr_manager.h"
#include "vantrel/asr/streaming/streaming_unified_asr_manager.h"
#include "vantrel/asr/streaming/tests/eou_test_models.h"
#include "vantrel/asr/streaming/tests/nemotron_test_models.h"
#include "vantrel/asr/streaming/tests/unified_test_models.h"
#include "vantrel/asr/streaming/unified_asr_manager.h"
#include "vantrel/diarization/lseend/lseend_model.h"
#include "vantrel/diarization/lseend/tests/lseend_stand_ins.h"
#include "vantrel/diarization/sortformer/offline_sortformer_models.h"
#include "vantrel/diarization/sortformer/tests/offline_sortformer_stand_ins.h"
#include "vantrel/tts/frontend/english/g2p_model.h"
#include "vantrel/tts/frontend/mandarin/mandarin_g2pw_model.h"
#include "vantrel/tts/frontend/multilingual/multilingual_g2p_model.h"
#include "vantrel/tts/frontend/tests/g2p_stand_ins.h"
#include "vantrel/tts/frontend/tests/g2pw_stand_in.h"
#include "vantrel/tts/kokoro/tests/kokoro_stand_ins.h"
#include "vantrel/tts/pockettts/pocket_tts_model_store.h"
#include "vantrel/tts/pockettts/testing/test_pack.h"
#include "vantrel/tts/styletts2/style_tts2_model_store.h"
#include "vantrel/tts/styletts2/style_tts2_resource_downloader.h"
#include "vantrel/tts/styletts2/tests/style_tts2_stand_ins.h"
#include "vantrel/tts/supertonic3/supertonic3_model_store.h"
#include "vantrel/tts/supertonic3/tests/supertonic3_stand_ins.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using platform::ml::MLComputeUnits;
using Description = platform::ml::ModelDescription;

// The error of a load, or nothing when it loaded.
template <typename Result>
std::optional<std::string> errorOf(const Result& result) {
  // Works for a result type that tests true on success and whose error offers
  // localizedDescription(). Success becomes an empty optional, so a caller asks "did it fail" by
  // testing the return value. The text is returned as a string of its own, which lets a loader
  // local to the calling lambda end before the test reads it.
  if (result) return std::nullopt;
  return result.error().localizedDescription();
}

// Serves the stand-in folder as `remoteFolder` of `repository` on a hub of its own and runs
// `load` over an empty models folder, so that the store fetches and verifies the export
// before it loads it, as it does on first use.
std::optional<std::string> loadFromHub(const fs::path& folder, const std::string& repository,
                                       const std::string& remoteFolder,
                                       const std::function<std::optional<std::string>(const fs::path&)>& load) {
  // Both overrides are declared ahead of the hub and so outlast it: locals end in reverse order,
  // and the environment goes back to what it was only after the load has returned and the hub is
  // gone.
  platform::testing::ScopedEnv noProxy("http_proxy", nullptr);
  platform::testing::ScopedEnv noSecureProxy("https_proxy", nullptr);
  testing::FakeModelHub hub(repository);
  hub.putFolder(folder, remoteFolder);
  // Made anew for each call, so a store can't find files left by an earlier load and has to go to
  // the hub. It ends before the hub does, after `load` has returned its text.
  platform::testing::TemporaryDirectory models;
  return load(models.path());
}

// Rewrites a model folder's description in place.
void rewrite(const fs::path& model, const std::function<void(platform::ml::MLFunctionDescription&)>& change) {
  // The whole file is parsed into memory before it is opened again for writing, since truncating
  // it first would leave nothing to read. Only the default function's description is handed to
  // `change`; whatever else the description holds is written back as it was parsed.
  const fs::path file = model / platform::ml::kDescriptionFileName;
  std::ifstream in(file, std::ios::binary);
  auto description = Description::fromJson(std::string(std::istreambuf_iterator<char>(in), {}));
  // A fatal assertion returns from this function only, not from the test that called it. The file
  // is then left as it was and the caller goes on to load a model that still fits, which the test
  // reports as a missing refusal.
  ASSERT_TRUE(description) << file;
  change(description->functions.at(description->defaultFunction));
  std::ofstream(file, std::ios::binary | std::ios::trunc) << description->toJson();
}

// The stand-in sets of the loaders whose own tests put them together in their fixtures.
void installMultilingualSet(const fs::path& folder) {
  // The numbers have to agree with the tokenizer below: the language tokens 10 and 11 are its
  // "<de>" and "<fr>", and with a vocabulary of 16 (ids 0 to 15) the blank takes the next id, 16.
  testing::writeFile(folder / "metadata.json",
            R"({"mel_features": 128, "chunk_mel_frames": 112, "vocab_size": 16, "encoder_dim": 4, "decoder_hidden": 8,
                "decoder_layers": 2, "cache_channel_shape": [1, 2, 4, 8], "cache_time_shape": [1, 2, 8, 2],
                "lang_tag_token_ids": [10, 11], "prompt_dictionary": {"auto": 101}})");
  testing::writeFile(folder / "tokenizer.json", R"({"5": "\u2581go", "10": "<de>", "11": "<fr>", "16": "<blank>"})");
  testing::encoder(folder / "encoder.mlmodelc");
  testing::decoder(folder / "decoder.mlmodelc");
  testing::joint(folder / "joint.mlmodelc");
}

void installCohereSet(const fs::path& folder) {
  testing::followingEncoder(folder / "cohere_encoder.mlmodelc");
  // The name is asked of the pipeline for the v2 variant, the one the Cohere case loads. Changing
  // the variant in one place without the other would leave the loader looking for a file that was
  // not written.
  testing::decoder(folder / CoherePipeline::fileName(CoherePipeline::DecoderVariant::v2), testing::kFollowingBody, {});
  testing::writeFile(folder / "vocab.json", R"({"3": "<|endoftext|>", "5": "\u2581w0"})");
}

void installParaformerSet(const fs::path& folder) {
  testing::pairPreprocessor(folder / "ParaformerPreprocessor.mlmodelc");
  testing::channelEncoder(folder / "ParaformerEncoder.mlmodelc");
  testing::channelAlphas(folder / "ParaformerCifAlphas.mlmodelc");
  testing::channelDecoder(folder / "ParaformerDecoder.mlmodelc", 12);
  testing::writeFile(folder / "vocab.json", R"(["<blank>", "<s>", "</s>", "x"])");
}

void installSenseVoiceSet(const fs::path& folder) {
  // The model names here carry no extension, so it is added to each. The encoder is written for
  // fp16 because the SenseVoice case loads that precision, and its breakage builds the same file
  // name the same way.
  testing::pairPreprocessor(folder / (std::string(ModelNames::SenseVoice::preprocessor) + ".mlmodelc"));
  testing::ctcEncoder(folder / (SenseVoiceModels::encoderName(SenseVoiceEncoderPrecision::fp16) + ".mlmodelc"), 10);
  testing::writeFile(folder / "vocab.json", R"({"0": "<blank>", "5": "\u2581hello"})");
}

// Where a Kokoro variant's files lie in the hub repository.
std::string remoteFolder(KokoroVariant variant) { return KokoroVariants::repo(variant).subPath().value_or(""); }

// Where the G2P models are looked for under a home folder.
fs::path g2pFolder(const fs::path& home) { return home / ".cache" / "vantrel" / "Models" / "kokoro"; }

// Loads a G2P model as phonemizing does, from the cache under the home folder `home`.
template <typename Model>
std::optional<std::string> g2pLoadProblem(const fs::path& home) {
  platform::testing::ScopedEnv scoped("HOME", home.c_str());
  Model model;
  auto loaded = model.ensureModelsLoaded();
  if (loaded) return std::nullopt;
  // These models turn an error into text through a static function of their own, so errorOf does
  // not fit here. A `Model` needs a default constructor, ensureModelsLoaded() and that static
  // description().
  return Model::description(loaded.error());
}

// Where the test pack puts the English PocketTTS models.
fs::path pocketRoot(const fs::path& base) { return base / "Models" / "pocket-tts" / "v2.1" / "english"; }

// One change to one input of one model. The cases fill it by position, so the order of the fields
// matters: {"joint.mlmodelc", "decoder", true} removes an input and leaves the last two fields
// unused, while {"decoder.mlmodelc", "token", false, 1, 2} sets dimension 1 to size 2.
struct Breakage {
  // The model's folder inside the stand-in folder.
  std::string model;
  // Used twice: to find the input in the description, and as text the refusal must contain. It
  // therefore has to be spelled exactly as the model declares it.
  std::string input;
  // Removed from the description, else its dimension set to a size no loader feeds.
  bool drop = false;
  // Counted from zero, and looked for under the same number in the refusal's text.
  std::size_t dimension = 0;
  std::int64_t size = 0;
};

// Applies a breakage to an export already installed in `folder`. It must run after the install and
// before the load, and it changes the description file alone, leaving the model's other files as
// they were.
void breakDescription(const fs::path& folder, const Breakage& breakage) {
  rewrite(folder / breakage.model, [&](platform::ml::MLFunctionDescription& function) {
    auto& inputs = function.inputs;
    auto found = std::find_if(inputs.begin(), inputs.end(), [&](const auto& f) { return f.name == breakage.input; });
    // Stops a misspelled input name before the end iterator is used. The return leaves only the
    // lambda, so rewrite() still saves the description, unchanged.
    ASSERT_NE(found, inputs.end()) << breakage.input;
    if (breakage.drop) {
      // Erasing invalidates `found` and the iterators after it, so the function has to return here
      // and not go on to the shape.
      inputs.erase(found);
      return;
    }
    auto& shape = found->shape;
    // A shape with too few dimensions is first filled up with ones, so that the index below is in
    // range. To set dimension 2 to 9, a shape of [4] becomes [4, 1, 1] and then [4, 1, 9]; a shape
    // that already has three dimensions keeps its length.
    if (shape.size() <= breakage.dimension) shape.resize(breakage.dimension + 1, 1);
    shape[breakage.dimension] = breakage.size;
    // The description may also list allowed shapes or size ranges. Left in place, they would still
    // describe the old sizes beside the new shape, so the constraint is reset and both are
    // emptied, leaving the changed shape as the one statement of what the input takes.
    found->constraintType = platform::ml::ShapeConstraintType::unspecified;
    found->enumeratedShapes.clear();
    found->sizeRangeForDimension.clear();
  });
}

// Both functions run twice for a case, on a different folder each time: once for the export that
// fits and once for the one to be broken. They must depend only on the folder they are given and
// keep nothing between calls.
struct LoaderCase {
  const char* loader;
  // Writes a stand-in export that fits the loader's contract into the folder.
  std::function<void(const fs::path&)> install;
  // Loads the export from the folder: the error's text, or nothing.
  std::function<std::optional<std::string>(const fs::path&)> load;
  // Its model path is relative to the folder `install` fills. It has to name a model that `load`
  // really reads, or the broken export would load like the good one.
  Breakage breakage;
  // How the failure names the model.
  std::string modelName;
};

// The lambdas are called after this function has returned, so those that need `cpu` or `lseend`
// capture them by value; a reference would dangle. The expected model name is the one the loader
// reports, which can differ from the file's: sortformer.mlmodelc is reported as
// "SortformerOffline_v2.1".
std::vector<LoaderCase> loaderCases() {
  const auto cpu = [] {
    platform::ml::MLModelConfiguration configuration;
    configuration.computeUnits = MLComputeUnits::cpuOnly;
    return configuration;
  };
  const LSEENDMetadata lseend = testing::smallMetadata();
  return {
      {"LS-EEND",
       [lseend](const fs::path& folder) { testing::lseendStandIn(folder / "lseend.mlmodelc", lseend, lseend.encode()); },
       [](const fs::path& folder) { return errorOf(LSEENDModel::make(folder / "lseend.mlmodelc", MLComputeUnits::cpuOnly)); },
       {"lseend.mlmodelc", "features", false, 2, lseend.nMels + 1}, "lseend"},
      {"offline Sortformer", [](const fs::path& folder) { testing::offlineVoiceSortformer(folder / "sortformer.mlmodelc"); },
       [](const fs::path& folder) -> std::optional<std::string> {
         // This loader takes a model already loaded, not a folder, so there are two steps that can
         // fail and each has its error turned into text. The error of MLModel::load holds its text
         // in a field, which is why it does not go through errorOf.
         auto model = platform::ml::MLModel::load(folder / "sortformer.mlmodelc");
         if (!model) return model.error().description;
         return errorOf(OfflineSortformerModels::make(OfflineSortformerConfig::defaultConfig(), *model, 0));
       },
       {"sortformer.mlmodelc", "mel", false, 1, 64}, "SortformerOffline_v2.1"},
      {"CTC models", [](const fs::path& folder) { testing::installCtcModels(folder, {1, 2}); },
       [](const fs::path& folder) { return errorOf(CtcModels::loadDirect(folder, CtcModelVariant::ctc110m)); },
       {"MelSpectrogram.mlmodelc", "audio_length", false, 0, 2}, "MelSpectrogram"},
      {"end-of-utterance recogniser", [](const fs::path& folder) { testing::installEouSet(folder, 2, 16); },
       [cpu](const fs::path& folder) {
         // The manager lives only for this call, so the load of the broken export starts from a
         // new one and can't reuse models kept from the good load.
         StreamingEouAsrManager manager(cpu(), StreamingChunkSize::ms160);
         return errorOf(manager.loadModels(folder));
       },
       {"streaming_encoder.mlmodelc", "pre_cache", false, 2, 9}, "streaming_encoder"},
      {"Nemotron streaming recogniser", [](const fs::path& folder) { testing::installNemotronSet(folder); },
       [](const fs::path& folder) {
         StreamingNemotronAsrManager manager;
         return errorOf(manager.loadModels(folder));
       },
       {"decoder.mlmodelc", "token", false, 1, 2}, "decoder"},
      {"Nemotron streaming recogniser, an undeclared argument", [](const fs::path& folder) { testing::installNemotronSet(folder); },
       [](const fs::path& folder) {
         // The export and the load are those of the case before; what differs is the kind of
         // breakage. Here the joint's "decoder" input is missing altogether instead of having a
         // wrong size, so the loader must notice an argument the model does not declare.
         StreamingNemotronAsrManager manager;
         return errorOf(manager.loadModels(folder));
       },
       {"joint.mlmodelc", "decoder", true}, "joint"},
      {"unified recogniser", [](const fs::path& folder) { testing::installUnifiedSet(folder); },
       [cpu](const fs::path& folder) {
         UnifiedAsrManager manager(cpu());
         return errorOf(manager.loadModels(folder));
       },
       {"parakeet_unified_decoder.mlmodelc", "h_in", false, 2, 320}, "decoder"},
      {"streaming unified recogniser", [](const fs::path& folder) { testing::installUnifiedSet(folder); },
       [cpu](const fs::path& folder) {
         // The breakage names the encoder file that carries the same 2 and 2 as this
         // configuration. If the configuration changes, the file named there has to be checked
         // with it, as breaking an encoder the manager does not load would go unnoticed by the
         // loader.
         StreamingUnifiedAsrManager manager(cpu(), UnifiedConfig::streaming(2, 2));
         return errorOf(manager.loadModels(folder));
       },
       {"parakeet_unified_encoder_streaming_70_2_2_int8.mlmodelc", "mel_length", false, 0, 2}, "encoder"},
      {"multilingual Nemotron set", installMultilingualSet,
       [](const fs::path& folder) {
         StreamingNemotronMultilingualAsrManager manager;
         return errorOf(manager.loadModels(folder));
       },
       {"encoder.mlmodelc", "prompt_id", false, 0, 2}, "encoder"},
      {"Cohere recogniser", installCohereSet,
       [](const fs::path& folder) {
         return errorOf(CoherePipeline::loadModels(folder, folder, folder, CoherePipeline::DecoderVariant::v2,
                                                   MLComputeUnits::cpuOnly));
       },
       {"cohere_encoder.mlmodelc", "input_features", false, 2, 3000}, "cohere_encoder"},
      {"Paraformer", installParaformerSet,
       [](const fs::path& folder) { return errorOf(ParaformerModels::load(folder, ParaformerPrecision::fp16)); },
       {"ParaformerDecoder.mlmodelc", "ac", false, 1, 64}, "ParaformerDecoder"},
      {"SenseVoice", installSenseVoiceSet,
       [](const fs::path& folder) { return errorOf(SenseVoiceModels::load(folder, SenseVoiceEncoderPrecision::fp16)); },
       {SenseVoiceModels::encoderName(SenseVoiceEncoderPrecision::fp16) + ".mlmodelc", "language", false, 0, 2},
       SenseVoiceModels::encoderName(SenseVoiceEncoderPrecision::fp16)},
      {"g2pW",
       [](const fs::path& folder) {
         // The ordinary Kokoro models and the Mandarin voice are needed too: the load below first
         // has to get through loadIfNeeded() before it comes to g2pW.
         testing::writeKokoroStandIns(folder, {}, {ModelNames::KokoroAne::mandarinVoiceFile});
         testing::g2pwStandIn(folder / ModelNames::KokoroAne::mandarinPolyphoneModelFile, 8, 2,
                              std::vector<float>(16, 0.5f));
         testing::writeFile(folder / KokoroConstants::g2pwFolder / KokoroConstants::g2pwVocabFile,
                            "[PAD]\n[UNK]\n[CLS]\n[SEP]\n\u957f\n");
         testing::writeFile(folder / KokoroConstants::g2pwFolder / KokoroConstants::polyphonicCharsFile,
                            "\u957f \u3114\u3124\u02ca\n\u957f \u3113\u3124\u02c7\n");
       },
       [](const fs::path& folder) {
         // The variant appears twice, here for the folder on the hub and below for the store. Both
         // must be Mandarin, or the store would ask for files under a folder the hub does not
         // serve.
         return loadFromHub(folder, KokoroConstants::repositoryId, remoteFolder(KokoroVariant::mandarin),
                            [](const fs::path& models) -> std::optional<std::string> {
                              KokoroModelStore store(models, KokoroComputeUnits::cpuOnly(),
                                                     KokoroVariant::mandarin);
                              // A failure of the required models is returned at once, so that it
                              // is not taken for the optional model's failure that this case is
                              // about.
                              if (auto loaded = store.loadIfNeeded(); !loaded) return errorOf(loaded);
                              // g2pW is optional: a model that does not load leaves Mandarin
                              // to the dictionary and says why in the log.
                              auto logs = std::make_shared<platform::log::CaptureSink>();
                              // Capturing starts only after the required models have loaded, so
                              // the text collected below comes from the g2pW load and not from
                              // messages logged before it.
                              platform::log::ScopedSink sink(logs);
                              if (store.loadG2pwModel()) return std::nullopt;
                              std::string said;
                              for (const auto& message : logs->messages()) said += message + "\n";
                              // Reached only when no model came back. The optional holds a value
                              // even if nothing was logged, so a silent failure still counts as
                              // one: the good export fails its check, and the broken one fails the
                              // search for the model's name.
                              return said;
                            });
       },
       {ModelNames::KokoroAne::mandarinPolyphoneModelFile, "target_position", false, 0, 2}, "g2pw"},
      {"Kokoro", [](const fs::path& folder) { testing::writeKokoroStandIns(folder); },
       [](const fs::path& folder) {
         return loadFromHub(folder, KokoroConstants::repositoryId, remoteFolder(KokoroVariant::english),
                            [](const fs::path& models) {
                              KokoroModelStore store(models, KokoroComputeUnits::cpuOnly(),
                                                     KokoroVariant::english);
                              return errorOf(store.loadIfNeeded());
                            });
       },
       {"KokoroProsody.mlmodelc", "style_s", false, 1, 64}, "KokoroProsody"},
      {"StyleTTS2", [](const fs::path& folder) { testing::writeStyleTTS2StandIns(folder); },
       [](const fs::path& folder) {
         return loadFromHub(folder, StyleTTS2ResourceDownloader::repositoryId,
                            StyleTTS2ResourceDownloader::repositoryFolder, [](const fs::path& models) {
                              StyleTTS2ModelStore store(models, MLComputeUnits::cpuOnly);
                              return errorOf(store.loadIfNeeded());
                            });
       },
       {"duration_predictor_fp16.mlmodelc", "s", false, 1, 64}, "duration_predictor_fp16"},
      {"Supertonic-3", [](const fs::path& folder) { testing::writeSupertonic3StandIns(folder); },
       [cpu](const fs::path& folder) {
         Supertonic3ModelStore store(folder, MLComputeUnits::cpuOnly, Supertonic3VectorEstimator{});
         return errorOf(store.loadModel(folder, ModelNames::Supertonic3::vocoderFile, cpu()));
       },
       {ModelNames::Supertonic3::vocoderFile, "latent", false, 0, 2}, "Vocoder"},
      {"PocketTTS", [](const fs::path& folder) { testing::writeTestPack(folder); },
       [](const fs::path& folder) {
         PocketTtsModelStore store(PocketTtsLanguage::english, folder, PocketTtsPrecision::fp16,
                                   PocketTtsModelPlacement::gpu);
         return errorOf(store.loadIfNeeded());
       },
       {"Models/pocket-tts/v2.1/english/flowlm_step.mlmodelc", "sequence", false, 2, 16}, "flowlm_step"},
      {"PocketTTS stateful model",
       [](const fs::path& folder) {
         testing::writeTestPack(folder);
         // Added on top of the full test pack. The case before loads the pack without this model
         // on the gpu placement; the aneState placement used below is the one whose load must read
         // it, as the breakage is in this file.
         testing::writeStateModel(pocketRoot(folder) / "pocket_state.mlmodelc");
       },
       [](const fs::path& folder) {
         PocketTtsModelStore store(PocketTtsLanguage::english, folder, PocketTtsPrecision::fp16,
                                   PocketTtsModelPlacement::aneState);
         return errorOf(store.loadIfNeeded());
       },
       {"Models/pocket-tts/v2.1/english/pocket_state.mlmodelc", "latent_init", false, 1, 16}, "pocket_state"},
      {"English G2P",
       [](const fs::path& folder) {
         // The case's folder plays the home folder here, so the files go into the cache path
         // beneath it. That is also why the breakage's model path begins with ".cache".
         testing::writeFile(g2pFolder(folder) / "g2p_vocab.json",
                            R"({"grapheme_to_id": {"h": 10}, "id_to_phoneme": {"21": "<bos>", "22": "<eos>"}})");
         testing::englishEncoder(g2pFolder(folder) / "G2PEncoder.mlmodelc");
         testing::englishEchoDecoder(g2pFolder(folder) / "G2PDecoder.mlmodelc");
       },
       g2pLoadProblem<G2PModel>,
       {".cache/vantrel/Models/kokoro/G2PDecoder.mlmodelc", "causal_mask", false, 0, 2}, "G2PDecoder"},
      {"multilingual G2P",
       [](const fs::path& folder) {
         // Just the two models are written, with no vocabulary beside them as the English case
         // has, and the load is still expected to succeed.
         testing::byteEncoder(g2pFolder(folder) / "MultilingualG2PEncoder.mlmodelc");
         testing::byteEchoDecoder(g2pFolder(folder) / "MultilingualG2PDecoder.mlmodelc");
       },
       g2pLoadProblem<MultilingualG2PModel>,
       {".cache/vantrel/Models/kokoro/MultilingualG2PEncoder.mlmodelc", "attention_mask", false, 0, 2},
       "MultilingualG2PEncoder"},
  };
}

TEST(ModelContracts, EveryLoaderRefusesADescriptionThatDoesNotFitNamingTheModelAndTheInput) {
  for (const auto& c : loaderCases()) {
    // Adds the loader's name to a failure inside this turn of the loop, since the assertions below
    // are the same lines for every case.
    SCOPED_TRACE(c.loader);
    // The broken export is installed afresh in a folder of its own, so files the first load may
    // leave in its folder can't reach the second load.
    platform::testing::TemporaryDirectory good, broken;
    c.install(good.path());
    const auto fits = c.load(good.path());
    // The streamed part is evaluated only when the expectation fails, which is when `fits` holds a
    // text; on success the empty optional is not dereferenced.
    EXPECT_FALSE(fits) << *fits;

    c.install(broken.path());
    breakDescription(broken.path(), c.breakage);
    const auto refused = c.load(broken.path());
    // Fatal because the lines below dereference `refused`. It ends the whole test, so the cases
    // after this one do not run, whereas a wrong text is only noted and the loop goes on.
    ASSERT_TRUE(refused);
    EXPECT_NE(refused->find(c.modelName), std::string::npos) << *refused;
    EXPECT_NE(refused->find(c.breakage.input), std::string::npos) << *refused;
    // A removed input has no dimension to name. For a resized one the text must also give the
    // index: the LS-EEND case changes dimension 2 of "features", so its refusal has to contain
    // "lseend", "features" and "dimension 2".
    if (!c.breakage.drop) {
      EXPECT_NE(refused->find("dimension " + std::to_string(c.breakage.dimension)), std::string::npos) << *refused;
    }
  }
}

}  // namespace
}  // namespace vantrel
