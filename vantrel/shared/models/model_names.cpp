/*
 * Maps each model repository to its names on the hub, its local folder and the files it needs, all
 * from one static table. Repo's accessors find their row by using the case value as an index, so
 * the table and the enum must keep the same order. For file sets, a variant string is matched
 * against the row's patterns, and the row's default set is the fallback. The namespaces at the end
 * build single file names or sets for one model family, partly from the table and partly by
 * joining strings, so names that appear in both places must be changed together.
 */
#include "vantrel/shared/models/model_names.h"

namespace vantrel {

namespace {

// A file set that a repository's variant chooses: by the exact variant, or by a pattern with one
// "*" whose match stands for "{}" in the file names. The first row that matches is taken.
struct VariantFiles {
  const char* variant;
  ModelFileSet files;
};

// One table row. The pointers refer to string literals, and a null one selects the default noted
// beside it.
struct Repository {
  Repo::Case repo;
  const char* name;
  const char* remotePath;  // null: name
  const char* subPath;     // null: none
  const char* folderName;  // null: name without "-coreml"
  ModelFileSet files;      // for no variant, and for a variant that no row of `variants` matches
  std::vector<VariantFiles> variants;
};

// These names are used both by the table and by the helper functions below, so one constant keeps
// the two in agreement.
const char* const kEncoderInt4File = "EncoderInt4.mlmodelc";
const char* const kUnifiedEncoderFile = "parakeet_unified_encoder.mlmodelc";
const char* const kUnifiedEncoderInt8File = "parakeet_unified_encoder_int8.mlmodelc";
const char* const kPocketConstantsFolder = "constants_bin";

// The model hub's repositories in the order of Repo's cases.
const std::vector<Repository>& catalogue() {
  using namespace ModelNames;
  static const ModelFileSet kokoroAneModels{KokoroAne::albertFile,  KokoroAne::postAlbertFile, KokoroAne::alignmentFile,
                                            KokoroAne::prosodyFile, KokoroAne::noiseFile,      KokoroAne::vocoderFile,
                                            KokoroAne::tailFile,    KokoroAne::vocabularyFile};
  // Copies the common set before adding to it, so the files added for one language do not leak
  // into the rows of the others. The supertonic and unifiedWith helpers below work the same way.
  const auto kokoroAne = [](std::initializer_list<std::string> extra) {
    ModelFileSet files = kokoroAneModels;
    files.insert(extra);
    return files;
  };
  static const ModelFileSet supertonicBase{Supertonic3::textEncoderFile, Supertonic3::durationPredictorFile,
                                           Supertonic3::vocoderFile, Supertonic3::configFile,
                                           Supertonic3::unicodeIndexerFile};
  const auto supertonic = [](std::initializer_list<std::string> extra) {
    ModelFileSet files = supertonicBase;
    files.insert(extra);
    return files;
  };
  static const ModelFileSet parakeetEou{"streaming_encoder.mlmodelc", "decoder.mlmodelc", "joint_decision.mlmodelc",
                                        "vocab.json"};
  static const ModelFileSet nemotronStreaming{"preprocessor.mlmodelc", "encoder/encoder_int8.mlmodelc",
                                              "decoder.mlmodelc",      "joint.mlmodelc",
                                              "decoder_joint.mlmodelc", "tokenizer.json",
                                              "metadata.json"};
  static const ModelFileSet ctc{CTC::melSpectrogramFile, CTC::audioEncoderFile};
  // Names no encoder: the offline variants add one through unifiedWith, and streaming encoder
  // names come from streamingEncoderFile.
  static const ModelFileSet unified{ParakeetUnified::decoderFile, ParakeetUnified::jointDecisionFile,
                                    ParakeetUnified::vocabularyFile, "metadata.json"};
  const auto unifiedWith = [](const char* encoder) {
    ModelFileSet files = unified;
    files.insert(encoder);
    return files;
  };
  // These literals must match what LSEEND::fileName builds from a step size and a variant, for
  // example "200ms/ls_eend_ch_200ms.mlmodelc".
  static const ModelFileSet lseend{
      "100ms/ls_eend_ami_100ms.mlmodelc",  "200ms/ls_eend_ami_200ms.mlmodelc",  "300ms/ls_eend_ami_300ms.mlmodelc",
      "400ms/ls_eend_ami_400ms.mlmodelc",  "500ms/ls_eend_ami_500ms.mlmodelc",  "100ms/ls_eend_ch_100ms.mlmodelc",
      "200ms/ls_eend_ch_200ms.mlmodelc",   "300ms/ls_eend_ch_300ms.mlmodelc",   "400ms/ls_eend_ch_400ms.mlmodelc",
      "500ms/ls_eend_ch_500ms.mlmodelc",   "100ms/ls_eend_dih2_100ms.mlmodelc", "200ms/ls_eend_dih2_200ms.mlmodelc",
      "300ms/ls_eend_dih2_300ms.mlmodelc", "400ms/ls_eend_dih2_400ms.mlmodelc", "500ms/ls_eend_dih2_500ms.mlmodelc",
      "100ms/ls_eend_dih3_100ms.mlmodelc", "200ms/ls_eend_dih3_200ms.mlmodelc", "300ms/ls_eend_dih3_300ms.mlmodelc",
      "400ms/ls_eend_dih3_400ms.mlmodelc", "500ms/ls_eend_dih3_500ms.mlmodelc"};
  // The variant is the path without its extension: "100ms/ls_eend_ami_100ms" becomes
  // "100ms/ls_eend_ami_100ms.mlmodelc".
  static const std::vector<VariantFiles> lseendVariants{{"*", {"{}.mlmodelc"}}};

  // A new row must go at the position of its enum case, since repositoryOf does not compare the
  // row's repo field with the case asked for. Variant rows are tried from first to last, so
  // "offline*fp16" has to stand before "offline*", which would otherwise take those names too. A
  // variant's set replaces the default set and is not added to it. Names must stay unique because
  // fromRawValue searches by them, while several rows may share a remotePath and differ in
  // subPath.
  static const std::vector<Repository> rows{
      {Repo::vad, "silero-vad-coreml", nullptr, nullptr, nullptr, {VAD::modelFile}, {}},
      {Repo::parakeetV3, "parakeet-tdt-0.6b-v3-coreml", nullptr, nullptr, nullptr,
       {ASR::preprocessorFile, ASR::encoderFile, ASR::decoderFile, ASR::jointDecisionV3File},
       {{"int4", {ASR::preprocessorFile, kEncoderInt4File, ASR::decoderFile, ASR::jointDecisionV3File}}}},
      {Repo::parakeetV2, "parakeet-tdt-0.6b-v2-coreml", nullptr, nullptr, nullptr,
       {ASR::preprocessorFile, ASR::encoderFile, ASR::decoderFile, ASR::jointDecisionFile}, {}},
      {Repo::parakeetCtc110m, "parakeet-ctc-110m-coreml", "parakeet-ctc-110m-coreml", nullptr,
       "parakeet-ctc-110m-coreml", ctc, {}},
      {Repo::parakeetCtc06b, "parakeet-ctc-0.6b-coreml", "parakeet-ctc-0.6b-coreml", nullptr,
       "parakeet-ctc-0.6b-coreml", ctc, {}},
      {Repo::senseVoiceSmall, "sensevoice-small-coreml", nullptr, nullptr, nullptr,
       {SenseVoice::preprocessorFile, "SenseVoiceSmall.mlmodelc"},
       {{"int8", {SenseVoice::preprocessorFile, "SenseVoiceSmall_int8.mlmodelc"}},
        {"fp32", {SenseVoice::preprocessorFile, "SenseVoiceSmall_fp32.mlmodelc"}}}},
      {Repo::paraformerLargeZh, "paraformer-large-zh-coreml", nullptr, nullptr, nullptr,
       {"ParaformerPreprocessor.mlmodelc", "ParaformerEncoder.mlmodelc", "ParaformerEncoder_int8.mlmodelc",
        "ParaformerCifAlphas.mlmodelc", "ParaformerDecoder.mlmodelc", "ParaformerDecoder_int8.mlmodelc"},
       {}},
      {Repo::parakeetJa, "parakeet-0.6b-ja-coreml", nullptr, nullptr, "parakeet-ja",
       {"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoderv2.mlmodelc", "Jointerv2.mlmodelc"}, {}},
      {Repo::parakeetEou160, "parakeet-realtime-eou-120m-coreml/160ms", "parakeet-realtime-eou-120m-coreml", "160ms",
       "parakeet-eou-streaming/160ms", parakeetEou, {}},
      {Repo::parakeetEou320, "parakeet-realtime-eou-120m-coreml/320ms", "parakeet-realtime-eou-120m-coreml", "320ms",
       "parakeet-eou-streaming/320ms", parakeetEou, {}},
      {Repo::parakeetEou1280, "parakeet-realtime-eou-120m-coreml/1280ms", "parakeet-realtime-eou-120m-coreml",
       "1280ms", "parakeet-eou-streaming/1280ms", parakeetEou, {}},
      {Repo::nemotronStreaming2240, "nemotron-speech-streaming-en-0.6b-coreml/2240ms",
       "nemotron-speech-streaming-en-0.6b-coreml", "nemotron_coreml_2240ms", "nemotron-streaming/2240ms",
       nemotronStreaming, {}},
      {Repo::nemotronStreaming1120, "nemotron-speech-streaming-en-0.6b-coreml/1120ms",
       "nemotron-speech-streaming-en-0.6b-coreml", "nemotron_coreml_1120ms", "nemotron-streaming/1120ms",
       nemotronStreaming, {}},
      {Repo::nemotronStreaming560, "nemotron-speech-streaming-en-0.6b-coreml/560ms",
       "nemotron-speech-streaming-en-0.6b-coreml", "nemotron_coreml_560ms", "nemotron-streaming/560ms",
       nemotronStreaming, {}},
      {Repo::parakeetUnified, "parakeet-unified-en-0.6b-coreml", nullptr, nullptr, nullptr, unified,
       {{"offline*fp16", unifiedWith(kUnifiedEncoderFile)}, {"offline*", unifiedWith(kUnifiedEncoderInt8File)}}},
      {Repo::nemotronMultilingual, "Nemotron-3.5-ASR-Streaming-Multilingual-0.6b-CoreML",
       "Nemotron-3.5-ASR-Streaming-Multilingual-0.6b-CoreML", nullptr, "nemotron-multilingual",
       {"preprocessor.mlmodelc", "encoder.mlmodelc", "decoder.mlmodelc", "joint.mlmodelc", "decoder_joint.mlmodelc",
        "decoder_joint_noencproj.mlmodelc", "joint_noencproj_batched.mlmodelc"},
       {}},
      {Repo::diarizer, "speaker-diarization-coreml", nullptr, nullptr, nullptr,
       {"pyannote_segmentation.mlmodelc", "wespeaker_v2.mlmodelc"},
       {{"offline",
         {"Segmentation.mlmodelc", "FBank.mlmodelc", "Embedding.mlmodelc", "PldaRho.mlmodelc",
          "plda-parameters.json"}}}},
      {Repo::kokoro, "kokoro-82m-coreml", nullptr, nullptr, "kokoro",
       {G2P::encoderFile, G2P::decoderFile, G2P::vocabularyFile}, {}},
      {Repo::kokoroAne, "kokoro-82m-coreml/ANE", "kokoro-82m-coreml", "ANE", "kokoro-82m-coreml/ANE",
       kokoroAne({KokoroAne::englishVoiceFile}), {}},
      {Repo::kokoroAneZh, "kokoro-82m-coreml/ANE-zh", "kokoro-82m-coreml", "ANE-zh", "kokoro-82m-coreml/ANE-zh",
       kokoroAne({KokoroAne::mandarinVoiceFile, KokoroAne::mandarinPolyphoneModelFile}), {}},
      {Repo::kokoroAneJa, "kokoro-82m-coreml/ANE-ja", "kokoro-82m-coreml", "ANE-ja", "kokoro-82m-coreml/ANE-ja",
       kokoroAne({KokoroAne::japaneseVoiceFile}), {}},
      {Repo::sortformer, "diar-streaming-sortformer-coreml", "diar-streaming-sortformer-coreml", nullptr,
       "sortformer",
       {"v3/fp16/Sortformer_v2.mlmodelc", "v3/fp16/Sortformer_v2.1.mlmodelc", "v3/fp16/SortformerNvidiaLow_v2.mlmodelc",
        "v3/fp16/SortformerNvidiaLow_v2.1.mlmodelc", "v3/fp16/SortformerNvidiaHigh_v2.mlmodelc",
        "v3/fp16/SortformerNvidiaHigh_v2.1.mlmodelc", "v3/fp16/SortformerEfficient_v2.1.mlmodelc"},
       {{"*", {"{}"}}}},
      {Repo::lseendAmi, "ls-eend-coreml/optimized/ami", "ls-eend-coreml", "optimized/ami", "ls-eend/ami", lseend,
       lseendVariants},
      {Repo::lseendCallHome, "ls-eend-coreml/optimized/ch", "ls-eend-coreml", "optimized/ch", "ls-eend/ch", lseend,
       lseendVariants},
      {Repo::lseendDihard2, "ls-eend-coreml/optimized/dih2", "ls-eend-coreml", "optimized/dih2", "ls-eend/dih2",
       lseend, lseendVariants},
      {Repo::lseendDihard3, "ls-eend-coreml/optimized/dih3", "ls-eend-coreml", "optimized/dih3", "ls-eend/dih3",
       lseend, lseendVariants},
      {Repo::pocketTts, "pocket-tts-coreml", nullptr, nullptr, nullptr,
       {PocketTTS::condPrefillFile, PocketTTS::flowlmStepFile, PocketTTS::flowDecoderFusedFile,
        PocketTTS::mimiDecoderFile, kPocketConstantsFolder},
       {}},
      {Repo::multilingualG2p, "charsiu-g2p-byt5-coreml", nullptr, nullptr, nullptr,
       {"MultilingualG2PEncoder.mlmodelc", "MultilingualG2PDecoder.mlmodelc"}, {}},
      {Repo::parakeetTdtCtc110m, "parakeet-tdt-ctc-110m-coreml", "parakeet-tdt-ctc-110m-coreml", nullptr,
       "parakeet-tdt-ctc-110m", {ASR::preprocessorFile, ASR::decoderFile, ASR::jointDecisionFile}, {}},
      {Repo::cohereTranscribeCoreml, "cohere-transcribe-03-2026-coreml/q8", "cohere-transcribe-03-2026-coreml", "q8",
       "cohere-transcribe/q8",
       {"cohere_encoder.mlmodelc", "cohere_decoder_cache_external_v2.mlmodelc", "vocab.json"}, {}},
      {Repo::styletts2, "StyleTTS-2-coreml/iteration_3/compiled", "StyleTTS-2-coreml", "iteration_3/compiled",
       "styletts2",
       {StyleTTS2::textEncoderFile, StyleTTS2::bertFile, StyleTTS2::referenceEncoderFile,
        StyleTTS2::diffusionSamplerFile, StyleTTS2::durationPredictorFile, StyleTTS2::f0nHarmonicSourceFile,
        StyleTTS2::decoderPreFile, StyleTTS2::decoderUpsampleFile},
       {{"all",
         {"bert_fp16_t64.mlmodelc", "bert_fp16_t128.mlmodelc", "bert_fp16_t256.mlmodelc",
          "fused_diffusion_sampler_fp16_t64.mlmodelc", "fused_diffusion_sampler_fp16_t128.mlmodelc",
          "fused_diffusion_sampler_fp16_t256.mlmodelc"}},
        {"t64", {"bert_fp16_t64.mlmodelc", "fused_diffusion_sampler_fp16_t64.mlmodelc"}},
        {"t128", {"bert_fp16_t128.mlmodelc", "fused_diffusion_sampler_fp16_t128.mlmodelc"}},
        {"t256", {"bert_fp16_t256.mlmodelc", "fused_diffusion_sampler_fp16_t256.mlmodelc"}}}},
      {Repo::supertonic3, "supertonic-3-coreml", "supertonic-3-coreml", nullptr, "supertonic-3",
       supertonic({Supertonic3::vectorEstimatorFile}),
       {{"dyn-*", supertonic({"VectorEstimatorVariants/VectorEstimator_{}.mlmodelc"})},
        {"ane-*",
         supertonic({"VectorEstimatorVariants/VectorEstimator_L128_{}.mlmodelc",
                     "VectorEstimatorVariants/VectorEstimator_L256_{}.mlmodelc",
                     "VectorEstimatorVariants/VectorEstimator_L512_{}.mlmodelc"})}}},
  };
  return rows;
}

// The index is not checked, so the case value must lie within the table.
const Repository& repositoryOf(Repo repo) { return catalogue()[static_cast<std::size_t>(repo.value())]; }

std::string owned(const std::string& name) { return std::string(kRepoOwner) + "/" + name; }

// substr clamps the count, so a text shorter than the prefix simply compares unequal.
bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

bool endsWith(std::string_view text, std::string_view suffix) {
  // The size test must come first: with a longer suffix the unsigned subtraction would wrap and
  // substr would throw.
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The first variant row that `variant` matches, and what its "*" stood for.
struct VariantMatch {
  // Points into the static table, so it stays valid after the match object is gone. Null means
  // that no row matched.
  const VariantFiles* row = nullptr;
  // Empty optional for an exact match. A "*" that matched nothing gives an empty string instead,
  // and that still counts as a wildcard match.
  std::optional<std::string> wildcard;
};

// Goes through the rows in table order and stops at the first match. "dyn-fp16" against "dyn-*"
// has the prefix "dyn-" and an empty suffix, so the wildcard is "fp16".
VariantMatch matchVariant(const Repository& repository, const std::string& variant) {
  for (const auto& row : repository.variants) {
    const std::string_view pattern = row.variant;
    const auto star = pattern.find('*');
    if (star == std::string_view::npos) {
      if (pattern == variant) return {&row, std::nullopt};
      continue;
    }
    const std::string_view prefix = pattern.substr(0, star);
    const std::string_view suffix = pattern.substr(star + 1);
    // The length test keeps prefix and suffix from claiming the same characters and keeps the
    // subtraction below from wrapping. For "offline*fp16" a variant needs at least 7 + 4 = 11
    // characters.
    if (variant.size() >= prefix.size() + suffix.size() && startsWith(variant, prefix) && endsWith(variant, suffix)) {
      return {&row, variant.substr(prefix.size(), variant.size() - prefix.size() - suffix.size())};
    }
  }
  return {};
}

// Returns a reference into the static table, without a copy. It does not fill in "{}", so it suits
// only null or a variant whose row has no "*", such as "int4" or "all". For pattern rows use
// getRequiredModelNames.
const ModelFileSet& fixedFiles(Repo repo, const char* variant) {
  const Repository& repository = repositoryOf(repo);
  if (variant == nullptr) return repository.files;
  const VariantMatch match = matchVariant(repository, variant);
  return match.row ? match.row->files : repository.files;
}

}  // namespace

// The inverse of rawValue, so the owner prefix must be present. The comparison is exact and
// case-sensitive, and an unknown value gives nullopt.
std::optional<Repo> Repo::fromRawValue(std::string_view rawValue) {
  for (const auto& repo : allCases()) {
    if (repo.rawValue() == rawValue) return repo;
  }
  return std::nullopt;
}

const std::vector<Repo>& Repo::allCases() {
  // Built once from the table, so a new row appears here without a second list to maintain.
  static const std::vector<Repo> cases = [] {
    std::vector<Repo> all;
    for (const auto& repository : catalogue()) all.emplace_back(repository.repo);
    return all;
  }();
  return cases;
}

std::string Repo::rawValue() const { return owned(name()); }

std::string Repo::name() const { return repositoryOf(*this).name; }

// The repository to ask on the hub, which can be shorter than the name. For kokoroAne the name
// ends in "kokoro-82m-coreml/ANE", the remote path in "kokoro-82m-coreml", and subPath gives
// "ANE".
std::string Repo::remotePath() const {
  const auto& repository = repositoryOf(*this);
  return owned(repository.remotePath ? repository.remotePath : repository.name);
}

std::optional<std::string> Repo::subPath() const {
  const auto& repository = repositoryOf(*this);
  if (repository.subPath == nullptr) return std::nullopt;
  return std::string(repository.subPath);
}

std::string Repo::folderName() const {
  const auto& repository = repositoryOf(*this);
  // An explicit folder is returned as it stands. That is how "parakeet-ctc-110m-coreml" keeps a
  // suffix that the loop below would remove.
  if (repository.folderName) return repository.folderName;
  std::string folder = repository.name;
  const std::string suffix = "-coreml";
  // Removes each occurrence, not just one at the end, and searches again from where the last one
  // was cut. "silero-vad-coreml" becomes "silero-vad". The match is case-sensitive, so "-CoreML"
  // would stay.
  for (auto at = folder.find(suffix); at != std::string::npos; at = folder.find(suffix, at)) {
    folder.erase(at, suffix.size());
  }
  return folder;
}

// Accepts exactly the strings that rawValue returns for the two precisions; anything else,
// including other letter case, gives nullopt.
std::optional<ParakeetEncoderPrecision> parakeetEncoderPrecisionFromRawValue(std::string_view raw) {
  if (raw == "int8") return ParakeetEncoderPrecision::int8;
  if (raw == "int4") return ParakeetEncoderPrecision::int4;
  return std::nullopt;
}

const char* rawValue(ParakeetEncoderPrecision precision) {
  return precision == ParakeetEncoderPrecision::int8 ? "int8" : "int4";
}

namespace ModelNames {

// An unknown variant is not an error but yields the default set. For parakeetV3 "int8" has no row
// and so gets the default encoder, while "int4" has one and swaps the encoder file.
ModelFileSet getRequiredModelNames(Repo repo, const std::optional<std::string>& variant) {
  const Repository& repository = repositoryOf(repo);
  if (!variant) return repository.files;
  const VariantMatch match = matchVariant(repository, *variant);
  if (!match.row) return repository.files;
  if (!match.wildcard) return match.row->files;
  ModelFileSet files;
  // Each name is copied because the table's own strings must keep their "{}" for the next call.
  // For supertonic3 the variant "ane-int8" has the wildcard "int8", so the L128 entry becomes
  // "VectorEstimatorVariants/VectorEstimator_L128_int8.mlmodelc". Only the first "{}" in a name is
  // replaced.
  for (std::string file : match.row->files) {
    if (const auto at = file.find("{}"); at != std::string::npos) file.replace(at, 2, *match.wildcard);
    files.insert(std::move(file));
  }
  return files;
}

namespace ASR {
const ModelFileSet& requiredModelsV2() { return fixedFiles(Repo::parakeetV2, nullptr); }
// This set names a preprocessor, a decoder and a joint model but no separate encoder file.
const ModelFileSet& requiredModelsFusedFrontend() { return fixedFiles(Repo::parakeetTdtCtc110m, nullptr); }
// Must name the same encoder as the set that requiredModels returns for the same precision.
std::string encoderFileName(ParakeetEncoderPrecision precision) {
  return precision == ParakeetEncoderPrecision::int8 ? encoderFile : kEncoderInt4File;
}
ModelFileSet requiredModels(ParakeetEncoderPrecision encoderPrecision) {
  // int8 passes null because it is the table's default set and has no variant row of its own.
  return fixedFiles(Repo::parakeetV3, encoderPrecision == ParakeetEncoderPrecision::int4 ? "int4" : nullptr);
}
}  // namespace ASR

namespace TDTJa {
const ModelFileSet& requiredModels() { return fixedFiles(Repo::parakeetJa, nullptr); }
}  // namespace TDTJa

namespace ParakeetUnified {
std::string encoderFileName(UnifiedEncoderPrecision precision) {
  return precision == UnifiedEncoderPrecision::int8 ? kUnifiedEncoderInt8File : kUnifiedEncoderFile;
}
// The tag goes in front of the precision suffix: with a tag "x", int8 gives
// "parakeet_unified_encoder_streaming_x_int8.mlmodelc", and the other precision ends in
// "_x.mlmodelc". The tag is not checked against a list.
std::string streamingEncoderFile(UnifiedEncoderPrecision precision, const std::string& variantTag) {
  const std::string base = "parakeet_unified_encoder_streaming_" + variantTag;
  return precision == UnifiedEncoderPrecision::int8 ? base + "_int8.mlmodelc" : base + ".mlmodelc";
}
}  // namespace ParakeetUnified

namespace PocketTTS {
std::string stepModelFile(PocketTtsPrecision precision) {
  return precision == PocketTtsPrecision::int8 ? flowlmStepV2File : flowlmStepFile;
}
// Precision matters only for the gpu placement, where it picks the step model; the other two
// placements ignore it. The gpu set without int8 has the same entries as the default set in the
// pocketTts row, so the two should change together.
ModelFileSet requiredModels(PocketTtsPrecision precision, PocketTtsModelPlacement placement) {
  switch (placement) {
    case PocketTtsModelPlacement::gpu:
      return {condPrefillFile, stepModelFile(precision), flowDecoderFusedFile, mimiDecoderFile, kPocketConstantsFolder};
    case PocketTtsModelPlacement::ane:
      return {condPrefillAneFile, flowlmStepAneFile, flowDecoderFusedFile, mimiDecoderFile, kPocketConstantsFolder};
    case PocketTtsModelPlacement::aneState:
      return {stateModelFile, mimiDecoderFile, kPocketConstantsFolder};
  }
  // Reached only for a value that no case above handles; the caller then gets an empty set.
  return {};
}
}  // namespace PocketTTS

namespace StyleTTS2 {
const ModelFileSet& requiredModels() { return fixedFiles(Repo::styletts2, nullptr); }
// Holds the bert and diffusion sampler files for the three token lengths and none of the other
// models in requiredModels. It is the union of the "t64", "t128" and "t256" rows, so a new length
// has to be added to "all" as well.
const ModelFileSet& bucketedModels() { return fixedFiles(Repo::styletts2, "all"); }
// The length must equal one of the table's lengths and is not rounded up: 64 looks up "t64" and
// gives two files, while 100 finds no row. Unlike getRequiredModelNames, a miss gives an empty set
// here and not the default one.
ModelFileSet bucketModels(std::int64_t tokenLength) {
  const VariantMatch match = matchVariant(repositoryOf(Repo::styletts2), "t" + std::to_string(tokenLength));
  if (!match.row) return {};
  return match.row->files;
}
}  // namespace StyleTTS2

namespace Supertonic3 {
const std::vector<int>& vectorEstimatorLengths() {
  // The "ane-*" row of the table spells out the same three lengths in its file names, so a change
  // here needs one there.
  static const std::vector<int> lengths{128, 256, 512};
  return lengths;
}
// Without suffix and length this is the default file. Otherwise the length comes before the
// suffix, as in the table: length 256 with suffix "int8" ends in "_L256_int8.mlmodelc". A suffix
// alone gives the form used by the "dyn-*" row, and a length alone is possible too. Neither value
// is checked against the lengths above.
std::string vectorEstimatorPath(const std::optional<std::string>& suffix, std::optional<int> length) {
  if (!suffix && !length) return vectorEstimatorFile;
  std::string name = vectorEstimator;
  if (length) name += "_L" + std::to_string(*length);
  if (suffix) name += "_" + *suffix;
  return "VectorEstimatorVariants/" + name + ".mlmodelc";
}
ModelFileSet requiredModels(const std::optional<std::string>& variant) {
  return getRequiredModelNames(Repo::supertonic3, variant);
}
}  // namespace Supertonic3

namespace LSEEND {
// These strings are parts of real file names, not display text, so changing one breaks the match
// with the table.
std::string description(Variant variant) {
  switch (variant) {
    case Variant::ami: return "ls_eend_ami";
    case Variant::callhome: return "ls_eend_ch";
    case Variant::dihard2: return "ls_eend_dih2";
    case Variant::dihard3: return "ls_eend_dih3";
  }
  return {};
}
// Adds the variant's number to the first of the four cases. This needs those cases to be
// consecutive and in the same order as Variant, with ami at 0.
Repo repo(Variant variant) { return Repo(static_cast<Repo::Case>(Repo::lseendAmi + static_cast<int>(variant))); }
std::optional<StepSize> stepSizeFromRawValue(int raw) {
  // The range check must come before the cast, which would accept any number. Raw values count
  // steps of 100 ms, so 1 to 5 stand for 100 ms to 500 ms.
  if (raw < 1 || raw > 5) return std::nullopt;
  return static_cast<StepSize>(raw);
}
// Derives the text from the enum's number: a step size with value 3 gives "300ms".
std::string description(StepSize stepSize) { return std::to_string(static_cast<int>(stepSize) * 100) + "ms"; }
std::string modelName(Variant variant, StepSize stepSize) {
  return description(variant) + "_" + description(stepSize);
}
// The step size appears twice, as the folder and at the end of the name: ami with value 1 gives
// "100ms/ls_eend_ami_100ms.mlmodelc".
std::string fileName(Variant variant, StepSize stepSize) {
  return description(stepSize) + "/" + modelName(variant, stepSize) + ".mlmodelc";
}
// Just the one file for the default variant and step size, whereas the table's default set for
// these repositories lists every combination.
std::vector<std::string> defaultRequiredModels() { return {fileName(defaultVariant, defaultStepSize)}; }
}  // namespace LSEEND

}  // namespace ModelNames

}  // namespace vantrel
