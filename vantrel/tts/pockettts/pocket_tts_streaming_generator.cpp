/*
 * Generates speech chunk by chunk on a background thread and hands the frames over through a
 * channel. Each chunk gets its own prefilled cache, then every step runs the language model, the
 * flow decoder and the Mimi decoder in turn. The resulting latent is the input of the next step.
 * Mimi state and noise generator are not reset between chunks, so the chunks must run in order.
 */
#include "vantrel/tts/pockettts/pocket_tts_streaming_generator.h"

#include <thread>
#include <variant>

#include "platform/concurrency/channel.h"
#include "vantrel/shared/app_logger.h"

namespace vantrel::PocketTtsSynthesizer {
namespace {

using platform::fail;

const AppLogger& pocketTtsStreamingGeneratorLog() {
  static const AppLogger instance("PocketTtsSynthesizer");
  return instance;
}

using StreamItem = std::variant<AudioFrame, PocketTtsFailure>;

class ThreadFrameStream final : public FrameStream {
 public:
  explicit ThreadFrameStream(StreamingGenerator generator) : channel_(std::make_shared<platform::Channel<StreamItem>>()) {
    auto channel = channel_;
    auto token = source_.token();
    // The thread owns copies of the channel pointer and token, and the generator itself, so it
    // never reaches into the stream object. A failure is pushed behind the frames already made,
    // and finish comes last so that the reader's pop can end.
    producer_ = std::thread([channel, token, generator = std::move(generator)]() mutable {
      auto result = generator.run([&](AudioFrame frame) { return channel->push(std::move(frame)); }, token);
      if (!result) channel->push(std::move(result).error());
      channel->finish();
    });
  }

  // Cancelling first keeps the join short: without it the destructor would wait for the whole
  // text. The join is required, as destroying a joinable std::thread terminates the program.
  ~ThreadFrameStream() override {
    cancel();
    if (producer_.joinable()) producer_.join();
  }

  PocketTtsResult<std::optional<AudioFrame>> next() override {
    auto item = channel_->pop();
    if (!item) return std::optional<AudioFrame>();
    if (auto* failure = std::get_if<PocketTtsFailure>(&*item)) return fail(std::move(*failure));
    return std::optional<AudioFrame>(std::get<AudioFrame>(std::move(*item)));
  }

  void cancel() override { source_.cancel(); }

 private:
  std::shared_ptr<platform::Channel<StreamItem>> channel_;
  platform::CancellationSource source_;
  std::thread producer_;
};

}  // namespace

PocketTtsResult<void> StreamingGenerator::run(const FrameSink& sink, const platform::CancellationToken& token) {
  auto workspace = FrameWorkspace::make();
  if (!workspace) return fail(workspace.error());
  Latent latent{};
  for (std::int64_t k = 0; k < static_cast<std::int64_t>(chunks.size()); ++k) {
    const auto& chunk = chunks[static_cast<std::size_t>(k)];
    const auto [modelText, framesAfterEos] = prepareChunkText(chunk.text, chunk.isMidSentence, language);
    pocketTtsStreamingGeneratorLog().info("Stream chunk " + std::to_string(k + 1) + "/" + std::to_string(chunkCount) + ": '" + modelText + "'");
    const auto rows = embedTokens(tokenIds(modelText, constants->tokenizer), constants->textEmbedTable);
    auto cache = prefillKVCache(voiceData, rows, constants->bosBeforeVoice, *condModel, condLayerKeys,
                                *condPrefillModel, condPrefillLayerKeys, useCondPrefill);
    if (!cache) return fail(cache.error());
    const std::int64_t budget = frameBudget(chunk.text);
    const std::int64_t tail = framesAfterEos + PocketTtsConstants::extraFramesAfterEos;
    auto first = flowlmLayerKeys.vCacheKeys ? makeBosSequence(constants->bosEmbedding) : makeNaNSequence();
    if (!first) return fail(first.error());
    MLMultiArrayPtr sequence = *first;
    std::optional<std::int64_t> eosStep;
    // Cancellation is seen only between steps, so a step under way still delivers its frame. A
    // budget of 0 yields no frames.
    for (std::int64_t step = 0; budget > 0 && !token.isCancelled(); ++step) {
      auto output = runFlowLMStep(sequence, bosEmb, *cache, *stepModel, flowlmLayerKeys, *workspace);
      if (!output) return fail(output.error());
      if (output->eosLogit > PocketTtsConstants::eosThreshold && !eosStep) {
        eosStep = step;
        pocketTtsStreamingGeneratorLog().info("Stream chunk " + std::to_string(k + 1) + " EOS at step " + std::to_string(step));
      }
      // Speech continues for tail frames counted from the first end-of-speech step. With eosStep
      // 40 and tail 5, steps 40 to 44 still produce audio and step 45 stops before decoding.
      if (eosStep && step >= *eosStep + tail) break;
      if (auto decoded = runFlowDecoder(*output->hidden, *flowModel, rng, temperature, *workspace, latent); !decoded) {
        return fail(decoded.error());
      }
      AudioFrame frame;
      if (auto samples = decodeMimiFrame(latent, mimiState, *mimiModel, mimiKeys.audioOutput, mimiKeys.stateMapping,
                                         *workspace, frame.samples);
          !samples) {
        return fail(samples.error());
      }
      // Restarts at 0 in each chunk, so a frame is identified only together with its chunkIndex.
      frame.frameIndex = step;
      frame.chunkIndex = k;
      frame.chunkCount = chunkCount;
      sink(std::move(frame));
      workspace->setSequence(latent);
      sequence = workspace->sequence;
      if (step + 1 == budget) break;
    }
    // Leaves before the next chunk's prefill; returning success makes a cancelled stream end
    // normally.
    if (token.isCancelled()) return {};
  }
  return {};
}

std::unique_ptr<FrameStream> makeFrameStream(StreamingGenerator generator) {
  return std::make_unique<ThreadFrameStream>(std::move(generator));
}

}  // namespace vantrel::PocketTtsSynthesizer
