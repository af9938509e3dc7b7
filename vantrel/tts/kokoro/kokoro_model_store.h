#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/ml/ml_model.h"
#include "vantrel/shared/app_logger.h"
#include "vantrel/tts/frontend/mandarin/mandarin_custom_lexicon.h"
#include "vantrel/tts/frontend/mandarin/mandarin_g2p.h"
#include "vantrel/tts/kokoro/kokoro_constants.h"
#include "vantrel/tts/kokoro/kokoro_failure.h"
#include "vantrel/tts/kokoro/kokoro_vocab.h"
#include "vantrel/tts/shared/tts_compute_unit_preset.h"

namespace vantrel {

// Which processor runs each of the seven stages.
struct KokoroComputeUnits {
  using Units = platform::ml::MLComputeUnits;
  Units albert = Units::cpuAndNeuralEngine;
  Units postAlbert = Units::cpuAndNeuralEngine;
  Units alignment = Units::cpuAndNeuralEngine;
  Units prosody = Units::cpuAndNeuralEngine;
  Units noise = Units::cpuAndGPU;
  Units vocoder = Units::cpuAndNeuralEngine;
  Units tail = Units::cpuAndGPU;

  static KokoroComputeUnits defaultUnits();
  static KokoroComputeUnits allAne();
  static KokoroComputeUnits cpuAndGpu();
  static KokoroComputeUnits cpuOnly();
  static KokoroComputeUnits aneTailGpu();
  explicit KokoroComputeUnits(TtsComputeUnitPreset preset);
  KokoroComputeUnits() = default;

  Units forStage(KokoroStage stage) const;
  bool operator==(const KokoroComputeUnits&) const = default;
};

// The style table of one voice: 510 rows of 256 floats, row r for phoneme strings of r + 1
// characters; values 0..127 of a row are the timbre vector, 128..255 the prosody vector.
class KokoroVoicePack {
 public:
  static constexpr std::size_t kElementCount = 510 * 256;

  static KokoroResult<KokoroVoicePack> contentsOf(const std::filesystem::path& url);
  static platform::Result<KokoroVoicePack, KokoroError> fromStorage(std::vector<float> storage);

  // (styleS, styleTimbre) for a phoneme string of that many characters.
  std::pair<std::vector<float>, std::vector<float>> styleVectors(int64_t phonemeCount) const;
  const std::vector<float>& storage() const { return storage_; }

 private:
  explicit KokoroVoicePack(std::vector<float> storage) : storage_(std::move(storage)) {}
  std::vector<float> storage_;
};

// Everything one variant of the engine loads from disk: stage models, vocabulary, voice
// packs and, for mandarin, the Mandarin front end. One operation runs at a time; downloads
// and model loads happen outside the lock so that other operations may run in between.
class KokoroModelStore {
 public:
  KokoroModelStore(std::optional<std::filesystem::path> directory, KokoroComputeUnits computeUnits,
                   KokoroVariant variant);

  KokoroResult<void> loadIfNeeded();
  KokoroResult<std::shared_ptr<platform::ml::MLModel>> model(KokoroStage stage);
  KokoroResult<KokoroVocab> requireVocab();
  KokoroResult<KokoroVoicePack> voicePack(const std::string& name);
  bool isLoaded();
  KokoroResult<std::shared_ptr<MandarinG2P>> loadMandarinG2P();
  std::shared_ptr<MandarinG2pwModel> loadG2pwModel();
  void setMandarinCustomLexicon(MandarinCustomLexicon lexicon);
  void reset();

  KokoroVariant variant() const { return variant_; }
  std::optional<std::filesystem::path> repoDirectory();

 private:
  std::mutex mutex_;
  AppLogger logger_{"KokoroAneModelStore"};
  std::map<KokoroStage, std::shared_ptr<platform::ml::MLModel>> models_;
  std::optional<KokoroVocab> vocab_;
  std::map<std::string, KokoroVoicePack> voicePacks_;
  std::optional<std::filesystem::path> repoDirectory_;
  std::shared_ptr<MandarinG2P> mandarinG2P_;
  MandarinCustomLexicon mandarinCustomLexicon_;
  std::optional<std::filesystem::path> directory_;
  KokoroComputeUnits computeUnits_;
  KokoroVariant variant_;
};

}  // namespace vantrel
