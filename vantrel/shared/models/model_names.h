#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/shared/models/repo.h"

namespace vantrel {

enum class ParakeetEncoderPrecision { int8, int4 };
std::optional<ParakeetEncoderPrecision> parakeetEncoderPrecisionFromRawValue(std::string_view raw);
const char* rawValue(ParakeetEncoderPrecision precision);

enum class UnifiedEncoderPrecision { int8, fp16 };
enum class PocketTtsPrecision { fp16, int8 };
enum class PocketTtsModelPlacement { gpu, ane, aneState };

// Relative paths inside a repository folder; "/" separates sub-folders.
using ModelFileSet = std::set<std::string>;

namespace ModelNames {

// The files a repository needs before its engine can load; unknown variants fall back.
ModelFileSet getRequiredModelNames(Repo repo, const std::optional<std::string>& variant);

namespace Diarizer {
inline constexpr const char* segmentation = "pyannote_segmentation";
inline constexpr const char* segmentationFile = "pyannote_segmentation.mlmodelc";
inline constexpr const char* embedding = "wespeaker_v2";
inline constexpr const char* embeddingFile = "wespeaker_v2.mlmodelc";
const ModelFileSet& requiredModels();
}  // namespace Diarizer

namespace OfflineDiarizer {
inline constexpr const char* segmentation = "Segmentation";
inline constexpr const char* segmentationFile = "Segmentation.mlmodelc";
inline constexpr const char* fbank = "FBank";
inline constexpr const char* fbankFile = "FBank.mlmodelc";
inline constexpr const char* embedding = "Embedding";
inline constexpr const char* embeddingFile = "Embedding.mlmodelc";
inline constexpr const char* pldaRho = "PldaRho";
inline constexpr const char* pldaRhoFile = "PldaRho.mlmodelc";
inline constexpr const char* pldaParametersFile = "plda-parameters.json";
const ModelFileSet& requiredModels();
}  // namespace OfflineDiarizer

namespace ASR {
inline constexpr const char* preprocessor = "Preprocessor";
inline constexpr const char* preprocessorFile = "Preprocessor.mlmodelc";
inline constexpr const char* encoder = "Encoder";
inline constexpr const char* encoderFile = "Encoder.mlmodelc";
inline constexpr const char* decoder = "Decoder";
inline constexpr const char* decoderFile = "Decoder.mlmodelc";
inline constexpr const char* jointDecision = "JointDecision";
inline constexpr const char* jointDecisionFile = "JointDecision.mlmodelc";
inline constexpr const char* ctcHead = "CtcHead";
inline constexpr const char* ctcHeadFile = "CtcHead.mlmodelc";
inline constexpr const char* vocabularyFile = "parakeet_vocab.json";
inline constexpr const char* jointDecisionV3File = "JointDecisionv3.mlmodelc";
inline constexpr const char* encoderInt4File = "EncoderInt4.mlmodelc";
const ModelFileSet& requiredModelsV2();
const ModelFileSet& requiredModelsFusedFrontend();
std::string encoderFileName(ParakeetEncoderPrecision precision);
ModelFileSet requiredModels(ParakeetEncoderPrecision encoderPrecision);
}  // namespace ASR

namespace CTC {
inline constexpr const char* melSpectrogram = "MelSpectrogram";
inline constexpr const char* melSpectrogramFile = "MelSpectrogram.mlmodelc";
inline constexpr const char* audioEncoder = "AudioEncoder";
inline constexpr const char* audioEncoderFile = "AudioEncoder.mlmodelc";
inline constexpr const char* vocabularyFile = "vocab.json";
const ModelFileSet& requiredModels();
}  // namespace CTC

namespace SenseVoice {
inline constexpr const char* preprocessor = "SenseVoicePreprocessor";
inline constexpr const char* preprocessorFile = "SenseVoicePreprocessor.mlmodelc";
inline constexpr const char* model = "SenseVoiceSmall";
inline constexpr const char* modelFile = "SenseVoiceSmall.mlmodelc";
inline constexpr const char* modelInt8 = "SenseVoiceSmall_int8";
inline constexpr const char* modelInt8File = "SenseVoiceSmall_int8.mlmodelc";
inline constexpr const char* modelFp32 = "SenseVoiceSmall_fp32";
inline constexpr const char* modelFp32File = "SenseVoiceSmall_fp32.mlmodelc";
inline constexpr const char* vocabularyFile = "vocab.json";
const ModelFileSet& defaultRequiredModels();
ModelFileSet requiredModels(const std::optional<std::string>& variant);
}  // namespace SenseVoice

namespace ParaformerZh {
inline constexpr const char* preprocessor = "ParaformerPreprocessor";
inline constexpr const char* preprocessorFile = "ParaformerPreprocessor.mlmodelc";
inline constexpr const char* encoder = "ParaformerEncoder";
inline constexpr const char* encoderFile = "ParaformerEncoder.mlmodelc";
inline constexpr const char* encoderInt8 = "ParaformerEncoder_int8";
inline constexpr const char* encoderInt8File = "ParaformerEncoder_int8.mlmodelc";
inline constexpr const char* cifAlphas = "ParaformerCifAlphas";
inline constexpr const char* cifAlphasFile = "ParaformerCifAlphas.mlmodelc";
inline constexpr const char* decoder = "ParaformerDecoder";
inline constexpr const char* decoderFile = "ParaformerDecoder.mlmodelc";
inline constexpr const char* decoderInt8 = "ParaformerDecoder_int8";
inline constexpr const char* decoderInt8File = "ParaformerDecoder_int8.mlmodelc";
inline constexpr const char* vocabularyFile = "vocab.json";
const ModelFileSet& requiredModels();
}  // namespace ParaformerZh

namespace TDTJa {
inline constexpr const char* preprocessor = "Preprocessor";
inline constexpr const char* preprocessorFile = "Preprocessor.mlmodelc";
inline constexpr const char* encoder = "Encoder";
inline constexpr const char* encoderFile = "Encoder.mlmodelc";
inline constexpr const char* decoder = "Decoderv2";
inline constexpr const char* decoderFile = "Decoderv2.mlmodelc";
inline constexpr const char* joint = "Jointerv2";
inline constexpr const char* jointFile = "Jointerv2.mlmodelc";
inline constexpr const char* vocabularyFile = "vocab.json";
const ModelFileSet& requiredModels();
}  // namespace TDTJa

namespace VAD {
inline constexpr const char* model = "silero-vad-unified-256ms-v6.2.1";
inline constexpr const char* modelFile = "silero-vad-unified-256ms-v6.2.1.mlmodelc";
const ModelFileSet& requiredModels();
}  // namespace VAD

namespace ParakeetEOU {
inline constexpr const char* encoder = "streaming_encoder";
inline constexpr const char* encoderFile = "streaming_encoder.mlmodelc";
inline constexpr const char* decoder = "decoder";
inline constexpr const char* decoderFile = "decoder.mlmodelc";
inline constexpr const char* jointDecision = "joint_decision";
inline constexpr const char* jointDecisionFile = "joint_decision.mlmodelc";
inline constexpr const char* vocabularyFile = "vocab.json";
const ModelFileSet& requiredModels();
}  // namespace ParakeetEOU

namespace NemotronStreaming {
inline constexpr const char* preprocessor = "preprocessor";
inline constexpr const char* preprocessorFile = "preprocessor.mlmodelc";
inline constexpr const char* encoder = "encoder";
inline constexpr const char* encoderFile = "encoder.mlmodelc";
inline constexpr const char* decoder = "decoder";
inline constexpr const char* decoderFile = "decoder.mlmodelc";
inline constexpr const char* joint = "joint";
inline constexpr const char* jointFile = "joint.mlmodelc";
inline constexpr const char* tokenizerFile = "tokenizer.json";
inline constexpr const char* metadataFile = "metadata.json";
inline constexpr const char* decoderJointFile = "decoder_joint.mlmodelc";
inline constexpr const char* encoderInt8File = "encoder/encoder_int8.mlmodelc";
const ModelFileSet& requiredModels();
}  // namespace NemotronStreaming

namespace ParakeetUnified {
inline constexpr const char* defaultStreamingEncoderInt8File =
    "parakeet_unified_encoder_streaming_70_13_13_int8.mlmodelc";
inline constexpr const char* defaultStreamingEncoderFile =
    "parakeet_unified_encoder_streaming_70_13_13.mlmodelc";
inline constexpr const char* encoderInt8File = "parakeet_unified_encoder_int8.mlmodelc";
inline constexpr const char* encoderFile = "parakeet_unified_encoder.mlmodelc";
inline constexpr const char* decoderFile = "parakeet_unified_decoder.mlmodelc";
inline constexpr const char* jointDecisionFile = "parakeet_unified_joint_decision_single_step.mlmodelc";
inline constexpr const char* vocabularyFile = "vocab.json";
inline constexpr const char* metadataFile = "metadata.json";
std::string encoderFileName(UnifiedEncoderPrecision precision);
std::string streamingEncoderFile(UnifiedEncoderPrecision precision, const std::string& variantTag);
ModelFileSet requiredModels(const std::optional<std::string>& variant);
}  // namespace ParakeetUnified

namespace NemotronMultilingualStreaming {
inline constexpr const char* preprocessor = "preprocessor";
inline constexpr const char* preprocessorFile = "preprocessor.mlmodelc";
inline constexpr const char* encoder = "encoder";
inline constexpr const char* encoderFile = "encoder.mlmodelc";
inline constexpr const char* decoder = "decoder";
inline constexpr const char* decoderFile = "decoder.mlmodelc";
inline constexpr const char* joint = "joint";
inline constexpr const char* jointFile = "joint.mlmodelc";
inline constexpr const char* preprocessorPackage = "preprocessor.mlpackage";
inline constexpr const char* encoderPackage = "encoder.mlpackage";
inline constexpr const char* decoderPackage = "decoder.mlpackage";
inline constexpr const char* jointPackage = "joint.mlpackage";
inline constexpr const char* tokenizerFile = "tokenizer.json";
inline constexpr const char* metadataFile = "metadata.json";
}  // namespace NemotronMultilingualStreaming

namespace PocketTTS {
inline constexpr const char* condStep = "cond_step";
inline constexpr const char* condStepFile = "cond_step.mlmodelc";
inline constexpr const char* condPrefill = "cond_prefill";
inline constexpr const char* condPrefillFile = "cond_prefill.mlmodelc";
inline constexpr const char* flowlmStep = "flowlm_step";
inline constexpr const char* flowlmStepFile = "flowlm_step.mlmodelc";
inline constexpr const char* flowlmStepV2 = "flowlm_stepv2";
inline constexpr const char* flowlmStepV2File = "flowlm_stepv2.mlmodelc";
inline constexpr const char* flowDecoder = "flow_decoder";
inline constexpr const char* flowDecoderFile = "flow_decoder.mlmodelc";
inline constexpr const char* flowDecoderFused = "flow_decoder_fused";
inline constexpr const char* flowDecoderFusedFile = "flow_decoder_fused.mlmodelc";
inline constexpr const char* flowlmStepAne = "flowlm_step_ane";
inline constexpr const char* flowlmStepAneFile = "flowlm_step_ane.mlmodelc";
inline constexpr const char* condPrefillAne = "cond_prefill_ane";
inline constexpr const char* condPrefillAneFile = "cond_prefill_ane.mlmodelc";
inline constexpr const char* stateModel = "pocket_state";
inline constexpr const char* stateModelFile = "pocket_state.mlmodelc";
inline constexpr const char* mimiDecoder = "mimi_decoder";
inline constexpr const char* mimiDecoderFile = "mimi_decoder.mlmodelc";
inline constexpr const char* mimiEncoder = "mimi_encoderv2";
inline constexpr const char* mimiEncoderFile = "mimi_encoderv2.mlmodelc";
inline constexpr const char* constantsFolder = "constants_bin";
const ModelFileSet& defaultRequiredModels();
std::string stepModelFile(PocketTtsPrecision precision);
ModelFileSet requiredModels(PocketTtsPrecision precision,
                            PocketTtsModelPlacement placement = PocketTtsModelPlacement::gpu);
namespace StateFunction {
inline constexpr const char* writeState = "write_state";
inline constexpr const char* prefill = "prefill";
inline constexpr const char* generate = "generate";
}  // namespace StateFunction
}  // namespace PocketTTS

namespace StyleTTS2 {
inline constexpr const char* textEncoder = "text_encoder_fp16";
inline constexpr const char* textEncoderFile = "text_encoder_fp16.mlmodelc";
inline constexpr const char* bert = "bert_fp16";
inline constexpr const char* bertFile = "bert_fp16.mlmodelc";
inline constexpr const char* bertT64File = "bert_fp16_t64.mlmodelc";
inline constexpr const char* bertT128File = "bert_fp16_t128.mlmodelc";
inline constexpr const char* bertT256File = "bert_fp16_t256.mlmodelc";
inline constexpr const char* referenceEncoder = "ref_encoder_fp16";
inline constexpr const char* referenceEncoderFile = "ref_encoder_fp16.mlmodelc";
inline constexpr const char* diffusionSampler = "fused_diffusion_sampler_fp16";
inline constexpr const char* diffusionSamplerFile = "fused_diffusion_sampler_fp16.mlmodelc";
inline constexpr const char* diffusionSamplerT64File = "fused_diffusion_sampler_fp16_t64.mlmodelc";
inline constexpr const char* diffusionSamplerT128File = "fused_diffusion_sampler_fp16_t128.mlmodelc";
inline constexpr const char* diffusionSamplerT256File = "fused_diffusion_sampler_fp16_t256.mlmodelc";
inline constexpr const char* durationPredictor = "duration_predictor_fp16";
inline constexpr const char* durationPredictorFile = "duration_predictor_fp16.mlmodelc";
inline constexpr const char* f0nHarmonicSource = "fused_f0n_har_source";
inline constexpr const char* f0nHarmonicSourceFile = "fused_f0n_har_source.mlmodelc";
inline constexpr const char* decoderPre = "decoder_pre_fp16";
inline constexpr const char* decoderPreFile = "decoder_pre_fp16.mlmodelc";
inline constexpr const char* decoderUpsample = "decoder_upsample_fp16";
inline constexpr const char* decoderUpsampleFile = "decoder_upsample_fp16.mlmodelc";
const ModelFileSet& requiredModels();
const ModelFileSet& bucketedModels();
ModelFileSet bucketModels(std::int64_t tokenLength);
}  // namespace StyleTTS2

namespace Supertonic3 {
inline constexpr const char* textEncoder = "TextEncoder";
inline constexpr const char* textEncoderFile = "TextEncoder.mlmodelc";
inline constexpr const char* durationPredictor = "DurationPredictor";
inline constexpr const char* durationPredictorFile = "DurationPredictor.mlmodelc";
inline constexpr const char* vectorEstimator = "VectorEstimator";
inline constexpr const char* vectorEstimatorFile = "VectorEstimator.mlmodelc";
inline constexpr const char* vocoder = "Vocoder";
inline constexpr const char* vocoderFile = "Vocoder.mlmodelc";
inline constexpr const char* configFile = "tts.json";
inline constexpr const char* unicodeIndexerFile = "unicode_indexer.json";
inline constexpr const char* vectorEstimatorVariantsFolder = "VectorEstimatorVariants";
const ModelFileSet& models();
const ModelFileSet& defaultRequiredModels();
const ModelFileSet& baseModels();
const ModelFileSet& configFiles();
const std::vector<int>& vectorEstimatorLengths();
std::string vectorEstimatorName(const std::optional<std::string>& suffix, std::optional<int> length);
std::string vectorEstimatorPath(const std::optional<std::string>& suffix, std::optional<int> length);
ModelFileSet requiredModels(const std::optional<std::string>& variant);
}  // namespace Supertonic3

namespace MultilingualG2P {
inline constexpr const char* encoder = "MultilingualG2PEncoder";
inline constexpr const char* encoderFile = "MultilingualG2PEncoder.mlmodelc";
inline constexpr const char* decoder = "MultilingualG2PDecoder";
inline constexpr const char* decoderFile = "MultilingualG2PDecoder.mlmodelc";
const ModelFileSet& requiredModels();
}  // namespace MultilingualG2P

namespace CohereTranscribe {
inline constexpr const char* encoder = "cohere_encoder";
inline constexpr const char* encoderFile = "cohere_encoder.mlmodelc";
inline constexpr const char* decoderCacheExternal = "cohere_decoder_cache_external";
inline constexpr const char* decoderCacheExternalFile = "cohere_decoder_cache_external.mlmodelc";
inline constexpr const char* decoderCacheExternalV2 = "cohere_decoder_cache_external_v2";
inline constexpr const char* decoderCacheExternalV2File = "cohere_decoder_cache_external_v2.mlmodelc";
inline constexpr const char* vocabularyFile = "vocab.json";
const ModelFileSet& requiredModels();
const ModelFileSet& requiredModelsCacheExternal();
}  // namespace CohereTranscribe

namespace G2P {
inline constexpr const char* encoder = "G2PEncoder";
inline constexpr const char* encoderFile = "G2PEncoder.mlmodelc";
inline constexpr const char* decoder = "G2PDecoder";
inline constexpr const char* decoderFile = "G2PDecoder.mlmodelc";
inline constexpr const char* vocabulary = "g2p_vocab";
inline constexpr const char* vocabularyFile = "g2p_vocab.json";
const ModelFileSet& requiredModels();
}  // namespace G2P

namespace KokoroAne {
inline constexpr const char* albertFile = "KokoroAlbert.mlmodelc";
inline constexpr const char* postAlbertFile = "KokoroPostAlbert.mlmodelc";
inline constexpr const char* alignmentFile = "KokoroAlignment.mlmodelc";
inline constexpr const char* prosodyFile = "KokoroProsody.mlmodelc";
inline constexpr const char* noiseFile = "KokoroNoise_v2.mlmodelc";
inline constexpr const char* vocoderFile = "KokoroVocoder.mlmodelc";
inline constexpr const char* tailFile = "KokoroTail.mlmodelc";
inline constexpr const char* vocabularyFile = "vocab.json";
inline constexpr const char* englishVoiceFile = "af_heart.bin";
inline constexpr const char* mandarinVoiceFile = "voices/zf_001.bin";
inline constexpr const char* japaneseVoiceFile = "voices/jf_alpha.bin";
inline constexpr const char* mandarinPolyphoneModelFile = "g2pw/g2pw.mlmodelc";
const ModelFileSet& models();
const ModelFileSet& requiredModelsEnglish();
const ModelFileSet& requiredModelsMandarin();
const ModelFileSet& requiredModelsJapanese();
}  // namespace KokoroAne

namespace Sortformer {
enum class ModelPrecision { fp16, palettized };
std::optional<ModelPrecision> modelPrecisionFromRawValue(std::string_view raw);
const char* rawValue(ModelPrecision precision);
std::string folder(ModelPrecision precision);

enum class Variant { fastV2, fastV2_1, balancedV2, balancedV2_1, highContextV2, highContextV2_1, efficientV2_1 };
const std::vector<Variant>& allVariants();
std::string modelName(Variant variant);

inline constexpr Variant defaultVariant = Variant::fastV2_1;
inline constexpr const char* defaultFolder = "v3/fp16";
inline constexpr const char* defaultFile = "v3/fp16/Sortformer_v2.1.mlmodelc";
inline constexpr const char* offlineModel = "SortformerOffline_v2.1";

std::string fileName(Variant variant, ModelPrecision precision = ModelPrecision::fp16);
std::string offlineFileName(ModelPrecision precision);
const ModelFileSet& requiredModels();
}  // namespace Sortformer

namespace LSEEND {
enum class Variant { ami, callhome, dihard2, dihard3 };
const std::vector<Variant>& allVariants();
std::string description(Variant variant);
inline std::string name(Variant variant) { return description(variant); }
Repo repo(Variant variant);

enum class StepSize { step100ms = 1, step200ms = 2, step300ms = 3, step400ms = 4, step500ms = 5 };
std::optional<StepSize> stepSizeFromRawValue(int raw);
const std::vector<StepSize>& allStepSizes();
std::string description(StepSize stepSize);

inline constexpr Variant defaultVariant = Variant::dihard3;
inline constexpr StepSize defaultStepSize = StepSize::step100ms;

std::string modelName(Variant variant, StepSize stepSize);
std::string fileName(Variant variant, StepSize stepSize);
std::vector<std::string> defaultRequiredModels();
std::vector<std::string> requiredModels(Variant variant, StepSize stepSize);
const ModelFileSet& allModelFiles();
}  // namespace LSEEND

}  // namespace ModelNames

// What sizes a streaming Sortformer diarization: the model's fixed dimensions, the chunk
// geometry, the FIFO and speaker-cache sizes and their update rules, the audio front end and the
// cache-compression constants. Presets exist for every model variant.
struct SortformerConfig {
  std::optional<ModelNames::Sortformer::Variant> modelVariant;
  ModelNames::Sortformer::ModelPrecision precision = ModelNames::Sortformer::ModelPrecision::fp16;
  std::int64_t numSpeakers = 4;
  std::int64_t preEncoderDims = 512;
  std::int64_t subsamplingFactor = 0;
  std::int64_t chunkLen = 0;
  std::int64_t chunkLeftContext = 0;
  std::int64_t chunkRightContext = 0;
  std::int64_t fifoLen = 0;
  std::int64_t spkcacheLen = 0;
  std::int64_t spkcacheUpdatePeriod = 0;
  std::int64_t spkcacheSilFramesPerSpk = 0;
  bool debugMode = false;
  std::int64_t sampleRate = 16000;
  std::int64_t melWindow = 400;
  std::int64_t melStride = 160;
  std::int64_t melFeatures = 128;
  float silenceThreshold = 0.2f;
  float predScoreThreshold = 0.25f;
  float scoresBoostLatest = 0.05f;
  float strongBoostRate = 0.75f;
  float weakBoostRate = 1.5f;
  float minPosScoresRate = 0.5f;
  std::int64_t maxIndex = 99999;

  // The clamped construction: chunkLen at least 1, the cache large enough for its silence rows,
  // the update period between chunkLen and fifoLen + chunkLen; the model and audio fields fixed.
  static SortformerConfig make(std::optional<ModelNames::Sortformer::Variant> modelVariant,
                               ModelNames::Sortformer::ModelPrecision precision, std::int64_t chunkLen,
                               std::int64_t chunkLeftContext, std::int64_t chunkRightContext, std::int64_t fifoLen,
                               std::int64_t spkcacheLen, std::int64_t spkcacheUpdatePeriod,
                               std::int64_t spkcacheSilFramesPerSpk, bool debugMode = false,
                               float silenceThreshold = 0.2f, float predScoreThreshold = 0.25f,
                               float scoresBoostLatest = 0.05f, float strongBoostRate = 0.75f,
                               float weakBoostRate = 1.5f, float minPosScoresRate = 0.5f);

  static SortformerConfig defaultConfig();
  static SortformerConfig fastV2();
  static SortformerConfig fastV2_1();
  static SortformerConfig balancedV2();
  static SortformerConfig balancedV2_1();
  static SortformerConfig highContextV2();
  static SortformerConfig highContextV2_1();
  static SortformerConfig efficientV2_1();
  static SortformerConfig preset(ModelNames::Sortformer::Variant variant);

  // Seconds per output frame: subsamplingFactor x melStride / sampleRate.
  float frameDurationSeconds() const;
  // Mel frames of one model input chunk with and without its context.
  std::int64_t chunkMelFrames() const { return (chunkLen + chunkLeftContext + chunkRightContext) * subsamplingFactor; }
  std::int64_t coreChunkMelFrames() const { return chunkLen * subsamplingFactor; }
  // Same input span, FIFO and cache as `other`: the loaded model fits either.
  bool isCompatible(const SortformerConfig& other) const { return matchesPreset(other); }

  std::optional<std::string> modelFileName() const;
  // Same frame span, FIFO and speaker-cache lengths as `preset`; nothing else is compared.
  bool matchesPreset(const SortformerConfig& preset) const;
};

namespace ModelNames::Sortformer {
// The preset of the same name as the variant.
SortformerConfig config(Variant variant);
bool isCompatible(Variant variant, const SortformerConfig& config);
}  // namespace ModelNames::Sortformer

}  // namespace vantrel
