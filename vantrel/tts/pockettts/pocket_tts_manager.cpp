/*
 * Turns text into speech by checking a ready flag, choosing the voice and options, and calling the
 * synthesizer while a context object built from the model store is in scope. initialize() must
 * have succeeded before synthesis and the makeSession calls; startSession and the calls that
 * clone, save or load voices skip that check. The mutex guards the ready flag and the default
 * voice, and it is released before slow work such as loading or synthesis. Failures are returned
 * as results, passed up from the layer where they arose.
 */
#include "vantrel/tts/pockettts/pocket_tts_manager.h"

#include <string_view>

#include "platform/fs/atomic_file.h"
#include "vantrel/tts/pockettts/pocket_tts_voice_cloner.h"

namespace vantrel {
namespace {

using platform::fail;
namespace synth = PocketTtsSynthesizer;

}  // namespace

// Loads nothing: the store just records its settings here. Loading waits for initialize() or, for
// the encoder, for a cloning call.
PocketTtsManager::PocketTtsManager(std::string defaultVoice, PocketTtsLanguage language,
                                   std::optional<std::filesystem::path> directory, PocketTtsPrecision precision,
                                   PocketTtsModelPlacement placement)
    : modelStore_(std::make_shared<PocketTtsModelStore>(language, std::move(directory), precision, placement)),
      defaultVoice_(std::move(defaultVoice)),
      language_(language) {}

bool PocketTtsManager::isReady() const {
  std::lock_guard lock(mutex_);
  return isInitialized_;
}

// The slow load runs without the manager's lock, so isReady() can answer meanwhile. The flag is
// set after the load has succeeded, and a failure leaves it as it was. Repeating the call is
// cheap, because a loaded store returns at once.
PocketTtsResult<void> PocketTtsManager::initialize() {
  if (auto loaded = modelStore_->loadIfNeeded(); !loaded) return fail(loaded.error());
  {
    std::lock_guard lock(mutex_);
    isInitialized_ = true;
  }
  logger_.notice("PocketTtsManager initialized");
  return {};
}

// Closes the gate but keeps the store and its loaded models, so a later initialize() needs no
// second load.
void PocketTtsManager::cleanup() {
  std::lock_guard lock(mutex_);
  isInitialized_ = false;
}

// The name is not checked here; it takes effect with the next call that names no voice.
void PocketTtsManager::setDefaultVoice(std::string voice) {
  std::lock_guard lock(mutex_);
  defaultVoice_ = std::move(voice);
}

// Reads the flag once on entry, so a cleanup() that follows does not stop a call that is already
// past the gate.
PocketTtsResult<void> PocketTtsManager::gate() const {
  if (!isReady()) return fail(PocketTTSError::modelNotFound("PocketTTS model not initialized"));
  return {};
}

// Returns a copy, so a concurrent setDefaultVoice() cannot change the name in use. A present but
// empty request voice counts as a choice and does not fall back to the default.
std::string PocketTtsManager::voiceFor(const Request& request) const {
  if (request.voice) return *request.voice;
  std::lock_guard lock(mutex_);
  return defaultVoice_;
}

// The language comes from the manager, not the request, so it matches the models in the store. The
// post filter is not part of the options and is passed separately.
synth::SynthesisOptions PocketTtsManager::options(const Request& request) const {
  synth::SynthesisOptions options;
  options.temperature = request.temperature;
  options.maxTokensPerChunk = request.maxTokensPerChunk;
  options.language = language_;
  return options;
}

PocketTtsResult<synth::SynthesisResult> PocketTtsManager::synthesizeDetailed(std::string_view text,
                                                                             const Request& request) {
  if (auto open = gate(); !open) return fail(open.error());
  // Must be a named local: it then lives until the synthesis returns, while an unnamed temporary
  // would be gone at the end of this statement.
  synth::ModelStoreContext context(modelStore_);
  return synth::synthesize(text, voiceFor(request), options(request), request.applyPostFilter);
}

PocketTtsResult<std::vector<std::uint8_t>> PocketTtsManager::synthesize(std::string_view text, const Request& request) {
  auto result = synthesizeDetailed(text, request);
  if (!result) return fail(result.error());
  return std::move(result->audio);
}

// The given voice data decides the voice, so request.voice is ignored.
PocketTtsResult<std::vector<std::uint8_t>> PocketTtsManager::synthesizeWithVoiceData(std::string_view text,
                                                                                    const PocketTtsVoiceData& voice,
                                                                                    const Request& request) {
  if (auto open = gate(); !open) return fail(open.error());
  synth::ModelStoreContext context(modelStore_);
  auto result = synth::synthesize(text, voice, options(request), request.applyPostFilter);
  if (!result) return fail(result.error());
  return std::move(result->audio);
}

// The request's applyPostFilter is not passed on here, so it has no effect on streamed frames.
PocketTtsResult<std::unique_ptr<synth::FrameStream>> PocketTtsManager::synthesizeStreaming(std::string_view text,
                                                                                          const Request& request) {
  if (auto open = gate(); !open) return fail(open.error());
  synth::ModelStoreContext context(modelStore_);
  return synth::synthesizeStreaming(text, voiceFor(request), options(request));
}

PocketTtsResult<std::unique_ptr<synth::FrameStream>> PocketTtsManager::synthesizeStreamingWithVoiceData(
    std::string_view text, const PocketTtsVoiceData& voice, const Request& request) {
  if (auto open = gate(); !open) return fail(open.error());
  synth::ModelStoreContext context(modelStore_);
  return synth::synthesizeStreaming(text, voice, options(request));
}

PocketTtsResult<std::shared_ptr<PocketTtsSession>> PocketTtsManager::makeSession(const std::optional<std::string>& voice,
                                                                                 std::optional<std::uint64_t> seed,
                                                                                 float temperature) {
  if (auto open = gate(); !open) return fail(open.error());
  std::string name;
  {
    // Copies the name under the lock and lets go before voiceData(), which may have to fetch the
    // voice.
    std::lock_guard lock(mutex_);
    name = voice.value_or(defaultVoice_);
  }
  auto data = modelStore_->voiceData(name);
  if (!data) return fail(data.error());
  return startSession(*data, seed, temperature);
}

PocketTtsResult<std::shared_ptr<PocketTtsSession>> PocketTtsManager::makeSessionWithVoiceData(
    const PocketTtsVoiceData& voice, std::optional<std::uint64_t> seed, float temperature) {
  if (auto open = gate(); !open) return fail(open.error());
  return startSession(voice, seed, temperature);
}

PocketTtsResult<std::shared_ptr<PocketTtsSession>> PocketTtsManager::startSession(const PocketTtsVoiceData& voice,
                                                                                  std::optional<std::uint64_t> seed,
                                                                                  float temperature) {
  synth::ModelStoreContext context(modelStore_);
  return synth::makeSession(voice, seed, language_, temperature);
}

PocketTtsResult<void> PocketTtsManager::synthesizeToFile(std::string_view text, const std::filesystem::path& output,
                                                         const Request& request) {
  auto audio = synthesize(text, request);
  if (!audio) return fail(audio.error());
  // Borrows the bytes held by `audio`, which therefore has to outlive the write.
  const std::string_view bytes(reinterpret_cast<const char*>(audio->data()), audio->size());
  if (auto written = platform::fs::AtomicFile::write(output, bytes); !written) return fail(written.error());
  logger_.notice("Saved synthesized audio to: " + output.filename().string());
  return {};
}

bool PocketTtsManager::isVoiceCloningAvailable() const { return modelStore_->isMimiEncoderAvailable(); }

PocketTtsResult<PocketTtsVoiceData> PocketTtsManager::cloneVoiceFromFile(const std::filesystem::path& audioFile) {
  // Returns at once when the encoder is already loaded, so every clone call can ask for it.
  if (auto loaded = modelStore_->loadMimiEncoderIfNeeded(); !loaded) return fail(loaded.error());
  return modelStore_->cloneVoiceFromFile(audioFile);
}

PocketTtsResult<PocketTtsVoiceData> PocketTtsManager::cloneVoiceFromSamples(const std::vector<float>& samples) {
  if (auto loaded = modelStore_->loadMimiEncoderIfNeeded(); !loaded) return fail(loaded.error());
  return modelStore_->cloneVoiceFromSamples(samples);
}

// Writes the audio prompt alone; nothing else in the voice data reaches the file.
PocketTtsResult<void> PocketTtsManager::saveVoice(const PocketTtsVoiceData& voice, const std::filesystem::path& file) {
  return PocketTtsVoiceCloner::saveVoice(voice.audioPrompt, file);
}

// When saving fails the caller gets the error and not the voice, although the cloning itself
// succeeded.
PocketTtsResult<PocketTtsVoiceData> PocketTtsManager::cloneVoiceToFile(const std::filesystem::path& audioFile,
                                                                      const std::filesystem::path& voiceFile) {
  auto voice = cloneVoiceFromFile(audioFile);
  if (!voice) return fail(voice.error());
  if (auto saved = saveVoice(*voice, voiceFile); !saved) return fail(saved.error());
  return voice;
}

PocketTtsResult<PocketTtsVoiceData> PocketTtsManager::loadVoice(const std::filesystem::path& file) {
  return PocketTtsVoiceCloner::loadVoice(file);
}

}  // namespace vantrel
