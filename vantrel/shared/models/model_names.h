/*
 * Keeps the names of models, vocabularies and voices as constants, one namespace per engine,
 * beside functions that group them into sets or give a name for a precision, variant or length. A
 * caller that knows only its Repo goes through getRequiredModelNames; one that knows its engine
 * can use that engine's namespace directly. A ModelFileSet is a std::set, so a name added twice
 * counts once and iteration runs in sorted order, not in load order. The constants are plain char
 * pointers: compare them through std::string or std::string_view, since == between two pointers
 * compares addresses.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/shared/models/repo.h"

namespace vantrel {

// Each engine has its own precision type because the choices differ: int4 exists only here, fp16
// only in the other two. Being scoped enums, they do not convert into each other, even where both
// have an int8.
enum class ParakeetEncoderPrecision { int8, int4 };
std::optional<ParakeetEncoderPrecision> parakeetEncoderPrecisionFromRawValue(std::string_view raw);
const char* rawValue(ParakeetEncoderPrecision precision);

enum class UnifiedEncoderPrecision { int8, fp16 };
// The order differs from UnifiedEncoderPrecision: int8 is 0 there but 1 here. A cast through int
// between the two would therefore turn int8 into fp16, so translate by name.
enum class PocketTtsPrecision { fp16, int8 };
// Only PocketTTS::requiredModels takes a placement. stepModelFile sees the precision alone, so its
// answer cannot depend on where the model runs.
enum class PocketTtsModelPlacement { gpu, ane, aneState };

// Relative paths inside a repository folder; "/" separates sub-folders.
using ModelFileSet = std::set<std::string>;

// The names the engines open inside their repositories' folders. Which files each repository
// needs is one table in model_names.cpp; the functions here read it.
namespace ModelNames {

// The files a repository needs before its engine can load; unknown variants fall back.
ModelFileSet getRequiredModelNames(Repo repo, const std::optional<std::string>& variant);

namespace ASR {
// A .mlmodelc is a compiled Core ML model, which is a directory on disk, so a check for its
// presence has to accept directories as well as regular files.
inline constexpr const char* preprocessorFile = "Preprocessor.mlmodelc";
inline constexpr const char* encoderFile = "Encoder.mlmodelc";
inline constexpr const char* decoderFile = "Decoder.mlmodelc";
inline constexpr const char* jointDecisionFile = "JointDecision.mlmodelc";
// The "v3" is lower case and follows the word without a separator. The spelling must match
// exactly, because a case-sensitive file system treats "JointDecisionV3.mlmodelc" as another name.
inline constexpr const char* jointDecisionV3File = "JointDecisionv3.mlmodelc";
inline constexpr const char* ctcHeadFile = "CtcHead.mlmodelc";
// Five namespaces declare a vocabularyFile, and the values differ: "parakeet_vocab.json" here,
// "g2p_vocab.json" in G2P, "vocab.json" in the other three. Keep the namespace in front of the
// name, or a using-directive may make it ambiguous or pick the wrong file.
inline constexpr const char* vocabularyFile = "parakeet_vocab.json";
// Returned by const reference, so a caller that wants to add a file must copy the set first.
// requiredModels below returns by value, as its content is chosen by the precision passed in.
const ModelFileSet& requiredModelsV2();
const ModelFileSet& requiredModelsFusedFrontend();
std::string encoderFileName(ParakeetEncoderPrecision precision);
ModelFileSet requiredModels(ParakeetEncoderPrecision encoderPrecision);
}  // namespace ASR

namespace CTC {
// Where a name comes as a pair, the plain constant has no extension and the File constant has it.
// They are separate literals, so renaming a model means editing both.
inline constexpr const char* melSpectrogram = "MelSpectrogram";
inline constexpr const char* melSpectrogramFile = "MelSpectrogram.mlmodelc";
inline constexpr const char* audioEncoder = "AudioEncoder";
inline constexpr const char* audioEncoderFile = "AudioEncoder.mlmodelc";
inline constexpr const char* vocabularyFile = "vocab.json";
}  // namespace CTC

namespace SenseVoice {
inline constexpr const char* preprocessor = "SenseVoicePreprocessor";
inline constexpr const char* preprocessorFile = "SenseVoicePreprocessor.mlmodelc";
// The three model names carry no extension, unlike preprocessorFile, so they cannot be used as
// they stand to find a .mlmodelc folder.
inline constexpr const char* model = "SenseVoiceSmall";
inline constexpr const char* modelInt8 = "SenseVoiceSmall_int8";
inline constexpr const char* modelFp32 = "SenseVoiceSmall_fp32";
}  // namespace SenseVoice

namespace ParaformerZh {
// Only the encoder and the decoder have an int8 form; the preprocessor and cifAlphas keep one name
// whatever the precision.
inline constexpr const char* preprocessor = "ParaformerPreprocessor";
inline constexpr const char* encoder = "ParaformerEncoder";
inline constexpr const char* encoderInt8 = "ParaformerEncoder_int8";
inline constexpr const char* cifAlphas = "ParaformerCifAlphas";
inline constexpr const char* decoder = "ParaformerDecoder";
inline constexpr const char* decoderInt8 = "ParaformerDecoder_int8";
}  // namespace ParaformerZh

namespace TDTJa {
const ModelFileSet& requiredModels();
}  // namespace TDTJa

namespace VAD {
inline constexpr const char* modelFile = "silero-vad-unified-256ms-v6.2.1.mlmodelc";
}  // namespace VAD

namespace ParakeetUnified {
// One complete streaming name written out as a literal, whereas streamingEncoderFile gives a name
// for a precision and tag. A change in the naming scheme has to reach both.
inline constexpr const char* defaultStreamingEncoderInt8File =
    "parakeet_unified_encoder_streaming_70_13_13_int8.mlmodelc";
inline constexpr const char* decoderFile = "parakeet_unified_decoder.mlmodelc";
inline constexpr const char* jointDecisionFile = "parakeet_unified_joint_decision_single_step.mlmodelc";
inline constexpr const char* vocabularyFile = "vocab.json";
std::string encoderFileName(UnifiedEncoderPrecision precision);
std::string streamingEncoderFile(UnifiedEncoderPrecision precision, const std::string& variantTag);
}  // namespace ParakeetUnified

namespace PocketTTS {
inline constexpr const char* condPrefill = "cond_prefill";
inline constexpr const char* condPrefillFile = "cond_prefill.mlmodelc";
inline constexpr const char* condPrefillAne = "cond_prefill_ane";
inline constexpr const char* condPrefillAneFile = "cond_prefill_ane.mlmodelc";
inline constexpr const char* flowlmStep = "flowlm_step";
inline constexpr const char* flowlmStepFile = "flowlm_step.mlmodelc";
// There is no underscore before "v2", so this name cannot be had by appending "_v2" to flowlmStep.
inline constexpr const char* flowlmStepV2File = "flowlm_stepv2.mlmodelc";
inline constexpr const char* flowlmStepAne = "flowlm_step_ane";
inline constexpr const char* flowlmStepAneFile = "flowlm_step_ane.mlmodelc";
inline constexpr const char* flowDecoderFused = "flow_decoder_fused";
inline constexpr const char* flowDecoderFusedFile = "flow_decoder_fused.mlmodelc";
inline constexpr const char* stateModel = "pocket_state";
inline constexpr const char* stateModelFile = "pocket_state.mlmodelc";
inline constexpr const char* mimiDecoder = "mimi_decoder";
inline constexpr const char* mimiDecoderFile = "mimi_decoder.mlmodelc";
inline constexpr const char* mimiEncoderFile = "mimi_encoderv2.mlmodelc";
std::string stepModelFile(PocketTtsPrecision precision);
// Leaving out the placement selects gpu without any diagnostic, so a caller running on ane or
// aneState must pass it or it will ask for the gpu set.
ModelFileSet requiredModels(PocketTtsPrecision precision,
                            PocketTtsModelPlacement placement = PocketTtsModelPlacement::gpu);
namespace StateFunction {
inline constexpr const char* prefill = "prefill";
inline constexpr const char* generate = "generate";
}  // namespace StateFunction
}  // namespace PocketTTS

namespace StyleTTS2 {
inline constexpr const char* textEncoderFile = "text_encoder_fp16.mlmodelc";
inline constexpr const char* bertFile = "bert_fp16.mlmodelc";
inline constexpr const char* referenceEncoderFile = "ref_encoder_fp16.mlmodelc";
inline constexpr const char* diffusionSamplerFile = "fused_diffusion_sampler_fp16.mlmodelc";
inline constexpr const char* durationPredictorFile = "duration_predictor_fp16.mlmodelc";
// The one StyleTTS2 name without "_fp16"; code that builds these names from a stem and that ending
// would miss this file.
inline constexpr const char* f0nHarmonicSourceFile = "fused_f0n_har_source.mlmodelc";
inline constexpr const char* decoderPreFile = "decoder_pre_fp16.mlmodelc";
inline constexpr const char* decoderUpsampleFile = "decoder_upsample_fp16.mlmodelc";
const ModelFileSet& requiredModels();
const ModelFileSet& bucketedModels();
// The two models sized for one token length (64, 128 or 256); none for another length.
ModelFileSet bucketModels(std::int64_t tokenLength);
}  // namespace StyleTTS2

namespace Supertonic3 {
inline constexpr const char* textEncoderFile = "TextEncoder.mlmodelc";
inline constexpr const char* durationPredictorFile = "DurationPredictor.mlmodelc";
inline constexpr const char* vectorEstimator = "VectorEstimator";
inline constexpr const char* vectorEstimatorFile = "VectorEstimator.mlmodelc";
inline constexpr const char* vocoderFile = "Vocoder.mlmodelc";
inline constexpr const char* configFile = "tts.json";
inline constexpr const char* unicodeIndexerFile = "unicode_indexer.json";
const std::vector<int>& vectorEstimatorLengths();
// Suffix and length are independent optionals, so callers may pass both, either or neither.
std::string vectorEstimatorPath(const std::optional<std::string>& suffix, std::optional<int> length);
ModelFileSet requiredModels(const std::optional<std::string>& variant);
}  // namespace Supertonic3

namespace MultilingualG2P {
inline constexpr const char* encoder = "MultilingualG2PEncoder";
inline constexpr const char* decoder = "MultilingualG2PDecoder";
}  // namespace MultilingualG2P

namespace G2P {
inline constexpr const char* encoderFile = "G2PEncoder.mlmodelc";
inline constexpr const char* decoderFile = "G2PDecoder.mlmodelc";
inline constexpr const char* vocabularyFile = "g2p_vocab.json";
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
// The Mandarin and Japanese voices lie in a "voices" sub-folder, while the English one sits at the
// top level. Code that creates the file must create the parent folder first.
inline constexpr const char* mandarinVoiceFile = "voices/zf_001.bin";
inline constexpr const char* japaneseVoiceFile = "voices/jf_alpha.bin";
inline constexpr const char* mandarinPolyphoneModelFile = "g2pw/g2pw.mlmodelc";
}  // namespace KokoroAne

namespace LSEEND {
// Not interchangeable with Repo by number: ami is 0 here, but Repo::lseendAmi is 22, and 0 there
// is Repo::vad. Go through repo().
enum class Variant { ami, callhome, dihard2, dihard3 };
std::string description(Variant variant);
Repo repo(Variant variant);

// The values count steps of 100 ms, so step300ms is 3 and 3 * 100 gives its milliseconds. Keep the
// numbers explicit, as the default numbering would start at 0.
enum class StepSize { step100ms = 1, step200ms = 2, step300ms = 3, step400ms = 4, step500ms = 5 };
// Use this for outside numbers instead of a cast: static_cast<StepSize>(6) compiles and yields a
// value that matches no enumerator.
std::optional<StepSize> stepSizeFromRawValue(int raw);
std::string description(StepSize stepSize);

inline constexpr Variant defaultVariant = Variant::dihard3;
inline constexpr StepSize defaultStepSize = StepSize::step100ms;

std::string modelName(Variant variant, StepSize stepSize);
std::string fileName(Variant variant, StepSize stepSize);
// A vector, unlike the ModelFileSet the other engines return, so it keeps its order and does not
// drop duplicates.
std::vector<std::string> defaultRequiredModels();
}  // namespace LSEEND

}  // namespace ModelNames

}  // namespace vantrel
