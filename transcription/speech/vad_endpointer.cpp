#include "transcription/speech/vad_endpointer.h"

#include <algorithm>
#include <map>
#include <optional>
#include <mutex>
#include <vector>

#include "platform/ml/ml_model.h"
#include "platform/speech/asset_inventory.h"
#include "vantrel/shared/models/model_names.h"
#include "vantrel/vad/vad_manager.h"

namespace ostrel {

namespace {

namespace ml = platform::ml;
using platform::speech::AssetInventory;
using platform::speech::Endpointer;
using platform::speech::EnergyGateEndpointer;

class VoiceActivityEndpointer final : public Endpointer {
 public:
  VoiceActivityEndpointer(std::shared_ptr<vantrel::VadManager> detector, std::string folderName,
                          std::shared_ptr<AssetInventory> inventory)
      : detector_(std::move(detector)), folderName_(std::move(folderName)), inventory_(std::move(inventory)), state_(vantrel::VadManager::makeStreamState()),
        config_(vantrel::VadSegmentationConfig::releaseConfig()) {
    chunk_.reserve(std::size_t(vantrel::VadManager::chunkSize));
  }

  void process(std::span<const float> samples, std::int64_t position, std::vector<Boundary>& out) override {
    if (fallback_) {
      fallback_->process(samples, position, out);
      return;
    }
    if (!origin_) origin_ = position;
    for (std::size_t offset = 0; offset < samples.size();) {
      const std::size_t take =
          std::min(samples.size() - offset, std::size_t(vantrel::VadManager::chunkSize) - chunk_.size());
      chunk_.insert(chunk_.end(), samples.begin() + std::ptrdiff_t(offset), samples.begin() + std::ptrdiff_t(offset + take));
      offset += take;
      if (chunk_.size() < std::size_t(vantrel::VadManager::chunkSize)) {
        lookAhead();
        break;
      }
      auto result = detector_->processStreamingChunk(chunk_, state_, config_, false, 1);
      if (!result) {
        // A model that cannot score what it is given would find no speech for the rest of the
        // recording: the energy gate takes over from this chunk on, and the folder is marked
        // unusable so that later streams start on the gate.
        inventory_->reportUnusable(folderName_, result.error().localizedDescription());
        fallback_ = std::make_unique<EnergyGateEndpointer>();
        const std::int64_t chunkStart = position + std::int64_t(offset) - std::int64_t(chunk_.size());
        fallback_->process(chunk_, chunkStart, out);
        chunk_.clear();
        fallback_->process(samples.subspan(offset), position + std::int64_t(offset), out);
        return;
      }
      chunk_.clear();
      state_ = result->state;
      followQuiet(*result);
      lookedSteps_ = 0;
      if (!result->event) continue;
      const auto kind = result->event->isStart() ? Boundary::Kind::speechStart : Boundary::Kind::speechEnd;
      out.push_back({kind, *origin_ + result->event->sampleIndex});
    }
  }

  std::optional<std::int64_t> quietSince() const override {
    // The gate's own quiet once it has the stream: the detector's state stopped where it failed.
    if (fallback_) return fallback_->quietSince();
    if (!origin_ || !state_.triggered || !state_.tempEndSample) return std::nullopt;
    // Where the detector will put the end: the quiet's start, padded, less the chunk it was found in.
    const std::int64_t end = *state_.tempEndSample + config_.paddingSamples() - vantrel::VadManager::chunkSize;
    return *origin_ + std::max<std::int64_t>(0, end);
  }

  // The quiet at the steps' resolution: the utterance's end is still judged on whole chunks, but a
  // pause between two sentences that straddles two chunks leaves neither chunk's mean below the
  // threshold, and the live analyzer would see no quiet there at all.
  std::optional<std::int64_t> pauseSince() const override {
    if (fallback_) return fallback_->pauseSince();
    if (!origin_ || !state_.triggered) return std::nullopt;
    std::optional<std::int64_t> since = heldQuiet_;
    const std::int64_t lookedThrough = state_.processedSamples + lookedSteps_ * vantrel::VadManager::stepSize;
    if (quiet_ && lookedThrough - *quiet_ >= kQuietSamples) since = quiet_;
    if (!since) return std::nullopt;
    // Padded as the detector pads an end.
    return *origin_ + *since + config_.paddingSamples();
  }

  void reset() override {
    if (fallback_) fallback_->reset();
    chunk_.clear();
    state_ = vantrel::VadManager::makeStreamState();
    origin_.reset();
    quiet_.reset();
    heldQuiet_.reset();
    lookedSteps_ = 0;
  }

  void followPausesClosely() override { looksAhead_ = true; }

 private:
  // Fewer low steps than this inside speech are no quiet (a stop before a consonant, a breath):
  // a likely final there would be wasted, and could cut a phrase.
  static constexpr std::int64_t kQuietSamples = 5 * vantrel::VadManager::stepSize;

  // As the makers' VADIterator keeps its temp_end: the first step below the negative threshold
  // while speaking begins a quiet, a step at or above the speech threshold ends it.
  void followQuiet(const vantrel::VadStreamResult& result) {
    heldQuiet_.reset();
    if (!state_.triggered) {
      quiet_.reset();
      return;
    }
    if (result.event) quiet_.reset();
    const std::int64_t chunkStart = state_.processedSamples - vantrel::VadManager::chunkSize;
    followSteps(result.stepProbabilities, lookedSteps_, chunkStart);
  }

  // The steps `from` on of the chunk that begins at `chunkStart`.
  void followSteps(const std::vector<float>& steps, std::size_t from, std::int64_t chunkStart) {
    const float T = config_.speechThreshold(detector_->config().defaultThreshold);
    const float N = config_.effectiveNegativeThreshold(T);
    for (std::size_t i = from; i < steps.size(); ++i) {
      const float p = steps[i];
      const std::int64_t at = chunkStart + std::int64_t(i) * vantrel::VadManager::stepSize;
      if (p >= T) {
        // A quiet long enough that ended since the last look is still answered until the next
        // one: the analyzer looks at it only then, when the speech has already gone on.
        if (quiet_ && at - *quiet_ >= kQuietSamples) heldQuiet_ = quiet_;
        quiet_.reset();
      } else if (p < N && !quiet_) {
        quiet_ = at;
      }
    }
  }

  // The steps of the chunk begun, while speaking: each step's probability depends only on the
  // steps before it, so the chunk scored with what it holds so far gives those steps what the
  // whole chunk will give them, and a pause is told at its fifth low step rather than up to a
  // chunk later. A quiet goes on being looked at step by step, and the step after it too, so that
  // its end is told for that step alone; while the speech goes on, every fourth step is enough to
  // see a quiet begin before it has lasted five.
  void lookAhead() {
    if (!looksAhead_ || !state_.triggered) return;
    const std::size_t steps = chunk_.size() / std::size_t(vantrel::VadManager::stepSize);
    if (steps <= lookedSteps_ || (!quiet_ && !heldQuiet_ && steps % 4 != 0)) return;
    auto result = detector_->processChunk(chunk_, state_.modelState);
    // A detector that fails here fails the whole chunk too, which hands the stream to the gate.
    if (!result || result->stepProbabilities.size() < steps) return;
    heldQuiet_.reset();
    result->stepProbabilities.resize(steps);
    followSteps(result->stepProbabilities, lookedSteps_, state_.processedSamples);
    lookedSteps_ = steps;
  }

  std::shared_ptr<vantrel::VadManager> detector_;
  // The set's folder under BASE/models, as the inventory knows it.
  std::string folderName_;
  std::shared_ptr<AssetInventory> inventory_;
  vantrel::VadStreamState state_;
  vantrel::VadSegmentationConfig config_;
  std::vector<float> chunk_;
  // The analyzer position of the stream's first sample since the last reset.
  std::optional<std::int64_t> origin_;
  // Set once the model has failed a chunk; it endpoints the rest of the stream.
  std::unique_ptr<EnergyGateEndpointer> fallback_;
  // Where the current quiet of the open utterance began, on the stream's own count, and one that
  // ended in the steps last looked at.
  std::optional<std::int64_t> quiet_;
  std::optional<std::int64_t> heldQuiet_;
  // The steps of the chunk begun that the quiet above has followed already (lookAhead()).
  std::size_t lookedSteps_ = 0;
  bool looksAhead_ = false;
};

}  // namespace

std::unique_ptr<Endpointer> makeVoiceActivityEndpointer(const std::filesystem::path& folder,
                                                        std::shared_ptr<AssetInventory> inventory) {
  // The model is loaded once per folder; each stream gets a detector of its own over it, whose
  // predictions run one at a time. A detector shared by every stream ran the tracks one after
  // the other: at a stop the system audio's pass waited on the microphone's chunks before its
  // first decode could begin, and the live tracks' chunks waited on each other.
  static std::mutex mutex;
  static std::map<std::filesystem::path, vantrel::VadManager::ModelPtr> models;
  vantrel::VadManager::ModelPtr model;
  {
    std::lock_guard lock(mutex);
    auto& slot = models[folder];
    if (!slot) {
      ml::MLModelConfiguration configuration;
      configuration.computeUnits = ml::MLComputeUnits::cpuOnly;
      auto loaded = ml::MLModel::load(folder / vantrel::ModelNames::VAD::modelFile, configuration);
      if (!loaded) {
        models.erase(folder);
        inventory->reportUnusable(folder.filename().string(), loaded.error().description);
        return nullptr;
      }
      slot = *loaded;
    }
    model = slot;
  }
  vantrel::VadConfig config = vantrel::VadConfig::releaseConfig();
  config.computeUnits = ml::MLComputeUnits::cpuOnly;
  return std::make_unique<VoiceActivityEndpointer>(std::make_shared<vantrel::VadManager>(config, std::move(model)),
                                                   folder.filename().string(), std::move(inventory));
}

}  // namespace ostrel
