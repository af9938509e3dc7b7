/*
 * Declares the engine's entry point, which offers synthesis from text or from ready phonemes, each
 * as WAV bytes or as samples with token counts and timings. All synthesis calls end in
 * synthesizePhonemes, and the text calls go through phonemize and chunking first. Settings may be
 * changed between calls, and models load on demand.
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
#include "vantrel/tts/kokoro/kokoro_english_phonemizer.h"
#include "vantrel/tts/kokoro/kokoro_model_store.h"
#include "vantrel/tts/kokoro/kokoro_synthesizer.h"

namespace vantrel {

// The public entry of the Kokoro engine: text or phonemes of one language variant to speech,
// as WAV bytes or as a detailed result.
class KokoroManager {
 public:
  KokoroManager(KokoroVariant variant, std::optional<std::string> defaultVoice = std::nullopt,
                   std::optional<std::filesystem::path> directory = std::nullopt,
                   KokoroComputeUnits computeUnits = KokoroComputeUnits::defaultUnits(),
                   std::shared_ptr<KokoroModelStore> store = nullptr);

  // Without a value only the default voice is loaded; a set names further voices to load in
  // advance.
  KokoroResult<void> initialize(const std::optional<std::set<std::string>>& voices = std::nullopt);
  bool isAvailable();
  void setDefaultVoice(std::string voice);
  void setEnglishCustomLexicon(std::unordered_map<std::string, std::string> lexicon);
  void setMandarinCustomLexicon(MandarinCustomLexicon lexicon);
  void cleanup();

  KokoroResult<std::vector<uint8_t>> synthesize(std::string_view text, const std::optional<std::string>& voice = {},
                                                   float speed = KokoroConstants::defaultSpeed);
  KokoroResult<KokoroSynthesisResult> synthesizeDetailed(std::string_view text,
                                                               const std::optional<std::string>& voice = {},
                                                               float speed = KokoroConstants::defaultSpeed);
  KokoroResult<std::vector<uint8_t>> synthesizeFromPhonemes(std::string_view phonemes,
                                                               const std::optional<std::string>& voice = {},
                                                               float speed = KokoroConstants::defaultSpeed);
  KokoroResult<KokoroSynthesisResult> synthesizeDetailedFromPhonemes(
      std::string_view phonemes, const std::optional<std::string>& voice = {},
      float speed = KokoroConstants::defaultSpeed);
  // Returns the whole phoneme string before any chunking, which makes it suitable for inspecting
  // or caching front-end output.
  KokoroResult<std::string> phonemize(std::string_view text);
  KokoroResult<std::vector<uint8_t>> makeWavData(const KokoroSynthesisResult& result) const;

  // The reference is valid only while this manager, or another owner of the same store, is alive.
  KokoroModelStore& store() { return *store_; }

 private:
  KokoroResult<KokoroSynthesisResult> synthesizeChunks(const std::vector<std::string>& chunks,
                                                             const std::optional<std::string>& voice, float speed);
  KokoroResult<KokoroSynthesisResult> synthesizePhonemes(std::string_view phonemes,
                                                               const std::optional<std::string>& voice, float speed);
  KokoroResult<std::string> englishPhonemes(std::string_view text);
  std::shared_ptr<const KokoroEnglishPhonemizer> loadEnglishFrontEnd();

  // Guards defaultVoice_, englishPhonemizer_ and englishCustomLexicon_. Methods of this class that
  // take it must not call each other while holding it, because std::mutex cannot be locked twice
  // by one thread.
  std::mutex mutex_;
  AppLogger logger_{"KokoroAneManager"};
  // Set in the constructor in every case, so the methods use it without a null check.
  std::shared_ptr<KokoroModelStore> store_;
  KokoroVariant variant_;
  std::string defaultVoice_;
  // Null until the first full build and again after cleanup or a lexicon change. The object is
  // const, so threads can share it without a lock.
  std::shared_ptr<const KokoroEnglishPhonemizer> englishPhonemizer_;
  std::unordered_map<std::string, std::string> englishCustomLexicon_;
  LexiconAssetCache englishLexiconCache_;
};

}  // namespace vantrel
