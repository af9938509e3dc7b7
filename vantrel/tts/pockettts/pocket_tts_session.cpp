/*
 * Turns queued texts into a stream of audio frames on one worker thread. Callers push texts and
 * read frames through two queues; the worker trims each text, splits it into chunks and generates
 * them one after another. A chunk takes one of two paths: separate models with a copied KV cache,
 * or a stateful engine restored from a voice snapshot. Both start each chunk from the voice alone,
 * while the random generator and the Mimi state are carried through the whole session. Finishing
 * lets the queued texts run out, while cancelling stops between steps and joins the worker.
 */
#include "vantrel/tts/pockettts/pocket_tts_session.h"

#include "platform/text/character_properties.h"
#include "platform/text/graphemes.h"
#include "platform/text/utf8.h"
#include "vantrel/tts/pockettts/pocket_tts_text_chunking.h"

namespace vantrel {

using platform::fail;
namespace S = PocketTtsSynthesizer;

namespace {

// Floats in one embedding row. The voice prompt and bos_before_voice are checked against it before
// they are joined into one prefill.
constexpr std::int64_t kRowWidth = 1024;

// Trims by grapheme and looks only at the first code point of each. A carriage return with its
// line feed therefore goes as one unit, and a space carrying a combining mark counts as blank.
std::string trimmed(std::string_view text) {
  const auto characters = platform::text::Graphemes::split(text);
  auto blank = [](std::string_view character) {
    std::size_t length = 0;
    return platform::text::CharacterProperties::isWhitespace(platform::text::Utf8::next(character, 0, length));
  };
  std::size_t first = 0, last = characters.size();
  while (first < last && blank(characters[first])) ++first;
  while (last > first && blank(characters[last - 1])) --last;
  std::string out;
  for (std::size_t i = first; i < last; ++i) out.append(characters[i]);
  return out;
}

// Lays the rows end to end for the prefill calls, which get the row count separately. Row lengths
// are not checked here; the width only sizes the reservation.
std::vector<float> flatRows(const std::vector<std::vector<float>>& rows) {
  std::vector<float> flat;
  flat.reserve(rows.size() * kRowWidth);
  for (const auto& row : rows) flat.insert(flat.end(), row.begin(), row.end());
  return flat;
}

// Ties the session to its reader: dropping the stream cancels the session, so generation doesn't
// run on with nobody reading. The shared pointer keeps the session alive as long as the stream.
class SessionFrameStream final : public S::FrameStream {
 public:
  explicit SessionFrameStream(std::shared_ptr<PocketTtsSession> session) : session_(std::move(session)) {}
  ~SessionFrameStream() override { session_->cancel(); }
  PocketTtsResult<std::optional<S::AudioFrame>> next() override { return session_->nextFrame(); }
  void cancel() override { session_->cancel(); }

 private:
  std::shared_ptr<PocketTtsSession> session_;
};

}  // namespace

// The generator reads the seed from the member, since the parameter has been moved from by then;
// shared_ must therefore be declared before rng_. It is seeded once, so later chunks continue the
// same noise sequence.
PocketTtsSession::PocketTtsSession(Shared shared) : shared_(std::move(shared)), rng_(shared_.seed) {}

std::shared_ptr<PocketTtsSession> PocketTtsSession::makeIo(IoPath io, Shared shared) {
  std::shared_ptr<PocketTtsSession> session(new PocketTtsSession(std::move(shared)));
  session->io_ = std::move(io);
  return session;
}

// Models and voice are stored unchecked. A missing voice shows up as a failure when the first
// chunk asks for its snapshot.
std::shared_ptr<PocketTtsSession> PocketTtsSession::makeState(std::optional<PocketTtsStateModels> models,
                                                              std::optional<PocketTtsVoiceData> voice, Shared shared) {
  std::shared_ptr<PocketTtsSession> session(new PocketTtsSession(std::move(shared)));
  session->stateModels_ = std::move(models);
  session->stateVoiceData_ = std::move(voice);
  return session;
}

// Destroying a std::thread that is still joinable ends the program, and the worker uses this
// object through a bare pointer, so it has to be stopped first.
PocketTtsSession::~PocketTtsSession() { cancel(); }

void PocketTtsSession::start() {
  std::lock_guard lock(threadMutex_);
  // A second call does nothing, and a session cancelled before its start stays without a worker.
  if (thread_.joinable() || cancellation_.token().isCancelled()) return;
  thread_ = std::thread([this] { runGenerationLoop(); });
}

void PocketTtsSession::enqueue(std::string text) { texts_->push(std::move(text)); }

void PocketTtsSession::finish() { texts_->finish(); }

void PocketTtsSession::cancel() {
  // The token is set before the lock is taken, so a start that gets the lock afterwards sees it
  // and creates no thread. Finishing the texts as well marks that no more will come.
  cancellation_.cancel();
  texts_->finish();
  std::lock_guard lock(threadMutex_);
  // A thread can't join itself, hence the id test. After the join the thread is no longer
  // joinable, so repeated calls, such as the stream's followed by the destructor's, pass through.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

// Three outcomes: an empty optional when the queue gives no more items, a failure if generation
// broke off, otherwise the next frame.
PocketTtsResult<std::optional<S::AudioFrame>> PocketTtsSession::nextFrame() {
  auto item = frames_->pop();
  if (!item) return std::optional<S::AudioFrame>();
  if (auto* failure = std::get_if<PocketTtsFailure>(&*item)) return fail(std::move(*failure));
  return std::optional<S::AudioFrame>(std::get<S::AudioFrame>(std::move(*item)));
}

std::unique_ptr<S::FrameStream> PocketTtsSession::frames(std::shared_ptr<PocketTtsSession> session) {
  return std::make_unique<SessionFrameStream>(std::move(session));
}

void PocketTtsSession::send(AudioFrame frame) { frames_->push(std::move(frame)); }

// Worker body. It is the only place that finishes the frame queue, and it does so on each way out,
// so a reader sees the end after success, failure or cancellation alike.
void PocketTtsSession::runGenerationLoop() {
  const auto token = cancellation_.token();
  std::int64_t utterance = 0;
  while (true) {
    auto text = texts_->pop(token);
    if (!text || token.isCancelled()) break;
    const std::string spoken = trimmed(*text);
    // Blank texts don't use up a number: for "Hi", " " and "Bye" the utterance indices are 0 and
    // 1.
    if (spoken.empty()) continue;
    const auto chunks =
        S::chunkText(spoken, shared_.constants->tokenizer, shared_.maxTokensPerChunk, shared_.language);
    logger_.info("Session enqueued '" + spoken + "', " + std::to_string(chunks.size()) + " chunk(s)");
    const auto count = static_cast<std::int64_t>(chunks.size());
    // A cancelled token ends this loop and then the outer one at its next check. Cancellation thus
    // closes the stream without an error.
    for (std::int64_t c = 0; c < count && !token.isCancelled(); ++c) {
      if (auto generated = generateChunk(chunks[static_cast<std::size_t>(c)], c, count, utterance); !generated) {
        // A failed chunk ends the session: the error closes the frames, later texts are dropped.
        frames_->push(std::move(generated).error());
        frames_->finish();
        texts_->finish();
        return;
      }
    }
    ++utterance;
  }
  frames_->finish();
}

// Prepares what both paths share and picks one; state models take precedence. The workspace is
// made with the first chunk and reused afterwards.
PocketTtsResult<void> PocketTtsSession::generateChunk(const S::TextChunk& chunk, std::int64_t chunkIndex,
                                                      std::int64_t chunkCount, std::int64_t utteranceIndex) {
  if (!workspace_) {
    auto workspace = S::FrameWorkspace::make();
    if (!workspace) return fail(workspace.error());
    workspace_ = std::move(*workspace);
  }
  if (stateModels_) return generateChunkWithState(chunk, chunkIndex, chunkCount, utteranceIndex);
  // The IO path dereferences all of these without further tests, so they are checked together
  // here. The prefill model and its keys are left out because that path can do without them.
  if (!io_ || !io_->condModel || !io_->stepModel || !io_->flowModel || !io_->condLayerKeys || !io_->flowlmLayerKeys ||
      !io_->voiceKVSnapshot) {
    return fail(processingFailed("PocketTTS session misconfigured: IO models missing"));
  }
  return generateChunkWithIo(chunk, chunkIndex, chunkCount, utteranceIndex);
}

// Feeds the chunk's text into a KV cache that already holds the voice, then alternates FlowLM
// step, flow decoder and Mimi decoder, one frame per step. Each latent becomes the next step's
// input.
PocketTtsResult<void> PocketTtsSession::generateChunkWithIo(const S::TextChunk& chunk, std::int64_t c,
                                                            std::int64_t chunkCount, std::int64_t u) {
  const auto token = cancellation_.token();
  auto& io = *io_;
  // Prefill and steps work on a copy, so the snapshot stays as it was for the next chunk and no
  // earlier text leaks into this one.
  auto cache = S::copyKVCache(*io.voiceKVSnapshot);
  if (!cache) return fail(cache.error());
  const auto [prepared, framesAfterEos] = S::prepareChunkText(chunk.text, chunk.isMidSentence, shared_.language);
  logger_.info("Session chunk " + std::to_string(c) + ": '" + prepared + "'");
  const auto ids = prepared.empty() ? std::vector<int>() : S::tokenIds(prepared, shared_.constants->tokenizer);
  const auto rows = S::embedTokens(ids, shared_.constants->textEmbedTable);
  const std::int64_t budget = S::frameBudget(chunk.text);

  // Windowed prefill needs the switch, its own layer keys and at least one row. Without a separate
  // prefill model the ordinary conditioning model is run with the prefill keys. Otherwise rows go
  // in one at a time, in text order.
  if (io.useCondPrefill && io.condPrefillLayerKeys && !rows.empty()) {
    const auto& model = io.condPrefillModel ? *io.condPrefillModel : *io.condModel;
    if (auto fed = S::prefillWindowed(flatRows(rows), static_cast<std::int64_t>(rows.size()), *cache, model,
                                      *io.condPrefillLayerKeys);
        !fed) {
      return fail(fed.error());
    }
  } else {
    for (const auto& row : rows) {
      if (auto fed = S::prefillRow(row.data(), *cache, *io.condModel, *io.condLayerKeys); !fed) return fail(fed.error());
    }
  }

  // The start value depends on the step model's keys: with value-cache keys it is the BOS
  // embedding, without them a NaN sequence. Later steps replace it with the previous latent.
  auto first = io.flowlmLayerKeys->vCacheKeys ? S::makeBosSequence(shared_.constants->bosEmbedding) : S::makeNaNSequence();
  if (!first) return fail(first.error());
  auto& workspace = *workspace_;
  platform::ml::MLMultiArrayPtr sequence = *first;
  S::Latent latent{};
  std::optional<std::int64_t> eos;
  for (std::int64_t s = 0; s < budget; ++s) {
    // Returns success, so frames already sent stay valid and no error reaches the reader.
    if (token.isCancelled()) return {};
    auto output = S::runFlowLMStep(sequence, shared_.bosEmb, *cache, *io.stepModel, *io.flowlmLayerKeys, workspace);
    if (!output) return fail(output.error());
    // Only the first crossing counts; a later one would otherwise push the end back.
    if (output->eosLogit > PocketTtsConstants::eosThreshold && !eos) {
      eos = s;
      logger_.info("Session chunk " + std::to_string(c) + " EOS at step " + std::to_string(s));
    }
    // Speech trails off after EOS instead of being cut. With EOS at step 10 and the two allowances
    // adding up to 4, steps 10 to 13 still give frames and step 14 stops before decoding. The
    // budget ends the loop if EOS never comes.
    if (eos && s >= *eos + framesAfterEos + PocketTtsConstants::extraFramesAfterEos) break;
    if (auto decoded = S::runFlowDecoder(*output->hidden, *io.flowModel, rng_, shared_.temperature, workspace, latent);
        !decoded) {
      return fail(decoded.error());
    }
    AudioFrame frame;
    if (auto samples = S::decodeMimiFrame(latent, shared_.mimiState, *shared_.mimiModel, shared_.mimiKeys.audioOutput,
                                          shared_.mimiKeys.stateMapping, workspace, frame.samples);
        !samples) {
      return fail(samples.error());
    }
    // Frame numbers restart at 0 in each chunk, so a frame is identified only together with its
    // chunk and utterance index.
    frame.frameIndex = s;
    frame.chunkIndex = c;
    frame.chunkCount = chunkCount;
    frame.utteranceIndex = u;
    send(std::move(frame));
    // Done after decoding, when the latent is final. From the second step on, the input is the
    // workspace's own array, so no new one is made per step.
    workspace.setSequence(latent);
    sequence = workspace.sequence;
  }
  return {};
}

// Builds the engine on first use and keeps it for the session, so its state carries over between
// chunks and has to be restored before each one.
PocketTtsResult<std::shared_ptr<PocketTtsStateEngine>> PocketTtsSession::ensureStateEngine() {
  if (stateEngine_) return stateEngine_;
  if (!stateModels_) return fail(processingFailed("PocketTTS state session missing multifunction models"));
  auto engine = PocketTtsStateEngine::make(*stateModels_, transformerLayerCount(shared_.language));
  if (!engine) return fail(engine.error());
  stateEngine_ = *engine;
  return stateEngine_;
}

// Produces the engine state that holds just the voice, from one of three sources: a stored cache
// snapshot, an empty engine, or a prefill of the cloned voice's prompt. The result is kept, so the
// work is done once per session.
PocketTtsResult<PocketTtsStateEngine::Fp16Snapshot> PocketTtsSession::ensureStateVoiceSnapshot(
    PocketTtsStateEngine& engine) {
  // Must come first: two of the three sources reset the engine.
  if (stateVoiceSnapshot_) return *stateVoiceSnapshot_;
  if (!stateVoiceData_) return fail(processingFailed("PocketTTS state session missing voice data"));
  const auto& voice = *stateVoiceData_;
  PocketTtsResult<PocketTtsStateEngine::Fp16Snapshot> snapshot = PocketTtsStateEngine::Fp16Snapshot{};
  // A stored snapshot is only converted to half precision; the engine isn't run or changed for it.
  if (voice.cacheSnapshot) {
    snapshot = PocketTtsStateEngine::fp16Snapshot(voice.cacheSnapshot->layers, voice.cacheSnapshot->cacheSeqLen,
                                                  transformerLayerCount(shared_.language));
  } else if (voice.promptLength < 1) {
    // A voice without prompt rows gives the snapshot of a freshly reset engine.
    if (auto reset = engine.reset(); !reset) return fail(reset.error());
    snapshot = engine.snapshot();
  } else {
    const auto& bos = shared_.constants->bosBeforeVoice;
    if (!bos) {
      return fail(processingFailed("PocketTTS cloned-voice prefill requires bos_before_voice constant. Re-download the "
                                   "language pack (Vantrel #592 fix)."));
    }
    // The rows must be there in full: a short prompt or row would be read past its end.
    if (static_cast<std::int64_t>(bos->size()) != kRowWidth) {
      return fail(processingFailed("bos_before_voice has " + std::to_string(bos->size()) + " floats, expected " +
                                   std::to_string(kRowWidth)));
    }
    // A longer prompt is accepted and only its first promptLength rows are used. A length of 2
    // needs 2048 floats, so 2047 fail.
    if (static_cast<std::int64_t>(voice.audioPrompt.size()) < voice.promptLength * kRowWidth) {
      return fail(processingFailed("voice prompt has " + std::to_string(voice.audioPrompt.size()) +
                                   " floats, expected " + std::to_string(voice.promptLength * kRowWidth)));
    }
    std::vector<float> rows(bos->begin(), bos->end());
    rows.insert(rows.end(), voice.audioPrompt.begin(), voice.audioPrompt.begin() + voice.promptLength * kRowWidth);
    if (auto reset = engine.reset(); !reset) return fail(reset.error());
    // The extra row is bos_before_voice, placed ahead of the prompt: a prompt of 125 rows feeds
    // 126, or 129024 floats.
    if (auto fed = engine.prefill(rows, voice.promptLength + 1); !fed) return fail(fed.error());
    snapshot = engine.snapshot();
  }
  if (!snapshot) return fail(snapshot.error());
  stateVoiceSnapshot_ = std::move(*snapshot);
  logger_.info("Session state voice snapshot ready at position " +
               std::to_string(static_cast<std::int64_t>(stateVoiceSnapshot_->position)));
  return *stateVoiceSnapshot_;
}

// Same course as the IO path, but the KV cache lives inside the engine, and one generate call
// yields both the latent and the EOS logit.
PocketTtsResult<void> PocketTtsSession::generateChunkWithState(const S::TextChunk& chunk, std::int64_t c,
                                                               std::int64_t chunkCount, std::int64_t u) {
  const auto token = cancellation_.token();
  auto engine = ensureStateEngine();
  if (!engine) return fail(engine.error());
  auto snapshot = ensureStateVoiceSnapshot(**engine);
  if (!snapshot) return fail(snapshot.error());
  const auto [prepared, framesAfterEos] = S::prepareChunkText(chunk.text, chunk.isMidSentence, shared_.language);
  logger_.info("Session chunk " + std::to_string(c) + " (state): '" + prepared + "'");
  const auto ids = prepared.empty() ? std::vector<int>() : S::tokenIds(prepared, shared_.constants->tokenizer);
  const auto rows = S::embedTokens(ids, shared_.constants->textEmbedTable);
  const std::int64_t budget = S::frameBudget(chunk.text);
  // The engine still holds the previous chunk's text and frames, so it is set back to the voice
  // before this text is fed.
  if (auto restored = (*engine)->restore(snapshot->kBuffers, snapshot->vBuffers, snapshot->position); !restored) {
    return fail(restored.error());
  }
  if (auto fed = (*engine)->prefill(flatRows(rows), static_cast<std::int64_t>(rows.size())); !fed) {
    return fail(fed.error());
  }
  logger_.info("State KV prefilled to position " + std::to_string(static_cast<std::int64_t>((*engine)->position())));

  auto& workspace = *workspace_;
  // A copy, because the loop overwrites it with each step's output while the constants are shared.
  std::vector<float> sequence = shared_.constants->bosEmbedding;
  std::optional<std::int64_t> eos;
  for (std::int64_t s = 0; s < budget; ++s) {
    if (token.isCancelled()) return {};
    // Noise is an input of the generate call, so it is drawn before EOS is known. The step that
    // ends the chunk uses up a draw too, which shifts the noise of the following chunk.
    const auto noise = rng_.latentNoise(PocketTtsConstants::latentDim, shared_.temperature);
    auto generated = (*engine)->generate(sequence, noise);
    if (!generated) return fail(generated.error());
    // Bound by reference so that the values can be moved into the next input at the end of the
    // step.
    auto& [values, logit] = *generated;
    if (logit > PocketTtsConstants::eosThreshold && !eos) {
      eos = s;
      logger_.info("Session chunk " + std::to_string(c) + " (state) EOS at step " + std::to_string(s));
    }
    if (eos && s >= *eos + framesAfterEos + PocketTtsConstants::extraFramesAfterEos) break;
    S::Latent latent{};
    // Relies on the engine returning at least as many values as a latent holds.
    std::copy_n(values.begin(), latent.size(), latent.begin());
    AudioFrame frame;
    if (auto samples = S::decodeMimiFrame(latent, shared_.mimiState, *shared_.mimiModel, shared_.mimiKeys.audioOutput,
                                          shared_.mimiKeys.stateMapping, workspace, frame.samples);
        !samples) {
      return fail(samples.error());
    }
    frame.frameIndex = s;
    frame.chunkIndex = c;
    frame.chunkCount = chunkCount;
    frame.utteranceIndex = u;
    send(std::move(frame));
    // Comes last because the move empties the values, which the latent copy above still needs.
    sequence = std::move(values);
  }
  return {};
}

}  // namespace vantrel
