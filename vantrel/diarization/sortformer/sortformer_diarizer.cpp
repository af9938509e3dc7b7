#include "vantrel/diarization/sortformer/sortformer_diarizer.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

#include "vantrel/diarization/sortformer/sortformer_feature_loader.h"
#include "vantrel/shared/audio_converter.h"
#include "vantrel/shared/audio_mel_spectrogram.h"

namespace vantrel {

namespace {

// The front end is fixed whatever the configuration's audio fields say.
constexpr int kFFTSize = 512;

AudioMelSpectrogram::Parameters frontEnd() {
  AudioMelSpectrogram::Parameters parameters;
  parameters.sampleRate = 16000;
  parameters.nFFT = kFFTSize;
  parameters.hopLength = 160;
  parameters.winLength = 400;
  parameters.preemph = 0.97f;
  parameters.logFloor = 5.9604645e-8f;
  parameters.logFloorMode = AudioMelSpectrogram::LogFloorMode::additive;
  parameters.nMels = 128;
  parameters.padTo = 1;
  parameters.windowPeriodic = false;
  return parameters;
}

DiarizerTimelineConfig withSpeakers(DiarizerTimelineConfig config, std::int64_t numSpeakers) {
  config.numSpeakers = numSpeakers;
  return config;
}

std::string formatted(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

std::string nameText(const std::optional<std::string>& name) {
  return name ? "named '" + *name + "'" : "(no name)";
}

template <typename T>
platform::Result<T, DiarizerFailure> lifted(platform::Result<T, SortformerFailure> result) {
  if (!result) return platform::fail(DiarizerFailure::of(std::move(result).error()));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(result).value();
  }
}

SortformerFailure notInitialized() { return SortformerError::of(SortformerError::Case::notInitialized); }

}  // namespace

SortformerDiarizer::SortformerDiarizer(SortformerConfig config, DiarizerTimelineConfig timelineConfig)
    : config_(std::move(config)),
      timeline_(std::make_shared<DiarizerTimeline>(withSpeakers(std::move(timelineConfig), config_.numSpeakers))),
      state_(config_),
      stateUpdater_(config_),
      melSpectrogram_(std::make_unique<AudioMelSpectrogram>(frontEnd())) {
  std::lock_guard guard(lock_);
  resetStreamingInput(false);
}

SortformerDiarizer::~SortformerDiarizer() = default;

void SortformerDiarizer::initialize(SortformerModels models) {
  checkConfigMatchesModel(models);
  std::lock_guard guard(lock_);
  install(std::move(models));
  logger_.info("Sortformer initialized with pre-loaded models");
}

Diarizer::Result<void> SortformerDiarizer::initialize(const std::filesystem::path& mainModelPath,
                                                      std::optional<platform::ml::MLComputeUnits> computeUnits) {
  logger_.info("Initializing Sortformer diarizer (combined pipeline mode)");
  auto loaded = SortformerModels::load(config_, mainModelPath, computeUnits);
  if (!loaded) return platform::fail(DiarizerFailure::of(std::move(loaded).error()));
  checkConfigMatchesModel(*loaded);
  const double duration = loaded->compilationDuration;
  {
    std::lock_guard guard(lock_);
    install(std::move(loaded).value());
  }
  logger_.info("Sortformer initialized in " + formatted("%.2f", duration) + "s");
  return {};
}

void SortformerDiarizer::install(SortformerModels models) {
  models_ = std::move(models);
  state_ = SortformerStreamingState(config_);
  resetStreamingInput(false);
}

void SortformerDiarizer::checkConfigMatchesModel(const SortformerModels& models) const {
  const auto embedded = models.embeddedConfig();
  if (!embedded) return;
  const SortformerModels::EmbeddedConfig own{config_.chunkLen, config_.chunkLeftContext, config_.chunkRightContext,
                                             config_.fifoLen, config_.spkcacheLen};
  if (*embedded == own) return;
  auto sizes = [](const SortformerModels::EmbeddedConfig& c) {
    return "chunkLen=" + std::to_string(c.chunkLen) + ", leftCtx=" + std::to_string(c.chunkLeftContext) +
           ", rightCtx=" + std::to_string(c.chunkRightContext) + ", fifoLen=" + std::to_string(c.fifoLen) +
           ", spkcacheLen=" + std::to_string(c.spkcacheLen);
  };
  logger_.error(
      "Sortformer config mismatch — diarizer config does not match the loaded model. This produces incorrect and "
      "much slower diarization (issue #726). diarizer(" +
      sizes(own) + ") vs model(" + sizes(*embedded) +
      "). Construct SortformerDiarizer with the SortformerConfig matching the model variant.");
}

bool SortformerDiarizer::isAvailable() const {
  std::lock_guard guard(lock_);
  return models_.has_value();
}

std::int64_t SortformerDiarizer::numFramesProcessed() const {
  std::lock_guard guard(lock_);
  return input_.numFramesProcessed;
}

std::optional<double> SortformerDiarizer::modelFrameHz() const {
  // The frame duration is a 32-bit value, as the timeline's is.
  const float seconds = static_cast<float>(config_.subsamplingFactor) * static_cast<float>(config_.melStride) /
                        static_cast<float>(config_.sampleRate);
  return 1.0 / static_cast<double>(seconds);
}

Diarizer::TimelinePtr SortformerDiarizer::timeline() const {
  std::lock_guard guard(lock_);
  return timeline_;
}

SortformerStreamingState SortformerDiarizer::state() const {
  std::lock_guard guard(lock_);
  return state_;
}

SortformerDiarizer::Outcome<std::vector<float>> SortformerDiarizer::prepareSamples(
    std::span<const float> samples, std::optional<double> sourceSampleRate) const {
  std::vector<float> copy(samples.begin(), samples.end());
  const double target = static_cast<double>(config_.sampleRate);
  if (!sourceSampleRate || *sourceSampleRate == target || copy.empty()) return copy;
  const AudioConverter converter(AudioFormat::monoFloat(target));
  auto converted = converter.resample(copy, *sourceSampleRate, converter.targetFormat().sampleRate);
  if (!converted) return platform::fail(SortformerFailure(std::move(converted).error()));
  return std::move(converted).value();
}

// --- Features ---------------------------------------------------------------------------------

void SortformerDiarizer::appendAudio(const std::vector<float>& samples, bool counted) {
  input_.audioBuffer.insert(input_.audioBuffer.end(), samples.begin(), samples.end());
  if (counted) input_.realSamplesReceived += static_cast<std::int64_t>(samples.size());
}

std::int64_t SortformerDiarizer::featureTarget() const {
  return input_.startFeat + (config_.chunkLen + config_.chunkRightContext) * config_.subsamplingFactor;
}

// Frames lie on the grid of the whole-buffer front end: frame f is centred on sample f × hop.
// A frame is computed once all of its window has arrived and never again; the samples still
// needed by later windows stay in the buffer. Streaming features thus equal the whole-buffer
// ones for the same audio, whatever the sizes of the pieces it came in.
void SortformerDiarizer::computeFeatures(std::int64_t target) {
  const std::int64_t melFeatures = config_.melFeatures;
  const std::int64_t hop = config_.melStride;
  const std::int64_t have = static_cast<std::int64_t>(input_.featureBuffer.size()) / melFeatures;
  const std::int64_t need = target - have;
  if (need < 1 || hop < 1) return;
  // The buffer starts half an FFT before the next window's centre; a window of melWindow samples
  // sits in the middle of the FFT frame.
  const std::int64_t span = (kFFTSize + config_.melWindow) / 2;
  const auto buffered = static_cast<std::int64_t>(input_.audioBuffer.size());
  if (buffered < span) return;
  const std::int64_t frames = (buffered - span) / hop + 1;
  if (frames < need) return;
  auto flat = melSpectrogram_->computeFlat(input_.audioBuffer, AudioMelSpectrogram::PaddingMode::prePadded,
                                           static_cast<int>(frames), input_.lastAudioSample);
  if (flat.frames < 1) return;
  input_.featureBuffer.insert(input_.featureBuffer.end(), flat.values.begin(),
                              flat.values.begin() + static_cast<std::ptrdiff_t>(flat.frames * melFeatures));
  const std::int64_t consumed = static_cast<std::int64_t>(flat.frames) * hop;
  input_.lastAudioSample = input_.audioBuffer[static_cast<size_t>(consumed - 1)];
  input_.audioBuffer.erase(input_.audioBuffer.begin(), input_.audioBuffer.begin() + static_cast<std::ptrdiff_t>(consumed));
}

std::optional<std::pair<std::vector<float>, std::int64_t>> SortformerDiarizer::nextChunkFeatures() {
  const std::int64_t s = config_.subsamplingFactor;
  const std::int64_t melFeatures = config_.melFeatures;
  const std::int64_t available = static_cast<std::int64_t>(input_.featureBuffer.size()) / melFeatures;
  const std::int64_t end = std::min(available, input_.startFeat + config_.chunkLen * s);
  if (input_.startFeat >= end) return std::nullopt;
  const std::int64_t stop = end + config_.chunkRightContext * s;
  if (available < stop) return std::nullopt;
  const std::int64_t begin = input_.startFeat - std::min(input_.startFeat, config_.chunkLeftContext * s);
  std::vector<float> chunk(input_.featureBuffer.begin() + begin * melFeatures, input_.featureBuffer.begin() + stop * melFeatures);
  input_.startFeat = end;
  const std::int64_t drop = end - config_.chunkLeftContext * s;
  if (drop >= 1) {
    input_.featureBuffer.erase(input_.featureBuffer.begin(), input_.featureBuffer.begin() + drop * melFeatures);
    input_.startFeat -= drop;
    input_.releasedFrames += drop;
  }
  return std::make_pair(std::move(chunk), stop - begin);
}

// --- Chunks -----------------------------------------------------------------------------------

SortformerDiarizer::Outcome<std::optional<DiarizerChunkResult>> SortformerDiarizer::runAvailableChunks(
    const platform::CancellationToken& token) {
  if (!models_) return platform::fail(notInitialized());
  const std::int64_t S = config_.numSpeakers;
  std::vector<float> finalized;
  std::vector<float> tentative;
  std::int64_t frames = 0;
  bool ran = false;
  while (auto chunk = nextChunkFeatures()) {
    if (token.isCancelled()) return platform::fail(SortformerFailure(platform::CancellationError{}));
    auto output = models_->runMainModel(chunk->first, chunk->second, state_.spkcache, state_.spkcacheLength,
                                        state_.fifo, state_.fifoLength);
    if (!output) return platform::fail(std::move(output).error());
    auto& embeddings = output->chunkEmbeddings;
    const auto kept = std::min<std::int64_t>(static_cast<std::int64_t>(embeddings.size()),
                                             config_.preEncoderDims * output->chunkLength);
    embeddings.resize(static_cast<size_t>(std::max<std::int64_t>(kept, 0)));
    const std::int64_t leftContext = input_.diarizerChunkIndex == 0 ? 0 : config_.chunkLeftContext;
    auto update = stateUpdater_.streamingUpdate(state_, embeddings, output->predictions, leftContext,
                                                config_.chunkRightContext);
    if (!update) return platform::fail(SortformerFailure(std::move(update).error()));
    auto& [confirmed, nextTentative] = *update;
    finalized.insert(finalized.end(), confirmed.begin(), confirmed.end());
    frames += static_cast<std::int64_t>(confirmed.size()) / S;
    tentative = std::move(nextTentative);
    input_.diarizerChunkIndex += 1;
    ran = true;
  }
  if (!ran || finalized.empty()) return std::optional<DiarizerChunkResult>();
  const auto tentativeFrames = static_cast<std::int64_t>(tentative.size()) / S;
  return std::optional<DiarizerChunkResult>(
      DiarizerChunkResult(input_.numFramesProcessed, std::move(finalized), frames, std::move(tentative), tentativeFrames));
}

SortformerDiarizer::Outcome<Diarizer::Update> SortformerDiarizer::processAvailableChunks(
    const platform::CancellationToken& token) {
  auto result = runAvailableChunks(token);
  if (!result) return platform::fail(std::move(result).error());
  if (!result->has_value()) return Update();
  input_.numFramesProcessed += (*result)->finalizedFrameCount;
  auto held = timeline_->acquire();
  auto update = timeline_->applyChunk(**result);
  if (!update) return platform::fail(SortformerFailure(std::move(update).error()));
  return Update(std::move(update).value());
}

// --- Streaming operations ---------------------------------------------------------------------

Diarizer::Result<void> SortformerDiarizer::addAudio(std::span<const float> samples,
                                                    std::optional<double> sourceSampleRate) {
  auto prepared = prepareSamples(samples, sourceSampleRate);
  if (!prepared) return platform::fail(DiarizerFailure::of(std::move(prepared).error()));
  std::lock_guard guard(lock_);
  appendAudio(*prepared, true);
  computeFeatures(featureTarget());
  return {};
}

Diarizer::Result<Diarizer::Update> SortformerDiarizer::process(const platform::CancellationToken& token) {
  std::lock_guard guard(lock_);
  return lifted(processAvailableChunks(token));
}

Diarizer::Result<Diarizer::Update> SortformerDiarizer::process(std::span<const float> samples,
                                                               std::optional<double> sourceSampleRate,
                                                               const platform::CancellationToken& token) {
  auto prepared = prepareSamples(samples, sourceSampleRate);
  if (!prepared) return platform::fail(DiarizerFailure::of(std::move(prepared).error()));
  std::lock_guard guard(lock_);
  appendAudio(*prepared, true);
  computeFeatures(featureTarget());
  return lifted(processAvailableChunks(token));
}

Diarizer::Result<Diarizer::Update> SortformerDiarizer::finalizeSession(const platform::CancellationToken& token) {
  std::lock_guard guard(lock_);
  return lifted(finalizeLocked(token));
}

SortformerDiarizer::Outcome<Diarizer::Update> SortformerDiarizer::finalizeLocked(
    const platform::CancellationToken& token) {
  if (!models_) return platform::fail(notInitialized());
  if (input_.finalized) return Update();
  const std::int64_t S = config_.numSpeakers;
  std::vector<float> all;
  std::vector<float> tail;
  bool first = true;
  while (true) {
    computeFeatures(featureTarget());
    auto result = runAvailableChunks(token);
    if (!result) return platform::fail(std::move(result).error());
    if (!result->has_value()) break;
    auto& chunk = **result;
    all.insert(all.end(), chunk.finalizedPredictions.begin(), chunk.finalizedPredictions.end());
    input_.numFramesProcessed += chunk.finalizedFrameCount;
    tail = std::move(chunk.tentativePredictions);
    first = false;
  }
  if (first) tail = timeline_->tentativePredictions();
  // The last tentative frames become final as they are: no later chunk predicts them again.
  all.insert(all.end(), tail.begin(), tail.end());
  input_.numFramesProcessed += static_cast<std::int64_t>(tail.size()) / S;
  Update update;
  if (!all.empty()) {
    auto added = timeline_->addPredictions(all, {});
    if (!added) return platform::fail(SortformerFailure(std::move(added).error()));
    update = std::move(added).value();
  }
  {
    auto held = timeline_->acquire();
    timeline_->commitTentative();
  }
  input_.finalized = true;
  return update;
}

// --- Whole buffer -----------------------------------------------------------------------------

Diarizer::Result<Diarizer::TimelinePtr> SortformerDiarizer::processComplete(
    std::span<const float> samples, std::optional<double> sourceSampleRate, std::optional<bool> keepingEnrolledSpeakers,
    bool finalizeOnCompletion, const ProgressCallback& progressCallback, const platform::CancellationToken& token) {
  auto prepared = prepareSamples(samples, sourceSampleRate);
  if (!prepared) return platform::fail(DiarizerFailure::of(std::move(prepared).error()));
  std::lock_guard guard(lock_);
  return lifted(processCompleteLocked(*prepared, keepingEnrolledSpeakers, finalizeOnCompletion, progressCallback, token));
}

Diarizer::Result<Diarizer::TimelinePtr> SortformerDiarizer::processComplete(
    const std::filesystem::path& audioFileURL, std::optional<bool> keepingEnrolledSpeakers, bool finalizeOnCompletion,
    const ProgressCallback& progressCallback, const platform::CancellationToken& token) {
  const AudioConverter converter(AudioFormat::monoFloat(static_cast<double>(config_.sampleRate)));
  auto read = converter.resampleAudioFile(audioFileURL);
  if (!read) {
    auto failure = std::visit([](auto error) { return SortformerFailure(std::move(error)); }, std::move(read).error());
    return platform::fail(DiarizerFailure::of(std::move(failure)));
  }
  std::lock_guard guard(lock_);
  return lifted(processCompleteLocked(*read, keepingEnrolledSpeakers, finalizeOnCompletion, progressCallback, token));
}

SortformerDiarizer::Outcome<Diarizer::TimelinePtr> SortformerDiarizer::processCompleteLocked(
    const std::vector<float>& samples, std::optional<bool> keepingEnrolledSpeakers, bool finalizeOnCompletion,
    const ProgressCallback& progressCallback, const platform::CancellationToken& token) {
  if (!models_) return platform::fail(notInitialized());
  const std::int64_t s = config_.subsamplingFactor;
  const std::int64_t S = config_.numSpeakers;
  const bool untouched = input_.featureBuffer.empty() && input_.realSamplesReceived == 0 &&
                         input_.audioBuffer.size() == static_cast<size_t>(kFFTSize / 2) &&
                         input_.diarizerChunkIndex == 0;
  const bool keep = keepingEnrolledSpeakers.value_or(untouched);
  if (!keep) state_ = SortformerStreamingState(config_);
  resetStreamingInput(keep);

  SortformerFeatureLoader loader(config_, samples);
  const auto total = static_cast<std::int64_t>(samples.size());
  std::vector<float> all;
  std::vector<float> tentative;
  std::int64_t chunksDone = 0;
  while (auto chunk = loader.nextChunk()) {
    if (token.isCancelled()) return platform::fail(SortformerFailure(platform::CancellationError{}));
    auto output = models_->runMainModel(chunk->features, chunk->length, state_.spkcache, state_.spkcacheLength,
                                        state_.fifo, state_.fifoLength);
    if (!output) return platform::fail(std::move(output).error());
    auto& embeddings = output->chunkEmbeddings;
    const auto kept = std::min<std::int64_t>(static_cast<std::int64_t>(embeddings.size()),
                                             config_.preEncoderDims * output->chunkLength);
    embeddings.resize(static_cast<size_t>(std::max<std::int64_t>(kept, 0)));
    auto update = stateUpdater_.streamingUpdate(state_, embeddings, output->predictions, (chunk->leftOffset + s / 2) / s,
                                                (chunk->rightOffset + s - 1) / s);
    if (!update) return platform::fail(SortformerFailure(std::move(update).error()));
    all.insert(all.end(), update->first.begin(), update->first.end());
    tentative = std::move(update->second);
    input_.diarizerChunkIndex += 1;
    chunksDone += 1;
    if (progressCallback) {
      progressCallback(std::min(total, input_.diarizerChunkIndex * config_.chunkLen * s * config_.melStride), total,
                       chunksDone);
    }
  }
  const auto totalProbs = static_cast<std::int64_t>(all.size() + tentative.size());
  input_.numFramesProcessed = totalProbs / S;
  if (config_.debugMode) {
    std::printf("[DEBUG] Phase 2 complete: diarizerChunks=%lld, totalProbs=%lld, totalFrames=%lld\n",
                static_cast<long long>(input_.diarizerChunkIndex), static_cast<long long>(totalProbs),
                static_cast<long long>(input_.numFramesProcessed));
    std::fflush(stdout);
  }
  auto rebuilt = timeline_->rebuild(all, tentative, keep, finalizeOnCompletion);
  if (!rebuilt) return platform::fail(SortformerFailure(std::move(rebuilt).error()));
  return timeline_;
}

// --- Session ----------------------------------------------------------------------------------

void SortformerDiarizer::reset() {
  std::lock_guard guard(lock_);
  state_ = SortformerStreamingState(config_);
  resetStreamingInput(false);
  logger_.debug("Sortformer state reset");
}

void SortformerDiarizer::cleanup() {
  std::lock_guard guard(lock_);
  models_.reset();
  state_.clear();
  resetStreamingInput(false);
  logger_.info("Sortformer resources cleaned up");
}

// Empties the input keeping the buffers' capacity; the audio buffer starts with the half FFT of
// zeros that centres the first frame on the first sample.
void SortformerDiarizer::clearInput() {
  input_.audioBuffer.assign(static_cast<size_t>(kFFTSize / 2), 0.0f);
  input_.featureBuffer.clear();
  input_.lastAudioSample = 0;
  input_.startFeat = 0;
  input_.diarizerChunkIndex = 0;
  input_.numFramesProcessed = 0;
  input_.realSamplesReceived = 0;
  input_.releasedFrames = 0;
}

void SortformerDiarizer::resetStreamingInput(bool keepingSpeakers) {
  input_ = Input{};
  clearInput();
  {
    auto held = timeline_->acquire();
    timeline_->clearState(keepingSpeakers);
  }
  const std::int64_t s = config_.subsamplingFactor;
  input_.featureBuffer.reserve(static_cast<size_t>(
      ((config_.chunkLen + config_.chunkLeftContext + config_.chunkRightContext) * s + config_.chunkLen * s) *
      config_.melFeatures));
}

// --- Enrolment --------------------------------------------------------------------------------

Diarizer::Result<Diarizer::SpeakerPtr> SortformerDiarizer::enrollSpeaker(std::span<const float> samples,
                                                                         std::optional<double> sourceSampleRate,
                                                                         std::optional<std::string> name,
                                                                         bool overwritingAssignedSpeakerName,
                                                                         const platform::CancellationToken& token) {
  const std::string text = nameText(name);
  if (samples.empty()) {
    logger_.warning("Failed to enroll speaker " + text + " because no speech detected");
    return SpeakerPtr();
  }
  auto prepared = prepareSamples(samples, sourceSampleRate);
  if (!prepared) return platform::fail(DiarizerFailure::of(std::move(prepared).error()));
  std::lock_guard guard(lock_);
  if (!models_) return platform::fail(DiarizerFailure::of(notInitialized()));

  // A failed enrolment leaves the session exactly as it was, so the reference voice is never
  // diarized as meeting audio and the meeting's own frames are not lost.
  const auto savedTimeline = timeline_->snapshot();
  const auto savedState = state_;
  const auto savedInput = input_;
  auto enrolled = enrollLocked(*prepared, text, name, overwritingAssignedSpeakerName, token);
  if (!enrolled || !enrolled.value()) {
    timeline_->restore(savedTimeline, false);
    state_ = savedState;
    input_ = savedInput;
  }
  return lifted(std::move(enrolled));
}

SortformerDiarizer::Outcome<Diarizer::SpeakerPtr> SortformerDiarizer::enrollLocked(
    const std::vector<float>& samples, const std::string& text, const std::optional<std::string>& name,
    bool overwritingAssignedSpeakerName, const platform::CancellationToken& token) {
  if (timeline_->hasSegments()) {
    logger_.warning("Trying to enroll a speaker while timeline has segments; timeline will be reset");
  }
  std::set<std::int64_t> kept;
  {
    auto held = timeline_->acquire();
    timeline_->clearState(true);
  }
  for (const auto& [index, speaker] : timeline_->speakers()) kept.insert(index);
  clearInput();
  appendAudio(samples, false);
  computeFeatures(featureTarget());

  std::map<std::int64_t, std::int64_t> tally;
  std::optional<DiarizerTimelineUpdate> last;
  bool any = false;
  while (true) {
    auto update = processAvailableChunks(token);
    if (!update) return platform::fail(std::move(update).error());
    if (!update->has_value()) break;
    any = true;
    for (const auto& segment : (*update)->finalizedSegments) tally[segment.speakerIndex] += segment.frameCount();
    last = std::move(*update);
  }
  if (!any) {
    const float seconds = static_cast<float>(config_.subsamplingFactor) * static_cast<float>(config_.melStride) /
                          static_cast<float>(config_.sampleRate) *
                          static_cast<float>(config_.chunkLen + config_.chunkRightContext);
    logger_.warning("Failed to enroll speaker " + text + ": not enough audio was provided. Please provide at least " +
                    formatted("%.2f", seconds) + " seconds of speech.");
    return SpeakerPtr();
  }
  for (const auto& segment : last->tentativeSegments) tally[segment.speakerIndex] += segment.frameCount();

  auto keepOnly = [&] {
    timeline_->resetKeepingSpeakersWhere([&](const DiarizerSpeaker& speaker) { return kept.count(speaker.index()) > 0; });
    clearInput();
  };
  std::optional<std::int64_t> pick;
  std::int64_t best = 0;
  for (const auto& [index, frames] : tally) {
    if (!pick || frames > best) {
      pick = index;
      best = frames;
    }
  }
  SpeakerPtr result;
  if (!pick || best <= 0) {
    logger_.warning("Failed to enroll speaker " + text + " because no speech detected");
  } else {
    const auto speakers = timeline_->speakers();
    const auto existing = speakers.find(*pick);
    const auto oldName = existing != speakers.end() ? existing->second->name() : std::nullopt;
    if (oldName) {
      if (!overwritingAssignedSpeakerName) {
        logger_.warning("Failed to enroll speaker " + text + ": diarizer matched existing speaker '" + *oldName +
                        "' at index " + std::to_string(*pick) + " and overwritingAssignedSpeakerName=false");
        keepOnly();
        return SpeakerPtr();
      }
      logger_.warning("Newly-enrolled speaker " + text + " will overwrite the old one named " + *oldName + " at index " +
                      std::to_string(*pick));
    }
    result = timeline_->setSpeakerName(name, *pick);
    if (result) kept.insert(*pick);
  }
  keepOnly();
  logger_.info("Enrolled speaker " + text + " with " + std::to_string(samples.size()) + " samples (" +
               formatted("%.1f", static_cast<float>(samples.size()) / static_cast<float>(config_.sampleRate)) +
               "s), spkcache=" + std::to_string(state_.spkcacheLength) + ", fifo=" + std::to_string(state_.fifoLength));
  return result;
}

}  // namespace vantrel
