/*
 * Pins the catalogue of downloadable models: how repositories are named, which files each one
 * requires, and how registry addresses and proxies are derived from the environment. The first
 * half is table-driven, so a catalogue change normally means editing a row in kRepoRows or in the
 * cases of RequiredSetsPerRepositoryAndVariant. The expected strings are written out literally, so
 * a renamed file or folder shows up as a failure. Registry tests change environment variables
 * through scoped objects, whose nesting decides which value is in force at each check.
 */
#include <gtest/gtest.h>

#include <tuple>

#include "platform/testing/support/temporary_directory.h"
#include "vantrel/shared/models/model_names.h"
#include "vantrel/shared/models/model_registry.h"
#include "vantrel/shared/models/repo.h"
#include "vantrel/shared/models/sortformer_config.h"

namespace vantrel {
namespace {

using platform::testing::ScopedEnv;

// One expected catalogue entry. A null subPath means the repository has no sub-folder of its own.
struct RepoRow {
  Repo repo;
  const char* name;
  const char* remotePath;
  const char* subPath;
  const char* folderName;
};

// Rows must stand in the order of Repo::allCases, since the test pairs them by index. Several
// entries may share one remotePath and differ only in subPath, as the three ANE rows of kokoro do.
// The columns are independent: nemotronStreaming560 has a name ending in "560ms", the sub-path
// "nemotron_coreml_560ms" and the local folder "nemotron-streaming/560ms". A value therefore
// cannot be worked out from its neighbours and has to be written in full.
const RepoRow kRepoRows[] = {
    {Repo::vad, "silero-vad-coreml", "Korvath/silero-vad-coreml", nullptr, "silero-vad"},
    {Repo::parakeetV3, "parakeet-tdt-0.6b-v3-coreml", "Korvath/parakeet-tdt-0.6b-v3-coreml", nullptr, "parakeet-tdt-0.6b-v3"},
    {Repo::parakeetV2, "parakeet-tdt-0.6b-v2-coreml", "Korvath/parakeet-tdt-0.6b-v2-coreml", nullptr, "parakeet-tdt-0.6b-v2"},
    {Repo::parakeetCtc110m, "parakeet-ctc-110m-coreml", "Korvath/parakeet-ctc-110m-coreml", nullptr, "parakeet-ctc-110m-coreml"},
    {Repo::parakeetCtc06b, "parakeet-ctc-0.6b-coreml", "Korvath/parakeet-ctc-0.6b-coreml", nullptr, "parakeet-ctc-0.6b-coreml"},
    {Repo::senseVoiceSmall, "sensevoice-small-coreml", "Korvath/sensevoice-small-coreml", nullptr, "sensevoice-small"},
    {Repo::paraformerLargeZh, "paraformer-large-zh-coreml", "Korvath/paraformer-large-zh-coreml", nullptr, "paraformer-large-zh"},
    {Repo::parakeetJa, "parakeet-0.6b-ja-coreml", "Korvath/parakeet-0.6b-ja-coreml", nullptr, "parakeet-ja"},
    {Repo::parakeetEou160, "parakeet-realtime-eou-120m-coreml/160ms", "Korvath/parakeet-realtime-eou-120m-coreml", "160ms", "parakeet-eou-streaming/160ms"},
    {Repo::parakeetEou320, "parakeet-realtime-eou-120m-coreml/320ms", "Korvath/parakeet-realtime-eou-120m-coreml", "320ms", "parakeet-eou-streaming/320ms"},
    {Repo::parakeetEou1280, "parakeet-realtime-eou-120m-coreml/1280ms", "Korvath/parakeet-realtime-eou-120m-coreml", "1280ms", "parakeet-eou-streaming/1280ms"},
    {Repo::nemotronStreaming2240, "nemotron-speech-streaming-en-0.6b-coreml/2240ms", "Korvath/nemotron-speech-streaming-en-0.6b-coreml", "nemotron_coreml_2240ms", "nemotron-streaming/2240ms"},
    {Repo::nemotronStreaming1120, "nemotron-speech-streaming-en-0.6b-coreml/1120ms", "Korvath/nemotron-speech-streaming-en-0.6b-coreml", "nemotron_coreml_1120ms", "nemotron-streaming/1120ms"},
    {Repo::nemotronStreaming560, "nemotron-speech-streaming-en-0.6b-coreml/560ms", "Korvath/nemotron-speech-streaming-en-0.6b-coreml", "nemotron_coreml_560ms", "nemotron-streaming/560ms"},
    {Repo::parakeetUnified, "parakeet-unified-en-0.6b-coreml", "Korvath/parakeet-unified-en-0.6b-coreml", nullptr, "parakeet-unified-en-0.6b"},
    {Repo::nemotronMultilingual, "Nemotron-3.5-ASR-Streaming-Multilingual-0.6b-CoreML", "Korvath/Nemotron-3.5-ASR-Streaming-Multilingual-0.6b-CoreML", nullptr, "nemotron-multilingual"},
    {Repo::diarizer, "speaker-diarization-coreml", "Korvath/speaker-diarization-coreml", nullptr, "speaker-diarization"},
    {Repo::kokoro, "kokoro-82m-coreml", "Korvath/kokoro-82m-coreml", nullptr, "kokoro"},
    {Repo::kokoroAne, "kokoro-82m-coreml/ANE", "Korvath/kokoro-82m-coreml", "ANE", "kokoro-82m-coreml/ANE"},
    {Repo::kokoroAneZh, "kokoro-82m-coreml/ANE-zh", "Korvath/kokoro-82m-coreml", "ANE-zh", "kokoro-82m-coreml/ANE-zh"},
    {Repo::kokoroAneJa, "kokoro-82m-coreml/ANE-ja", "Korvath/kokoro-82m-coreml", "ANE-ja", "kokoro-82m-coreml/ANE-ja"},
    {Repo::sortformer, "diar-streaming-sortformer-coreml", "Korvath/diar-streaming-sortformer-coreml", nullptr, "sortformer"},
    {Repo::lseendAmi, "ls-eend-coreml/optimized/ami", "Korvath/ls-eend-coreml", "optimized/ami", "ls-eend/ami"},
    {Repo::lseendCallHome, "ls-eend-coreml/optimized/ch", "Korvath/ls-eend-coreml", "optimized/ch", "ls-eend/ch"},
    {Repo::lseendDihard2, "ls-eend-coreml/optimized/dih2", "Korvath/ls-eend-coreml", "optimized/dih2", "ls-eend/dih2"},
    {Repo::lseendDihard3, "ls-eend-coreml/optimized/dih3", "Korvath/ls-eend-coreml", "optimized/dih3", "ls-eend/dih3"},
    {Repo::pocketTts, "pocket-tts-coreml", "Korvath/pocket-tts-coreml", nullptr, "pocket-tts"},
    {Repo::multilingualG2p, "charsiu-g2p-byt5-coreml", "Korvath/charsiu-g2p-byt5-coreml", nullptr, "charsiu-g2p-byt5"},
    {Repo::parakeetTdtCtc110m, "parakeet-tdt-ctc-110m-coreml", "Korvath/parakeet-tdt-ctc-110m-coreml", nullptr, "parakeet-tdt-ctc-110m"},
    {Repo::cohereTranscribeCoreml, "cohere-transcribe-03-2026-coreml/q8", "Korvath/cohere-transcribe-03-2026-coreml", "q8", "cohere-transcribe/q8"},
    {Repo::styletts2, "StyleTTS-2-coreml/iteration_3/compiled", "Korvath/StyleTTS-2-coreml", "iteration_3/compiled", "styletts2"},
    {Repo::supertonic3, "supertonic-3-coreml", "Korvath/supertonic-3-coreml", nullptr, "supertonic-3"},
};

TEST(Repo, AllCasesInOrderWithTheirColumnsAndRoundTrips) {
  // Has to be an ASSERT: the loop indexes allCases by the table's size, and a shorter list would
  // be read past its end.
  ASSERT_EQ(Repo::allCases().size(), std::size(kRepoRows));
  for (std::size_t i = 0; i < std::size(kRepoRows); ++i) {
    const auto& row = kRepoRows[i];
    const Repo repo = Repo::allCases()[i];
    // Adds the row's name to a failure message, which would otherwise give only the line inside
    // the loop.
    SCOPED_TRACE(row.name);
    EXPECT_EQ(repo, row.repo);
    EXPECT_EQ(repo.name(), row.name);
    // The raw value is the owner prefix plus the name, not the remote path. For kokoroAne it ends
    // in "/ANE", which keeps entries that share a remote repository distinct.
    EXPECT_EQ(repo.rawValue(), std::string("Korvath/") + row.name);
    EXPECT_EQ(repo.remotePath(), row.remotePath);
    // The null check must come first, because a std::string may not be built from a null pointer.
    EXPECT_EQ(repo.subPath(), row.subPath ? std::optional<std::string>(row.subPath) : std::nullopt);
    EXPECT_EQ(repo.folderName(), row.folderName);
    // Round trip: parsing an entry's raw value must lead back to the same entry, which also
    // requires raw values to be unique.
    EXPECT_EQ(Repo::fromRawValue(repo.rawValue()), repo);
    // Ties the hash of an entry to that of its raw value, so equal entries hash alike.
    EXPECT_EQ(std::hash<Repo>()(repo), std::hash<std::string>()(repo.rawValue()));
  }
}

TEST(Repo, RawValuesMustMatchExactly) {
  EXPECT_EQ(Repo::fromRawValue("Korvath/speaker-diarization-coreml"), Repo(Repo::diarizer));
  // The rejected texts are a name without its owner, an owner in the wrong case, an empty text,
  // and a remote path that three entries share. The last one is ambiguous without its sub-path;
  // adding "/320ms" below makes it valid.
  for (const char* text : {"speaker-diarization-coreml", "korvath/speaker-diarization-coreml", "",
                           "Korvath/parakeet-realtime-eou-120m-coreml"}) {
    EXPECT_FALSE(Repo::fromRawValue(text)) << text;
  }
  EXPECT_EQ(Repo::fromRawValue("Korvath/parakeet-realtime-eou-120m-coreml/320ms"), Repo(Repo::parakeetEou320));
}

using Files = ModelFileSet;

TEST(ModelNames, RequiredSetsPerRepositoryAndVariant) {
  // A typed empty optional, so that rows without a variant can sit in the same column as rows with
  // a text.
  const std::optional<std::string> none;
  // One lookup: a repository, an optional variant text and the exact set of files expected for it.
  struct Case {
    Repo repo;
    std::optional<std::string> variant;
    Files expected;
  };
  // The variant text is read differently per repository. For diarizer only the exact "offline"
  // selects the offline set; "Offline" and "offline-fast" give the same files as no variant. An
  // unknown "fp32" on parakeetV3 likewise gives the default encoder. For sortformer the text is
  // itself the file path, and for lseendAmi it is the file name without its extension. For
  // supertonic3, "ane-" expands to three length-specific estimators, while "dyn-ane-x" gives a
  // single one named after "ane-x".
  const Case cases[] = {
      {Repo::diarizer, "offline", {"Segmentation.mlmodelc", "FBank.mlmodelc", "Embedding.mlmodelc", "PldaRho.mlmodelc", "plda-parameters.json"}},
      {Repo::diarizer, "Offline", {"pyannote_segmentation.mlmodelc", "wespeaker_v2.mlmodelc"}},
      {Repo::diarizer, "offline-fast", {"pyannote_segmentation.mlmodelc", "wespeaker_v2.mlmodelc"}},
      {Repo::diarizer, none, {"pyannote_segmentation.mlmodelc", "wespeaker_v2.mlmodelc"}},
      {Repo::parakeetV3, none, {"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoder.mlmodelc", "JointDecisionv3.mlmodelc"}},
      {Repo::parakeetV3, "int4", {"Preprocessor.mlmodelc", "EncoderInt4.mlmodelc", "Decoder.mlmodelc", "JointDecisionv3.mlmodelc"}},
      {Repo::parakeetV3, "fp32", {"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoder.mlmodelc", "JointDecisionv3.mlmodelc"}},
      {Repo::parakeetV2, none, {"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoder.mlmodelc", "JointDecision.mlmodelc"}},
      {Repo::parakeetTdtCtc110m, none, {"Preprocessor.mlmodelc", "Decoder.mlmodelc", "JointDecision.mlmodelc"}},
      {Repo::parakeetCtc06b, none, {"MelSpectrogram.mlmodelc", "AudioEncoder.mlmodelc"}},
      {Repo::senseVoiceSmall, "fp16", {"SenseVoicePreprocessor.mlmodelc", "SenseVoiceSmall.mlmodelc"}},
      {Repo::senseVoiceSmall, "int8", {"SenseVoicePreprocessor.mlmodelc", "SenseVoiceSmall_int8.mlmodelc"}},
      {Repo::parakeetUnified, "offline-fp16", {"parakeet_unified_decoder.mlmodelc", "parakeet_unified_joint_decision_single_step.mlmodelc", "vocab.json", "metadata.json", "parakeet_unified_encoder.mlmodelc"}},
      {Repo::parakeetUnified, "offline", {"parakeet_unified_decoder.mlmodelc", "parakeet_unified_joint_decision_single_step.mlmodelc", "vocab.json", "metadata.json", "parakeet_unified_encoder_int8.mlmodelc"}},
      {Repo::parakeetUnified, "stream-fp16", {"parakeet_unified_decoder.mlmodelc", "parakeet_unified_joint_decision_single_step.mlmodelc", "vocab.json", "metadata.json"}},
      {Repo::sortformer, "v3/fp16/Custom.mlmodelc", {"v3/fp16/Custom.mlmodelc"}},
      {Repo::lseendAmi, "1", {"1.mlmodelc"}},
      {Repo::styletts2, "t128", {"bert_fp16_t128.mlmodelc", "fused_diffusion_sampler_fp16_t128.mlmodelc"}},
      {Repo::styletts2, "all", ModelNames::StyleTTS2::bucketedModels()},
      {Repo::styletts2, "T128", ModelNames::StyleTTS2::requiredModels()},
      {Repo::supertonic3, "ane-", {"TextEncoder.mlmodelc", "DurationPredictor.mlmodelc", "Vocoder.mlmodelc", "tts.json", "unicode_indexer.json",
                                   "VectorEstimatorVariants/VectorEstimator_L128_.mlmodelc", "VectorEstimatorVariants/VectorEstimator_L256_.mlmodelc",
                                   "VectorEstimatorVariants/VectorEstimator_L512_.mlmodelc"}},
      {Repo::supertonic3, "dyn-ane-x", {"TextEncoder.mlmodelc", "DurationPredictor.mlmodelc", "Vocoder.mlmodelc", "tts.json", "unicode_indexer.json",
                                        "VectorEstimatorVariants/VectorEstimator_ane-x.mlmodelc"}},
      {Repo::supertonic3, none, {"TextEncoder.mlmodelc", "DurationPredictor.mlmodelc", "Vocoder.mlmodelc", "tts.json", "unicode_indexer.json", "VectorEstimator.mlmodelc"}},
      {Repo::kokoroAne, none, {"KokoroAlbert.mlmodelc", "KokoroPostAlbert.mlmodelc", "KokoroAlignment.mlmodelc", "KokoroProsody.mlmodelc", "KokoroNoise_v2.mlmodelc", "KokoroVocoder.mlmodelc", "KokoroTail.mlmodelc", "vocab.json", "af_heart.bin"}},
      {Repo::parakeetEou160, none, {"streaming_encoder.mlmodelc", "decoder.mlmodelc", "joint_decision.mlmodelc", "vocab.json"}},
      {Repo::nemotronStreaming560, none, {"preprocessor.mlmodelc", "encoder/encoder_int8.mlmodelc", "decoder.mlmodelc", "joint.mlmodelc", "decoder_joint.mlmodelc", "tokenizer.json", "metadata.json"}},
      {Repo::nemotronMultilingual, none, {"preprocessor.mlmodelc", "encoder.mlmodelc", "decoder.mlmodelc", "joint.mlmodelc", "decoder_joint.mlmodelc", "decoder_joint_noencproj.mlmodelc", "joint_noencproj_batched.mlmodelc"}},
      {Repo::pocketTts, none, {"cond_prefill.mlmodelc", "flowlm_step.mlmodelc", "flow_decoder_fused.mlmodelc", "mimi_decoder.mlmodelc", "constants_bin"}},
      {Repo::cohereTranscribeCoreml, none, {"cohere_encoder.mlmodelc", "cohere_decoder_cache_external_v2.mlmodelc", "vocab.json"}},
  };
  // The trace prints repository and variant together, because many rows differ only in the
  // variant.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.repo.rawValue() + " / " + c.variant.value_or("<none>"));
    EXPECT_EQ(ModelNames::getRequiredModelNames(c.repo, c.variant), c.expected);
  }
}

// Covers lookups without a variant for the two families whose sets are checked by size, then the
// helpers that build single names and paths.
TEST(ModelNames, FamilySetsAndHelpers) {
  const auto sortformer = ModelNames::getRequiredModelNames(Repo::sortformer, std::nullopt);
  // Seven files, one for each variant in Sortformer::allVariants.
  EXPECT_EQ(sortformer.size(), 7u);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. It
  // shows that the default set stays within the fp16 folder.
  for (const auto& file : sortformer) EXPECT_EQ(file.rfind("v3/fp16/", 0), 0u) << file;
  const auto lseend = ModelNames::getRequiredModelNames(Repo::lseendCallHome, std::nullopt);
  EXPECT_EQ(lseend.size(), 20u);
  // The lookup was for lseendCallHome, yet an "ami" file is in the result: without a variant the
  // set is not narrowed to the repository asked for.
  EXPECT_TRUE(lseend.count("300ms/ls_eend_ami_300ms.mlmodelc"));
  // A length with no bucket gives an empty list and not an error.
  EXPECT_TRUE(ModelNames::StyleTTS2::bucketModels(100).empty());
  // 0 and 6 are rejected as step sizes. A valid raw value counts hundreds of milliseconds, so 3 is
  // described as "300ms".
  EXPECT_FALSE(ModelNames::LSEEND::stepSizeFromRawValue(0));
  EXPECT_FALSE(ModelNames::LSEEND::stepSizeFromRawValue(6));
  EXPECT_EQ(ModelNames::LSEEND::description(*ModelNames::LSEEND::stepSizeFromRawValue(3)), "300ms");
  EXPECT_EQ(ModelNames::LSEEND::repo(ModelNames::LSEEND::Variant::dihard2), Repo(Repo::lseendDihard2));
  EXPECT_EQ(ModelNames::LSEEND::defaultRequiredModels(), std::vector<std::string>{"100ms/ls_eend_dih3_100ms.mlmodelc"});
  // Precision texts are case-sensitive: "INT8" is refused although lower-case "int4" is accepted.
  EXPECT_FALSE(parakeetEncoderPrecisionFromRawValue("INT8"));
  EXPECT_EQ(parakeetEncoderPrecisionFromRawValue("int4"), ParakeetEncoderPrecision::int4);
  // Building the name from the context "70_13_13" must arrive at the default int8 constant, so the
  // two cannot drift apart unnoticed.
  EXPECT_EQ(ModelNames::ParakeetUnified::streamingEncoderFile(UnifiedEncoderPrecision::int8, "70_13_13"),
            ModelNames::ParakeetUnified::defaultStreamingEncoderInt8File);
  // Compared with the pocketTts row in the table above, int8 changes one file only: flowlm_step
  // becomes flowlm_stepv2.
  EXPECT_EQ(ModelNames::PocketTTS::requiredModels(PocketTtsPrecision::int8),
            (Files{"cond_prefill.mlmodelc", "flowlm_stepv2.mlmodelc", "flow_decoder_fused.mlmodelc", "mimi_decoder.mlmodelc", "constants_bin"}));
  // With the aneState placement a single pocket_state model stands in for the prefill, step and
  // flow decoder files; the other two remain.
  EXPECT_EQ(ModelNames::PocketTTS::requiredModels(PocketTtsPrecision::int8, PocketTtsModelPlacement::aneState),
            (Files{"pocket_state.mlmodelc", "mimi_decoder.mlmodelc", "constants_bin"}));
  // With neither argument the estimator lies at the top level; a length alone moves it to the
  // variants folder and adds "_L256" to its name.
  EXPECT_EQ(ModelNames::Supertonic3::vectorEstimatorPath(std::nullopt, std::nullopt), "VectorEstimator.mlmodelc");
  EXPECT_EQ(ModelNames::Supertonic3::vectorEstimatorPath(std::nullopt, 256), "VectorEstimatorVariants/VectorEstimator_L256.mlmodelc");

  SortformerConfig config;
  // A config without a variant has no file to name, whatever its precision.
  EXPECT_FALSE(config.modelFileName());
  config.modelVariant = ModelNames::Sortformer::Variant::balancedV2_1;
  config.precision = ModelNames::Sortformer::ModelPrecision::palettized;
  EXPECT_EQ(config.modelFileName(), "v3/palettized/SortformerNvidiaLow_v2.1.mlmodelc");
  // The copy also carries over the FIFO and cache lengths, both still 0, so only the chunk
  // geometry set next can make the two differ.
  SortformerConfig preset = config;
  preset.chunkLen = 6, preset.chunkLeftContext = 1, preset.chunkRightContext = 7, preset.subsamplingFactor = 8;
  // Another split with the same total: (12 + 1 + 1) * 8 and (6 + 1 + 7) * 8 are both 112, so the
  // configs match.
  config.chunkLen = 12, config.chunkLeftContext = 1, config.chunkRightContext = 1, config.subsamplingFactor = 8;
  EXPECT_TRUE(config.matchesPreset(preset));
  // Equal spans are not enough; a FIFO of 1 against 0 breaks the match.
  config.fifoLen = 1;
  EXPECT_FALSE(config.matchesPreset(preset));
}

TEST(ModelRegistry, BaseAddressPrecedenceAndAddressForms) {
  // Both variables are overridden so that settings of the host machine cannot replace the default
  // address checked first.
  ScopedEnv noRegistry("REGISTRY_URL", nullptr);
  ScopedEnv noModelRegistry("MODEL_REGISTRY_URL", nullptr);
  auto url = ModelRegistry::resolveModel("Korvath/silero-vad-coreml", "silero-vad-unified-256ms-v6.2.1.mlmodelc");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->absoluteString, std::string(ModelRegistry::kDefaultBaseURL) +
                                     "/Korvath/silero-vad-coreml/resolve/main/silero-vad-unified-256ms-v6.2.1.mlmodelc");
  {
    ScopedEnv model("MODEL_REGISTRY_URL", "https://mirror.example/");
    // The base address is joined as it stands, so its trailing slash leads to a double slash in
    // the result.
    EXPECT_EQ(ModelRegistry::apiModels("a/b", "tree/main")->absoluteString, "https://mirror.example//api/models/a/b/tree/main");
    // MODEL_REGISTRY_URL is still set at this point, which shows that REGISTRY_URL takes
    // precedence.
    ScopedEnv registry("REGISTRY_URL", "https://first.example");
    EXPECT_EQ(ModelRegistry::baseURL(), "https://first.example");
    EXPECT_EQ(ModelRegistry::datasetResolveBase("d/x"), "https://first.example/datasets/d/x/resolve/main");
    // The space makes the address invalid. The failure comes back as an error value from
    // resolveDataset, and its text quotes the whole address that could not be built.
    ScopedEnv broken("REGISTRY_URL", "https://bad host");
    auto bad = ModelRegistry::resolveDataset("d/x", "f.json");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().description(), "Invalid URL construction: https://bad host/datasets/d/x/resolve/main/f.json");
  }
}

TEST(ModelRegistry, ProxiesFromLowerCaseVariablesOnly) {
  ScopedEnv https("https_proxy", nullptr);
  ScopedEnv http("http_proxy", nullptr);
  // Only the upper-case variable holds a proxy here, and it must not be picked up.
  ScopedEnv upper("HTTPS_PROXY", "http://upper.example:8080");
  EXPECT_FALSE(ModelRegistry::proxyConfigurationFromEnvironment());
  {
    // An address without a port yields no https proxy, but it does not spoil the valid http entry
    // next to it: settings are still returned, with only http filled in.
    ScopedEnv portless("https_proxy", "http://user:pw@proxy.example");
    ScopedEnv valid("http_proxy", "http://proxy.example:3128");
    auto settings = ModelRegistry::proxyConfigurationFromEnvironment();
    ASSERT_TRUE(settings);
    EXPECT_FALSE(settings->https);
    EXPECT_EQ(settings->http, (platform::http::ProxySettings::Proxy{"proxy.example", 3128}));
  }
}

}  // namespace
}  // namespace vantrel
