/*
 * Builds, copies, feeds and checks the per-layer attention cache that goes into a model call and
 * is taken back from its outputs. prefillKVCache is the top of the path: it starts from a voice
 * snapshot or an empty cache, checks sizes and total room, then feeds voice rows and text rows
 * through prefillWindowed or prefillRow. Both check the room, bind the current arrays with
 * addKVCacheInputs, run the model and let updateKVCache swap in the returned arrays. The returned
 * positions decide what room the next call finds, so calls on one state must run in sequence.
 */
#include "vantrel/tts/pockettts/pocket_tts_kv_cache.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "platform/json/json_writer.h"
#include "vantrel/shared/app_logger.h"
#include "vantrel/tts/pockettts/pocket_tts_constants.h"

namespace vantrel::PocketTtsSynthesizer {
namespace {

using platform::fail;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

// One row is 1024 floats, equal to 16 heads x 64 values, so the keys or the values of one cache
// position also take one row width.
constexpr std::int64_t kRowWidth = PocketTtsConstants::embeddingDim;
constexpr std::int64_t kCapacity = PocketTtsConstants::kvCacheCapacity;
constexpr std::int64_t kWindow = PocketTtsConstants::prefillChunkSize;
// One cache plane: 512 positions of 16 heads x 64 values.
constexpr std::int64_t kPlane = kCapacity * PocketTtsConstants::attentionHeads * PocketTtsConstants::headDim;

const AppLogger& logger() {
  static const AppLogger instance("PocketTtsSynthesizer");
  return instance;
}

PocketTtsResult<MLMultiArrayPtr> makeFloatArrayPocketTtsKvCache(std::vector<std::int64_t> shape) {
  auto array = MLMultiArray::make(std::move(shape), MLMultiArrayDataType::float32);
  if (!array) return fail(PocketTtsFailure(array.error()));
  return std::move(array).value();
}

float* floatsPocketTtsKvCache(const MLMultiArrayPtr& array) { return static_cast<float*>(array->dataPointer()); }

// The enumerator order is the index into the prefixes in inputName, so both must change together.
enum class InputFamily { cache, kCache, vCache, position };

// The per-layer input names, made once: the loops name every cache input on every call.
const std::string& inputName(InputFamily family, int layer) {
  static constexpr int kTabled = 64;
  // A function-local static is built once even when several threads arrive first, and it is only
  // read afterwards, so lookups need no lock.
  static const auto table = [] {
    std::array<std::array<std::string, kTabled>, 4> names;
    const char* prefixes[4] = {"cache", "k_cache", "v_cache", "position"};
    for (int f = 0; f < 4; ++f) {
      for (int i = 0; i < kTabled; ++i) names[f][i] = prefixes[f] + std::to_string(i);
    }
    return names;
  }();
  const int f = static_cast<int>(family);
  if (layer < kTabled) return table[f][layer];
  // Layers from 64 up get their names on first use, in a map per thread so that no lock is needed.
  // Map nodes do not move, so a returned reference stays valid as names are added, until the
  // thread ends.
  thread_local std::map<std::pair<int, int>, std::string> extra;
  auto& name = extra[{f, layer}];
  // Dropping the final 0 of the layer 0 name leaves the prefix: k_cache0 becomes k_cache, and
  // layer 70 gives k_cache70.
  if (name.empty()) name = table[f][0].substr(0, table[f][0].size() - 1) + std::to_string(layer);
  return name;
}

// Whole positions print without a fraction, so 510.0 reads 510. NaN, infinities, fractions and
// magnitudes from 1e15 up go to the general formatter and never reach the integer cast.
std::string positionText(double position) {
  if (std::isfinite(position) && position == std::floor(position) && std::fabs(position) < 1e15) {
    return std::to_string(static_cast<long long>(position));
  }
  return platform::json::swiftDescription(position);
}

// Casting NaN or an out-of-range double to an integer is undefined, so both ends are cut off
// first. The negated comparison is true for NaN, which leaves at the first test as 0, as do values
// at or below -9.0e18.
long long wholePositions(double position) {
  if (!(position > -9.0e18)) return 0;
  if (!(position < 9.0e18)) return static_cast<long long>(9.0e18);
  return static_cast<long long>(position);
}

// An absent output and one of another type both come back as null, so updateKVCache needs a single
// test per name.
MLMultiArrayPtr outputArrayPocketTtsKvCache(const platform::ml::MLFeatureProvider& output, const std::string& name) {
  auto value = output.featureValue(name);
  if (!value || value->type() != platform::ml::MLFeatureType::multiArray) return nullptr;
  return value->multiArrayValue();
}

}  // namespace

// Nothing is written into the new arrays here, so the start position is whatever
// MLMultiArray::make puts in them, and ensureKVCacheCapacity later judges that value.
PocketTtsResult<KVCacheState> makeEmptyKVCache(int layerCount, bool separateValueCache) {
  KVCacheState state;
  // The presence of vCaches marks the split layout, so it is set even when there are no layers to
  // add.
  if (separateValueCache) state.vCaches.emplace();
  for (int i = 0; i < layerCount; ++i) {
    if (separateValueCache) {
      auto keys = makeFloatArrayPocketTtsKvCache({1, kCapacity, 16, 64});
      auto values = makeFloatArrayPocketTtsKvCache({1, kCapacity, 16, 64});
      if (!keys) return fail(keys.error());
      if (!values) return fail(values.error());
      state.caches.push_back(*keys);
      state.vCaches->push_back(*values);
    } else {
      auto cache = makeFloatArrayPocketTtsKvCache({2, 1, kCapacity, 16, 64});
      if (!cache) return fail(cache.error());
      state.caches.push_back(*cache);
    }
    auto position = makeFloatArrayPocketTtsKvCache({1});
    if (!position) return fail(position.error());
    state.positions.push_back(*position);
  }
  return state;
}

// A snapshot layer holds the keys of its filled positions, then their values, each cacheSeqLen x
// 1024 floats. With 125 positions half is 128000 and the layer must hold 256000 floats. Slots past
// the snapshot stay as makeEmptyKVCache left them.
PocketTtsResult<KVCacheState> makeKVCache(const std::vector<PocketTtsVoiceCacheSnapshot::LayerCache>& snapshotLayers,
                                          std::int64_t cacheSeqLen, int layerCount, bool separateValueCache) {
  if (static_cast<std::int64_t>(snapshotLayers.size()) != layerCount) {
    return fail(processingFailed("voice snapshot layer count " + std::to_string(snapshotLayers.size()) +
                                 " != model layer count " + std::to_string(layerCount)));
  }
  // This test must come before the multiplication and the copies: it caps half at 512 x 1024 =
  // 524288 floats, exactly one plane, so neither copy runs past its destination.
  if (cacheSeqLen > kCapacity || cacheSeqLen < 0) {
    return fail(processingFailed("voice snapshot seqLen " + std::to_string(cacheSeqLen) +
                                 " exceeds model capacity " + std::to_string(kCapacity)));
  }
  const std::int64_t half = cacheSeqLen * kRowWidth;
  auto state = makeEmptyKVCache(layerCount, separateValueCache);
  if (!state) return fail(state.error());
  for (int i = 0; i < layerCount; ++i) {
    const auto& layer = snapshotLayers[static_cast<std::size_t>(i)];
    if (static_cast<std::int64_t>(layer.cache.size()) != 2 * half) {
      return fail(processingFailed("voice snapshot layer " + std::to_string(i) + " has " +
                                   std::to_string(layer.cache.size()) + " floats, expected " +
                                   std::to_string(2 * half)));
    }
    const auto bytes = static_cast<std::size_t>(half) * sizeof(float);
    if (separateValueCache) {
      std::memcpy(floatsPocketTtsKvCache(state->caches[i]), layer.cache.data(), bytes);
      std::memcpy(floatsPocketTtsKvCache((*state->vCaches)[i]), layer.cache.data() + half, bytes);
    } else {
      std::memcpy(floatsPocketTtsKvCache(state->caches[i]), layer.cache.data(), bytes);
      // The value plane begins after all 512 key positions, however few are filled, so the offset
      // is 524288 floats and not half.
      std::memcpy(floatsPocketTtsKvCache(state->caches[i]) + kPlane, layer.cache.data() + half, bytes);
    }
    floatsPocketTtsKvCache(state->positions[i])[0] = static_cast<float>(layer.offset);
  }
  return state;
}

// Caches, value caches if present, and positions are copied together, so the result keeps the
// layout and continues from the same position. On a failure the partial result is dropped; the
// source is only read.
PocketTtsResult<KVCacheState> copyKVCache(const KVCacheState& state) {
  auto copy = [](const MLMultiArrayPtr& source) -> PocketTtsResult<MLMultiArrayPtr> {
    auto array = MLMultiArray::make(source->shape(), source->dataType());
    if (!array) return fail(PocketTtsFailure(array.error()));
    // A block copy is right only when the elements lie without gaps; an array with padding goes
    // through copyElements instead. An element counts as 2 bytes for float16 and 4 otherwise.
    if (source->isContiguous()) {
      const auto size = source->dataType() == MLMultiArrayDataType::float16 ? 2 : 4;
      std::memcpy((*array)->dataPointer(), source->dataPointer(), static_cast<std::size_t>(source->count()) * size);
    } else if (auto copied = (*array)->copyElements(*source); !copied) {
      return fail(PocketTtsFailure(copied.error()));
    }
    return std::move(array).value();
  };
  auto copyAll = [&](const std::vector<MLMultiArrayPtr>& arrays,
                     std::vector<MLMultiArrayPtr>& into) -> PocketTtsResult<void> {
    into.reserve(arrays.size());
    for (const auto& array : arrays) {
      auto copied = copy(array);
      if (!copied) return fail(copied.error());
      into.push_back(std::move(copied).value());
    }
    return {};
  };
  KVCacheState result;
  if (auto done = copyAll(state.caches, result.caches); !done) return fail(done.error());
  if (state.vCaches) {
    result.vCaches.emplace();
    if (auto done = copyAll(*state.vCaches, *result.vCaches); !done) return fail(done.error());
  }
  if (auto done = copyAll(state.positions, result.positions); !done) return fail(done.error());
  return result;
}

// The vCaches pointer doubles as the layout switch. Each vector given must have at least
// layerCount entries, since the indexing is unchecked.
void addKVCacheInputs(PocketTtsInputs& inputs, const std::vector<MLMultiArrayPtr>& caches,
                      const std::vector<MLMultiArrayPtr>* vCaches, const std::vector<MLMultiArrayPtr>& positions,
                      int layerCount) {
  for (int i = 0; i < layerCount; ++i) {
    if (vCaches != nullptr) {
      inputs.set(inputName(InputFamily::kCache, i), caches[i]);
      inputs.set(inputName(InputFamily::vCache, i), (*vCaches)[i]);
    } else {
      inputs.set(inputName(InputFamily::cache, i), caches[i]);
    }
    inputs.set(inputName(InputFamily::position, i), positions[i]);
  }
}

// Takes over the returned arrays by pointer and copies no cache data. Index i must mean the same
// layer in each key list, and the state must already have an entry for it, because entries are
// assigned and not added.
PocketTtsResult<void> updateKVCache(const platform::ml::MLFeatureProvider& output, KVCacheState& state,
                                    const PocketTtsLayerKeys& keys, const std::string& modelName) {
  for (std::size_t i = 0; i < keys.cacheKeys.size(); ++i) {
    auto cache = outputArrayPocketTtsKvCache(output, keys.cacheKeys[i]);
    if (!cache) return fail(processingFailed("Missing " + modelName + " cache output: " + keys.cacheKeys[i]));
    // The position is looked up before the new cache is stored, so a missing position cannot leave
    // this layer with a new cache and an old position.
    auto position = outputArrayPocketTtsKvCache(output, keys.positionKeys[i]);
    if (!position) {
      return fail(processingFailed("Missing " + modelName + " position output: " + keys.positionKeys[i]));
    }
    state.caches[i] = std::move(cache);
    state.positions[i] = std::move(position);
    if (keys.vCacheKeys) {
      const auto& name = (*keys.vCacheKeys)[i];
      auto values = outputArrayPocketTtsKvCache(output, name);
      if (!values) return fail(processingFailed("Missing " + modelName + " v-cache output: " + name));
      // The value output is required whenever the keys name it, but it is kept only by a state in
      // the split layout.
      if (state.vCaches) (*state.vCaches)[i] = std::move(values);
    }
  }
  return {};
}

// With no layers the result is 0; layers at 120, 125 and 125 give 125.
double kvCachePosition(const KVCacheState& state) {
  double highest = 0;
  for (std::size_t i = 0; i < state.positions.size(); ++i) {
    const auto& position = state.positions[i];
    const double value = position->count() > 0 ? position->value(0) : std::nan("");
    if (i == 0 || !(value <= highest)) highest = value;  // NaN sticks
  }
  return highest;
}

// Each layer must have room by itself. A position of 500 with 12 rows ends at 512 and fits; 501
// with 12 rows would end at 513 and is refused. A negative row count is refused too.
PocketTtsResult<void> ensureKVCacheCapacity(const KVCacheState& state, std::int64_t rows) {
  bool fits = rows >= 0;
  for (const auto& position : state.positions) {
    const double value = position->count() > 0 ? position->value(0) : std::nan("");
    // The accepted range is written out and then negated, so a NaN position, such as the one an
    // empty array yields, fails along with negative ones.
    if (!(value >= 0 && value + static_cast<double>(rows) <= static_cast<double>(kCapacity))) fits = false;
  }
  if (fits) return {};
  return fail(processingFailed("KV cache position " + positionText(kvCachePosition(state)) + " + " +
                               std::to_string(rows) + " exceeds capacity " + std::to_string(kCapacity)));
}

// start and count are in floats, and the caller must keep start + count within values, because the
// copy does not check it.
PocketTtsResult<MLMultiArrayPtr> makeRowArray(const std::vector<float>& values, std::size_t start, std::int64_t count) {
  auto array = makeFloatArrayPocketTtsKvCache({1, 1, count});
  if (!array) return fail(array.error());
  if (count > 0) std::memcpy(floatsPocketTtsKvCache(*array), values.data() + start, static_cast<std::size_t>(count) * sizeof(float));
  return array;
}

PocketTtsResult<MLMultiArrayPtr> makeZeroArray(const std::vector<std::int64_t>& shape) { return makeFloatArrayPocketTtsKvCache(shape); }

// row must point to 1024 readable floats. This costs one model call per position, and a failed
// prediction leaves the state unchanged.
PocketTtsResult<void> prefillRow(const float* row, KVCacheState& state, const MLModel& model,
                                 const PocketTtsLayerKeys& keys) {
  if (auto room = ensureKVCacheCapacity(state, 1); !room) return fail(room.error());
  auto conditioning = makeFloatArrayPocketTtsKvCache({1, 1, kRowWidth});
  if (!conditioning) return fail(conditioning.error());
  std::memcpy(floatsPocketTtsKvCache(*conditioning), row, kRowWidth * sizeof(float));
  PocketTtsInputs inputs;
  inputs.set("conditioning", *conditioning);
  addKVCacheInputs(inputs, state.caches, state.vCaches ? &*state.vCaches : nullptr, state.positions,
                   static_cast<int>(keys.cacheKeys.size()));
  auto output = model.prediction(inputs);
  if (!output) return fail(PocketTtsFailure(output.error()));
  return updateKVCache(**output, state, keys, "cond_step");
}

// Splits the rows into windows: 300 rows go as 256 and 44, in two calls. The input keeps its
// 256-row shape for the short window, and valid_len carries the real number of rows.
PocketTtsResult<void> prefillWindowed(const std::vector<float>& rows, std::int64_t rowCount, KVCacheState& state,
                                      const MLModel& model, const PocketTtsLayerKeys& keys) {
  if (rowCount < 1) return {};
  // Testing the full count first refuses an oversized prompt before any window has advanced the
  // state.
  if (auto room = ensureKVCacheCapacity(state, rowCount); !room) return fail(room.error());
  const auto available = static_cast<std::int64_t>(rows.size());
  for (std::int64_t offset = 0; offset < rowCount;) {
    const std::int64_t w = std::min(rowCount - offset, kWindow);
    // After the first window the positions are those the model returned, so the room is tested
    // again against them.
    if (auto room = ensureKVCacheCapacity(state, w); !room) return fail(room.error());
    // A new array per window keeps the rows of a full window out of the shorter one after it.
    auto conditioning = makeFloatArrayPocketTtsKvCache({1, kWindow, kRowWidth});
    if (!conditioning) return fail(conditioning.error());
    const std::int64_t from = offset * kRowWidth;
    // These offsets count floats: for 300 rows the second window starts at 256 x 1024 = 262144 and
    // copies at most 44 x 1024 = 45056. If rows holds less than rowCount promises, the copy stops
    // at its end.
    const std::int64_t count = from < available ? std::min(available - from, w * kRowWidth) : 0;
    if (count > 0) std::memcpy(floatsPocketTtsKvCache(*conditioning), rows.data() + from, static_cast<std::size_t>(count) * sizeof(float));
    auto validLength = makeFloatArrayPocketTtsKvCache({1});
    if (!validLength) return fail(validLength.error());
    floatsPocketTtsKvCache(*validLength)[0] = static_cast<float>(w);
    PocketTtsInputs inputs;
    inputs.set("conditioning", *conditioning);
    inputs.set("valid_len", *validLength);
    addKVCacheInputs(inputs, state.caches, state.vCaches ? &*state.vCaches : nullptr, state.positions,
                     static_cast<int>(keys.cacheKeys.size()));
    auto output = model.prediction(inputs);
    if (!output) return fail(PocketTtsFailure(output.error()));
    if (auto updated = updateKVCache(**output, state, keys, "cond_prefill"); !updated) return fail(updated.error());
    offset += w;
  }
  return {};
}

PocketTtsResult<KVCacheState> prefillKVCache(const PocketTtsVoiceData& voice,
                                             const std::vector<std::vector<float>>& textRows,
                                             const std::optional<std::vector<float>>& bosBeforeVoice,
                                             const MLModel& condModel, const PocketTtsLayerKeys& condLayerKeys,
                                             const MLModel& condPrefillModel,
                                             const std::optional<PocketTtsLayerKeys>& condPrefillLayerKeys,
                                             bool useCondPrefill) {
  // The cache is sized and laid out from the cond_step keys even when the windowed model does the
  // feeding, so condPrefillLayerKeys must describe the same layers and layout.
  const int layers = static_cast<int>(condLayerKeys.cacheKeys.size());
  const bool split = condLayerKeys.vCacheKeys.has_value();
  // Without its layer keys the windowed model's outputs could not be read back, so the flag alone
  // is not enough and rows then go one at a time.
  const bool windowed = useCondPrefill && condPrefillLayerKeys.has_value();

  // Stays 0 for a snapshot, whose positions are already filled, and for an empty prompt. Otherwise
  // it includes the bos row, so 125 prompt frames make 126 rows.
  std::int64_t voiceRows = 0;
  KVCacheState state;
  if (voice.cacheSnapshot) {
    auto made = makeKVCache(voice.cacheSnapshot->layers, voice.cacheSnapshot->cacheSeqLen, layers, split);
    if (!made) return fail(made.error());
    state = std::move(made).value();
  } else {
    auto made = makeEmptyKVCache(layers, split);
    if (!made) return fail(made.error());
    state = std::move(made).value();
    if (voice.promptLength >= 1) {
      if (!bosBeforeVoice) {
        return fail(processingFailed(
            "PocketTTS v1 cloned-voice prefill requires bos_before_voice constant. Re-download the language pack to "
            "get constants_bin/bos_before_voice.bin (added in the Vantrel #592 fix)."));
      }
      if (static_cast<std::int64_t>(bosBeforeVoice->size()) != kRowWidth) {
        return fail(processingFailed("bos_before_voice has " + std::to_string(bosBeforeVoice->size()) +
                                     " floats, expected " + std::to_string(kRowWidth)));
      }
      // The prompt may be longer than promptLength x 1024 floats; the surplus is not fed. A
      // shorter one must stop here, because the feeding below reads that many floats unchecked.
      if (static_cast<std::int64_t>(voice.audioPrompt.size()) < voice.promptLength * kRowWidth) {
        return fail(processingFailed("voice prompt has " + std::to_string(voice.audioPrompt.size()) +
                                     " floats, expected " + std::to_string(voice.promptLength * kRowWidth)));
      }
      voiceRows = voice.promptLength + 1;
    }
  }
  for (std::size_t t = 0; t < textRows.size(); ++t) {
    // The windowed path joins the rows end to end, where one short row would shift all later ones,
    // and prefillRow reads 1024 floats from a bare pointer.
    if (static_cast<std::int64_t>(textRows[t].size()) != kRowWidth) {
      return fail(processingFailed("text row " + std::to_string(t) + " has " + std::to_string(textRows[t].size()) +
                                   " floats, expected " + std::to_string(kRowWidth)));
    }
  }
  // Everything is checked against the cache before the first call, so a prompt that cannot
  // fit costs no prediction.
  if (auto room = ensureKVCacheCapacity(state, voiceRows + static_cast<std::int64_t>(textRows.size())); !room) {
    return fail(room.error());
  }

  // The voice goes in before the text, and its bos row before the prompt frames, because the order
  // of feeding decides the cache positions.
  if (voiceRows > 0) {
    if (windowed) {
      std::vector<float> rows;
      rows.reserve(static_cast<std::size_t>(voiceRows * kRowWidth));
      rows.insert(rows.end(), bosBeforeVoice->begin(), bosBeforeVoice->end());
      rows.insert(rows.end(), voice.audioPrompt.begin(), voice.audioPrompt.begin() + voice.promptLength * kRowWidth);
      if (auto fed = prefillWindowed(rows, voiceRows, state, condPrefillModel, *condPrefillLayerKeys); !fed) {
        return fail(fed.error());
      }
    } else {
      if (auto fed = prefillRow(bosBeforeVoice->data(), state, condModel, condLayerKeys); !fed) return fail(fed.error());
      for (std::int64_t f = 0; f < voice.promptLength; ++f) {
        if (auto fed = prefillRow(voice.audioPrompt.data() + f * kRowWidth, state, condModel, condLayerKeys); !fed) {
          return fail(fed.error());
        }
      }
    }
  }

  if (!textRows.empty()) {
    // Text starts a window of its own: 126 voice rows and 40 text rows take two calls, although
    // 166 rows would fit in one.
    if (windowed) {
      std::vector<float> rows;
      rows.reserve(textRows.size() * kRowWidth);
      for (const auto& row : textRows) rows.insert(rows.end(), row.begin(), row.end());
      if (auto fed = prefillWindowed(rows, static_cast<std::int64_t>(textRows.size()), state, condPrefillModel,
                                     *condPrefillLayerKeys);
          !fed) {
        return fail(fed.error());
      }
    } else {
      for (const auto& row : textRows) {
        if (auto fed = prefillRow(row.data(), state, condModel, condLayerKeys); !fed) return fail(fed.error());
      }
    }
  }

  // Only the first layer's position is read, for the log line; wholePositions keeps the cast
  // defined whatever number the model returned.
  const double position = state.positions.empty() ? 0 : state.positions.front()->value(0);
  logger().info("KV cache prefilled to position " + std::to_string(wholePositions(position)));
  return state;
}

}  // namespace vantrel::PocketTtsSynthesizer
