/*
 * Turns text of any length into one run of samples by cutting it into chunks, synthesizing them in
 * order and joining them with silence. Initialization loads a model store and a character indexer,
 * and publishes the store and synthesizer together; synthesis before that fails with
 * notInitialized. The mutex guards just those two pointers, so loading and synthesis run without
 * holding it.
 */
#include "vantrel/tts/supertonic3/supertonic3_manager.h"

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "platform/fs/atomic_file.h"

namespace vantrel {

using platform::fail;
namespace fs = std::filesystem;
namespace C = Supertonic3Constants;

Supertonic3Manager::Supertonic3Manager(std::optional<fs::path> directory, Units computeUnits,
                                       Supertonic3VectorEstimator vectorEstimator)
    : directory_(std::move(directory)), computeUnits_(computeUnits), vectorEstimatorOption_(vectorEstimator) {}

// The constructor only stores the options, so this is the one-step way to a ready manager. If
// initialization fails, the new manager is destroyed and the caller gets only the error.
Supertonic3Result<std::unique_ptr<Supertonic3Manager>> Supertonic3Manager::create(std::optional<fs::path> directory,
                                                                                   Units computeUnits,
                                                                                   Supertonic3VectorEstimator vectorEstimator) {
  auto manager = std::make_unique<Supertonic3Manager>(std::move(directory), computeUnits, vectorEstimator);
  if (auto initialized = manager->initialize(); !initialized) return fail(initialized.error());
  return manager;
}

bool Supertonic3Manager::isInitialized() {
  std::lock_guard lock(mutex_);
  return synthesizer_ != nullptr;
}

std::shared_ptr<Supertonic3ModelStore> Supertonic3Manager::store() {
  std::lock_guard lock(mutex_);
  return store_;
}

std::string Supertonic3Manager::computeUnitsName(Units units) {
  switch (units) {
    case Units::cpuOnly: return "cpuOnly";
    case Units::cpuAndGPU: return "cpuAndGPU";
    case Units::all: return "all";
    case Units::cpuAndNeuralEngine: return "cpuAndNeuralEngine";
  }
  return "unknown";
}

// Does nothing when already initialized. Members are set only at the very end, so a failure at any
// step leaves the manager uninitialized and a later call starts afresh.
Supertonic3Result<void> Supertonic3Manager::initialize() {
  if (isInitialized()) return {};
  auto store = std::make_shared<Supertonic3ModelStore>(directory_, computeUnits_, vectorEstimatorOption_);
  if (auto loaded = store->loadModels(); !loaded) return fail(loaded.error());
  auto indexerFile = store->unicodeIndexerURL();
  if (!indexerFile) return fail(indexerFile.error());
  auto bytes = platform::fs::AtomicFile::read(*indexerFile);
  if (!bytes) return fail(Supertonic3Error::unicodeIndexerLoadFailed(bytes.error().description()));
  // With exceptions turned off, malformed JSON yields a discarded value. That is not an array
  // either, so both kinds of bad file reach the same error branch, where is_discarded picks the
  // message.
  auto json = nlohmann::json::parse(*bytes, nullptr, false);
  std::vector<std::int64_t> indexer;
  bool valid = json.is_array();
  if (valid) {
    for (const auto& value : json) {
      // One non-integer rejects the whole file: [1, 2.5] fails at its second entry. Skipping it
      // would shift every later entry to another index.
      if (!value.is_number_integer()) {
        valid = false;
        break;
      }
      indexer.push_back(value.get<std::int64_t>());
    }
  }
  if (!valid) {
    return fail(Supertonic3Error::unicodeIndexerLoadFailed(
        json.is_discarded() ? "The data couldn\u2019t be read because it isn\u2019t in the correct format."
                            : "The data couldn\u2019t be read because it isn\u2019t a list of integers."));
  }
  auto synthesizer = std::make_shared<Supertonic3Synthesizer>(store, Supertonic3UnicodeProcessor{std::move(indexer)});
  {
    // Both pointers change under one lock, so no reader can pair a new store with an old
    // synthesizer.
    std::lock_guard lock(mutex_);
    store_ = store;
    synthesizer_ = std::move(synthesizer);
  }
  logger_.info("Supertonic-3 ready (compute units: " + computeUnitsName(computeUnits_) + ")");
  return {};
}

Supertonic3Result<std::pair<std::vector<float>, float>> Supertonic3Manager::synthesize(
    const std::string& text, const std::string& language, const Supertonic3VoiceStyle& voiceStyle, std::int64_t steps,
    float speed, float silenceDuration) {
  // Local copies keep both objects alive if unload runs during a long synthesis, though unload can
  // still empty the store's models meanwhile.
  std::shared_ptr<Supertonic3Synthesizer> synthesizer;
  std::shared_ptr<Supertonic3ModelStore> store;
  {
    std::lock_guard lock(mutex_);
    synthesizer = synthesizer_;
    store = store_;
  }
  if (!synthesizer || !store) return fail(Supertonic3Error::notInitialized());
  const auto maxLength = static_cast<std::size_t>(
      C::shortChunkLanguages().count(language) ? C::maxChunkLengthShort : C::maxChunkLength);
  const auto chunks = Supertonic3UnicodeProcessor::chunkText(text, maxLength);
  if (chunks.empty()) return fail(Supertonic3Error::emptyText());
  const auto rate = store->config().ae.sampleRate;
  const float silenceSamples = silenceDuration * static_cast<float>(rate);
  // A silence the sample count cannot hold is refused rather than guessed at.
  if (!std::isfinite(silenceSamples) || std::fabs(silenceSamples) >= 9.2e18f) {
    return fail(Supertonic3Error::invalidTensorShape("silence", "a finite silence within the sample range",
                                                     std::to_string(silenceDuration) + " s"));
  }
  // The fraction of a sample is cut off. At a rate of 24000, for example, 0.3 s becomes 7200 zero
  // samples.
  const auto gap = static_cast<std::int64_t>(silenceSamples);
  std::vector<float> samples;
  float total = 0;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    auto part = synthesizer->synthesize(chunks[i], language, voiceStyle, steps, speed);
    // One failing chunk fails the whole call, and the audio already made is discarded.
    if (!part) return fail(part.error());
    // The first chunk is moved in without a silence before it, so silence falls only between
    // chunks. Two chunks of 2 s and 1 s with 0.3 s between them total 3.3 s.
    if (i == 0) {
      samples = std::move(part->first);
      total = part->second;
      continue;
    }
    if (gap > 0) samples.insert(samples.end(), static_cast<std::size_t>(gap), 0.0f);
    samples.insert(samples.end(), part->first.begin(), part->first.end());
    total += part->second + silenceDuration;
  }
  return std::pair{std::move(samples), total};
}

// The pointers are taken out under the lock and the models dropped after it is released, so
// callers here never wait on the store's own mutex. A second call finds no store and does nothing;
// initialize can then build a new one.
void Supertonic3Manager::unload() {
  std::shared_ptr<Supertonic3ModelStore> store;
  {
    std::lock_guard lock(mutex_);
    store = std::move(store_);
    synthesizer_.reset();
  }
  if (store) store->unloadModels();
}

}  // namespace vantrel
