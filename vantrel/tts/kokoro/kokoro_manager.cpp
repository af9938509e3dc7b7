/*
 * Runs the path from text to speech: text becomes phonemes, long phoneme strings are cut into
 * chunks, and each chunk is encoded, paired with a voice style and synthesized. The model store
 * supplies models, vocabulary and voice packs and is loaded on first use, so initialize is a way
 * to load early and not a required step. The variant selects the text front end, and the English
 * one is built lazily and cached until a new custom lexicon or cleanup drops it. The mutex covers
 * only short reads and writes of the manager's own settings, not loading or synthesis.
 */
#include "vantrel/tts/kokoro/kokoro_manager.h"

#include "platform/text/character_properties.h"
#include "platform/text/graphemes.h"
#include "platform/text/utf8.h"
#include "vantrel/shared/audio_wav.h"
#include "vantrel/tts/frontend/english/english_text_normalizer.h"
#include "vantrel/tts/kokoro/kokoro_resource_downloader.h"
#include "vantrel/tts/shared/tts_text_chunker.h"

namespace vantrel {

using platform::fail;

// Nothing is loaded here. A store passed in is used as it is, and directory and computeUnits are
// then ignored. Its variant has to match the one given here, because the store's variant selects
// the models and voices while variant_ selects the text front end.
KokoroManager::KokoroManager(KokoroVariant variant, std::optional<std::string> defaultVoice,
                             std::optional<std::filesystem::path> directory, KokoroComputeUnits computeUnits,
                             std::shared_ptr<KokoroModelStore> store)
    : store_(store ? std::move(store) : std::make_shared<KokoroModelStore>(std::move(directory), computeUnits, variant)),
      variant_(variant),
      defaultVoice_(defaultVoice.value_or(KokoroVariants::defaultVoice(variant))) {}

// The store loads first, because fetching a voice pack needs the model folder that loading
// records. The first failure ends the call and is returned.
KokoroResult<void> KokoroManager::initialize(const std::optional<std::set<std::string>>& voices) {
  if (auto loaded = store_->loadIfNeeded(); !loaded) return loaded;
  // Only the English path uses G2PModel. Its assets are ensured before its models are loaded, and
  // both must succeed. The lexicon is fetched early, but its result is ignored because
  // loadEnglishFrontEnd can work without it.
  if (variant_ == KokoroVariant::english) {
    if (auto shared = KokoroResourceDownloader::ensureSharedG2PAssets(); !shared) return shared;
    if (auto g2p = G2PModel::shared().ensureModelsLoaded(); !g2p) return fail(g2p.error());
    (void)KokoroResourceDownloader::ensureEnglishLexicon();
  }
  if (voices) {
    for (const auto& voice : *voices) {
      if (auto pack = store_->voicePack(voice); !pack) return fail(pack.error());
    }
  }
  return {};
}

// Only reports the store's state and triggers no load.
bool KokoroManager::isAvailable() { return store_->isLoaded(); }

void KokoroManager::setDefaultVoice(std::string voice) {
  std::lock_guard lock(mutex_);
  defaultVoice_ = std::move(voice);
}

void KokoroManager::setEnglishCustomLexicon(std::unordered_map<std::string, std::string> lexicon) {
  std::lock_guard lock(mutex_);
  englishCustomLexicon_ = std::move(lexicon);
  // The built phonemizer carries a copy of the old lexicon, so it is dropped and the next English
  // request builds a new one. A request already running keeps its own shared pointer.
  englishPhonemizer_.reset();
}

void KokoroManager::setMandarinCustomLexicon(MandarinCustomLexicon lexicon) {
  store_->setMandarinCustomLexicon(std::move(lexicon));
}

// Drops the loaded models and the built phonemizer but keeps the default voice and the custom
// lexicons. The next synthesis loads everything again.
void KokoroManager::cleanup() {
  store_->reset();
  std::lock_guard lock(mutex_);
  englishPhonemizer_.reset();
}

KokoroResult<std::vector<uint8_t>> KokoroManager::synthesize(std::string_view text,
                                                             const std::optional<std::string>& voice, float speed) {
  auto result = synthesizeDetailed(text, voice, speed);
  if (!result) return fail(result.error());
  return makeWavData(*result);
}

// Chunking works on phonemes, not on the source text, because the length limit applies to
// phonemes. With one chunk or none, the full phoneme string is synthesized directly.
KokoroResult<KokoroSynthesisResult> KokoroManager::synthesizeDetailed(std::string_view text,
                                                                      const std::optional<std::string>& voice,
                                                                      float speed) {
  auto phonemes = phonemize(text);
  if (!phonemes) return fail(phonemes.error());
  auto chunks = TtsTextChunker::chunk(*phonemes, KokoroConstants::maxPhonemeLength,
                                      TtsTextChunker::sentenceBreakCharacters());
  if (chunks.size() > 1) return synthesizeChunks(chunks, voice, speed);
  return synthesizePhonemes(*phonemes, voice, speed);
}

// Skips both the text front end and the chunking, so the caller's string is encoded as one piece
// and its length is the caller's concern.
KokoroResult<std::vector<uint8_t>> KokoroManager::synthesizeFromPhonemes(std::string_view phonemes,
                                                                         const std::optional<std::string>& voice,
                                                                         float speed) {
  auto result = synthesizePhonemes(phonemes, voice, speed);
  if (!result) return fail(result.error());
  return makeWavData(*result);
}

KokoroResult<KokoroSynthesisResult> KokoroManager::synthesizeDetailedFromPhonemes(
    std::string_view phonemes, const std::optional<std::string>& voice, float speed) {
  return synthesizePhonemes(phonemes, voice, speed);
}

// Joins the audio of all chunks in order with nothing inserted between them, and adds up tokens,
// frames and stage timings. Two chunks of 24000 and 12000 samples give 36000. If a chunk fails,
// the audio made so far is discarded. The sample rate is taken from the last chunk.
KokoroResult<KokoroSynthesisResult> KokoroManager::synthesizeChunks(const std::vector<std::string>& chunks,
                                                                    const std::optional<std::string>& voice,
                                                                    float speed) {
  KokoroSynthesisResult total;
  for (const auto& chunk : chunks) {
    auto part = synthesizePhonemes(chunk, voice, speed);
    if (!part) return fail(part.error());
    total.samples.insert(total.samples.end(), part->samples.begin(), part->samples.end());
    total.encoderTokens += part->encoderTokens;
    total.acousticFrames += part->acousticFrames;
    for (auto stage : KokoroStages::allCases) total.timings.field(stage) += part->timings.field(stage);
    total.sampleRate = part->sampleRate;
  }
  return total;
}

KokoroResult<KokoroSynthesisResult> KokoroManager::synthesizePhonemes(std::string_view phonemes,
                                                                      const std::optional<std::string>& voice,
                                                                      float speed) {
  if (auto loaded = store_->loadIfNeeded(); !loaded) return fail(loaded.error());
  auto vocab = store_->requireVocab();
  if (!vocab) return fail(vocab.error());
  std::string name;
  {
    // setDefaultVoice may run on another thread, so the name is copied under the lock. The lock
    // ends before voicePack, which may have to fetch a file.
    std::lock_guard lock(mutex_);
    name = voice.value_or(defaultVoice_);
  }
  auto pack = store_->voicePack(name);
  if (!pack) return fail(pack.error());
  auto tokens = vocab->encode(phonemes);
  if (!tokens) return fail(tokens.error());
  // The style depends on the phoneme count, measured in grapheme clusters and not in bytes: "həlO"
  // counts as 4 although it takes 5 bytes in UTF-8.
  const auto [styleS, styleTimbre] =
      pack->styleVectors(static_cast<int64_t>(platform::text::Graphemes::count(phonemes)));
  return KokoroSynthesizer::synthesize(*tokens, styleS, styleTimbre, *store_, speed);
}

// English and Mandarin have a text front end here, while Japanese text always fails and has to
// come in as phonemes. The last return is reached only for a variant value outside the listed
// cases.
KokoroResult<std::string> KokoroManager::phonemize(std::string_view text) {
  switch (variant_) {
    case KokoroVariant::english: return englishPhonemes(text);
    case KokoroVariant::mandarin: {
      if (auto loaded = store_->loadIfNeeded(); !loaded) return fail(loaded.error());
      // Text without Han characters is passed through unchanged and so is treated as phonemes
      // already.
      if (!MandarinG2P::containsHan(text)) return std::string(text);
      auto g2p = store_->loadMandarinG2P();
      if (!g2p) return fail(g2p.error());
      auto phonemes = (*g2p)->phonemize(text);
      if (!phonemes) return fail(phonemes.error());
      return std::move(*phonemes);
    }
    case KokoroVariant::japanese:
      return fail(KokoroError::inputProcessingFailed(
          "Japanese variant has no text G2P frontend; call synthesizeFromPhonemes(_:voice:speed:) with "
          "pre-computed IPA (see #698)."));
  }
  return std::string(text);
}

KokoroResult<std::string> KokoroManager::englishPhonemes(std::string_view text) {
  const std::string normalized = EnglishTextNormalizer::normalize(text);
  const auto phonemizer = loadEnglishFrontEnd();
  return phonemizer->phonemize(normalized);
}

// Always returns a usable phonemizer and never an error. Problems with the vocabulary or the
// lexicon lead to a reduced one that relies on the custom lexicon, the G2P model and whatever
// punctuation is known.
std::shared_ptr<const KokoroEnglishPhonemizer> KokoroManager::loadEnglishFrontEnd() {
  std::unordered_map<std::string, std::string> custom;
  {
    std::lock_guard lock(mutex_);
    if (englishPhonemizer_) return englishPhonemizer_;
    custom = englishCustomLexicon_;
  }
  // The reduced phonemizer is returned without being stored in englishPhonemizer_, so the next
  // request tries the full lexicon again.
  auto bare = [&](std::set<std::string, std::less<>> punctuation) {
    auto phonemizer = std::make_shared<KokoroEnglishPhonemizer>();
    phonemizer->customLexicon = custom;
    phonemizer->allowedPunctuation = std::move(punctuation);
    return std::shared_ptr<const KokoroEnglishPhonemizer>(std::move(phonemizer));
  };
  auto unavailable = [&](const std::string& description) {
    logger_.warning("English lexicon unavailable (" + description + "); using BART G2P only");
  };
  // Without the vocabulary the punctuation set stays empty, and phonemize then drops all
  // punctuation.
  if (auto loaded = store_->loadIfNeeded(); !loaded) {
    unavailable(loaded.error().localizedDescription());
    return bare({});
  }
  auto vocab = store_->requireVocab();
  if (!vocab) {
    unavailable(vocab.error().localizedDescription());
    return bare({});
  }
  std::set<std::string, std::less<>> punctuation;
  std::set<std::string, std::less<>> allowed;
  // Every vocabulary symbol is allowed in lexicon entries, but only those that are not letters,
  // numbers or whitespace count as punctuation. "," goes into both sets, while "a" and a space go
  // into allowed alone.
  for (const auto& [symbol, id] : vocab->map) {
    allowed.insert(symbol);
    std::size_t length = 0;
    const char32_t first = platform::text::Utf8::next(symbol, 0, length);
    if (!platform::text::CharacterProperties::isLetter(symbol) && !platform::text::CharacterProperties::isNumber(symbol) &&
        !platform::text::CharacterProperties::isWhitespace(first)) {
      punctuation.insert(symbol);
    }
  }
  auto folder = KokoroResourceDownloader::ensureEnglishLexicon();
  if (!folder) return bare(punctuation);
  if (auto loaded = englishLexiconCache_.load(*folder, allowed); !loaded) {
    unavailable(loaded.error().errorDescription());
    return bare(punctuation);
  }
  auto [lower, caseSensitive] = englishLexiconCache_.lexicons();
  auto phonemizer = std::make_shared<KokoroEnglishPhonemizer>();
  phonemizer->wordToPhonemes = std::move(lower);
  phonemizer->caseSensitiveWordToPhonemes = std::move(caseSensitive);
  phonemizer->customLexicon = custom;
  phonemizer->allowedPunctuation = std::move(punctuation);
  // The lock is taken only to publish the finished object. If two threads build at once, the later
  // one replaces the earlier, whose holders keep it alive through their shared pointers.
  std::lock_guard lock(mutex_);
  englishPhonemizer_ = std::move(phonemizer);
  return englishPhonemizer_;
}

// The last AudioWAV argument is false for Japanese and true for the other variants. A conversion
// error is wrapped as the engine's own audioConversionFailed, so callers see one kind of error for
// it.
KokoroResult<std::vector<uint8_t>> KokoroManager::makeWavData(const KokoroSynthesisResult& result) const {
  auto wav = AudioWAV::data(result.samples, result.sampleRate, variant_ != KokoroVariant::japanese);
  if (!wav) return fail(KokoroErrors::audioConversionFailed(wav.error().description));
  return std::move(*wav);
}

}  // namespace vantrel
