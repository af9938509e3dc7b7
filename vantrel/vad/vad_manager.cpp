/*
 * Runs the voice-activity model over 16 kHz mono audio in chunks of 4096 samples and hands back
 * one result per chunk. Audio from a file or a buffer is first brought to that format, then cut
 * into chunks, and each chunk goes to the model with the state its predecessor left. That state
 * travels in arguments and results, while the model, the converter and the input buffers belong to
 * the manager and are used under one mutex. The processing entry points take the mutex and the
 * helpers below them do not, because it cannot be locked twice. A model must be given or loaded
 * before a chunk can be processed.
 */
#include "vantrel/vad/vad_manager.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "platform/core/standard_paths.h"
#include "platform/text/character_properties.h"
#include "vantrel/shared/models/model_hub.h"
#include "vantrel/shared/models/model_names.h"
#include "vantrel/shared/models/repo.h"

namespace vantrel {
namespace {

using platform::fail;
using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLFeatureValue;

std::string lowercased(const std::string& text) { return platform::text::CharacterProperties::lowercased(text); }

// Copies the first `count` values of an output into `out` as Float32.
void copyOut(const platform::ml::MLMultiArray& array, std::size_t count, float* out) {
  // The raw copy is valid only for packed float32 data; other element types or strided layouts are
  // read one value at a time and converted. The array must hold at least `count` values, which
  // runModel checks before it calls this.
  if (array.dataType() == MLMultiArrayDataType::float32 && array.isContiguous()) {
    std::memcpy(out, array.dataPointer(), count * sizeof(float));
    return;
  }
  for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<float>(array.value(static_cast<std::int64_t>(i)));
}

// Clears the whole array, then writes `count` values from logical position `at`; `at + count` must
// fit in the array. The clearing means that positions without a value read as zero, whatever the
// buffer held before.
void fillFloat(const MLMultiArrayPtr& array, const float* values, std::size_t count, std::size_t at) {
  if (array->dataType() != MLMultiArrayDataType::float32) return;
  auto* data = static_cast<float*>(array->dataPointer());
  if (array->isContiguous()) {
    std::fill(data, data + array->count(), 0.0f);
    std::memcpy(data + at, values, count * sizeof(float));
    return;
  }
  for (std::int64_t i = 0; i < array->count(); ++i) data[array->offsetOf(i)] = 0.0f;
  for (std::size_t i = 0; i < count; ++i) data[array->offsetOf(static_cast<std::int64_t>(at + i))] = values[i];
}

}  // namespace

std::string VadError::errorDescription() const {
  switch (kind) {
    case Case::modelProcessingFailed: return "Model processing failed: " + message;
    case Case::notInitialized: return "VAD system not initialized";
    case Case::modelLoadingFailed: return "Failed to load VAD model";
  }
  return {};
}

// The last branch takes whatever alternative is left and reads its `description` as a data member,
// so a new alternative without one needs a branch of its own to compile.
std::string VadFailure::localizedDescription() const {
  return std::visit(
      [](const auto& e) -> std::string {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, VadError>) {
          return e.errorDescription();
        } else if constexpr (std::is_same_v<E, HubError>) {
          return vantrel::localizedDescription(e);
        } else if constexpr (std::is_same_v<E, AudioConverterError>) {
          return e.description();
        } else {
          return e.description;
        }
      },
      error);
}

VadManager::VadManager(VadConfig config, ModelPtr model)
    : config_(config), audioConverter_(AudioFormat::monoFloat(16000)), vadModel_(std::move(model)) {
  logger_.info("VAD initialized with provided model");
}

VadResultOf<std::unique_ptr<VadManager>> VadManager::create(VadConfig config, const ProgressHandler& progress) {
  // Plain `new` is used because std::make_unique cannot reach a private constructor. The manager
  // starts without a model and is handed out only if loadModel succeeds; on failure it is
  // destroyed with the pointer.
  auto manager = std::unique_ptr<VadManager>(new VadManager(config, nullptr, 0));
  const auto start = std::chrono::steady_clock::now();
  if (auto loaded = manager->loadModel(std::nullopt, progress); !loaded) return fail(loaded.error());
  char elapsed[64];
  std::snprintf(elapsed, sizeof elapsed, "%.2f",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  manager->logger_.info(std::string("VAD system initialized in ") + elapsed + "s");
  return manager;
}

VadResultOf<std::unique_ptr<VadManager>> VadManager::create(VadConfig config, const std::filesystem::path& baseDirectory,
                                                            const ProgressHandler& progress) {
  auto manager = std::unique_ptr<VadManager>(new VadManager(config, nullptr, 0));
  const auto start = std::chrono::steady_clock::now();
  if (auto loaded = manager->loadModel(baseDirectory, progress); !loaded) return fail(loaded.error());
  char elapsed[64];
  std::snprintf(elapsed, sizeof elapsed, "%.2f",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  manager->logger_.info(std::string("VAD system initialized in ") + elapsed + "s");
  return manager;
}

// The unnamed int carries no value; it only sets this overload apart from the public constructor.
VadManager::VadManager(VadConfig config, ModelPtr model, int)
    : config_(config), audioConverter_(AudioFormat::monoFloat(16000)), vadModel_(std::move(model)) {}

std::filesystem::path VadManager::defaultBaseDirectory() {
  return platform::StandardPaths::applicationSupport() / "Vantrel";
}

// Holds the mutex for the whole load, so processing calls and isAvailable wait until it ends.
// `vadModel_` is assigned only after every check has passed, so a failed reload leaves the earlier
// model in use.
VadResultOf<void> VadManager::loadModel(const std::optional<std::filesystem::path>& baseDirectory,
                                        const ProgressHandler& progress) {
  std::lock_guard lock(mutex_);
  const std::filesystem::path modelsDirectory = baseDirectory.value_or(defaultBaseDirectory()) / "Models";
  auto loaded = ModelHub::loadModelsWithFallback(Repo::vad, {ModelNames::VAD::modelFile}, modelsDirectory,
                                                 config_.computeUnits, std::nullopt, progress);
  if (!loaded) return fail(loaded.error());
  const auto found = loaded->find(ModelNames::VAD::modelFile);
  // A successful load may still lack the entry or hold a null pointer for it, and both count as a
  // loading failure.
  if (found == loaded->end() || !found->second) {
    logger_.error("Failed to load VAD model from downloaded models");
    return fail(VadError::of(VadError::Case::modelLoadingFailed));
  }
  vadModel_ = found->second;
  logger_.info("VAD model loaded successfully");
  return {};
}

bool VadManager::isAvailable() const {
  // The lock is needed even for this read, since loadModel may replace the pointer on another
  // thread.
  std::lock_guard lock(mutex_);
  return vadModel_ != nullptr;
}

// All candidates are tried by exact name before any loose match, so an exact hit on a later
// candidate beats a partial hit on an earlier one. The loose pass looks for the candidate inside
// the output's name: "vad_output" matches "VAD_Output_1", but "new_hidden_state" does not match
// "hidden_state". Null means that no array was found.
MLMultiArrayPtr VadManager::findOutputArray(const platform::ml::MLFeatureProvider& outputs,
                                            const std::vector<std::string>& candidates) {
  for (const auto& name : candidates) {
    if (auto value = outputs.featureValue(name); value && value->multiArrayValue()) return value->multiArrayValue();
  }
  const auto names = outputs.featureNames();
  for (const auto& candidate : candidates) {
    const std::string wanted = lowercased(candidate);
    for (const auto& name : names) {
      if (lowercased(name).find(wanted) == std::string::npos) continue;
      auto value = outputs.featureValue(name);
      if (value && value->multiArrayValue()) return value->multiArrayValue();
      // Only the first name containing the candidate is tried; if it holds no array, the search
      // moves on to the next candidate.
      break;
    }
  }
  return nullptr;
}

// Builds the three inputs, runs the model and copies its outputs into vectors that the Prediction
// owns. The caller must hold the mutex, because the input buffers are requested under the same
// names on each call, must have checked `vadModel_`, and must pass `chunkSize` readable floats.
VadResultOf<VadManager::Prediction> VadManager::runModel(const float* chunk, const VadState& state) {
  auto describeFailure = [&](const std::string& description) {
    logger_.error("Model processing failed: " + description);
    return VadError::modelProcessingFailed(description);
  };
  auto audio = memoryOptimizer_.getPooledBuffer("vad_audio_input", {1, modelInputLength}, MLMultiArrayDataType::float32);
  auto hidden = memoryOptimizer_.getPooledBuffer("vad_hidden_state", {1, stateSize}, MLMultiArrayDataType::float32);
  auto cell = memoryOptimizer_.getPooledBuffer("vad_cell_state", {1, stateSize}, MLMultiArrayDataType::float32);
  if (!audio || !hidden || !cell) return fail(describeFailure("Memory allocation failed"));

  if ((*audio)->dataType() == MLMultiArrayDataType::float32) {
    const std::size_t context = std::min<std::size_t>(state.context.size(), contextSize);
    // This must come before the chunk is copied, because fillFloat clears the full 4160 values.
    // The context then fills positions 0 to 63 and the chunk 64 to 4159.
    fillFloat(*audio, state.context.data(), context, 0);
    auto* data = static_cast<float*>((*audio)->dataPointer());
    if ((*audio)->isContiguous()) {
      std::memcpy(data + contextSize, chunk, chunkSize * sizeof(float));
    } else {
      for (std::int64_t i = 0; i < chunkSize; ++i) data[(*audio)->offsetOf(contextSize + i)] = chunk[i];
    }
  }
  // A state vector shorter than 128 values is completed with zeros, and values past 128 are
  // ignored.
  fillFloat(*hidden, state.hiddenState.data(), std::min<std::size_t>(state.hiddenState.size(), stateSize), 0);
  fillFloat(*cell, state.cellState.data(), std::min<std::size_t>(state.cellState.size(), stateSize), 0);

  MLDictionaryFeatureProvider input({{"audio_input", MLFeatureValue(*audio)},
                                     {"hidden_state", MLFeatureValue(*hidden)},
                                     {"cell_state", MLFeatureValue(*cell)}});
  auto output = vadModel_->prediction(input);
  if (!output) return fail(describeFailure(output.error().description));

  const auto& outputs = **output;
  // The probability and both new states are required, and lacking one fails the call; the step
  // probabilities further down are optional.
  auto probability = findOutputArray(outputs, {"vad_output"});
  if (!probability) {
    logger_.error("No vad output found");
    return fail(describeFailure("No VAD output"));
  }
  auto nextHidden = findOutputArray(outputs, {"new_hidden_state"});
  if (!nextHidden) {
    logger_.error("No new hidden state output found");
    return fail(describeFailure("No new hidden state output"));
  }
  auto nextCell = findOutputArray(outputs, {"new_cell_state"});
  if (!nextCell) {
    logger_.error("No new cell state output found");
    return fail(describeFailure("No new cell state output"));
  }
  // A model that answers with fewer values than the contract's is refused, not read past.
  if (probability->count() < 1 || nextHidden->count() < stateSize || nextCell->count() < stateSize) {
    return fail(describeFailure("Output shorter than expected"));
  }
  Prediction prediction;
  prediction.probability = static_cast<float>(probability->value(0));
  prediction.hidden.resize(stateSize);
  prediction.cell.resize(stateSize);
  copyOut(*nextHidden, stateSize, prediction.hidden.data());
  copyOut(*nextCell, stateSize, prediction.cell.data());
  // Taken only whole: a model that gives fewer steps than the chunk holds gives none.
  constexpr std::int64_t steps = chunkSize / stepSize;
  // With 4096 / 512 = 8 steps, an output of 8 or more values gives its first 8. Otherwise `steps`
  // stays empty, which processStreamingChunk takes as the sign to fill in the chunk's probability.
  if (auto stepped = findOutputArray(outputs, {"step_probabilities"}); stepped && stepped->count() >= steps) {
    prediction.steps.resize(std::size_t(steps));
    copyOut(*stepped, std::size_t(steps), prediction.steps.data());
  }
  return prediction;
}

// Takes no lock itself: the caller holds `mutex_`, so that a run of chunks can be processed under
// a single lock. The given state is not changed; the next one comes back in `outputState`.
VadResultOf<VadResult> VadManager::processChunkUnlocked(const std::vector<float>& samples, const VadState& state) {
  if (!vadModel_) return fail(VadError::of(VadError::Case::notInitialized));
  const auto start = std::chrono::steady_clock::now();
  // Exactly one chunk: longer input is cut, shorter is held at its last sample.
  float chunk[chunkSize];
  const std::size_t n = std::min<std::size_t>(samples.size(), chunkSize);
  std::copy(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(n), chunk);
  // For 4000 samples, the last 96 places repeat samples[3999]; empty input becomes a chunk of
  // zeros.
  std::fill(chunk + n, chunk + chunkSize, n > 0 ? samples[n - 1] : 0.0f);

  auto prediction = runModel(chunk, state);
  if (!prediction) return fail(prediction.error());
  VadResult result;
  result.probability = prediction->probability;
  result.stepProbabilities = std::move(prediction->steps);
  result.isVoiceActive = prediction->probability >= config_.defaultThreshold;
  result.processingTime = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  result.outputState.hiddenState = std::move(prediction->hidden);
  result.outputState.cellState = std::move(prediction->cell);
  // Keeps places 4032 to 4095 of the filled-up chunk as the lead-in of the next one, so after
  // short input the context includes the repeated samples.
  result.outputState.context.assign(chunk + chunkSize - contextSize, chunk + chunkSize);
  return result;
}

// Without a state the chunk is treated as the start of a stream. To continue a stream, the caller
// passes the `outputState` of the previous result.
VadResultOf<VadResult> VadManager::processChunk(const std::vector<float>& samples, const std::optional<VadState>& state) {
  std::lock_guard lock(mutex_);
  return processChunkUnlocked(samples, state.value_or(VadState::initial()));
}

// The caller must hold `mutex_`. Empty input returns an empty list before the model is looked at,
// and the first failing chunk ends the run and discards the results gathered so far.
VadResultOf<std::vector<VadResult>> VadManager::processAllChunks(const std::vector<float>& samples) {
  std::vector<VadResult> results;
  if (samples.empty()) return results;
  // Rounds up to count the partial last chunk: 10000 samples give 14095 / 4096 = 3 chunks, of
  // 4096, 4096 and 1808 samples.
  results.reserve((samples.size() + chunkSize - 1) / chunkSize);
  VadState state = VadState::initial();
  std::vector<float> chunk;
  chunk.reserve(chunkSize);
  for (std::size_t offset = 0; offset < samples.size(); offset += chunkSize) {
    const std::size_t end = std::min(samples.size(), offset + chunkSize);
    chunk.assign(samples.begin() + static_cast<std::ptrdiff_t>(offset), samples.begin() + static_cast<std::ptrdiff_t>(end));
    auto result = processChunkUnlocked(chunk, state);
    if (!result) return fail(result.error());
    // The state has to be copied before the next line moves the result away.
    state = result->outputState;
    results.push_back(std::move(*result));
  }
  return results;
}

VadResultOf<std::vector<VadResult>> VadManager::processSamples(const std::vector<float>& samples) {
  std::lock_guard lock(mutex_);
  return processAllChunks(samples);
}

VadResultOf<std::vector<VadResult>> VadManager::processFile(const std::filesystem::path& url) {
  // Taken before decoding, so the shared converter is covered by the lock as well as the model.
  std::lock_guard lock(mutex_);
  auto samples = audioConverter_.resampleAudioFile(url);
  if (!samples) return fail(VadFailure(samples.error()));
  return processAllChunks(*samples);
}

VadResultOf<std::vector<VadResult>> VadManager::processBuffer(const PcmBuffer& buffer) {
  std::lock_guard lock(mutex_);
  std::vector<float> samples;
  // Samples already in the converter's target format are taken out directly, without a conversion.
  if (audioConverter_.matchesTargetFormat(buffer.format)) {
    samples = AudioConverter::extractFloatSamples(buffer);
  } else {
    auto converted = audioConverter_.convertBuffer(buffer, audioConverter_.targetFormat());
    if (!converted) return fail(converted.error());
    samples = std::move(*converted);
  }
  return processAllChunks(samples);
}

}  // namespace vantrel
