/*
 * Builds the engine's parts and runs requests through them: text becomes phonemes, phonemes become
 * token ids, the reference recording becomes a mel spectrogram, and the synthesizer turns ids and
 * mel into samples. initialize() must succeed first; before that, and after cleanup(), requests
 * fail with notInitialized. The mutex guards only the shared pointers: a request copies those it
 * needs and does its slow work unlocked. Only the text route splits long input into pieces; the
 * others send one id sequence.
 */
#include "vantrel/tts/styletts2/style_tts2_manager.h"

#include <set>

#include "vantrel/shared/audio_converter.h"
#include "vantrel/tts/frontend/english/g2p_model.h"
#include "vantrel/tts/frontend/english/lexicon_asset_cache.h"
#include "vantrel/tts/shared/tts_text_chunker.h"
#include "vantrel/tts/styletts2/style_tts2_resource_downloader.h"

namespace vantrel {

using platform::fail;
namespace C = StyleTTS2Constants;
namespace fs = std::filesystem;

StyleTTS2Manager::StyleTTS2Manager(std::optional<fs::path> directory, Units computeUnits)
    : directory_(std::move(directory)), computeUnits_(computeUnits) {}

// Hands out a manager only after initialize() succeeded. On failure the half-built one is
// destroyed on return and the caller gets the error.
StyleTTS2Result<std::unique_ptr<StyleTTS2Manager>> StyleTTS2Manager::create(std::optional<fs::path> directory,
                                                                             Units computeUnits) {
  auto manager = std::make_unique<StyleTTS2Manager>(std::move(directory), computeUnits);
  if (auto initialized = manager->initialize(); !initialized) return fail(initialized.error());
  return manager;
}

// The synthesizer stands for the whole set, since initialize() publishes it in the same locked
// step as the phonemizer and the extractor.
bool StyleTTS2Manager::isInitialized() {
  std::lock_guard lock(mutex_);
  return synthesizer_ != nullptr;
}

std::string StyleTTS2Manager::computeUnitsName(Units units) {
  switch (units) {
    case Units::cpuOnly: return "cpuOnly";
    case Units::cpuAndGPU: return "cpuAndGPU";
    case Units::all: return "all";
    case Units::cpuAndNeuralEngine: return "cpuAndNeuralEngine";
  }
  return "unknown";
}

// Works in order and stops at the first error: models, G2P assets, lexicon files, G2P models. The
// three parts are published only at the end, so a failure leaves the manager uninitialised and a
// later call starts over.
StyleTTS2Result<void> StyleTTS2Manager::initialize() {
  // isInitialized() locks the non-recursive mutex_ itself, so it must be called without the lock
  // held.
  if (isInitialized()) return {};
  logger_.info(
      "StyleTTS2 phonemizer mirrors Kokoro: Misaki lexicon-cache lookup first, BART G2P CoreML for OOV. Pass IPA "
      "directly via synthesize(ipa:...) when you have a higher-quality phonemizer.");
  auto store = std::make_shared<StyleTTS2ModelStore>(directory_, computeUnits_);
  if (auto loaded = store->loadIfNeeded(); !loaded) return fail(loaded.error());
  {
    // Stored before the remaining steps, so that cleanup() can unload the models even when one of
    // those steps fails.
    std::lock_guard lock(mutex_);
    store_ = store;
  }
  if (auto assets = StyleTTS2ResourceDownloader::ensureG2PAssets(directory_); !assets) return fail(assets.error());
  auto lexiconFolder = StyleTTS2ResourceDownloader::ensureLexiconCache();
  if (!lexiconFolder) return fail(lexiconFolder.error());
  if (auto g2p = G2PModel::shared().ensureModelsLoaded(); !g2p) return fail(g2p.error());

  std::set<std::string, std::less<>> symbols;
  for (const auto& [symbol, id] : StyleTTS2TextCleaner::symbolToId()) symbols.insert(symbol);
  LexiconAssetCache cache;
  StyleTTS2Phonemizer::Lexicon lower, caseSensitive;
  // A lexicon that does not load is not fatal: both maps stay empty, and the phonemizer built from
  // them has only the G2P models to rely on.
  if (auto loaded = cache.load(*lexiconFolder, symbols); loaded) {
    std::tie(lower, caseSensitive) = cache.lexicons();
    logger_.info("Loaded Misaki lexicon cache: " + std::to_string(lower.size()) + " lower entries, " +
                 std::to_string(caseSensitive.size()) + " case-sensitive entries");
  } else {
    logger_.warning("Lexicon cache load failed (" + loaded.error().errorDescription() +
                    "); falling back to G2P-only path");
  }
  auto phonemizer = std::make_shared<StyleTTS2Phonemizer>(std::move(lower), std::move(caseSensitive));
  auto extractor = std::make_shared<StyleTTS2MelExtractor>(C::nFFT, C::winLength, C::hopLength, C::nMels,
                                                           C::melSampleRate, C::melMean, C::melStd, C::logEps);
  // Works on the store loaded above, so cleanup() takes the models away from it by unloading that
  // store.
  auto synthesizer = std::make_shared<StyleTTS2Synthesizer>(store);
  {
    // One locked step, so that parts() sees all three or none.
    std::lock_guard lock(mutex_);
    phonemizer_ = std::move(phonemizer);
    melExtractor_ = std::move(extractor);
    synthesizer_ = std::move(synthesizer);
  }
  logger_.info("StyleTTS2 ready (compute units: " + computeUnitsName(computeUnits_) + ")");
  return {};
}

// Copies the shared pointers, so that an object in use by a request outlives a cleanup() on
// another thread.
StyleTTS2Manager::Parts StyleTTS2Manager::parts() {
  std::lock_guard lock(mutex_);
  return {phonemizer_, melExtractor_, synthesizer_};
}

// Converts the file to 24 kHz mono before extraction. A converter error of whatever kind becomes
// unsupportedReferenceAudio with that error's description as detail.
StyleTTS2Result<std::pair<StyleTTS2Manager::Floats, int64_t>> StyleTTS2Manager::referenceMel(
    const StyleTTS2MelExtractor& extractor, const fs::path& referenceAudio) const {
  AudioConverter converter(AudioFormat::monoFloat(static_cast<double>(C::sampleRate)));
  auto samples = converter.resampleAudioFile(referenceAudio);
  if (!samples) return fail(StyleTTS2Error::unsupportedReferenceAudio(describe(samples.error())));
  return extractor.extract(*samples);
}

StyleTTS2Result<StyleTTS2Manager::Floats> StyleTTS2Manager::synthesize(std::string_view text,
                                                                        const fs::path& referenceAudio, uint64_t seed,
                                                                        float alpha, float beta) {
  auto phonemizer = parts().phonemizer;
  if (!phonemizer) return fail(StyleTTS2Error::notInitialized());
  auto phonemes = phonemizer->phonemize(text);
  if (!phonemes) return fail(phonemes.error());
  // The phoneme string is split, not the text, because the token limit applies to what is encoded
  // into ids.
  const auto pieces = TtsTextChunker::chunk(*phonemes, static_cast<std::size_t>(C::maxTokens()),
                                            TtsTextChunker::sentenceBreakCharacters());
  // With one piece, or none, the unsplit phoneme string takes the common path, which computes the
  // mel itself.
  if (pieces.size() < 2) return synthesizeWithReference(StyleTTS2TextCleaner::encode(*phonemes, true), referenceAudio,
                                                        seed, alpha, beta);
  auto extractor = parts().melExtractor;
  if (!extractor) return fail(StyleTTS2Error::notInitialized());
  // Computed once and reused for every piece, so a long text does not decode the recording again.
  auto mel = referenceMel(*extractor, referenceAudio);
  if (!mel) return fail(mel.error());
  if (mel->second <= 0) {
    return fail(StyleTTS2Error::unsupportedReferenceAudio("reference audio at " + referenceAudio.filename().string() +
                                                          " yielded 0 mel frames"));
  }
  Floats samples;
  // Pieces run in order with the same mel and seed, and their samples are joined end to end with
  // nothing inserted. The first piece that fails ends the call, and the audio made so far is
  // dropped.
  for (const auto& piece : pieces) {
    // Fetched anew for each piece, so a cleanup() during a long text ends it with notInitialized
    // at the next piece.
    auto synthesizer = parts().synthesizer;
    if (!synthesizer) return fail(StyleTTS2Error::notInitialized());
    auto part = synthesizer->synthesize(StyleTTS2TextCleaner::encode(piece, true), mel->first, mel->second, seed,
                                        alpha, beta);
    if (!part) return fail(part.error());
    samples.insert(samples.end(), part->begin(), part->end());
  }
  return samples;
}

// Common path of IPA, token and short text requests: takes its parts in one snapshot, computes the
// mel and makes a single synthesizer call for all ids.
StyleTTS2Result<StyleTTS2Manager::Floats> StyleTTS2Manager::synthesizeWithReference(const std::vector<int32_t>& ids,
                                                                                     const fs::path& referenceAudio,
                                                                                     uint64_t seed, float alpha,
                                                                                     float beta) {
  auto [phonemizer, extractor, synthesizer] = parts();
  if (!extractor || !synthesizer) return fail(StyleTTS2Error::notInitialized());
  auto mel = referenceMel(*extractor, referenceAudio);
  if (!mel) return fail(mel.error());
  if (mel->second <= 0) {
    return fail(StyleTTS2Error::unsupportedReferenceAudio("reference audio at " + referenceAudio.filename().string() +
                                                          " yielded 0 mel frames"));
  }
  return synthesizer->synthesize(ids, mel->first, mel->second, seed, alpha, beta);
}

// Skips the phonemizer and the splitting: the whole IPA string becomes one id sequence, so
// dividing long input is left to the caller.
StyleTTS2Result<StyleTTS2Manager::Floats> StyleTTS2Manager::synthesizeIpa(std::string_view ipa,
                                                                           const fs::path& referenceAudio,
                                                                           uint64_t seed, float alpha, float beta) {
  return synthesizeWithReference(StyleTTS2TextCleaner::encode(ipa, true), referenceAudio, seed, alpha, beta);
}

// The ids go on as given; no padding id is added here.
StyleTTS2Result<StyleTTS2Manager::Floats> StyleTTS2Manager::synthesizeTokens(const std::vector<int32_t>& ids,
                                                                              const fs::path& referenceAudio,
                                                                              uint64_t seed, float alpha, float beta) {
  return synthesizeWithReference(ids, referenceAudio, seed, alpha, beta);
}

// Needs no audio file. The mel must have the layout computeReferenceMel returns, band after band,
// and `frames` is the second value of that result.
StyleTTS2Result<StyleTTS2Manager::Floats> StyleTTS2Manager::synthesizeTokensWithMel(const std::vector<int32_t>& ids,
                                                                                     const Floats& referenceMel,
                                                                                     int64_t frames, uint64_t seed,
                                                                                     float alpha, float beta) {
  auto synthesizer = parts().synthesizer;
  if (!synthesizer) return fail(StyleTTS2Error::notInitialized());
  return synthesizer->synthesize(ids, referenceMel, frames, seed, alpha, beta);
}

// Lets a caller speak many times in one voice without decoding the recording again, by passing the
// result to synthesizeTokensWithMel.
StyleTTS2Result<std::pair<StyleTTS2Manager::Floats, int64_t>> StyleTTS2Manager::computeReferenceMel(
    const fs::path& referenceAudio) {
  auto extractor = parts().melExtractor;
  if (!extractor) return fail(StyleTTS2Error::notInitialized());
  return referenceMel(*extractor, referenceAudio);
}

// Takes the pointers away under the lock but unloads after releasing it, so that parts() and
// isInitialized() need not wait for the store's own mutex, which is held while models load.
// initialize() can then build a new set.
void StyleTTS2Manager::cleanup() {
  std::shared_ptr<StyleTTS2ModelStore> store;
  {
    std::lock_guard lock(mutex_);
    store = std::move(store_);
    phonemizer_.reset();
    melExtractor_.reset();
    synthesizer_.reset();
  }
  // Null when no initialize() got past loading the models, or on a second cleanup().
  if (store) store->unload();
}

}  // namespace vantrel
