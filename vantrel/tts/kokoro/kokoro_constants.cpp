/*
 * Holds the lookup tables for language variants and model stages, and the check that a stage's
 * model has the inputs and outputs that synthesis relies on. Text is turned back into an
 * enumerator by comparing it with the forward names, which keeps both directions in step. Adding a
 * variant or stage means extending the switches here as well as the enum and its allCases array.
 * Nothing is stored between calls.
 */
#include "vantrel/tts/kokoro/kokoro_constants.h"

#include "vantrel/shared/models/model_contract.h"
#include "vantrel/shared/models/model_names.h"

namespace vantrel {

namespace KokoroVariants {

// These strings are also what fromRawValue accepts, so changing one changes which text is
// recognised.
std::string rawValue(KokoroVariant variant) {
  switch (variant) {
    case KokoroVariant::english: return "english";
    case KokoroVariant::mandarin: return "mandarin";
    case KokoroVariant::japanese: return "japanese";
  }
  return "english";
}

// The parameter is called text, unlike in the header, because one named rawValue would hide the
// function called in the loop.
std::optional<KokoroVariant> fromRawValue(std::string_view text) {
  for (auto variant : allCases) {
    if (rawValue(variant) == text) return variant;
  }
  return std::nullopt;
}

// The variants differ in repository, not in file names: modelFileName takes no variant, so the
// same stage file name applies to the three of them.
Repo repo(KokoroVariant variant) {
  switch (variant) {
    case KokoroVariant::english: return Repo::kokoroAne;
    case KokoroVariant::mandarin: return Repo::kokoroAneZh;
    case KokoroVariant::japanese: return Repo::kokoroAneJa;
  }
  return Repo::kokoroAne;
}

std::string defaultVoice(KokoroVariant variant) {
  switch (variant) {
    case KokoroVariant::english: return KokoroConstants::defaultEnglishVoice;
    case KokoroVariant::mandarin: return KokoroConstants::defaultMandarinVoice;
    case KokoroVariant::japanese: return KokoroConstants::defaultJapaneseVoice;
  }
  // Follows the same rule as rawValue and repo: a value outside the enumerators counts as English.
  return KokoroConstants::defaultEnglishVoice;
}

}  // namespace KokoroVariants

namespace KokoroStages {

std::string rawValue(KokoroStage stage) {
  switch (stage) {
    case KokoroStage::albert: return "albert";
    case KokoroStage::postAlbert: return "postAlbert";
    case KokoroStage::alignment: return "alignment";
    case KokoroStage::prosody: return "prosody";
    case KokoroStage::noise: return "noise";
    case KokoroStage::vocoder: return "vocoder";
    case KokoroStage::tail: return "tail";
  }
  // A value outside the enumerators reads as "albert", so this name alone does not prove that the
  // stage was valid.
  return "albert";
}

std::optional<KokoroStage> fromRawValue(std::string_view text) {
  for (auto stage : allCases) {
    if (rawValue(stage) == text) return stage;
  }
  return std::nullopt;
}

// The name includes what follows the dot; contractProblem cuts that off for its own use.
std::string modelFileName(KokoroStage stage) {
  switch (stage) {
    case KokoroStage::albert: return ModelNames::KokoroAne::albertFile;
    case KokoroStage::postAlbert: return ModelNames::KokoroAne::postAlbertFile;
    case KokoroStage::alignment: return ModelNames::KokoroAne::alignmentFile;
    case KokoroStage::prosody: return ModelNames::KokoroAne::prosodyFile;
    case KokoroStage::noise: return ModelNames::KokoroAne::noiseFile;
    case KokoroStage::vocoder: return ModelNames::KokoroAne::vocoderFile;
    case KokoroStage::tail: return ModelNames::KokoroAne::tailFile;
  }
  return {};
}

// Returns nullopt when nothing differs. Because a braced list is evaluated in full, from left to
// right, the checks of a stage run even after one has found a problem.
std::optional<std::string> contractProblem(KokoroStage stage, const platform::ml::MLModel& model) {
  namespace C = ModelContract;
  // modelFileName returns by value, so the two calls work on separate but equal strings; the
  // position found in one is valid in the other.
  const std::string name = modelFileName(stage).substr(0, modelFileName(stage).find('.'));
  // style_s and style_timbre are 128 wide each, which together makes the 256 of voicePackRowWidth.
  const std::int64_t style = 128;
  switch (stage) {
    case KokoroStage::albert:
      return C::firstProblem({C::arrayInputProblem(model, name, "input_ids", {1, C::any}),
                              C::arrayInputProblem(model, name, "attention_mask", {1, C::any}),
                              C::outputProblem(model, name, "bert_dur")});
    case KokoroStage::postAlbert:
      // Takes both the albert output and the original input_ids and attention_mask, so the token
      // arrays are needed beyond the first stage. speed has the shape {1}, without the leading
      // dimension of the others.
      return C::firstProblem({C::declaredInputProblem(model, name, "bert_dur"),
                              C::arrayInputProblem(model, name, "input_ids", {1, C::any}),
                              C::arrayInputProblem(model, name, "style_s", {1, style}),
                              C::arrayInputProblem(model, name, "speed", {1}),
                              C::arrayInputProblem(model, name, "attention_mask", {1, C::any}),
                              C::outputProblem(model, name, "duration"), C::outputProblem(model, name, "d"),
                              C::outputProblem(model, name, "t_en")});
    case KokoroStage::alignment:
      // d and t_en come straight from postAlbert. pred_dur holds one value per token, so its
      // length is open.
      return C::firstProblem({C::arrayInputProblem(model, name, "pred_dur", {1, C::any}),
                              C::declaredInputProblem(model, name, "d"), C::declaredInputProblem(model, name, "t_en"),
                              C::outputProblem(model, name, "en"), C::outputProblem(model, name, "asr")});
    case KokoroStage::prosody:
      // Uses style_s, like postAlbert; noise and vocoder take style_timbre instead. Both have the
      // same shape, so this check can't notice if they are swapped.
      return C::firstProblem({C::declaredInputProblem(model, name, "en"),
                              C::arrayInputProblem(model, name, "style_s", {1, style}),
                              C::outputProblem(model, name, "F0"), C::outputProblem(model, name, "N")});
    case KokoroStage::noise:
      // F0_curve is what prosody gives out as F0.
      return C::firstProblem({C::declaredInputProblem(model, name, "F0_curve"),
                              C::arrayInputProblem(model, name, "style_timbre", {1, style}),
                              C::outputProblem(model, name, "x_source_0"), C::outputProblem(model, name, "x_source_1")});
    case KokoroStage::vocoder:
      // N_pred is prosody's N. asr skips two stages on its way here from alignment.
      return C::firstProblem({C::declaredInputProblem(model, name, "asr"),
                              C::declaredInputProblem(model, name, "F0_curve"),
                              C::declaredInputProblem(model, name, "N_pred"),
                              C::declaredInputProblem(model, name, "x_source_0"),
                              C::declaredInputProblem(model, name, "x_source_1"),
                              C::arrayInputProblem(model, name, "style_timbre", {1, style}),
                              C::outputProblem(model, name, "x_pre")});
    case KokoroStage::tail:
      return C::firstProblem({C::declaredInputProblem(model, name, "x_pre"), C::outputProblem(model, name, "audio")});
  }
  // Reached for a stage outside the enumerators: no check ran, and the result looks the same as a
  // pass.
  return std::nullopt;
}

}  // namespace KokoroStages

}  // namespace vantrel
