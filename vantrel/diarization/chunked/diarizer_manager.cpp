/*
 * Turns mono samples into timed speaker segments, chunk by chunk, and matches each usable local
 * voice against a speaker database kept between calls. A call to diarize checks the configuration,
 * converts the rate, then pads each chunk to a fixed size. The chunk goes through segmentation,
 * masking, embedding extraction and speaker assignment, and the frame runs of matched voices
 * become segments. Models must be installed with initialize first; until then, and again after
 * cleanup, diarize and clipEmbedding fail with notInitialized. One non-recursive mutex guards the
 * models, extractor and speaker database for a whole call, so concurrent calls run one after
 * another.
 */
#include "vantrel/diarization/chunked/diarizer_manager.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "vantrel/shared/audio_converter.h"

namespace vantrel {

namespace {

using SteadyClock = std::chrono::steady_clock;

double secondsBetween(SteadyClock::time_point from, SteadyClock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// Rounded half away from zero; nullopt when the value is not finite or does not fit.
std::optional<std::int64_t> roundedSeconds(float value) {
  // Tested before the cast, since converting a NaN or an infinity to an integer is undefined
  // behaviour.
  if (!std::isfinite(value)) return std::nullopt;
  const double rounded = std::round(static_cast<double>(value));
  // 9.0e15 lies just under 2^53 (about 9.007e15), so each whole number that passes is exact in a
  // double and converts to int64 unchanged. Halves move outward: 2.5 gives 3 and -2.5 gives -3.
  if (std::fabs(rounded) > 9.0e15) return std::nullopt;
  return static_cast<std::int64_t>(rounded);
}

}  // namespace

// Derives both speaker distances from one setting: a clusteringThreshold of 0.7 gives 0.84 and
// 0.56. They are computed here once. The configuration isn't checked at this point; make checks it
// before construction, and diarize checks it again on each call.
DiarizerManager::DiarizerManager(DiarizerConfig config)
    : config_(config),
      speakerManager_(config.clusteringThreshold * 1.2f, config.clusteringThreshold * 0.8f, config.minSpeechDuration,
                      config.minEmbeddingUpdateDuration) {}

platform::Result<void, DiarizerError> DiarizerManager::validateConfig(const DiarizerConfig& config) {
  const auto chunk = roundedSeconds(config.chunkDuration);
  const auto overlap = roundedSeconds(config.chunkOverlap);
  if (!chunk || !overlap) {
    return platform::fail(DiarizerError::processingFailed("Chunk duration and overlap must be finite numbers of seconds"));
  }
  // Compares the rounded seconds because diarize builds its chunk sizes from them. A duration of
  // 10.4 with an overlap of 10.0 is refused: both round to 10, so the step would be 0.
  if (*chunk - *overlap == 0) {
    return platform::fail(DiarizerError::processingFailed(
        "Chunk overlap (" + std::to_string(*overlap) + " s) must be shorter than the chunk duration (" +
        std::to_string(*chunk) + " s): the chunks would never advance"));
  }
  return {};
}

platform::Result<std::unique_ptr<DiarizerManager>, DiarizerError> DiarizerManager::make(DiarizerConfig config) {
  if (auto valid = validateConfig(config); !valid) return platform::fail(std::move(valid).error());
  return std::make_unique<DiarizerManager>(config);
}

void DiarizerManager::initialize(DiarizerModels models) {
  std::lock_guard lock(mutex_);
  logger_.info("Initializing diarization system");
  // The extractor takes the embedding model before the models are moved into the member below;
  // after the move the parameter could no longer supply it. This also replaces an extractor set
  // earlier with setEmbeddingExtractor, so a custom one has to be set after initialize. The
  // speaker database is left as it was.
  embeddingExtractor_ = std::make_shared<EmbeddingExtractor>(models.embeddingModel);
  logger_.info("EmbeddingExtractor initialized with embedding model");
  models_ = std::move(models);
}

bool DiarizerManager::isAvailable() const {
  std::lock_guard lock(mutex_);
  return models_.has_value();
}

std::shared_ptr<const platform::ml::MLModel> DiarizerManager::segmentationModel() const {
  std::lock_guard lock(mutex_);
  // The returned pointer shares ownership, so a caller can go on using the model after cleanup has
  // dropped the manager's own reference. It is null while no models are installed.
  return models_ ? models_->segmentationModel : nullptr;
}

void DiarizerManager::cleanup() {
  std::lock_guard lock(mutex_);
  // Resets the models alone. The extractor and the speaker database stay, so known speakers are
  // still there after a later initialize.
  models_.reset();
  logger_.info("Diarization resources cleaned up");
}

bool DiarizerManager::validateEmbedding(const std::vector<float>& embedding) const {
  // Reads no member of the manager, so it takes no lock and doesn't wait for a running diarize.
  return AudioValidation::validateEmbedding(embedding);
}

AudioValidationResult DiarizerManager::validateAudio(std::span<const float> samples) const {
  return AudioValidation::validateAudio(samples);
}

void DiarizerManager::loadKnownSpeakers(const std::vector<Speaker>& speakers) {
  std::lock_guard lock(mutex_);
  speakerManager_.initializeKnownSpeakers(speakers, SpeakerInitializationMode::skip, true);
}

SpeakerManager DiarizerManager::speakerManager() const {
  std::lock_guard lock(mutex_);
  // Handed out by value under the lock. To change the manager's own database, use
  // modifySpeakerManager or pass an edited one to setSpeakerManager.
  return speakerManager_;
}

void DiarizerManager::setSpeakerManager(SpeakerManager manager) {
  std::lock_guard lock(mutex_);
  speakerManager_ = std::move(manager);
}

void DiarizerManager::modifySpeakerManager(const std::function<void(SpeakerManager&)>& change) {
  std::lock_guard lock(mutex_);
  // The callback runs with the lock held, which makes a read and the edit based on it one step for
  // other threads. It must not call a locking method of this manager, because std::mutex can't be
  // locked twice by one thread, and it must not keep the reference after it returns.
  change(speakerManager_);
}

std::shared_ptr<EmbeddingExtractor> DiarizerManager::embeddingExtractor() const {
  std::lock_guard lock(mutex_);
  return embeddingExtractor_;
}

void DiarizerManager::setEmbeddingExtractor(std::shared_ptr<EmbeddingExtractor> extractor) {
  std::lock_guard lock(mutex_);
  embeddingExtractor_ = std::move(extractor);
}

// Gets one embedding for a whole clip by treating it as a single speaker who is active in every
// frame. No segmentation is run; the segmentation model is consulted just for its frame count. The
// speaker database is neither read nor changed.
platform::Result<std::vector<float>, DiarizationFailure> DiarizerManager::clipEmbedding(std::span<const float> samples) {
  std::lock_guard lock(mutex_);
  if (!embeddingExtractor_ || !models_) {
    return platform::fail(DiarizationFailure(DiarizerError::of(DiarizerError::Case::notInitialized)));
  }
  const auto& outputs = models_->segmentationModel->modelDescription().outputDescriptionsByName;
  auto segments = outputs.find("segments");
  // The conditions run in this order so that shape[1] is read only when it exists. A count below 1
  // is refused before it becomes a vector size, where a negative value would turn into a huge one.
  if (segments == outputs.end() || segments->second.shape.size() < 2 || segments->second.shape[1] < 1) {
    return platform::fail(DiarizationFailure(
        DiarizerError::processingFailed("Cannot determine segmentation frame count from model output shape")));
  }
  // One mask filled with ones, as long as the model's frame axis: an output of [1, 589, 7] gives
  // 589 ones. One mask stands for one speaker, so the first embedding is the answer.
  const std::vector<std::vector<float>> masks = {
      std::vector<float>(static_cast<size_t>(segments->second.shape[1]), 1.0f)};
  auto embeddings = embeddingExtractor_->extractEmbeddings(samples, masks, 10.0f);
  if (!embeddings) return platform::fail(std::move(embeddings).error());
  if (embeddings->empty()) {
    return platform::fail(DiarizationFailure(DiarizerError::of(DiarizerError::Case::embeddingExtractionFailed)));
  }
  return std::move(embeddings->front());
}

platform::Result<DiarizationResult, DiarizationFailure> DiarizerManager::diarize(std::span<const float> samples,
                                                                                 int sampleRate, double timeOffset,
                                                                                 const Progress& progress) {
  std::lock_guard lock(mutex_);
  if (!models_) return platform::fail(DiarizationFailure(DiarizerError::of(DiarizerError::Case::notInitialized)));
  if (auto valid = validateConfig(config_); !valid) return platform::fail(DiarizationFailure(std::move(valid).error()));
  if (sampleRate <= 0) return platform::fail(DiarizationFailure(DiarizerError::of(DiarizerError::Case::invalidAudioData)));

  // The models are built for 16 kHz: other rates are converted so that chunks and frame times agree.
  std::vector<float> converted;
  // Empty input skips conversion and also the chunk loop, so it ends as a successful result
  // without segments.
  if (sampleRate != kModelSampleRate && !samples.empty()) {
    AudioConverter converter;
    auto resampled = converter.resample(std::vector<float>(samples.begin(), samples.end()), sampleRate,
                                        kModelSampleRate);
    if (!resampled) {
      return platform::fail(DiarizationFailure(DiarizerError::processingFailed(resampled.error().description())));
    }
    converted = std::move(*resampled);
    // The span now points into converted, which is declared outside this block because the chunk
    // loop reads it until the end.
    samples = converted;
  }
  const std::int64_t rate = kModelSampleRate;

  // Neither optional can be empty here, since validateConfig has already refused values that don't
  // round.
  const std::int64_t chunkSeconds = *roundedSeconds(config_.chunkDuration);
  const std::int64_t overlapSeconds = *roundedSeconds(config_.chunkOverlap);
  const std::int64_t chunkSize = rate * chunkSeconds;
  const std::int64_t overlapSize = rate * overlapSeconds;
  // Distance between chunk starts. With 10 s chunks and 2 s overlap it is 160000 - 32000 = 128000
  // samples. For 25 s of audio (400000 samples) chunks start at 0, 128000, 256000 and 384000, and
  // the last holds 16000 samples.
  const std::int64_t step = chunkSize - overlapSize;
  // One buffer serves all chunks, which saves an allocation per chunk. The lower bound of 1 keeps
  // a negative size from becoming a huge unsigned one.
  std::vector<float> buffer(static_cast<size_t>(std::max<std::int64_t>(chunkSize, 1)), 0.0f);

  std::vector<TimedSpeakerSegment> segments;
  double segmentationSeconds = 0, embeddingSeconds = 0, clusteringSeconds = 0;
  const auto total = static_cast<std::int64_t>(samples.size());
  // With a step of zero or less, start would never reach total and the loop would not end.
  if (step > 0 && chunkSize > 0) {
    for (std::int64_t start = 0; start < total; start += step) {
      const std::int64_t length = std::min(chunkSize, total - start);
      const double chunkOffset = timeOffset + static_cast<double>(start) / static_cast<double>(rate);
      auto outcome = processChunk(samples.subspan(static_cast<size_t>(start), static_cast<size_t>(length)), *models_,
                                  chunkSize, buffer, chunkOffset);
      // The first failing chunk ends the call and its error replaces the segments gathered so far.
      // Speaker assignments made for earlier chunks are not rolled back.
      if (!outcome) return platform::fail(std::move(outcome).error());
      for (auto& segment : outcome->segments) segments.push_back(std::move(segment));
      segmentationSeconds += outcome->segmentationSeconds;
      embeddingSeconds += outcome->embeddingSeconds;
      clusteringSeconds += outcome->clusteringSeconds;
      if (progress) {
        // Called with the lock held, so the callback must not call the manager's locking methods.
        // In the 25 s example it reports 0.32, 0.64, 0.96 and 1.0.
        progress(static_cast<double>(std::min(total, start + step)) / static_cast<double>(total));
      }
    }
  }
  // Sent even when no chunk ran, so a listener gets a final 1.0 for empty input too; after a full
  // run the value can arrive twice.
  if (progress) progress(1.0);
  const auto postStart = SteadyClock::now();
  const double postProcessing = secondsBetween(postStart, SteadyClock::now());

  DiarizationResult result;
  // Segments are sorted within each chunk and joined in chunk order; nothing merges or reorders
  // them across chunks.
  result.segments = std::move(segments);
  // The database copy and the timings are filled in debug mode only, so readers of either must
  // allow for their absence.
  if (config_.debugMode) {
    std::map<std::string, std::vector<float>> database;
    for (const auto& [id, speaker] : speakerManager_.speakerDatabase()) database[id] = speaker.currentEmbedding;
    result.speakerDatabase = std::move(database);
    result.timings = PipelineTimings(models_->compilationDuration, 0, segmentationSeconds, embeddingSeconds,
                                     clusteringSeconds, postProcessing);
  }
  return result;
}

// Carries one chunk from samples to segments. It takes no lock itself and relies on diarize
// holding it, because it assigns speakers in the shared database.
platform::Result<DiarizerManager::ChunkOutcome, DiarizationFailure> DiarizerManager::processChunk(
    std::span<const float> chunk, const DiarizerModels& models, std::int64_t chunkSize, std::vector<float>& buffer,
    double chunkOffset) {
  const auto start = SteadyClock::now();
  if (static_cast<std::int64_t>(buffer.size()) != chunkSize) buffer.assign(static_cast<size_t>(chunkSize), 0.0f);
  const size_t copied = std::min(buffer.size(), chunk.size());
  std::copy(chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(copied), buffer.begin());
  // Clears what the previous chunk left behind. A last chunk of 16000 samples in a buffer of
  // 160000 is followed by 144000 zeros; without this, old speech would be segmented again.
  std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(copied), buffer.end(), 0.0f);
  const std::span<const float> audio(buffer.data(), buffer.size());

  auto activityResult = segmentationProcessor_.runSegmentation(audio, *models.segmentationModel, kModelInputSamples);
  if (!activityResult) return platform::fail(std::move(activityResult).error());
  const auto segmented = SteadyClock::now();
  ChunkOutcome outcome;
  outcome.segmentationSeconds = secondsBetween(start, segmented);
  if (activityResult->empty() || activityResult->front().empty()) return outcome;
  const auto& activity = activityResult->front();
  // Models can be present without an extractor, since setEmbeddingExtractor accepts a null
  // pointer.
  if (!embeddingExtractor_) return platform::fail(DiarizationFailure(DiarizerError::of(DiarizerError::Case::notInitialized)));

  const size_t frames = activity.size();
  const size_t speakers = activity.front().size();
  std::vector<std::vector<float>> masks(speakers, std::vector<float>(frames, 0.0f));
  for (size_t f = 0; f < frames; ++f) {
    float rowSum = 0;
    for (float v : activity[f]) rowSum += v;
    // Frames with a summed activity of 2 or more stay zero in every mask, so overlapped speech
    // doesn't blur an embedding. A row of 1, 1, 0 is dropped, while 1, 0, 0 is kept for the first
    // speaker.
    if (rowSum >= 2.0f) continue;
    for (size_t s = 0; s < speakers && s < activity[f].size(); ++s) masks[s][f] = activity[f][s];
  }
  auto embeddings = embeddingExtractor_->extractEmbeddings(audio, masks, config_.minActiveFramesCount);
  if (!embeddings) return platform::fail(std::move(embeddings).error());
  const auto embedded = SteadyClock::now();
  outcome.embeddingSeconds = secondsBetween(segmented, embedded);

  // Summed from the raw activity, overlapped frames included, unlike the masks. A speaker with 40
  // frames alone and 5 shared ones counts 45 here, while the mask adds up to 40.
  std::vector<float> activeFrames(speakers, 0.0f);
  for (size_t f = 0; f < frames; ++f) {
    for (size_t s = 0; s < speakers && s < activity[f].size(); ++s) activeFrames[s] += activity[f][s];
  }
  // An empty id marks a slot without a matched speaker, and buildChunkSegments emits nothing for
  // it.
  std::vector<std::string> slotIds(speakers);
  for (size_t s = 0; s < speakers && s < embeddings->size(); ++s) {
    const auto& embedding = (*embeddings)[s];
    // The negated comparison also rejects a NaN sum. A slot exactly at the minimum is skipped here
    // and so keeps its empty id.
    if (!(activeFrames[s] > config_.minActiveFramesCount) || !AudioValidation::validateEmbedding(embedding)) continue;
    if (embedding.size() != SpeakerManager::kEmbeddingSize) {
      logger_.error("Invalid embedding size: " + std::to_string(embedding.size()));
      continue;
    }
    // Active frames times the frame step: 100 frames make 1.6875 s.
    const float duration = activeFrames[s] * static_cast<float>(kFrameStep);
    if (auto speaker = speakerManager_.assignSpeaker(embedding, duration)) slotIds[s] = speaker->id;
  }
  outcome.clusteringSeconds = secondsBetween(embedded, SteadyClock::now());
  outcome.segments = buildChunkSegments(activity, *embeddings, slotIds, activeFrames, chunkOffset, kFrameStep);
  return outcome;
}

std::vector<TimedSpeakerSegment> DiarizerManager::buildChunkSegments(const std::vector<std::vector<float>>& activity,
                                                                     const std::vector<std::vector<float>>& embeddings,
                                                                     const std::vector<std::string>& slotIds,
                                                                     const std::vector<float>& activeFrames,
                                                                     double chunkOffset, double frameStep) const {
  std::vector<TimedSpeakerSegment> segments;
  const size_t frames = activity.size();
  const size_t speakers = frames ? activity.front().size() : 0;
  // Turns a run of frames into a segment; end is exclusive. Frames 100 to 200 in a chunk at offset
  // 10 give 11.6875 s to 13.375 s.
  auto emit = [&](size_t j, size_t first, size_t end) {
    if (j >= slotIds.size() || slotIds[j].empty() || j >= embeddings.size()) return;
    const double startTime = chunkOffset + static_cast<double>(first) * frameStep;
    const double endTime = chunkOffset + static_cast<double>(end) * frameStep;
    // With a minimum of 1.0 s, 59 frames (0.9956 s) are dropped and 60 frames (1.0125 s) are kept.
    if (!(static_cast<float>(endTime - startTime) >= config_.minSpeechDuration)) return;
    const auto& embedding = embeddings[j];
    float sum = 0;
    for (float v : embedding) sum += v * v;
    const float quality = (activeFrames[j] / static_cast<float>(end - first)) * std::min(std::sqrt(sum) / 10.0f, 1.0f);
    segments.emplace_back(slotIds[j], embedding, static_cast<float>(startTime), static_cast<float>(endTime), quality);
  };
  for (size_t j = 0; j < speakers; ++j) {
    if (activeFrames[j] < config_.minActiveFramesCount) continue;
    bool open = false;
    size_t first = 0;
    for (size_t f = 0; f < frames; ++f) {
      bool othersLoud = false;
      for (size_t k = 0; k < speakers && k < activity[f].size(); ++k) {
        if (k != j && activity[f][k] > 0.3f) othersLoud = true;
      }
      // A voice counts as active at a lower level while another speaker is above 0.3. An activity
      // of 0.2 is active beside a speaker at 0.5, but not when the others are silent.
      const float threshold = othersLoud ? 0.15f : 0.3f;
      const bool active = j < activity[f].size() && activity[f][j] > threshold;
      if (!open && active) {
        open = true;
        first = f;
      } else if (open && !active) {
        emit(j, first, f);
        open = false;
      }
    }
    // A run still open at the last frame has no inactive frame to close it, so it is closed here.
    if (open) emit(j, first, frames);
  }
  // Segments were collected speaker by speaker, so they need ordering by time. The stable sort
  // keeps slot order for equal starts.
  std::stable_sort(segments.begin(), segments.end(), [](const TimedSpeakerSegment& a, const TimedSpeakerSegment& b) {
    return a.startTimeSeconds < b.startTimeSeconds;
  });
  return segments;
}

}  // namespace vantrel
