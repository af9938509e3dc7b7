/*
 * Maps each language variant to its name, repository and default voice, and each model stage to
 * its name and file, then checks a stage's model against the inputs and outputs expected of it.
 * Name lookup runs the forward mapping over allCases, so the strings are written once. The stage
 * checks also record how data moves through the chain, since outputs of one stage appear as inputs
 * of later ones. The functions keep no state.
 */
#include "vantrel/tts/kokoro/kokoro_ane_constants.h"

#include "vantrel/shared/models/model_contract.h"
#include "vantrel/shared/models/model_names.h"

namespace vantrel {

namespace KokoroAneVariants {

// The switch has no default, so a compiler with switch warnings on can point out a new enumerator
// that lacks a case. The return after it covers a value outside the enumerators.
std::string rawValue(KokoroAneVariant variant) {
  switch (variant) {
    case KokoroAneVariant::english: return "english";
    case KokoroAneVariant::mandarin: return "mandarin";
    case KokoroAneVariant::japanese: return "japanese";
  }
  return "english";
}

// The match is exact and case-sensitive: "mandarin" is found, "Mandarin" gives nullopt, and so
// does empty text. A variant missing from allCases can't be found either.
std::optional<KokoroAneVariant> fromRawValue(std::string_view text) {
  for (auto variant : allCases) {
    if (rawValue(variant) == text) return variant;
  }
  return std::nullopt;
}

Repo repo(KokoroAneVariant variant) {
  switch (variant) {
    case KokoroAneVariant::english: return Repo::kokoroAne;
    case KokoroAneVariant::mandarin: return Repo::kokoroAneZh;
    case KokoroAneVariant::japanese: return Repo::kokoroAneJa;
  }
  // Reached just for a value outside the enumerators, which is treated as English, as in rawValue
  // and defaultVoice.
  return Repo::kokoroAne;
}

std::string defaultVoice(KokoroAneVariant variant) {
  switch (variant) {
    case KokoroAneVariant::english: return KokoroAneConstants::defaultEnglishVoice;
    case KokoroAneVariant::mandarin: return KokoroAneConstants::defaultMandarinVoice;
    case KokoroAneVariant::japanese: return KokoroAneConstants::defaultJapaneseVoice;
  }
  return KokoroAneConstants::defaultEnglishVoice;
}

}  // namespace KokoroAneVariants

namespace KokoroAneStages {

std::string rawValue(KokoroAneStage stage) {
  switch (stage) {
    case KokoroAneStage::albert: return "albert";
    case KokoroAneStage::postAlbert: return "postAlbert";
    case KokoroAneStage::alignment: return "alignment";
    case KokoroAneStage::prosody: return "prosody";
    case KokoroAneStage::noise: return "noise";
    case KokoroAneStage::vocoder: return "vocoder";
    case KokoroAneStage::tail: return "tail";
  }
  return "albert";
}

// Inverse of rawValue for the stages listed in allCases; other text gives nullopt instead of a
// default stage.
std::optional<KokoroAneStage> fromRawValue(std::string_view text) {
  for (auto stage : allCases) {
    if (rawValue(stage) == text) return stage;
  }
  return std::nullopt;
}

std::string modelFileName(KokoroAneStage stage) {
  switch (stage) {
    case KokoroAneStage::albert: return ModelNames::KokoroAne::albertFile;
    case KokoroAneStage::postAlbert: return ModelNames::KokoroAne::postAlbertFile;
    case KokoroAneStage::alignment: return ModelNames::KokoroAne::alignmentFile;
    case KokoroAneStage::prosody: return ModelNames::KokoroAne::prosodyFile;
    case KokoroAneStage::noise: return ModelNames::KokoroAne::noiseFile;
    case KokoroAneStage::vocoder: return ModelNames::KokoroAne::vocoderFile;
    case KokoroAneStage::tail: return ModelNames::KokoroAne::tailFile;
  }
  // An out-of-range stage gives an empty name here, not the albert fallback that rawValue uses.
  return {};
}

// The braced list evaluates every check of the chosen stage before firstProblem sees the results,
// so the order of entries settles which problem is reported, not which checks run.
std::optional<std::string> contractProblem(KokoroAneStage stage, const platform::ml::MLModel& model) {
  namespace C = ModelContract;
  // Keeps the part before the first dot, so "x.y" becomes "x". Without a dot, find returns npos
  // and substr keeps the whole name.
  const std::string name = modelFileName(stage).substr(0, modelFileName(stage).find('.'));
  const std::int64_t style = 128;
  switch (stage) {
    case KokoroAneStage::albert:
      // The leading 1 is fixed while C::any leaves the length open, because the number of tokens
      // differs between inputs.
      return C::firstProblem({C::arrayInputProblem(model, name, "input_ids", {1, C::any}),
                              C::arrayInputProblem(model, name, "attention_mask", {1, C::any}),
                              C::outputProblem(model, name, "bert_dur")});
    case KokoroAneStage::postAlbert:
      // bert_dur is the output of the albert stage. It is checked by name without a shape, as are
      // the other arrays handed on from stage to stage.
      return C::firstProblem({C::declaredInputProblem(model, name, "bert_dur"),
                              C::arrayInputProblem(model, name, "input_ids", {1, C::any}),
                              C::arrayInputProblem(model, name, "style_s", {1, style}),
                              C::arrayInputProblem(model, name, "speed", {1}),
                              C::arrayInputProblem(model, name, "attention_mask", {1, C::any}),
                              C::outputProblem(model, name, "duration"), C::outputProblem(model, name, "d"),
                              C::outputProblem(model, name, "t_en")});
    case KokoroAneStage::alignment:
      // pred_dur is not an output name of an earlier stage: postAlbert yields "duration", which
      // has to become whole frames before it is fed in here.
      return C::firstProblem({C::arrayInputProblem(model, name, "pred_dur", {1, C::any}),
                              C::declaredInputProblem(model, name, "d"), C::declaredInputProblem(model, name, "t_en"),
                              C::outputProblem(model, name, "en"), C::outputProblem(model, name, "asr")});
    case KokoroAneStage::prosody:
      // These outputs are called F0 and N, but the later stages take F0_curve and N_pred, so the
      // arrays must be passed on under new names.
      return C::firstProblem({C::declaredInputProblem(model, name, "en"),
                              C::arrayInputProblem(model, name, "style_s", {1, style}),
                              C::outputProblem(model, name, "F0"), C::outputProblem(model, name, "N")});
    case KokoroAneStage::noise:
      return C::firstProblem({C::declaredInputProblem(model, name, "F0_curve"),
                              C::arrayInputProblem(model, name, "style_timbre", {1, style}),
                              C::outputProblem(model, name, "x_source_0"), C::outputProblem(model, name, "x_source_1")});
    case KokoroAneStage::vocoder:
      // Inputs come from three earlier stages: asr from alignment, the F0 and N curves from
      // prosody, and both x_source arrays from noise. Those results must therefore be kept until
      // this stage runs.
      return C::firstProblem({C::declaredInputProblem(model, name, "asr"),
                              C::declaredInputProblem(model, name, "F0_curve"),
                              C::declaredInputProblem(model, name, "N_pred"),
                              C::declaredInputProblem(model, name, "x_source_0"),
                              C::declaredInputProblem(model, name, "x_source_1"),
                              C::arrayInputProblem(model, name, "style_timbre", {1, style}),
                              C::outputProblem(model, name, "x_pre")});
    case KokoroAneStage::tail:
      return C::firstProblem({C::declaredInputProblem(model, name, "x_pre"), C::outputProblem(model, name, "audio")});
  }
  return std::nullopt;
}

}  // namespace KokoroAneStages

}  // namespace vantrel
