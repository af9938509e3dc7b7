#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/concurrency/cancellation.h"
#include "vantrel/tts/pockettts/pocket_tts_constants_bundle.h"
#include "vantrel/tts/pockettts/pocket_tts_failure.h"
#include "vantrel/tts/pockettts/pocket_tts_frame_step.h"
#include "vantrel/tts/pockettts/pocket_tts_text_chunking.h"

namespace vantrel::PocketTtsSynthesizer {

struct AudioFrame {
  std::vector<float> samples;
  std::int64_t frameIndex = 0;  // step inside its chunk
  std::int64_t chunkIndex = 0;
  std::int64_t chunkCount = 0;
  std::optional<std::int64_t> utteranceIndex;
};

// The consumer's end of a generation: frames in order while the producer runs on its own
// thread. Dropping the stream (or cancel) stops the producer before its next step.
class FrameStream {
 public:
  virtual ~FrameStream() = default;
  // The next frame, nothing at the normal end, or the failure that ended the generation.
  virtual PocketTtsResult<std::optional<AudioFrame>> next() = 0;
  virtual void cancel() = 0;
};

// Delivers frames; false when the stream has been given up.
using FrameSink = std::function<bool(AudioFrame)>;

// Turns chunks into frames: per chunk a fresh prefill from the voice, then flow-LM steps,
// flow decoding and Mimi decoding until the end-of-speech tail or the frame budget.
struct StreamingGenerator {
  std::shared_ptr<const PocketTtsConstantsBundle> constants;
  PocketTtsVoiceData voiceData;
  std::vector<TextChunk> chunks;
  std::shared_ptr<MLModel> condModel;
  std::shared_ptr<MLModel> condPrefillModel;
  bool useCondPrefill = false;
  std::shared_ptr<MLModel> stepModel;
  std::shared_ptr<MLModel> flowModel;
  std::shared_ptr<MLModel> mimiModel;
  PocketTtsLayerKeys condLayerKeys;
  std::optional<PocketTtsLayerKeys> condPrefillLayerKeys;
  PocketTtsLayerKeys flowlmLayerKeys;
  PocketTtsMimiKeys mimiKeys;
  MimiState mimiState;
  MLMultiArrayPtr bosEmb;
  SeededRNG rng;
  std::int64_t chunkCount = 0;
  float temperature = 0.7f;
  PocketTtsLanguage language = PocketTtsLanguage::english;

  // Runs every chunk; ends normally at the last chunk or when cancelled, else with the error
  // of the first failing step. Frames already delivered stay delivered.
  PocketTtsResult<void> run(const FrameSink& sink, const platform::CancellationToken& token);
};

// Starts the generator on its own thread with an unbounded frame buffer.
std::unique_ptr<FrameStream> makeFrameStream(StreamingGenerator generator);

}  // namespace vantrel::PocketTtsSynthesizer
