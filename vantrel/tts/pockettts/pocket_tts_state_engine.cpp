/*
 * Runs the prefill and generate models against one shared state and tracks the cache position
 * itself, because each prediction takes the position as an input. Operations on a live engine hold
 * the mutex for their whole length, so buffers and position change together. For a voice,
 * fp16Snapshot builds full-size half-precision buffers and restore loads them. After that, prefill
 * adds the rows of a text and generate yields one latent a call. Restoring again overwrites every
 * layer, which drops what the previous chunk added.
 */
#include "vantrel/tts/pockettts/pocket_tts_state_engine.h"

#include <algorithm>
#include <cstring>

#include "platform/core/half.h"
#include "vantrel/tts/pockettts/pocket_tts_constants.h"
#include "vantrel/tts/pockettts/pocket_tts_inputs.h"

namespace vantrel {

using platform::fail;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

namespace {

// Copies no more floats than the new array holds, so a longer source is cut off instead of running
// past the end. A count of 0 skips the copy, since an empty vector may hand over a null pointer.
PocketTtsResult<platform::ml::MLMultiArrayPtr> floatArray(const std::vector<std::int64_t>& shape,
                                                          const float* values, std::size_t count) {
  auto array = MLMultiArray::make(shape, MLMultiArrayDataType::float32);
  if (!array) return fail(array.error());
  const auto capacity = static_cast<std::size_t>((*array)->count());
  if (count > 0) std::memcpy((*array)->dataPointer(), values, std::min(count, capacity) * sizeof(float));
  return std::move(*array);
}

PocketTtsResult<platform::ml::MLMultiArrayPtr> scalar(float value) { return floatArray({1}, &value, 1); }

platform::ml::MLDictionaryFeatureProvider provider(
    std::initializer_list<std::pair<const std::string, platform::ml::MLMultiArrayPtr>> inputs) {
  std::map<std::string, platform::ml::MLFeatureValue> features;
  for (const auto& [name, array] : inputs) features.emplace(name, platform::ml::MLFeatureValue(array));
  return platform::ml::MLDictionaryFeatureProvider(std::move(features));
}

}  // namespace

PocketTtsStateEngine::PocketTtsStateEngine(PocketTtsStateModels models, std::unique_ptr<platform::ml::MLState> state,
                                           std::int64_t layers)
    : models_(std::move(models)), state_(std::move(state)), layers_(layers) {}

// The state is made from the generate model, yet prefill runs on it too: that sharing is how
// generate sees the rows prefill has written. It has to be created before the models are moved
// into the engine.
PocketTtsResult<std::shared_ptr<PocketTtsStateEngine>> PocketTtsStateEngine::make(PocketTtsStateModels models,
                                                                                 std::int64_t layers) {
  if (!models.prefill || !models.generate) {
    return fail(processingFailed("PocketTTS state session missing multifunction models"));
  }
  auto state = models.generate->makeState();
  if (!state) return fail(state.error());
  return std::shared_ptr<PocketTtsStateEngine>(new PocketTtsStateEngine(std::move(models), std::move(*state), layers));
}

float PocketTtsStateEngine::position() const {
  std::lock_guard lock(mutex_);
  return position_;
}

// Moves only the number passed to the next prediction; the cached keys and values stay as they
// are.
void PocketTtsStateEngine::setPosition(float position) {
  std::lock_guard lock(mutex_);
  position_ = position;
}

// Expects the caller to hold the mutex; locking it here again would deadlock, as std::mutex is not
// recursive. The element count must match exactly, and it is checked before the first write, so a
// refused buffer keeps its old contents.
PocketTtsResult<void> PocketTtsStateEngine::writeBuffer(const std::string& name,
                                                        const std::vector<std::uint16_t>& source) {
  auto buffer = state_->buffer(name);
  // A model without this buffer has another layout than the one this engine drives.
  if (!buffer || buffer->dataType() != MLMultiArrayDataType::float16) {
    return fail(PocketTtsStateError::unsupportedStateLayout(name));
  }
  const auto count = static_cast<std::int64_t>(source.size());
  if (buffer->count() != count) return fail(PocketTtsStateError::stateBufferMismatch(name, count, buffer->count()));
  auto* data = static_cast<std::uint16_t*>(buffer->dataPointer());
  if (buffer->isContiguous()) {
    std::memcpy(data, source.data(), source.size() * sizeof(std::uint16_t));
  } else {
    // A buffer with gaps between its rows needs each logical index mapped to its storage offset; a
    // flat copy would put values into the gaps and shift the rest.
    for (std::int64_t i = 0; i < count; ++i) data[buffer->offsetOf(i)] = source[static_cast<std::size_t>(i)];
  }
  return {};
}

// Returns the values densely packed in logical order whatever the buffer's strides, which is the
// order writeBuffer expects back. The caller must hold the mutex here too.
PocketTtsResult<std::vector<std::uint16_t>> PocketTtsStateEngine::readBuffer(const std::string& name) const {
  auto buffer = state_->buffer(name);
  if (!buffer || buffer->dataType() != MLMultiArrayDataType::float16) {
    return fail(PocketTtsStateError::unsupportedStateLayout(name));
  }
  std::vector<std::uint16_t> values(static_cast<std::size_t>(buffer->count()), 0);
  const auto* data = static_cast<const std::uint16_t*>(buffer->dataPointer());
  if (buffer->isContiguous()) {
    std::memcpy(values.data(), data, values.size() * sizeof(std::uint16_t));
  } else {
    for (std::int64_t i = 0; i < buffer->count(); ++i) values[static_cast<std::size_t>(i)] = data[buffer->offsetOf(i)];
  }
  return values;
}

// Goes by the engine's own layer count: missing layers are an error, while surplus ones in the
// source are ignored. The position is set last, so it only changes once every buffer has been
// written.
PocketTtsResult<void> PocketTtsStateEngine::restore(const std::vector<std::vector<std::uint16_t>>& kBuffers,
                                                    const std::vector<std::vector<std::uint16_t>>& vBuffers,
                                                    float position) {
  std::lock_guard lock(mutex_);
  for (std::int64_t i = 0; i < layers_; ++i) {
    const auto index = static_cast<std::size_t>(i);
    // A snapshot of fewer layers has nothing to write here: refused like a buffer of no values.
    if (index >= kBuffers.size()) return fail(PocketTtsStateError::stateBufferMismatch(keyBufferName(i), 0, kBufferElements));
    if (auto written = writeBuffer(keyBufferName(i), kBuffers[index]); !written) return written;
    if (index >= vBuffers.size()) {
      return fail(PocketTtsStateError::stateBufferMismatch(valueBufferName(i), 0, kBufferElements));
    }
    if (auto written = writeBuffer(valueBufferName(i), vBuffers[index]); !written) return written;
  }
  position_ = position;
  return {};
}

// An all-zero bit pattern is 0.0 in half precision, so integer zeros clear the cache. One zero
// vector of 512 * 1024 = 524288 elements serves all buffers, and a model whose buffers have
// another size is refused by writeBuffer.
PocketTtsResult<void> PocketTtsStateEngine::reset() {
  std::lock_guard lock(mutex_);
  const std::vector<std::uint16_t> zeros(static_cast<std::size_t>(kBufferElements), 0);
  for (std::int64_t i = 0; i < layers_; ++i) {
    if (auto written = writeBuffer(keyBufferName(i), zeros); !written) return written;
    if (auto written = writeBuffer(valueBufferName(i), zeros); !written) return written;
  }
  position_ = 0;
  return {};
}

// Buffers and position are read under a single lock, so no prediction can slip in between and
// leave a position that does not fit the cache. The first buffer that can't be read ends the copy
// with its error.
PocketTtsResult<PocketTtsStateEngine::Fp16Snapshot> PocketTtsStateEngine::snapshot() {
  std::lock_guard lock(mutex_);
  Fp16Snapshot copy;
  for (std::int64_t i = 0; i < layers_; ++i) {
    auto keys = readBuffer(keyBufferName(i));
    if (!keys) return fail(keys.error());
    auto values = readBuffer(valueBufferName(i));
    if (!values) return fail(values.error());
    copy.kBuffers.push_back(std::move(*keys));
    copy.vBuffers.push_back(std::move(*values));
  }
  copy.position = position_;
  return copy;
}

// Feeds the rows in windows of fixed shape and tells the model how many are real. With a window of
// 256, a count of 300 takes two calls: rows 0 to 255 with valid_len 256, then rows 256 to 299 with
// valid_len 44. A count below 1 leaves state and position alone.
PocketTtsResult<void> PocketTtsStateEngine::prefill(const std::vector<float>& embeddings, std::int64_t count) {
  if (count < 1) return {};
  std::lock_guard lock(mutex_);
  const std::int64_t window = PocketTtsConstants::prefillChunkSize;
  for (std::int64_t offset = 0; offset < count;) {
    const std::int64_t rows = std::min(count - offset, window);
    // Guards against a vector shorter than the count promises. If it holds 100 rows and the offset
    // is 256, available is (100 - 256) * 1024, below zero, so copied becomes 0 and the source
    // pointer stays at the start instead of passing the end.
    const std::int64_t available = static_cast<std::int64_t>(embeddings.size()) - offset * kRowWidth;
    const std::int64_t copied = std::max<std::int64_t>(0, std::min(available, rows * kRowWidth));
    auto conditioning = floatArray({1, window, kRowWidth}, embeddings.data() + (copied > 0 ? offset * kRowWidth : 0),
                                   static_cast<std::size_t>(copied));
    if (!conditioning) return fail(conditioning.error());
    auto validLength = scalar(static_cast<float>(rows));
    auto position = scalar(position_);
    if (!validLength || !position) return fail(!validLength ? validLength.error() : position.error());
    auto output = models_.prefill->prediction(
        provider({{"conditioning", *conditioning}, {"valid_len", *validLength}, {"position", *position}}), *state_);
    if (!output) return fail(output.error());
    // The position reported by the model wins; without one it advances by the real rows, not the
    // window size. It must be updated inside the loop because the next window is written from
    // there. If a later window fails, the position still covers the windows already done.
    auto next = (*output)->featureValue("new_position");
    if (next && next->multiArrayValue() && next->multiArrayValue()->count() > 0) {
      position_ = static_cast<float>(next->multiArrayValue()->value(0));
    } else {
      position_ += static_cast<float>(rows);
    }
    offset += rows;
  }
  return {};
}

// Runs one step at the current position. Inputs longer than 32 values are cut to the latent width.
PocketTtsResult<std::pair<std::vector<float>, float>> PocketTtsStateEngine::generate(
    const std::vector<float>& sequence, const std::vector<float>& latentInit) {
  std::lock_guard lock(mutex_);
  auto sequenceArray = floatArray({1, 1, kLatentWidth}, sequence.data(), std::min<std::size_t>(sequence.size(), 32));
  auto noise = floatArray({1, kLatentWidth}, latentInit.data(), std::min<std::size_t>(latentInit.size(), 32));
  auto position = scalar(position_);
  if (!sequenceArray || !noise || !position) {
    return fail(!sequenceArray ? sequenceArray.error() : !noise ? noise.error() : position.error());
  }
  auto output = models_.generate->prediction(
      provider({{"sequence", *sequenceArray}, {"latent_init", *noise}, {"position", *position}}), *state_);
  if (!output) return fail(output.error());
  auto latent = (*output)->featureValue("latent_final");
  if (!latent || !latent->multiArrayValue()) return fail(PocketTtsStateError::missingOutput("latent_final"));
  auto eos = (*output)->featureValue("is_eos");
  if (!eos || !eos->multiArrayValue() || eos->multiArrayValue()->count() < 1) {
    return fail(PocketTtsStateError::missingOutput("is_eos"));
  }
  const auto& array = *latent->multiArrayValue();
  // Fewer than 32 values would leave the frame's latent unfilled.
  if (array.count() < kLatentWidth) {
    return fail(processingFailed("latent_final has " + std::to_string(array.count()) + " values, expected 32"));
  }
  // Advances only after both outputs have passed their checks, so a step that returns an error
  // leaves the position where it was.
  position_ += 1;
  std::vector<float> values(static_cast<std::size_t>(kLatentWidth));
  // The raw copy is valid only for gapless float32 data; other types or layouts are converted
  // value by value.
  if (array.dataType() == MLMultiArrayDataType::float32 && array.isContiguous()) {
    std::memcpy(values.data(), array.dataPointer(), values.size() * sizeof(float));
  } else {
    for (std::int64_t i = 0; i < kLatentWidth; ++i) values[static_cast<std::size_t>(i)] = static_cast<float>(array.value(i));
  }
  return std::pair{std::move(values), static_cast<float>(eos->multiArrayValue()->value(0))};
}

// Each layer's cache holds all its keys first and then all its values, with 1024 floats per
// position. For a seqLen of 125 that makes 125 * 2 * 1024 = 256000 floats: indexes 0 to 127999 are
// keys, and the values start at 128000. Layer count, length and size are checked before anything
// is converted, so a mismatch can't lead to reads past the cache.
PocketTtsResult<PocketTtsStateEngine::Fp16Snapshot> PocketTtsStateEngine::fp16Snapshot(
    const std::vector<PocketTtsVoiceCacheSnapshot::LayerCache>& layers, std::int64_t seqLen,
    std::int64_t expectedLayers) {
  if (static_cast<std::int64_t>(layers.size()) != expectedLayers) {
    return fail(processingFailed("voice snapshot layer count " + std::to_string(layers.size()) +
                                 " != model layer count " + std::to_string(expectedLayers)));
  }
  if (seqLen > PocketTtsConstants::kvCacheCapacity) {
    return fail(processingFailed("voice snapshot seqLen " + std::to_string(seqLen) + " exceeds capacity " +
                                 std::to_string(PocketTtsConstants::kvCacheCapacity)));
  }
  // A negative length has no positions; it would otherwise count floats backwards.
  const std::int64_t positions = std::max<std::int64_t>(seqLen, 0);
  Fp16Snapshot snapshot;
  for (std::size_t i = 0; i < layers.size(); ++i) {
    const auto& cache = layers[i].cache;
    if (static_cast<std::int64_t>(cache.size()) != positions * 2 * kRowWidth) {
      return fail(processingFailed("voice snapshot layer " + std::to_string(i) + " has " + std::to_string(cache.size()) +
                                   " floats, expected " + std::to_string(seqLen * 2 * kRowWidth)));
    }
    const auto half = static_cast<std::size_t>(positions * kRowWidth);
    // Allocated at the full buffer size with zeros after the voice, because writeBuffer accepts
    // nothing shorter. The capacity checked above must therefore not exceed 512 positions, or the
    // loop below would write past these vectors.
    std::vector<std::uint16_t> keys(static_cast<std::size_t>(kBufferElements), 0);
    std::vector<std::uint16_t> values(static_cast<std::size_t>(kBufferElements), 0);
    for (std::size_t j = 0; j < half; ++j) {
      keys[j] = platform::floatToHalf(cache[j]);
      values[j] = platform::floatToHalf(cache[half + j]);
    }
    snapshot.kBuffers.push_back(std::move(keys));
    snapshot.vBuffers.push_back(std::move(values));
  }
  // The write position comes from the first layer's offset, not from seqLen, and one number stands
  // for all layers. The 0 applies only when no layers were expected.
  snapshot.position = layers.empty() ? 0.0f : static_cast<float>(layers.front().offset);
  return snapshot;
}

}  // namespace vantrel
