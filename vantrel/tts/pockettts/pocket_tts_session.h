#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include "platform/concurrency/cancellation.h"
#include "platform/concurrency/channel.h"
#include "vantrel/shared/app_logger.h"
#include "vantrel/tts/pockettts/pocket_tts_state_engine.h"
#include "vantrel/tts/pockettts/pocket_tts_streaming_generator.h"

namespace vantrel {

// A long-lived session fed with text piece by piece: one generation thread takes the texts
// in order, chunks them and publishes every frame on one ordered stream. The voice is
// prepared once; the Mimi decoder state and the noise generator carry on from chunk to
// chunk and from text to text. Works either on the input/output models (the key/value cache
// passed as tensors) or on the stateful model through the state engine.
class PocketTtsSession {
 public:
  using AudioFrame = PocketTtsSynthesizer::AudioFrame;

  // The models and keys of the input/output path.
  struct IoPath {
    std::shared_ptr<platform::ml::MLModel> condModel;
    std::shared_ptr<platform::ml::MLModel> condPrefillModel;
    bool useCondPrefill = false;
    std::shared_ptr<platform::ml::MLModel> stepModel;
    std::shared_ptr<platform::ml::MLModel> flowModel;
    std::optional<PocketTtsLayerKeys> condLayerKeys;
    std::optional<PocketTtsLayerKeys> condPrefillLayerKeys;
    std::optional<PocketTtsLayerKeys> flowlmLayerKeys;
    std::optional<PocketTtsSynthesizer::KVCacheState> voiceKVSnapshot;
  };
  // What both paths take.
  struct Shared {
    std::shared_ptr<platform::ml::MLModel> mimiModel;
    PocketTtsMimiKeys mimiKeys;
    PocketTtsSynthesizer::MimiState mimiState;
    std::shared_ptr<const PocketTtsConstantsBundle> constants;
    platform::ml::MLMultiArrayPtr bosEmb;
    float temperature = PocketTtsConstants::defaultTemperature;
    PocketTtsLanguage language = PocketTtsLanguage::english;
    std::int64_t maxTokensPerChunk = PocketTtsConstants::maxTokensPerChunk;
    std::uint64_t seed = 0;
  };

  static std::shared_ptr<PocketTtsSession> makeIo(IoPath io, Shared shared);
  static std::shared_ptr<PocketTtsSession> makeState(std::optional<PocketTtsStateModels> models,
                                                     std::optional<PocketTtsVoiceData> voice, Shared shared);
  ~PocketTtsSession();
  PocketTtsSession(const PocketTtsSession&) = delete;
  PocketTtsSession& operator=(const PocketTtsSession&) = delete;

  // Launches the generation thread; a second call does nothing.
  void start();
  // Queues a text; dropped once the queue is closed. Never waits for generation.
  void enqueue(std::string text);
  // Closes the queue: queued texts are still spoken, then the frames end normally.
  void finish();
  // Stops generation at its next step, closes the queue and waits for the thread to end;
  // the frames then end normally.
  void cancel();

  // The next frame, nothing at the normal end, or the failure that ended the session.
  PocketTtsResult<std::optional<AudioFrame>> nextFrame();
  // The frames as a stream that keeps the session alive; giving the stream up cancels it.
  static std::unique_ptr<PocketTtsSynthesizer::FrameStream> frames(std::shared_ptr<PocketTtsSession> session);

 private:
  using FrameItem = std::variant<AudioFrame, PocketTtsFailure>;
  PocketTtsSession(Shared shared);

  void runGenerationLoop();
  PocketTtsResult<void> generateChunk(const PocketTtsSynthesizer::TextChunk& chunk, std::int64_t chunkIndex,
                                      std::int64_t chunkCount, std::int64_t utteranceIndex);
  PocketTtsResult<void> generateChunkWithIo(const PocketTtsSynthesizer::TextChunk& chunk, std::int64_t chunkIndex,
                                            std::int64_t chunkCount, std::int64_t utteranceIndex);
  PocketTtsResult<void> generateChunkWithState(const PocketTtsSynthesizer::TextChunk& chunk, std::int64_t chunkIndex,
                                               std::int64_t chunkCount, std::int64_t utteranceIndex);
  PocketTtsResult<std::shared_ptr<PocketTtsStateEngine>> ensureStateEngine();
  PocketTtsResult<PocketTtsStateEngine::Fp16Snapshot> ensureStateVoiceSnapshot(PocketTtsStateEngine& engine);
  void send(AudioFrame frame);

  AppLogger logger_{"PocketTtsSession"};
  std::optional<IoPath> io_;
  std::optional<PocketTtsStateModels> stateModels_;
  std::optional<PocketTtsVoiceData> stateVoiceData_;
  Shared shared_;
  std::shared_ptr<platform::Channel<std::string>> texts_ = std::make_shared<platform::Channel<std::string>>();
  std::shared_ptr<platform::Channel<FrameItem>> frames_ = std::make_shared<platform::Channel<FrameItem>>();
  platform::CancellationSource cancellation_;
  std::mutex threadMutex_;
  std::thread thread_;
  // Touched by the generation thread only.
  SeededRNG rng_;
  std::shared_ptr<PocketTtsStateEngine> stateEngine_;
  std::optional<PocketTtsStateEngine::Fp16Snapshot> stateVoiceSnapshot_;
  std::optional<PocketTtsSynthesizer::FrameWorkspace> workspace_;
};

}  // namespace vantrel
