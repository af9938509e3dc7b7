#include "vantrel/shared/models/model_names.h"

#include <algorithm>

namespace vantrel {

namespace {

bool startsWith(const std::string& text, std::string_view prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

bool endsWith(const std::string& text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

ModelFileSet joined(ModelFileSet base, std::initializer_list<std::string> extra) {
  base.insert(extra.begin(), extra.end());
  return base;
}

}  // namespace

std::optional<ParakeetEncoderPrecision> parakeetEncoderPrecisionFromRawValue(std::string_view raw) {
  if (raw == "int8") return ParakeetEncoderPrecision::int8;
  if (raw == "int4") return ParakeetEncoderPrecision::int4;
  return std::nullopt;
}

const char* rawValue(ParakeetEncoderPrecision precision) {
  return precision == ParakeetEncoderPrecision::int8 ? "int8" : "int4";
}

namespace ModelNames {

namespace Diarizer {
const ModelFileSet& requiredModels() {
  static const ModelFileSet set{segmentationFile, embeddingFile};
  return set;
}
}  // namespace Diarizer

namespace OfflineDiarizer {
const ModelFileSet& requiredModels() {
  static const ModelFileSet set{segmentationFile, fbankFile, embeddingFile, pldaRhoFile, pldaParametersFile};
  return set;
}
}  // namespace OfflineDiarizer

namespace ASR {
const ModelFileSet& requiredModelsV2() {
  static const ModelFileSet set{preprocessorFile, encoderFile, decoderFile, jointDecisionFile};
  return set;
}
const ModelFileSet& requiredModelsFusedFrontend() {
  static const ModelFileSet set{preprocessorFile, decoderFile, jointDecisionFile};
  return set;
}
std::string encoderFileName(ParakeetEncoderPrecision precision) {
  return precision == ParakeetEncoderPrecision::int8 ? encoderFile : encoderInt4File;
}
ModelFileSet requiredModels(ParakeetEncoderPrecision encoderPrecision) {
  return {preprocessorFile, encoderFileName(encoderPrecision), decoderFile, jointDecisionV3File};
}
}  // namespace ASR

namespace CTC {
const ModelFileSet& requiredModels() {
  static const ModelFileSet set{melSpectrogramFile, audioEncoderFile};
  return set;
}
}  // namespace CTC

namespace SenseVoice {
const ModelFileSet& defaultRequiredModels() {
  static const ModelFileSet set{preprocessorFile, modelFile};
  return set;
}
ModelFileSet requiredModels(const std::optional<std::string>& variant) {
  if (variant == "int8") return {preprocessorFile, modelInt8File};
  if (variant == "fp32") return {preprocessorFile, modelFp32File};
  return {preprocessorFile, modelFile};
}
}  // namespace SenseVoice

namespace ParaformerZh {
const ModelFileSet& requiredModels() {
  static const ModelFileSet set{preprocessorFile, encoderFile,  encoderInt8File,
                                cifAlphasFile,    decoderFile, decoderInt8File};
  return set;
}
}  // namespace ParaformerZh

namespace TDTJa {
const ModelFileSet& requiredModels() {
  static const ModelFileSet set{preprocessorFile, encoderFile, decoderFile, jointFile};
  return set;
}
}  // namespace TDTJa

namespace VAD {
const ModelFileSet& requiredModels() {
  static const ModelFileSet set{modelFile};
  return set;
}
}  // namespace VAD

namespace ParakeetEOU {
const ModelFileSet& requiredModels() {
  static const ModelFileSet set{encoderFile, decoderFile, jointDecisionFile, vocabularyFile};
  return set;
}
}  // namespace ParakeetEOU

namespace NemotronStreaming {
const ModelFileSet& requiredModels() {
  static const ModelFileSet set{preprocessorFile, encoderInt8File, decoderFile,  jointFile,
                                decoderJointFile, tokenizerFile,   metadataFile};
  return set;
}
}  // namespace NemotronStreaming

namespace ParakeetUnified {
std::string encoderFileName(UnifiedEncoderPrecision precision) {
  return precision == UnifiedEncoderPrecision::int8 ? encoderInt8File : encoderFile;
}
std::string streamingEncoderFile(UnifiedEncoderPrecision precision, const std::string& variantTag) {
  const std::string base = "parakeet_unified_encoder_streaming_" + variantTag;
  return precision == UnifiedEncoderPrecision::int8 ? base + "_int8.mlmodelc" : base + ".mlmodelc";
}
ModelFileSet requiredModels(const std::optional<std::string>& variant) {
  ModelFileSet set{decoderFile, jointDecisionFile, vocabularyFile, metadataFile};
  if (variant && startsWith(*variant, "offline")) {
    set.insert(endsWith(*variant, "fp16") ? encoderFile : encoderInt8File);
  }
  return set;
}
}  // namespace ParakeetUnified

namespace PocketTTS {
const ModelFileSet& defaultRequiredModels() {
  static const ModelFileSet set{condPrefillFile, flowlmStepFile, flowDecoderFusedFile, mimiDecoderFile,
                                constantsFolder};
  return set;
}
std::string stepModelFile(PocketTtsPrecision precision) {
  return precision == PocketTtsPrecision::int8 ? flowlmStepV2File : flowlmStepFile;
}
ModelFileSet requiredModels(PocketTtsPrecision precision, PocketTtsModelPlacement placement) {
  switch (placement) {
    case PocketTtsModelPlacement::gpu:
      return {condPrefillFile, stepModelFile(precision), flowDecoderFusedFile, mimiDecoderFile, constantsFolder};
    case PocketTtsModelPlacement::ane:
      return {condPrefillAneFile, flowlmStepAneFile, flowDecoderFusedFile, mimiDecoderFile, constantsFolder};
    case PocketTtsModelPlacement::aneState:
      return {stateModelFile, mimiDecoderFile, constantsFolder};
  }
  return {};
}
}  // namespace PocketTTS

namespace StyleTTS2 {
const ModelFileSet& requiredModels() {
  static const ModelFileSet set{textEncoderFile,       bertFile,          referenceEncoderFile,
                                diffusionSamplerFile,  durationPredictorFile, f0nHarmonicSourceFile,
                                decoderPreFile,        decoderUpsampleFile};
  return set;
}
const ModelFileSet& bucketedModels() {
  static const ModelFileSet set{bertT64File,  bertT128File, bertT256File, diffusionSamplerT64File,
                                diffusionSamplerT128File, diffusionSamplerT256File};
  return set;
}
ModelFileSet bucketModels(std::int64_t tokenLength) {
  switch (tokenLength) {
    case 64: return {bertT64File, diffusionSamplerT64File};
    case 128: return {bertT128File, diffusionSamplerT128File};
    case 256: return {bertT256File, diffusionSamplerT256File};
    default: return {};
  }
}
}  // namespace StyleTTS2

namespace Supertonic3 {
const ModelFileSet& models() {
  static const ModelFileSet set{textEncoderFile, durationPredictorFile, vectorEstimatorFile, vocoderFile};
  return set;
}
const ModelFileSet& defaultRequiredModels() {
  static const ModelFileSet set = joined(models(), {configFile, unicodeIndexerFile});
  return set;
}
const ModelFileSet& baseModels() {
  static const ModelFileSet set{textEncoderFile, durationPredictorFile, vocoderFile};
  return set;
}
const ModelFileSet& configFiles() {
  static const ModelFileSet set{configFile, unicodeIndexerFile};
  return set;
}
const std::vector<int>& vectorEstimatorLengths() {
  static const std::vector<int> lengths{128, 256, 512};
  return lengths;
}
std::string vectorEstimatorName(const std::optional<std::string>& suffix, std::optional<int> length) {
  std::string name = vectorEstimator;
  if (length) name += "_L" + std::to_string(*length);
  if (suffix) name += "_" + *suffix;
  return name;
}
std::string vectorEstimatorPath(const std::optional<std::string>& suffix, std::optional<int> length) {
  if (!suffix && !length) return vectorEstimatorFile;
  return std::string(vectorEstimatorVariantsFolder) + "/" + vectorEstimatorName(suffix, length) + ".mlmodelc";
}
ModelFileSet requiredModels(const std::optional<std::string>& variant) {
  ModelFileSet set = baseModels();
  set.insert(configFiles().begin(), configFiles().end());
  if (variant && startsWith(*variant, "dyn-")) {
    set.insert(vectorEstimatorPath(variant->substr(4), std::nullopt));
    return set;
  }
  if (variant && startsWith(*variant, "ane-")) {
    for (int length : vectorEstimatorLengths()) set.insert(vectorEstimatorPath(variant->substr(4), length));
    return set;
  }
  set.insert(vectorEstimatorFile);
  return set;
}
}  // namespace Supertonic3

namespace MultilingualG2P {
const ModelFileSet& requiredModels() {
  static const ModelFileSet set{encoderFile, decoderFile};
  return set;
}
}  // namespace MultilingualG2P

namespace CohereTranscribe {
const ModelFileSet& requiredModels() {
  static const ModelFileSet set{encoderFile, decoderCacheExternalV2File, vocabularyFile};
  return set;
}
const ModelFileSet& requiredModelsCacheExternal() {
  static const ModelFileSet set{encoderFile, decoderCacheExternalFile, vocabularyFile};
  return set;
}
}  // namespace CohereTranscribe

namespace G2P {
const ModelFileSet& requiredModels() {
  static const ModelFileSet set{encoderFile, decoderFile, vocabularyFile};
  return set;
}
}  // namespace G2P

namespace KokoroAne {
const ModelFileSet& models() {
  static const ModelFileSet set{albertFile, postAlbertFile, alignmentFile, prosodyFile,
                                noiseFile,  vocoderFile,    tailFile};
  return set;
}
const ModelFileSet& requiredModelsEnglish() {
  static const ModelFileSet set = joined(models(), {vocabularyFile, englishVoiceFile});
  return set;
}
const ModelFileSet& requiredModelsMandarin() {
  static const ModelFileSet set = joined(models(), {vocabularyFile, mandarinVoiceFile, mandarinPolyphoneModelFile});
  return set;
}
const ModelFileSet& requiredModelsJapanese() {
  static const ModelFileSet set = joined(models(), {vocabularyFile, japaneseVoiceFile});
  return set;
}
}  // namespace KokoroAne

namespace Sortformer {
std::optional<ModelPrecision> modelPrecisionFromRawValue(std::string_view raw) {
  if (raw == "fp16") return ModelPrecision::fp16;
  if (raw == "palettized") return ModelPrecision::palettized;
  return std::nullopt;
}
const char* rawValue(ModelPrecision precision) {
  return precision == ModelPrecision::fp16 ? "fp16" : "palettized";
}
std::string folder(ModelPrecision precision) { return std::string("v3/") + rawValue(precision); }
const std::vector<Variant>& allVariants() {
  static const std::vector<Variant> all{Variant::fastV2,        Variant::fastV2_1,        Variant::balancedV2,
                                        Variant::balancedV2_1,  Variant::highContextV2,   Variant::highContextV2_1,
                                        Variant::efficientV2_1};
  return all;
}
std::string modelName(Variant variant) {
  switch (variant) {
    case Variant::fastV2: return "Sortformer_v2";
    case Variant::fastV2_1: return "Sortformer_v2.1";
    case Variant::balancedV2: return "SortformerNvidiaLow_v2";
    case Variant::balancedV2_1: return "SortformerNvidiaLow_v2.1";
    case Variant::highContextV2: return "SortformerNvidiaHigh_v2";
    case Variant::highContextV2_1: return "SortformerNvidiaHigh_v2.1";
    case Variant::efficientV2_1: return "SortformerEfficient_v2.1";
  }
  return {};
}
std::string fileName(Variant variant, ModelPrecision precision) {
  return folder(precision) + "/" + modelName(variant) + ".mlmodelc";
}
std::string offlineFileName(ModelPrecision precision) {
  return folder(precision) + "/" + offlineModel + ".mlmodelc";
}
const ModelFileSet& requiredModels() {
  static const ModelFileSet set = [] {
    ModelFileSet files;
    for (auto variant : allVariants()) files.insert(fileName(variant, ModelPrecision::fp16));
    return files;
  }();
  return set;
}
}  // namespace Sortformer

namespace LSEEND {
const std::vector<Variant>& allVariants() {
  static const std::vector<Variant> all{Variant::ami, Variant::callhome, Variant::dihard2, Variant::dihard3};
  return all;
}
std::string description(Variant variant) {
  switch (variant) {
    case Variant::ami: return "ls_eend_ami";
    case Variant::callhome: return "ls_eend_ch";
    case Variant::dihard2: return "ls_eend_dih2";
    case Variant::dihard3: return "ls_eend_dih3";
  }
  return {};
}
Repo repo(Variant variant) { return Repo(static_cast<Repo::Case>(Repo::lseendAmi + static_cast<int>(variant))); }
std::optional<StepSize> stepSizeFromRawValue(int raw) {
  if (raw < 1 || raw > 5) return std::nullopt;
  return static_cast<StepSize>(raw);
}
const std::vector<StepSize>& allStepSizes() {
  static const std::vector<StepSize> all{StepSize::step100ms, StepSize::step200ms, StepSize::step300ms,
                                         StepSize::step400ms, StepSize::step500ms};
  return all;
}
std::string description(StepSize stepSize) { return std::to_string(static_cast<int>(stepSize) * 100) + "ms"; }
std::string modelName(Variant variant, StepSize stepSize) {
  return description(variant) + "_" + description(stepSize);
}
std::string fileName(Variant variant, StepSize stepSize) {
  return description(stepSize) + "/" + modelName(variant, stepSize) + ".mlmodelc";
}
std::vector<std::string> defaultRequiredModels() { return {fileName(defaultVariant, defaultStepSize)}; }
std::vector<std::string> requiredModels(Variant variant, StepSize stepSize) { return {fileName(variant, stepSize)}; }
const ModelFileSet& allModelFiles() {
  static const ModelFileSet set = [] {
    ModelFileSet files;
    for (auto variant : allVariants()) {
      for (auto step : allStepSizes()) files.insert(fileName(variant, step));
    }
    return files;
  }();
  return set;
}
}  // namespace LSEEND

ModelFileSet getRequiredModelNames(Repo repo, const std::optional<std::string>& variant) {
  switch (repo.value()) {
    case Repo::vad: return VAD::requiredModels();
    case Repo::parakeetV3:
      return ASR::requiredModels(variant == "int4" ? ParakeetEncoderPrecision::int4 : ParakeetEncoderPrecision::int8);
    case Repo::parakeetV2: return ASR::requiredModelsV2();
    case Repo::parakeetCtc110m:
    case Repo::parakeetCtc06b: return CTC::requiredModels();
    case Repo::senseVoiceSmall: return SenseVoice::requiredModels(variant);
    case Repo::paraformerLargeZh: return ParaformerZh::requiredModels();
    case Repo::parakeetJa: return TDTJa::requiredModels();
    case Repo::parakeetEou160:
    case Repo::parakeetEou320:
    case Repo::parakeetEou1280: return ParakeetEOU::requiredModels();
    case Repo::nemotronStreaming2240:
    case Repo::nemotronStreaming1120:
    case Repo::nemotronStreaming560: return NemotronStreaming::requiredModels();
    case Repo::parakeetUnified: return ParakeetUnified::requiredModels(variant);
    case Repo::nemotronMultilingual:
      return {NemotronMultilingualStreaming::preprocessorFile, NemotronMultilingualStreaming::encoderFile,
              NemotronMultilingualStreaming::decoderFile,      NemotronMultilingualStreaming::jointFile,
              "decoder_joint.mlmodelc", "decoder_joint_noencproj.mlmodelc", "joint_noencproj_batched.mlmodelc"};
    case Repo::diarizer:
      return variant == "offline" ? OfflineDiarizer::requiredModels() : Diarizer::requiredModels();
    case Repo::kokoro: return G2P::requiredModels();
    case Repo::kokoroAne: return KokoroAne::requiredModelsEnglish();
    case Repo::kokoroAneZh: return KokoroAne::requiredModelsMandarin();
    case Repo::kokoroAneJa: return KokoroAne::requiredModelsJapanese();
    case Repo::sortformer:
      if (variant) return {*variant};
      return Sortformer::requiredModels();
    case Repo::lseendAmi:
    case Repo::lseendCallHome:
    case Repo::lseendDihard2:
    case Repo::lseendDihard3:
      if (variant) return {*variant + ".mlmodelc"};
      return LSEEND::allModelFiles();
    case Repo::pocketTts: return PocketTTS::defaultRequiredModels();
    case Repo::multilingualG2p: return MultilingualG2P::requiredModels();
    case Repo::parakeetTdtCtc110m: return ASR::requiredModelsFusedFrontend();
    case Repo::cohereTranscribeCoreml: return CohereTranscribe::requiredModels();
    case Repo::styletts2:
      if (variant == "all") return StyleTTS2::bucketedModels();
      if (variant == "t64") return StyleTTS2::bucketModels(64);
      if (variant == "t128") return StyleTTS2::bucketModels(128);
      if (variant == "t256") return StyleTTS2::bucketModels(256);
      return StyleTTS2::requiredModels();
    case Repo::supertonic3: return Supertonic3::requiredModels(variant);
  }
  return {};
}

}  // namespace ModelNames

namespace {

// Every preset shares these values; they differ in chunk geometry, FIFO and update period.
SortformerConfig presetOf(ModelNames::Sortformer::Variant variant, std::int64_t chunkLen, std::int64_t rightContext,
                          std::int64_t fifoLen, std::int64_t updatePeriod) {
  SortformerConfig config;
  config.modelVariant = variant;
  config.subsamplingFactor = 8;
  config.chunkLen = chunkLen;
  config.chunkLeftContext = 1;
  config.chunkRightContext = rightContext;
  config.fifoLen = fifoLen;
  config.spkcacheLen = 188;
  config.spkcacheUpdatePeriod = updatePeriod;
  config.spkcacheSilFramesPerSpk = 3;
  return config;
}

}  // namespace

SortformerConfig SortformerConfig::make(std::optional<ModelNames::Sortformer::Variant> modelVariant,
                                        ModelNames::Sortformer::ModelPrecision precision, std::int64_t chunkLen,
                                        std::int64_t chunkLeftContext, std::int64_t chunkRightContext,
                                        std::int64_t fifoLen, std::int64_t spkcacheLen,
                                        std::int64_t spkcacheUpdatePeriod, std::int64_t spkcacheSilFramesPerSpk,
                                        bool debugMode, float silenceThreshold, float predScoreThreshold,
                                        float scoresBoostLatest, float strongBoostRate, float weakBoostRate,
                                        float minPosScoresRate) {
  SortformerConfig config;
  config.modelVariant = modelVariant;
  config.precision = precision;
  config.subsamplingFactor = 8;
  config.chunkLen = std::max<std::int64_t>(chunkLen, 1);
  config.spkcacheLen = std::max<std::int64_t>(spkcacheLen, 4 * (spkcacheSilFramesPerSpk + 1));
  config.spkcacheUpdatePeriod =
      std::max<std::int64_t>(config.chunkLen, std::min<std::int64_t>(fifoLen + config.chunkLen, spkcacheUpdatePeriod));
  config.chunkLeftContext = chunkLeftContext;
  config.chunkRightContext = chunkRightContext;
  config.fifoLen = fifoLen;
  config.spkcacheSilFramesPerSpk = spkcacheSilFramesPerSpk;
  config.debugMode = debugMode;
  config.silenceThreshold = silenceThreshold;
  config.predScoreThreshold = predScoreThreshold;
  config.scoresBoostLatest = scoresBoostLatest;
  config.strongBoostRate = strongBoostRate;
  config.weakBoostRate = weakBoostRate;
  config.minPosScoresRate = minPosScoresRate;
  return config;
}

SortformerConfig SortformerConfig::fastV2() {
  static const SortformerConfig preset = presetOf(ModelNames::Sortformer::Variant::fastV2, 6, 7, 40, 31);
  return preset;
}
SortformerConfig SortformerConfig::fastV2_1() {
  static const SortformerConfig preset = presetOf(ModelNames::Sortformer::Variant::fastV2_1, 6, 7, 40, 31);
  return preset;
}
SortformerConfig SortformerConfig::defaultConfig() { return fastV2_1(); }
SortformerConfig SortformerConfig::balancedV2() {
  static const SortformerConfig preset = presetOf(ModelNames::Sortformer::Variant::balancedV2, 6, 7, 188, 144);
  return preset;
}
SortformerConfig SortformerConfig::balancedV2_1() {
  static const SortformerConfig preset = presetOf(ModelNames::Sortformer::Variant::balancedV2_1, 6, 7, 188, 144);
  return preset;
}
SortformerConfig SortformerConfig::highContextV2() {
  static const SortformerConfig preset = presetOf(ModelNames::Sortformer::Variant::highContextV2, 340, 40, 40, 340);
  return preset;
}
SortformerConfig SortformerConfig::highContextV2_1() {
  static const SortformerConfig preset = presetOf(ModelNames::Sortformer::Variant::highContextV2_1, 340, 40, 40, 340);
  return preset;
}
SortformerConfig SortformerConfig::efficientV2_1() {
  static const SortformerConfig preset = presetOf(ModelNames::Sortformer::Variant::efficientV2_1, 25, 7, 40, 31);
  return preset;
}

SortformerConfig SortformerConfig::preset(ModelNames::Sortformer::Variant variant) {
  using Variant = ModelNames::Sortformer::Variant;
  switch (variant) {
    case Variant::fastV2: return fastV2();
    case Variant::fastV2_1: return fastV2_1();
    case Variant::balancedV2: return balancedV2();
    case Variant::balancedV2_1: return balancedV2_1();
    case Variant::highContextV2: return highContextV2();
    case Variant::highContextV2_1: return highContextV2_1();
    case Variant::efficientV2_1: return efficientV2_1();
  }
  return defaultConfig();
}

float SortformerConfig::frameDurationSeconds() const {
  return static_cast<float>(subsamplingFactor) * static_cast<float>(melStride) / static_cast<float>(sampleRate);
}

namespace ModelNames::Sortformer {
SortformerConfig config(Variant variant) { return SortformerConfig::preset(variant); }
bool isCompatible(Variant variant, const SortformerConfig& config) {
  return config.isCompatible(SortformerConfig::preset(variant));
}
}  // namespace ModelNames::Sortformer

std::optional<std::string> SortformerConfig::modelFileName() const {
  if (!modelVariant) return std::nullopt;
  return ModelNames::Sortformer::fileName(*modelVariant, precision);
}

bool SortformerConfig::matchesPreset(const SortformerConfig& preset) const {
  const std::int64_t span = (chunkLen + chunkLeftContext + chunkRightContext) * subsamplingFactor;
  const std::int64_t presetSpan =
      (preset.chunkLen + preset.chunkLeftContext + preset.chunkRightContext) * preset.subsamplingFactor;
  return span == presetSpan && fifoLen == preset.fifoLen && spkcacheLen == preset.spkcacheLen;
}

}  // namespace vantrel
