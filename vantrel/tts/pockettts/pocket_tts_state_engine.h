#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/ml/ml_model.h"
#include "vantrel/tts/pockettts/pocket_tts_failure.h"
#include "vantrel/tts/pockettts/pocket_tts_model_store.h"
#include "vantrel/tts/pockettts/pocket_tts_voice_data.h"

namespace vantrel {

// Drives the stateful language model: both functions of the multifunction model share one
// state that holds every layer's key and value cache in half precision. Keeps the write
// position, and snapshots and restores the whole cache so that each chunk starts from the
// voice again. One operation runs at a time.
class PocketTtsStateEngine {
 public:
  // Elements of one state buffer: 512 positions of 1024 values.
  static constexpr std::int64_t kBufferElements = 512 * 1024;
  static constexpr std::int64_t kRowWidth = 1024;
  static constexpr std::int64_t kLatentWidth = 32;

  // A copy of the whole cache: per layer the bit patterns of the half-precision values.
  struct Fp16Snapshot {
    std::vector<std::vector<std::uint16_t>> kBuffers;
    std::vector<std::vector<std::uint16_t>> vBuffers;
    float position = 0;
    bool operator==(const Fp16Snapshot&) const = default;
  };

  static PocketTtsResult<std::shared_ptr<PocketTtsStateEngine>> make(PocketTtsStateModels models, std::int64_t layers);

  float position() const;
  void setPosition(float position);

  // Writes the buffers back layer by layer, then sets the position; a failure leaves the
  // layers already written and the old position.
  PocketTtsResult<void> restore(const std::vector<std::vector<std::uint16_t>>& kBuffers,
                                const std::vector<std::vector<std::uint16_t>>& vBuffers, float position);
  PocketTtsResult<void> reset();
  PocketTtsResult<Fp16Snapshot> snapshot();
  // `count` rows of 1024 floats, 256 rows a call.
  PocketTtsResult<void> prefill(const std::vector<float>& embeddings, std::int64_t count);
  // One frame: (the 32-value latent, the end-of-speech logit).
  PocketTtsResult<std::pair<std::vector<float>, float>> generate(const std::vector<float>& sequence,
                                                                 const std::vector<float>& latentInit);

  // A voice file's cache in the state's layout, without touching any state.
  static PocketTtsResult<Fp16Snapshot> fp16Snapshot(const std::vector<PocketTtsVoiceCacheSnapshot::LayerCache>& layers,
                                                    std::int64_t seqLen, std::int64_t expectedLayers);

  static std::string keyBufferName(std::int64_t layer) { return "k_cache" + std::to_string(layer); }
  static std::string valueBufferName(std::int64_t layer) { return "v_cache" + std::to_string(layer); }

 private:
  PocketTtsStateEngine(PocketTtsStateModels models, std::unique_ptr<platform::ml::MLState> state, std::int64_t layers);
  PocketTtsResult<void> writeBuffer(const std::string& name, const std::vector<std::uint16_t>& source);
  PocketTtsResult<std::vector<std::uint16_t>> readBuffer(const std::string& name) const;

  mutable std::mutex mutex_;
  PocketTtsStateModels models_;
  std::unique_ptr<platform::ml::MLState> state_;
  std::int64_t layers_;
  float position_ = 0;
};

}  // namespace vantrel
