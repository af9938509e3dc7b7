#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/ml/ml_model.h"
#include "platform/ml/ml_multi_array.h"
#include "vantrel/tts/pockettts/pocket_tts_failure.h"
#include "vantrel/tts/pockettts/pocket_tts_inputs.h"
#include "vantrel/tts/pockettts/pocket_tts_layer_keys.h"
#include "vantrel/tts/pockettts/pocket_tts_voice_data.h"

namespace vantrel::PocketTtsSynthesizer {

using platform::ml::MLModel;
using platform::ml::MLMultiArrayPtr;

// The transformer's key/value cache at the model boundary. Copies share the arrays; use
// copyKVCache for an independent one. Split layout (vCaches present): [1, 512, 16, 64] key
// and value arrays; combined layout: one [2, 1, 512, 16, 64] array per layer.
struct KVCacheState {
  std::vector<MLMultiArrayPtr> caches;
  std::optional<std::vector<MLMultiArrayPtr>> vCaches;
  // [1]: the layer's write position.
  std::vector<MLMultiArrayPtr> positions;
};

PocketTtsResult<KVCacheState> makeEmptyKVCache(int layerCount, bool separateValueCache);
PocketTtsResult<KVCacheState> makeKVCache(const std::vector<PocketTtsVoiceCacheSnapshot::LayerCache>& snapshotLayers,
                                          std::int64_t cacheSeqLen, int layerCount, bool separateValueCache);
PocketTtsResult<KVCacheState> copyKVCache(const KVCacheState& state);

// "cache<i>"/"position<i>", or "k_cache<i>"/"v_cache<i>"/"position<i>" when vCaches is given.
void addKVCacheInputs(PocketTtsInputs& inputs, const std::vector<MLMultiArrayPtr>& caches,
                      const std::vector<MLMultiArrayPtr>* vCaches, const std::vector<MLMultiArrayPtr>& positions,
                      int layerCount);
// Adopts the model's updated arrays layer by layer; a missing output ends with an error and
// leaves the layers already handled replaced.
PocketTtsResult<void> updateKVCache(const platform::ml::MLFeatureProvider& output, KVCacheState& state,
                                    const PocketTtsLayerKeys& keys, const std::string& modelName);

// The highest write position of any layer.
double kvCachePosition(const KVCacheState& state);
// Refuses to feed `rows` more positions when they would pass the cache's 512 slots: a model
// would otherwise write outside its cache.
PocketTtsResult<void> ensureKVCacheCapacity(const KVCacheState& state, std::int64_t rows);

PocketTtsResult<MLMultiArrayPtr> makeRowArray(const std::vector<float>& values, std::size_t start, std::int64_t count);
PocketTtsResult<MLMultiArrayPtr> makeZeroArray(const std::vector<std::int64_t>& shape);

// One row through the cond_step model.
PocketTtsResult<void> prefillRow(const float* row, KVCacheState& state, const MLModel& model,
                                 const PocketTtsLayerKeys& keys);
// rowCount rows of 1024 values through a cond_prefill model, 256 per call.
PocketTtsResult<void> prefillWindowed(const std::vector<float>& rows, std::int64_t rowCount, KVCacheState& state,
                                      const MLModel& model, const PocketTtsLayerKeys& keys);
// The voice (snapshot, or bos_before_voice and the prompt frames), then the text rows.
PocketTtsResult<KVCacheState> prefillKVCache(const PocketTtsVoiceData& voice,
                                             const std::vector<std::vector<float>>& textRows,
                                             const std::optional<std::vector<float>>& bosBeforeVoice,
                                             const MLModel& condModel, const PocketTtsLayerKeys& condLayerKeys,
                                             const MLModel& condPrefillModel,
                                             const std::optional<PocketTtsLayerKeys>& condPrefillLayerKeys,
                                             bool useCondPrefill);

}  // namespace vantrel::PocketTtsSynthesizer
