/*
 * Turns text and a voice into audio, either as a stream of frames or as a finished WAV, and builds
 * sessions that accept text over time. A call finds its model store through a thread-local
 * binding, so a ModelStoreContext must be alive on the calling thread. The store's placement then
 * picks the path: the stateful placement goes through a PocketTtsSession, the other fills a
 * StreamingGenerator or a session with its own prefilled voice cache. The blocking synthesize
 * calls sit on top of synthesizeStreaming and drain its stream. Failures come back as results, and
 * the first missing model or key decides the message.
 */
#include "vantrel/tts/pockettts/pocket_tts_synthesizer.h"

#include <chrono>
#include <cstdio>

#include "vantrel/shared/app_logger.h"
#include "vantrel/shared/audio_wav.h"

namespace vantrel::PocketTtsSynthesizer {
namespace {

using platform::fail;
using SteadyClock = std::chrono::steady_clock;

const AppLogger& pocketTtsSynthesizerLog() {
  static const AppLogger instance("PocketTtsSynthesizer");
  return instance;
}

// One binding per thread: a store bound here is invisible to threads started later, so whatever a
// producer thread needs must be copied into its generator or session first.
thread_local std::shared_ptr<PocketTtsModelStore> boundStore;

PocketTtsFailure noContext() {
  return PocketTTSError::processingFailed("PocketTtsSynthesizer requires a model store context.");
}

// Rounds for the log lines only, e.g. 1.239 becomes "1.24". snprintf bounds the write to the
// buffer, so a huge value is cut short rather than overrunning it.
std::string twoDecimals(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", value);
  return text;
}

PocketTtsFailure notLoaded(const char* what) { return PocketTTSError::modelNotFound(what); }

}  // namespace

// Saves the outer binding before replacing it, which lets contexts nest. With A bound, a context
// for B makes current() return B until it is destroyed, then A again. Contexts must end in reverse
// order of creation and on the thread that made them, or a stale store is put back.
ModelStoreContext::ModelStoreContext(std::shared_ptr<PocketTtsModelStore> store) : previous_(std::move(boundStore)) {
  boundStore = std::move(store);
}

ModelStoreContext::~ModelStoreContext() { boundStore = std::move(previous_); }

// Returns a shared pointer by value, so the caller keeps the store alive for its whole call even
// if the binding changes meanwhile. Null when nothing is bound; callers turn that into
// noContext().
std::shared_ptr<PocketTtsModelStore> ModelStoreContext::current() { return boundStore; }

// Checks everything the generator will need before any thread starts, so a missing model is
// reported here and not through next(). Failures during generation itself arrive through the
// stream.
PocketTtsResult<std::unique_ptr<FrameStream>> synthesizeStreaming(std::string_view text, const PocketTtsVoiceData& voice,
                                                                  const SynthesisOptions& options) {
  auto store = ModelStoreContext::current();
  if (!store) return fail(noContext());
  pocketTtsSynthesizerLog().info("PocketTTS streaming synthesis with custom voice: '" + std::string(text) + "'");
  if (store->placement() == PocketTtsModelPlacement::aneState) {
    // Here a one-shot request is a session given a single text and closed at once. finish()
    // follows enqueue() because no more text will come, and the stream takes over the session
    // pointer.
    auto session = makeStateSession(voice, options.seed, options.language, options.maxTokensPerChunk, options.temperature);
    if (!session) return fail(session.error());
    (*session)->enqueue(std::string(text));
    (*session)->finish();
    return PocketTtsSession::frames(std::move(*session));
  }
  // A local copy, so the checks below and the assignments after them look at the same set of
  // models.
  const auto contents = store->contents();
  if (!contents.constantsBundle) return fail(notLoaded("PocketTTS constants not loaded"));
  // Needs the tokenizer from the constants, hence the check just above. The result holds at least
  // one chunk, even for empty text.
  auto chunks = chunkText(text, contents.constantsBundle->tokenizer, options.maxTokensPerChunk, options.language);
  if (!contents.condStepModel) return fail(notLoaded("PocketTTS cond_step model not loaded"));
  if (!contents.flowlmStepModel) return fail(notLoaded("PocketTTS flowlm_step model not loaded"));
  if (!contents.flowDecoderModel) return fail(notLoaded("PocketTTS flow_decoder model not loaded"));
  if (!contents.mimiDecoderModel) return fail(notLoaded("PocketTTS mimi_decoder model not loaded"));
  if (!contents.condLayerKeys) return fail(notLoaded("PocketTTS cond_step layer keys not discovered"));
  // Bulk prefill needs both the model and its layer keys. If either is absent, this is no failure:
  // the cond_step model takes the prefill slot and the flag tells the generator which case it has.
  const bool useCondPrefill = contents.condPrefillModel && contents.condPrefillLayerKeys;
  if (!contents.flowlmLayerKeys) return fail(notLoaded("PocketTTS flowlm_step layer keys not discovered"));
  if (!contents.mimiDecoderKeysCache) return fail(notLoaded("PocketTTS mimi_decoder keys not discovered"));
  if (!contents.languageRootDirectory) return fail(notLoaded("PocketTTS repository not loaded"));

  // The state shapes come from the discovered decoder keys and the files from the language
  // directory, so both must have been checked before this point.
  auto mimiTensors = loadMimiInitialState(*contents.languageRootDirectory, contents.mimiDecoderKeysCache->stateShapes);
  if (!mimiTensors) return fail(mimiTensors.error());
  auto bosEmb = makeBosEmbArray(contents.constantsBundle->bosEmbedding);
  if (!bosEmb) return fail(bosEmb.error());

  // The generator owns or shares all it uses, because it runs on a thread where the store binding
  // does not exist.
  StreamingGenerator generator;
  generator.constants = contents.constantsBundle;
  generator.voiceData = voice;
  // Must come before the move on the next line, after which chunks can no longer be counted.
  generator.chunkCount = static_cast<std::int64_t>(chunks.size());
  generator.chunks = std::move(chunks);
  generator.condModel = contents.condStepModel;
  generator.condPrefillModel = useCondPrefill ? contents.condPrefillModel : contents.condStepModel;
  generator.useCondPrefill = useCondPrefill;
  generator.stepModel = contents.flowlmStepModel;
  generator.flowModel = contents.flowDecoderModel;
  generator.mimiModel = contents.mimiDecoderModel;
  generator.condLayerKeys = *contents.condLayerKeys;
  generator.condPrefillLayerKeys = contents.condPrefillLayerKeys;
  generator.flowlmLayerKeys = *contents.flowlmLayerKeys;
  generator.mimiKeys = *contents.mimiDecoderKeysCache;
  generator.mimiState.tensors = std::move(mimiTensors).value();
  generator.bosEmb = *bosEmb;
  // A given seed is used as it is; without one, each call draws a new one, so repeated calls start
  // from different random states.
  generator.rng = SeededRNG(options.seed.value_or(SeededRNG::systemRandomSeed()));
  generator.temperature = options.temperature;
  generator.language = options.language;
  return makeFrameStream(std::move(generator));
}

// Resolves the voice name through the bound store, then hands over to the overload above, which
// reads the binding again on the same thread.
PocketTtsResult<std::unique_ptr<FrameStream>> synthesizeStreaming(std::string_view text, const std::string& voice,
                                                                  const SynthesisOptions& options) {
  auto store = ModelStoreContext::current();
  if (!store) return fail(noContext());
  auto data = store->voiceData(voice);
  if (!data) return fail(data.error());
  return synthesizeStreaming(text, *data, options);
}

// Blocks until the stream ends and gathers the samples in frame order. A failure midway returns
// only the error: the samples collected so far are dropped with the local result.
PocketTtsResult<SynthesisResult> synthesize(std::string_view text, const PocketTtsVoiceData& voice,
                                            const SynthesisOptions& options, bool applyPostFilter) {
  pocketTtsSynthesizerLog().info("PocketTTS synthesizing with custom voice: '" + std::string(text) + "'");
  const auto start = SteadyClock::now();
  auto stream = synthesizeStreaming(text, voice, options);
  if (!stream) return fail(stream.error());
  SynthesisResult result;
  while (true) {
    // Two layers to tell apart: a failed result is an error, while a successful result holding an
    // empty optional is the normal end.
    auto frame = (*stream)->next();
    if (!frame) return fail(frame.error());
    if (!*frame) break;
    result.samples.insert(result.samples.end(), (*frame)->samples.begin(), (*frame)->samples.end());
    ++result.frameCount;
  }
  pocketTtsSynthesizerLog().info("Generated " + std::to_string(result.frameCount) + " frames in " +
                twoDecimals(std::chrono::duration<double>(SteadyClock::now() - start).count()) + "s");
  // Filters before encoding, so result.samples and the WAV in result.audio carry the same signal.
  // The filter works in place and keeps the sample count, so the duration logged below is
  // unaffected.
  if (applyPostFilter) postFilter(result.samples);
  auto audio = AudioWAV::data(result.samples, static_cast<double>(PocketTtsConstants::sampleRate), true);
  if (!audio) return fail(PocketTTSError::processingFailed(audio.error().description));
  result.audio = std::move(audio).value();
  pocketTtsSynthesizerLog().info("Audio duration: " +
                twoDecimals(static_cast<double>(result.samples.size()) / PocketTtsConstants::sampleRate) + "s");
  return result;
}

PocketTtsResult<SynthesisResult> synthesize(std::string_view text, const std::string& voice,
                                            const SynthesisOptions& options, bool applyPostFilter) {
  auto store = ModelStoreContext::current();
  if (!store) return fail(noContext());
  auto data = store->voiceData(voice);
  if (!data) return fail(data.error());
  return synthesize(text, *data, options, applyPostFilter);
}

// Does the voice prefill up front, so its cost and its errors fall on this call and not on the
// first text. There is no chunk size parameter: both placements use
// PocketTtsConstants::maxTokensPerChunk.
PocketTtsResult<std::shared_ptr<PocketTtsSession>> makeSession(const PocketTtsVoiceData& voice,
                                                               std::optional<std::uint64_t> seed,
                                                               PocketTtsLanguage language, float temperature) {
  auto store = ModelStoreContext::current();
  if (!store) return fail(noContext());
  if (store->placement() == PocketTtsModelPlacement::aneState) {
    return makeStateSession(voice, seed, language, PocketTtsConstants::maxTokensPerChunk, temperature);
  }
  const auto contents = store->contents();
  if (!contents.constantsBundle) return fail(notLoaded("PocketTTS constants not loaded"));
  if (!contents.condStepModel) return fail(notLoaded("PocketTTS cond_step model not loaded"));
  if (!contents.flowlmStepModel) return fail(notLoaded("PocketTTS flowlm_step model not loaded"));
  if (!contents.flowDecoderModel) return fail(notLoaded("PocketTTS flow_decoder model not loaded"));
  if (!contents.mimiDecoderModel) return fail(notLoaded("PocketTTS mimi_decoder model not loaded"));
  if (!contents.condLayerKeys) return fail(notLoaded("PocketTTS cond_step layer keys not discovered"));
  const bool useCondPrefill = contents.condPrefillModel && contents.condPrefillLayerKeys;
  if (!contents.flowlmLayerKeys) return fail(notLoaded("PocketTTS flowlm_step layer keys not discovered"));
  if (!contents.mimiDecoderKeysCache) return fail(notLoaded("PocketTTS mimi_decoder keys not discovered"));
  if (!contents.languageRootDirectory) return fail(notLoaded("PocketTTS repository not loaded"));

  auto mimiTensors = loadMimiInitialState(*contents.languageRootDirectory, contents.mimiDecoderKeysCache->stateShapes);
  if (!mimiTensors) return fail(mimiTensors.error());
  auto bosEmb = makeBosEmbArray(contents.constantsBundle->bosEmbedding);
  if (!bosEmb) return fail(bosEmb.error());
  const auto conditioning = useCondPrefill ? contents.condPrefillModel : contents.condStepModel;
  // The voice alone: each chunk prefills its own text into a copy of this cache.
  auto voiceCache = prefillKVCache(voice, {}, contents.constantsBundle->bosBeforeVoice, *contents.condStepModel,
                                   *contents.condLayerKeys, *conditioning, contents.condPrefillLayerKeys, useCondPrefill);
  if (!voiceCache) return fail(voiceCache.error());
  // Read for the log line only; a cache without positions is reported as 0.
  const double position =
      voiceCache->positions.empty() ? 0.0 : voiceCache->positions.front()->value(0);
  pocketTtsSynthesizerLog().info("Session voice prefill at position " + std::to_string(static_cast<std::int64_t>(position)));

  PocketTtsSession::IoPath io;
  io.condModel = contents.condStepModel;
  io.condPrefillModel = conditioning;
  io.useCondPrefill = useCondPrefill;
  io.stepModel = contents.flowlmStepModel;
  io.flowModel = contents.flowDecoderModel;
  io.condLayerKeys = contents.condLayerKeys;
  io.condPrefillLayerKeys = contents.condPrefillLayerKeys;
  io.flowlmLayerKeys = contents.flowlmLayerKeys;
  io.voiceKVSnapshot = std::move(voiceCache).value();
  // The part common to both kinds of session. makeStateSession fills the same fields, so a field
  // added here has to be set there too.
  PocketTtsSession::Shared shared;
  shared.mimiModel = contents.mimiDecoderModel;
  shared.mimiKeys = *contents.mimiDecoderKeysCache;
  shared.mimiState.tensors = std::move(mimiTensors).value();
  shared.constants = contents.constantsBundle;
  shared.bosEmb = *bosEmb;
  shared.temperature = temperature;
  shared.language = language;
  shared.maxTokensPerChunk = PocketTtsConstants::maxTokensPerChunk;
  shared.seed = seed.value_or(SeededRNG::systemRandomSeed());
  auto session = PocketTtsSession::makeIo(std::move(io), std::move(shared));
  // Started before it is handed out, so callers go straight to enqueue() and finish(), as
  // synthesizeStreaming does.
  session->start();
  return session;
}

// Requires the state models in place of the cond_step, flowlm_step and flow_decoder models, so
// those are not checked. The voice data is passed on whole because no prefill happens here. Unlike
// makeSession it takes the chunk size, which lets synthesizeStreaming honour
// options.maxTokensPerChunk.
PocketTtsResult<std::shared_ptr<PocketTtsSession>> makeStateSession(const PocketTtsVoiceData& voice,
                                                                    std::optional<std::uint64_t> seed,
                                                                    PocketTtsLanguage language,
                                                                    std::int64_t maxTokensPerChunk, float temperature) {
  auto store = ModelStoreContext::current();
  if (!store) return fail(noContext());
  const auto contents = store->contents();
  if (!contents.constantsBundle) return fail(notLoaded("PocketTTS constants not loaded"));
  if (!contents.stateModelsStore) return fail(notLoaded("PocketTTS state models not loaded"));
  if (!contents.mimiDecoderModel) return fail(notLoaded("PocketTTS mimi_decoder model not loaded"));
  if (!contents.mimiDecoderKeysCache) return fail(notLoaded("PocketTTS mimi_decoder keys not discovered"));
  if (!contents.languageRootDirectory) return fail(notLoaded("PocketTTS repository not loaded"));
  auto mimiTensors = loadMimiInitialState(*contents.languageRootDirectory, contents.mimiDecoderKeysCache->stateShapes);
  if (!mimiTensors) return fail(mimiTensors.error());
  auto bosEmb = makeBosEmbArray(contents.constantsBundle->bosEmbedding);
  if (!bosEmb) return fail(bosEmb.error());
  PocketTtsSession::Shared shared;
  shared.mimiModel = contents.mimiDecoderModel;
  shared.mimiKeys = *contents.mimiDecoderKeysCache;
  shared.mimiState.tensors = std::move(mimiTensors).value();
  shared.constants = contents.constantsBundle;
  shared.bosEmb = *bosEmb;
  shared.temperature = temperature;
  shared.language = language;
  shared.maxTokensPerChunk = maxTokensPerChunk;
  shared.seed = seed.value_or(SeededRNG::systemRandomSeed());
  auto session = PocketTtsSession::makeState(contents.stateModelsStore, voice, std::move(shared));
  session->start();
  return session;
}

// Both stages use coefficients worked out in advance, which hold for one sample rate: alpha is RC
// / (RC + dt), and an 80 Hz corner gives 0.97949 at 24,000 samples per second. A different output
// rate needs new numbers in both stages.
void postFilter(std::vector<float>& x) {
  const std::size_t n = x.size();
  if (n >= 2) {
    const float alpha = 0.97948569f;
    float y = 0;
    // Keeps the unfiltered input of the previous step, since x is overwritten as the loop runs.
    // x[0] itself is left as it was. For 0, 1, 1 the output is 0, 0.979, 0.959: a step decays
    // towards zero, which removes any constant offset.
    float previous = x[0];
    for (std::size_t i = 1; i < n; ++i) {
      y = alpha * (y + x[i] - previous);
      previous = x[i];
      x[i] = y;
    }
  }
  if (n >= 3) {
    // The shelf's gain at 0 Hz is (b0 + b1 + b2) / (1 + a1 + a2) = 1.0722 / 1.0722 = 1, and at
    // half the sample rate (b0 - b1 + b2) / (1 - a1 + a2) = 0.9022 / 1.2744 = 0.708, or -3 dB.
    const float b0 = 0.84139514f, b1 = 0.085031606f, b2 = 0.14581876f;
    const float a1 = -0.10106043f, a2 = 0.17330593f;
    float z1 = 0, z2 = 0;
    for (auto& sample : x) {
      const float in = sample;
      const float out = b0 * in + z1;
      // Transposed direct form II: z1 must be updated from the old z2 before z2 is overwritten, so
      // these two lines cannot be swapped.
      z1 = b1 * in - a1 * out + z2;
      z2 = b2 * in - a2 * out;
      sample = out;
    }
  }
}

}  // namespace vantrel::PocketTtsSynthesizer
