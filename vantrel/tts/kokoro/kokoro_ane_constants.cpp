#include "vantrel/tts/kokoro/kokoro_ane_constants.h"

#include "vantrel/shared/models/model_names.h"

namespace vantrel {

namespace KokoroAneVariants {

std::string rawValue(KokoroAneVariant variant) {
  switch (variant) {
    case KokoroAneVariant::english: return "english";
    case KokoroAneVariant::mandarin: return "mandarin";
    case KokoroAneVariant::japanese: return "japanese";
  }
  return "english";
}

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
  return {};
}

}  // namespace KokoroAneStages

}  // namespace vantrel
