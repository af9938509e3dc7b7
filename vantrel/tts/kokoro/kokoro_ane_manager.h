/*
 * Declares the entry class that takes text or phonemes and gives speech, either as WAV bytes or as
 * samples with counts and timings. Text calls and phoneme calls come in matching pairs with the
 * same voice and speed parameters. The models sit behind a shared store, while the manager itself
 * holds the variant, the default voice and the English front end with its custom lexicon.
 * Operations that can fail return a KokoroAneResult.
 */
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "vantrel/shared/app_logger.h"
#include "vantrel/tts/frontend/english/lexicon_asset_cache.h"
#include "vantrel/tts/kokoro/kokoro_ane_english_phonemizer.h"
#include "vantrel/tts/kokoro/kokoro_ane_model_store.h"
#include "vantrel/tts/kokoro/kokoro_ane_synthesizer.h"

namespace vantrel {

// The public entry of the Kokoro engine: text or phonemes of one language variant to speech,
// as WAV bytes or as a detailed result.
class KokoroAneManager {
 public:
  // The store is held by shared_ptr, so a caller can pass one in and keep using it, or give it to
  // another manager.
  KokoroAneManager(KokoroAneVariant variant, std::optional<std::string> defaultVoice = std::nullopt,
                   std::optional<std::filesystem::path> directory = std::nullopt,
                   KokoroAneComputeUnits computeUnits = KokoroAneComputeUnits::defaultUnits(),
                   std::shared_ptr<KokoroAneModelStore> store = nullptr);

  KokoroAneResult<void> initialize(const std::optional<std::set<std::string>>& voices = std::nullopt);
  bool isAvailable();
  void setDefaultVoice(std::string voice);
  void setEnglishCustomLexicon(std::unordered_map<std::string, std::string> lexicon);
  void setMandarinCustomLexicon(MandarinCustomLexicon lexicon);
  void cleanup();

  // The default voice argument {} is an empty optional, which is different from an empty string:
  // it means that no voice was named.
  KokoroAneResult<std::vector<uint8_t>> synthesize(std::string_view text, const std::optional<std::string>& voice = {},
                                                   float speed = KokoroAneConstants::defaultSpeed);
  // Gives the samples with token and frame counts and stage timings, where synthesize gives bytes.
  // makeWavData takes such a result when bytes are wanted later.
  KokoroAneResult<KokoroAneSynthesisResult> synthesizeDetailed(std::string_view text,
                                                               const std::optional<std::string>& voice = {},
                                                               float speed = KokoroAneConstants::defaultSpeed);
  KokoroAneResult<std::vector<uint8_t>> synthesizeFromPhonemes(std::string_view phonemes,
                                                               const std::optional<std::string>& voice = {},
                                                               float speed = KokoroAneConstants::defaultSpeed);
  KokoroAneResult<KokoroAneSynthesisResult> synthesizeDetailedFromPhonemes(
      std::string_view phonemes, const std::optional<std::string>& voice = {},
      float speed = KokoroAneConstants::defaultSpeed);
  KokoroAneResult<std::string> phonemize(std::string_view text);
  // As a const method it can't lock mutex_, which is not mutable, so it must not depend on members
  // that other calls change.
  KokoroAneResult<std::vector<uint8_t>> makeWavData(const KokoroAneSynthesisResult& result) const;

  // Dereferences store_, which must not be null. The reference does not extend the store's life,
  // so it must not outlive the last shared_ptr to it.
  KokoroAneModelStore& store() { return *store_; }

 private:
  KokoroAneResult<KokoroAneSynthesisResult> synthesizeChunks(const std::vector<std::string>& chunks,
                                                             const std::optional<std::string>& voice, float speed);
  KokoroAneResult<KokoroAneSynthesisResult> synthesizePhonemes(std::string_view phonemes,
                                                               const std::optional<std::string>& voice, float speed);
  KokoroAneResult<std::string> englishPhonemes(std::string_view text);
  // Returning a shared_ptr to a const object lets a caller go on using the phonemizer even if
  // englishPhonemizer_ is reset or replaced meanwhile.
  std::shared_ptr<const KokoroAneEnglishPhonemizer> loadEnglishFrontEnd();

  // Not recursive: a method that holds it must not call another that locks it. It also makes the
  // manager neither copyable nor movable.
  std::mutex mutex_;
  AppLogger logger_{"KokoroAneManager"};
  std::shared_ptr<KokoroAneModelStore> store_;
  KokoroAneVariant variant_;
  std::string defaultVoice_;
  // Null until it is assigned, as a shared_ptr starts empty.
  std::shared_ptr<const KokoroAneEnglishPhonemizer> englishPhonemizer_;
  std::unordered_map<std::string, std::string> englishCustomLexicon_;
  LexiconAssetCache englishLexiconCache_;
};

}  // namespace vantrel
