/*
 * Gathers the fixed limits, voice names and asset paths of the engine, and declares the enums for
 * language variants and model stages with their lookup functions. The allCases arrays drive the
 * lookups from text, so they must list the same values as the enums. Several numbers depend on one
 * another and have to change together.
 */
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/ml/ml_model.h"
#include "vantrel/shared/models/repo.h"

namespace vantrel {

namespace KokoroConstants {
inline constexpr int sampleRate = 24000;
// Two less than maxTokenCount, which leaves room for the start and end tokens: 510 + 2 = 512.
inline constexpr int maxPhonemeLength = 510;
inline constexpr int maxTokenCount = 512;
// Start and end share the id 0, so they can be told apart by position but not by value.
inline constexpr int32_t bosTokenId = 0;
inline constexpr int32_t eosTokenId = 0;
// Equal to maxPhonemeLength, so there is one row for each length from 1 to 510.
inline constexpr int voicePackRowCount = 510;
// Room for two style vectors of 128, the width contractProblem requires for style_s and
// style_timbre.
inline constexpr int voicePackRowWidth = 256;
// The benchmark counts 400 frames as 10 s of audio, so 2000 frames come to 50 s.
inline constexpr int maxAcousticFrames = 2000;
inline constexpr float defaultSpeed = 1.0f;
inline constexpr const char* defaultEnglishVoice = "af_heart";
inline constexpr const char* defaultMandarinVoice = "zf_001";
inline constexpr const char* defaultJapaneseVoice = "jf_alpha";
inline constexpr const char* repositoryId = "Korvath/kokoro-82m-coreml";
inline constexpr const char* mandarinAssetsRemotePath = "ANE-zh/assets";
inline constexpr const char* mandarinG2PFolder = "g2p";
inline constexpr const char* pinyinSingleFile = "pinyin_single.bin";
inline constexpr const char* pinyinPhrasesFile = "pinyin_phrases.bin";
inline constexpr const char* jiebaStartFile = "jieba_hmm_start.bin";
inline constexpr const char* jiebaTransFile = "jieba_hmm_trans.bin";
inline constexpr const char* jiebaEmitFile = "jieba_hmm_emit.bin";
inline constexpr const char* g2pwRemotePath = "ANE-zh/g2pw";
inline constexpr const char* g2pwFolder = "g2pw";
inline constexpr const char* g2pwModelFile = "g2pw.mlmodelc";
inline constexpr const char* g2pwVocabFile = "vocab.txt";
inline constexpr const char* polyphonicCharsFile = "POLYPHONIC_CHARS.txt";
}  // namespace KokoroConstants

// The three language variants of the engine: one code path, their own folder, voice and front end.
enum class KokoroVariant { english, mandarin, japanese };

namespace KokoroVariants {
// The size is written out: a new enumerator is not added by itself, and fromRawValue will not find
// it until it is listed here.
inline constexpr std::array<KokoroVariant, 3> allCases = {KokoroVariant::english, KokoroVariant::mandarin,
                                                            KokoroVariant::japanese};
std::string rawValue(KokoroVariant variant);
std::optional<KokoroVariant> fromRawValue(std::string_view rawValue);
Repo repo(KokoroVariant variant);
std::string defaultVoice(KokoroVariant variant);
// Defined by exclusion, so a new variant counts as non-English without a change here.
inline bool isNonEnglish(KokoroVariant variant) { return variant != KokoroVariant::english; }
}  // namespace KokoroVariants

// The seven stage models in the order they load and run.
enum class KokoroStage { albert, postAlbert, alignment, prosody, noise, vocoder, tail };

namespace KokoroStages {
// Same order as the enum, which is the order of loading and running. With the size fixed at 7, an
// entry left out would be filled with the zero value, albert, and still compile.
inline constexpr std::array<KokoroStage, 7> allCases = {
    KokoroStage::albert, KokoroStage::postAlbert, KokoroStage::alignment, KokoroStage::prosody,
    KokoroStage::noise,  KokoroStage::vocoder,    KokoroStage::tail};
std::string rawValue(KokoroStage stage);
std::optional<KokoroStage> fromRawValue(std::string_view rawValue);
// Gives an empty string for a value outside the enumerators.
std::string modelFileName(KokoroStage stage);
// The first input or output of the stage's model that differs from what synthesis feeds and reads.
std::optional<std::string> contractProblem(KokoroStage stage, const platform::ml::MLModel& model);
}  // namespace KokoroStages

}  // namespace vantrel
