/*
 * Runs the three model calls that turn transformer state into one frame of audio. runFlowLMStep
 * yields a hidden vector and an end-of-speech logit, runFlowDecoder turns that vector and fresh
 * noise into a latent, and decodeMimiFrame turns the latent into samples. The first and last also
 * carry state forward, in the KV cache and in the Mimi tensors, so frames must be run in order.
 * Input arrays and feature sets live in a FrameWorkspace that is overwritten on each call, so one
 * workspace cannot serve two calls at once.
 */
#include "vantrel/tts/pockettts/pocket_tts_frame_step.h"

#include <cstring>
#include <system_error>

#include "platform/fs/atomic_file.h"
#include "platform/core/half.h"

namespace vantrel::PocketTtsSynthesizer {
namespace {

using platform::fail;
using platform::ml::MLFeatureType;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

constexpr std::int64_t kLatentDim = PocketTtsConstants::latentDim;
constexpr std::int64_t kHiddenDim = PocketTtsConstants::transformerDim;
constexpr std::int64_t kFrameSamples = PocketTtsConstants::samplesPerFrame;

PocketTtsResult<MLMultiArrayPtr> makeFloatArray(std::vector<std::int64_t> shape) {
  auto array = MLMultiArray::make(std::move(shape), MLMultiArrayDataType::float32);
  if (!array) return fail(PocketTtsFailure(array.error()));
  return std::move(array).value();
}

// Null when the output is missing or is not an array, so callers need only one test for both.
MLMultiArrayPtr outputArray(const platform::ml::MLFeatureProvider& output, const std::string& name) {
  auto value = output.featureValue(name);
  if (!value || value->type() != MLFeatureType::multiArray) return nullptr;
  return value->multiArrayValue();
}

// The first `count` values of an array as floats; false when it holds fewer, so that a
// model that returns too little is never read past its end.
bool readFloats(const MLMultiArray& array, float* out, std::int64_t count) {
  // Extra values are allowed and ignored; only a shortfall is refused, before anything is written
  // to `out`.
  if (array.count() < count) return false;
  // Raw copying is valid only for gapless float32 storage. Gapless float16 is widened value by
  // value, and other types or strided layouts go through the slower element access.
  if (array.isContiguous() && array.dataType() == MLMultiArrayDataType::float32) {
    std::memcpy(out, array.dataPointer(), static_cast<std::size_t>(count) * sizeof(float));
  } else if (array.isContiguous() && array.dataType() == MLMultiArrayDataType::float16) {
    const auto* halves = static_cast<const std::uint16_t*>(array.dataPointer());
    for (std::int64_t i = 0; i < count; ++i) out[i] = platform::halfToFloat(halves[i]);
  } else {
    for (std::int64_t i = 0; i < count; ++i) out[i] = static_cast<float>(array.value(i));
  }
  return true;
}

// Valid only for float32 arrays, such as those from makeFloatArray; the cast does not check the
// type.
float* floats(const MLMultiArrayPtr& array) { return static_cast<float*>(array->dataPointer()); }

// Whether two arrays reach into the same memory.
bool overlaps(const MLMultiArray& a, const MLMultiArray& b) {
  const auto* aStart = static_cast<const char*>(a.dataPointer());
  const auto* bStart = static_cast<const char*>(b.dataPointer());
  // Uses the storage span and not the element count, because a strided array reaches further than
  // its number of values.
  const auto* aEnd = aStart + a.storageSpan() * static_cast<std::int64_t>(platform::ml::elementSize(a.dataType()));
  const auto* bEnd = bStart + b.storageSpan() * static_cast<std::int64_t>(platform::ml::elementSize(b.dataType()));
  // The ranges are half-open, so blocks that merely touch, such as bytes 0 to 128 and 128 to 256,
  // do not overlap.
  return aStart < bEnd && bStart < aEnd;
}

}  // namespace

// Allocates the arrays once so that the frame steps can refill them without allocating inputs
// again.
PocketTtsResult<FrameWorkspace> FrameWorkspace::make() {
  FrameWorkspace workspace;
  auto sequence = makeFloatArray({1, 1, kLatentDim});
  auto transformerOut = makeFloatArray({1, kHiddenDim});
  auto latentInit = makeFloatArray({1, kLatentDim});
  auto latent = makeFloatArray({1, kLatentDim});
  // Iterates over pointers so that the results are inspected in place; all four are checked before
  // one is dereferenced.
  for (auto* made : {&sequence, &transformerOut, &latentInit, &latent}) {
    if (!*made) return fail(made->error());
  }
  workspace.sequence = *sequence;
  workspace.transformerOut = *transformerOut;
  workspace.latentInit = *latentInit;
  workspace.latent = *latent;
  return workspace;
}

// Overwrites the shared sequence array, so a latent set earlier is lost.
void FrameWorkspace::setSequence(const Latent& latent) {
  std::memcpy(floats(sequence), latent.data(), sizeof(float) * kLatentDim);
}

// Advances the language model by one position. The returned `hidden` is the model's own output
// array, not a copy, and runFlowDecoder reads it next.
PocketTtsResult<FlowLMStepOutput> runFlowLMStep(const MLMultiArrayPtr& sequence, const MLMultiArrayPtr& bosEmb,
                                                KVCacheState& state, const MLModel& model,
                                                const PocketTtsLayerKeys& keys, FrameWorkspace& workspace) {
  // Both names are dereferenced below, so their absence is reported before the model is run.
  if (!keys.transformerOut || !keys.eosLogit) {
    return fail(processingFailed("flowlm_step layer keys missing transformer/eos outputs"));
  }
  // Makes sure there is space for one more position before the prediction, so a full cache ends
  // the step without a model call.
  if (auto room = ensureKVCacheCapacity(state, 1); !room) return fail(room.error());
  auto& inputs = workspace.flowLMInputs;
  inputs.set("sequence", sequence);
  // Given only to models without separate value-cache keys, and only when the caller has an
  // embedding.
  if (!keys.vCacheKeys && bosEmb) inputs.set("bos_emb", bosEmb);
  addKVCacheInputs(inputs, state.caches, state.vCaches ? &*state.vCaches : nullptr, state.positions,
                   static_cast<int>(keys.cacheKeys.size()));
  auto output = model.prediction(inputs);
  if (!output) return fail(PocketTtsFailure(output.error()));
  auto hidden = outputArray(**output, *keys.transformerOut);
  if (!hidden) return fail(processingFailed("Missing flowlm_step transformer output"));
  auto logit = outputArray(**output, *keys.eosLogit);
  // The count is tested because value(0) needs at least one element.
  if (!logit || logit->count() < 1) return fail(processingFailed("Missing flowlm_step EOS logit"));
  const auto eosLogit = static_cast<float>(logit->value(0));
  // Stores the new cache for the next step. A failure here fails the whole step, even though the
  // hidden output and logit were already read.
  if (auto updated = updateKVCache(**output, state, keys, "flowlm_step"); !updated) return fail(updated.error());
  return FlowLMStepOutput{std::move(hidden), eosLogit};
}

PocketTtsResult<void> runFlowDecoder(const MLMultiArray& hidden, const MLModel& model, SeededRNG& rng,
                                     float temperature, FrameWorkspace& workspace, Latent& latent) {
  // Draws from `rng` on each call, so the noise of a frame depends on how many frames came before
  // it with the same generator.
  rng.latentNoise(floats(workspace.latentInit), kLatentDim, temperature);
  // Copied into a float32 array of fixed shape [1, 1024], whatever type or layout the language
  // model returned.
  if (!readFloats(hidden, floats(workspace.transformerOut), kHiddenDim)) {
    return fail(processingFailed("flowlm_step transformer output holds " + std::to_string(hidden.count()) +
                                 " values, expected " + std::to_string(kHiddenDim)));
  }
  auto& inputs = workspace.flowDecoderInputs;
  inputs.set("transformer_out", workspace.transformerOut);
  inputs.set("latent_init", workspace.latentInit);
  auto output = model.prediction(inputs);
  if (!output) return fail(PocketTtsFailure(output.error()));
  auto result = (*output)->featureValue("latent_final");
  // Falls back to the first listed output when the model does not call it "latent_final"; the
  // checks below still apply to it.
  if (!result) {
    const auto names = (*output)->featureNames();
    if (!names.empty()) result = (*output)->featureValue(names.front());
  }
  if (!result || result->type() != MLFeatureType::multiArray || !result->multiArrayValue() ||
      !readFloats(*result->multiArrayValue(), latent.data(), kLatentDim)) {
    return fail(processingFailed("Missing fused flow decoder latent_final output"));
  }
  return {};
}

// Decodes one latent into 1920 samples and replaces the codec state with the one the model
// returns.
PocketTtsResult<void> decodeMimiFrame(const Latent& latent, MimiState& mimiState, const MLModel& model,
                                      const std::string& audioOutput,
                                      const std::vector<PocketTtsMimiKeys::StatePair>& stateMapping,
                                      FrameWorkspace& workspace, std::vector<float>& samples) {
  std::memcpy(floats(workspace.latent), latent.data(), sizeof(float) * kLatentDim);
  auto& inputs = workspace.mimiInputs;
  inputs.set("latent", workspace.latent);
  for (const auto& pair : stateMapping) {
    // Each state input must already be in the map, as loadMimiInitialState puts it there for the
    // first frame.
    auto tensor = mimiState.tensors.find(pair.input);
    if (tensor == mimiState.tensors.end()) {
      return fail(processingFailed("Mimi state missing tensor '" + pair.input + "'"));
    }
    inputs.set(pair.input, tensor->second);
  }
  auto output = model.prediction(inputs);
  if (!output) return fail(PocketTtsFailure(output.error()));
  auto audio = outputArray(**output, audioOutput);
  if (!audio) return fail(processingFailed("Missing Mimi audio output"));
  // Sized first because readFloats writes through a raw pointer. A buffer reused between frames
  // keeps its capacity.
  samples.resize(kFrameSamples);
  if (!readFloats(*audio, samples.data(), kFrameSamples)) {
    return fail(processingFailed("Mimi audio output holds " + std::to_string(audio->count()) + " values, expected " +
                                 std::to_string(kFrameSamples)));
  }
  // Each output is stored under its input's name, which is where the next call looks it up.
  for (const auto& pair : stateMapping) {
    auto next = outputArray(**output, pair.output);
    if (!next) return fail(processingFailed("Missing Mimi state output: " + pair.output + " (for " + pair.input + ")"));
    // The latent array is refilled next frame; a state that shares its memory keeps a copy.
    if (overlaps(*next, *workspace.latent)) {
      auto copy = MLMultiArray::make(next->shape(), next->dataType());
      if (!copy) return fail(PocketTtsFailure(copy.error()));
      if (auto copied = (*copy)->copyElements(*next); !copied) return fail(PocketTtsFailure(copied.error()));
      next = std::move(copy).value();
    }
    mimiState.tensors[pair.input] = std::move(next);
  }
  return {};
}

// Builds the starting codec state, one float32 array per entry of `stateShapes`, filled from
// mimi_init_state/<name>.bin where a matching file exists.
PocketTtsResult<std::map<std::string, MLMultiArrayPtr>> loadMimiInitialState(
    const std::filesystem::path& languageRoot, const std::map<std::string, std::vector<std::int64_t>>& stateShapes) {
  const auto folder = languageRoot / "constants_bin" / "mimi_init_state";
  std::map<std::string, MLMultiArrayPtr> tensors;
  for (const auto& [name, shape] : stateShapes) {
    auto array = makeFloatArray(shape);
    if (!array) return fail(array.error());
    const auto count = (*array)->count();
    // A state with no elements needs no file, yet still gets its entry, since decodeMimiFrame
    // fails on a missing name.
    if (count > 0) {
      const auto file = folder / (name + ".bin");
      std::error_code error;
      if (std::filesystem::exists(file, error)) {
        auto bytes = platform::fs::AtomicFile::read(file);
        if (!bytes) return fail(PocketTtsFailure(bytes.error()));
        // Copies only when the file fills the array exactly, so memcpy cannot overrun it. For 4
        // values 16 bytes match; 17 also divide to 4 but fail the remainder test.
        if (static_cast<std::int64_t>(bytes->size()) / 4 == count && bytes->size() % 4 == 0) {
          std::memcpy((*array)->dataPointer(), bytes->data(), bytes->size());
        }
      }
    }
    tensors.emplace(name, std::move(array).value());
  }
  return tensors;
}

// Copies the first `count` values of an array of any shape or numeric type into a new float32
// array of shape [1, count]; a source with fewer values is an error.
PocketTtsResult<MLMultiArrayPtr> makeFlatArray(const MLMultiArray& source, std::int64_t count) {
  auto array = makeFloatArray({1, count});
  if (!array) return fail(array.error());
  if (!readFloats(source, floats(*array), count)) {
    return fail(processingFailed("array holds " + std::to_string(source.count()) + " values, expected " +
                                 std::to_string(count)));
  }
  return array;
}

}  // namespace vantrel::PocketTtsSynthesizer
