/*
 * Runs a streaming speaker diarization: audio is pushed into a feature session, the session hands
 * out model inputs chunk by chunk, and the predictions are added to a timeline that yields speaker
 * segments. A model has to be attached before audio is accepted. The session, the timeline, the
 * count of frames fed and the finalized flag describe one run and have to be moved together when a
 * run starts, is reset or is rolled back. Enrolment sends reference audio down the same path to
 * find which speaker slot responds, then clears the segments and keeps the speakers.
 */
#include "vantrel/diarization/lseend/lseend_diarizer.h"

#include <set>

namespace vantrel {

namespace {

// The speaker count and frame duration given here last until a model is attached; initialize
// replaces both with the model's own.
DiarizerTimelineConfig defaultTimelineConfig() { return DiarizerTimelineConfig::make(1, 0.1f); }

// Wraps the LS-EEND failure in the general diarizer failure and passes a success through. The void
// case is split off because it has no value to move.
template <typename T>
platform::Result<T, DiarizerFailure> lifted(platform::Result<T, LSEENDFailure> result) {
  if (!result) return platform::fail(DiarizerFailure::of(std::move(result).error()));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(result).value();
  }
}

LSEENDFailure notInitialized() { return LSEENDError::of(LSEENDError::Case::notInitialized); }

}  // namespace

// The timeline exists from construction on, so reset can use it before a model is attached.
LSEENDDiarizer::LSEENDDiarizer(std::optional<DiarizerTimelineConfig> timelineConfig)
    : timelineConfig_(timelineConfig.value_or(defaultTimelineConfig())) {
  timeline_ = std::make_shared<DiarizerTimeline>(timelineConfig_);
}

platform::Result<std::shared_ptr<LSEENDDiarizer>, LSEENDFailure> LSEENDDiarizer::make(
    std::shared_ptr<LSEENDModel> model, std::optional<DiarizerTimelineConfig> timelineConfig) {
  auto diarizer = std::make_shared<LSEENDDiarizer>(timelineConfig);
  auto attached = diarizer->initialize(std::move(model));
  // The dereference relies on initialize wrapping an LSEENDFailure in each of its failures; keep
  // that true when adding a new error path there.
  if (!attached) return platform::fail(*attached.error().as<LSEENDFailure>());
  return diarizer;
}

Diarizer::Result<void> LSEENDDiarizer::initialize(std::shared_ptr<LSEENDModel> model) {
  if (!model) return platform::fail(DiarizerFailure::of(notInitialized()));
  const auto& m = model->metadata();
  // Built before a member is changed, so a failure here leaves the earlier model, session and
  // timeline in use.
  auto session = LSEENDFeatureProvider::make(m);
  if (!session) return platform::fail(DiarizerFailure::of(std::move(session).error()));
  timelineConfig_.numSpeakers = m.maxSpeakers;
  timelineConfig_.frameDurationSeconds = m.frameDurationSeconds;
  // The metadata read through m stays valid after the move, because model_ now owns the same model
  // object.
  model_ = std::move(model);
  session_ = std::move(session).value();
  // A new object instead of a reset, so a timeline pointer handed out earlier still shows the
  // earlier run.
  timeline_ = std::make_shared<DiarizerTimeline>(timelineConfig_);
  targetSampleRate_ = m.sampleRate;
  // A frame duration of 0.1 s gives about 10 frames per second.
  modelFrameHz_ = 1.0 / static_cast<double>(m.frameDurationSeconds);
  numSpeakers_ = m.maxSpeakers;
  isAvailable_ = true;
  session_->reset();
  framesFedToModel_ = 0;
  finalized_ = false;
  return {};
}

Diarizer::Result<void> LSEENDDiarizer::initialize(ModelNames::LSEEND::Variant variant,
                                                  ModelNames::LSEEND::StepSize stepSize,
                                                  const std::optional<std::filesystem::path>& cacheDirectory,
                                                  platform::ml::MLComputeUnits computeUnits) {
  auto model = LSEENDModel::load(variant, stepSize, cacheDirectory, computeUnits);
  if (!model) return platform::fail(DiarizerFailure::of(std::move(model).error()));
  return initialize(std::move(model).value());
}

// --- Chunks -----------------------------------------------------------------------------------

LSEENDDiarizer::Outcome<Diarizer::Update> LSEENDDiarizer::processAvailableChunks(bool warmupBookkeeping,
                                                                                 const ProgressCallback& progress,
                                                                                 const platform::CancellationToken& token) {
  if (!session_ || !model_) return platform::fail(notInitialized());
  const auto& m = model_->metadata();
  // Audio samples covered by one chunk, used for progress. For example, a hop of 80 samples,
  // subsampling by 10 and 10 frames per chunk give 8000. The total is taken before the loop, since
  // the pending count falls as inputs are consumed.
  const std::int64_t perChunk = m.hopLength * m.subsampling * m.chunkSize;
  const std::int64_t total = session_->pendingChunkCount() * perChunk;
  std::vector<float> predictions;
  predictions.reserve(static_cast<size_t>(std::max<std::int64_t>(0, session_->pendingChunkCount() * m.chunkSize * m.maxSpeakers)));
  std::int64_t chunks = 0;
  while (true) {
    // Checked before each chunk. Cancellation, like a failed prediction, returns before the
    // timeline is touched, so predictions gathered so far in this call do not reach it.
    if (token.isCancelled()) return platform::fail(LSEENDFailure(platform::CancellationError{}));
    auto next = session_->nextInput();
    if (!next) return platform::fail(std::move(next).error());
    LSEENDInput* input = *next;
    // A null input means that no further chunk is ready, which is the normal end of the loop and
    // not an error.
    if (!input) break;
    if (warmupBookkeeping) {
      // Spreads the convolution delay over the first chunks. With chunks of 10 frames, a delay of
      // 9 gives 9 and then 0, and a delay of 25 gives 10, 10, 5 and then 0. The minimum caps the
      // value at one chunk, and the maximum stops it going negative once the delay has passed.
      input->warmupFrames = std::max<std::int64_t>(0, std::min(m.chunkSize, m.convDelay - framesFedToModel_));
      framesFedToModel_ += m.chunkSize;
    }
    auto probabilities = model_->predict(*input);
    if (!probabilities) return platform::fail(std::move(probabilities).error());
    predictions.insert(predictions.end(), probabilities->begin(), probabilities->end());
    chunks += 1;
    if (progress) progress(chunks * perChunk, total, chunks);
  }
  if (predictions.empty()) return Update();
  // The predictions of all chunks go in as one block, so the caller gets a single update however
  // many chunks were ready.
  auto update = timeline_->addPredictions(predictions, {});
  if (!update) return platform::fail(LSEENDFailure(std::move(update).error()));
  return Update(std::move(update).value());
}

LSEENDDiarizer::Outcome<void> LSEENDDiarizer::drain(bool warmupBookkeeping, bool finalizing,
                                                    const ProgressCallback& progress,
                                                    const platform::CancellationToken& token) {
  if (!session_) return platform::fail(notInitialized());
  // Flushing has to come before the chunks are processed, so that the tail of the audio is
  // predicted too; the timeline is closed only after those predictions are in.
  if (finalizing) session_->flush(true);
  auto processed = processAvailableChunks(warmupBookkeeping, progress, token);
  if (!processed) return platform::fail(std::move(processed).error());
  if (finalizing) {
    timeline_->finalize();
    finalized_ = true;
  }
  return {};
}

// --- Streaming operations ---------------------------------------------------------------------

Diarizer::Result<void> LSEENDDiarizer::addAudio(std::span<const float> samples, std::optional<double> sourceSampleRate) {
  // Empty input succeeds even when no model is attached.
  if (samples.empty()) return {};
  if (!session_) return platform::fail(DiarizerFailure::of(notInitialized()));
  return lifted(session_->pushAudio(samples, sourceSampleRate, true));
}

Diarizer::Result<Diarizer::Update> LSEENDDiarizer::process(const platform::CancellationToken& token) {
  return lifted(processAvailableChunks(true, {}, token));
}

Diarizer::Result<Diarizer::Update> LSEENDDiarizer::process(std::span<const float> samples,
                                                           std::optional<double> sourceSampleRate,
                                                           const platform::CancellationToken& token) {
  auto added = addAudio(samples, sourceSampleRate);
  if (!added) return platform::fail(std::move(added).error());
  return process(token);
}

Diarizer::Result<Diarizer::Update> LSEENDDiarizer::finalizeSession(const platform::CancellationToken& token) {
  // A repeated call returns an empty update and does not flush again. The flag is set only after
  // everything has succeeded, so a failed or cancelled call can be tried again.
  if (finalized_) return Update();
  if (!session_) return platform::fail(DiarizerFailure::of(notInitialized()));
  session_->flush(true);
  auto update = processAvailableChunks(true, {}, token);
  if (!update) return platform::fail(DiarizerFailure::of(std::move(update).error()));
  timeline_->finalize();
  finalized_ = true;
  return std::move(update).value();
}

// Begins a run over a complete recording. An explicit choice about enrolled speakers wins;
// otherwise they are kept only if the timeline has no segments. The frame counter returns to 0
// with the session, so warm-up is counted afresh.
LSEENDDiarizer::Outcome<Diarizer::TimelinePtr> LSEENDDiarizer::startComplete(std::optional<bool> keepingEnrolledSpeakers) {
  if (!session_ || !model_) return platform::fail(notInitialized());
  // Speakers that were only enrolled have no segments yet; those of an earlier run do.
  const bool keep = keepingEnrolledSpeakers.value_or(!timeline_->hasSegments());
  session_->reset();
  framesFedToModel_ = 0;
  finalized_ = false;
  timeline_->reset(keep);
  return timeline_;
}

Diarizer::Result<Diarizer::TimelinePtr> LSEENDDiarizer::processComplete(
    std::span<const float> samples, std::optional<double> sourceSampleRate, std::optional<bool> keepingEnrolledSpeakers,
    bool finalizeOnCompletion, const ProgressCallback& progressCallback, const platform::CancellationToken& token) {
  auto started = startComplete(keepingEnrolledSpeakers);
  if (!started) return platform::fail(DiarizerFailure::of(std::move(started).error()));
  // The audio has to be added after the start, which resets the session. If this or a later step
  // fails, the earlier run is already gone.
  auto added = addAudio(samples, sourceSampleRate);
  if (!added) return platform::fail(std::move(added).error());
  auto drained = drain(true, finalizeOnCompletion, progressCallback, token);
  if (!drained) return platform::fail(DiarizerFailure::of(std::move(drained).error()));
  // Returns the shared live timeline, not a copy, so later calls on the diarizer change what the
  // caller sees.
  return timeline_;
}

Diarizer::Result<Diarizer::TimelinePtr> LSEENDDiarizer::processComplete(
    const std::filesystem::path& audioFileURL, std::optional<bool> keepingEnrolledSpeakers, bool finalizeOnCompletion,
    const ProgressCallback& progressCallback, const platform::CancellationToken& token) {
  auto started = startComplete(keepingEnrolledSpeakers);
  if (!started) return platform::fail(DiarizerFailure::of(std::move(started).error()));
  // The session is known to exist here, because startComplete fails without one.
  auto read = session_->pushAudioFile(audioFileURL);
  if (!read) return platform::fail(DiarizerFailure::of(std::move(read).error()));
  auto drained = drain(true, finalizeOnCompletion, progressCallback, token);
  if (!drained) return platform::fail(DiarizerFailure::of(std::move(drained).error()));
  return timeline_;
}

// Gets ready for a new recording with the same model. Unlike the start of a complete run, it drops
// enrolled speakers whatever the timeline holds.
void LSEENDDiarizer::reset() {
  if (session_) session_->reset();
  framesFedToModel_ = 0;
  finalized_ = false;
  timeline_->reset(false);
}

// Releases the model and session, after which calls that need them fail until initialize is called
// again. The timeline is left alone, so results remain readable.
void LSEENDDiarizer::cleanup() {
  if (session_) session_->reset();
  framesFedToModel_ = 0;
  finalized_ = false;
  model_.reset();
  session_.reset();
  targetSampleRate_.reset();
  modelFrameHz_.reset();
  numSpeakers_.reset();
  isAvailable_ = false;
}

// --- Enrolment --------------------------------------------------------------------------------

Diarizer::Result<Diarizer::SpeakerPtr> LSEENDDiarizer::enrollSpeaker(std::span<const float> samples,
                                                                     std::optional<double> sourceSampleRate,
                                                                     std::optional<std::string> name,
                                                                     bool overwritingAssignedSpeakerName,
                                                                     const platform::CancellationToken& token) {
  if (!session_) return platform::fail(DiarizerFailure::of(notInitialized()));
  // The three saved states must be taken before enroll, which changes all of them while it works.
  // A null speaker means that nobody was enrolled: it is rolled back like a failure but returned
  // as a success.
  auto saved = session_->snapshot();
  if (!saved) return platform::fail(DiarizerFailure::of(std::move(saved).error()));
  const auto savedTimeline = timeline_->snapshot();
  const std::int64_t savedFrames = framesFedToModel_;
  auto enrolled = enroll(samples, sourceSampleRate, name, overwritingAssignedSpeakerName, token);
  // Whatever fails, the session, the timeline and the counter return to where they were, so the
  // reference audio is never diarized as meeting audio.
  if (!enrolled || !enrolled.value()) {
    session_->restore(*saved, false);
    timeline_->restore(savedTimeline, false);
    framesFedToModel_ = savedFrames;
  }
  return lifted(std::move(enrolled));
}

LSEENDDiarizer::Outcome<Diarizer::SpeakerPtr> LSEENDDiarizer::enroll(std::span<const float> samples,
                                                                     std::optional<double> sourceSampleRate,
                                                                     const std::optional<std::string>& name,
                                                                     bool overwritingAssignedSpeakerName,
                                                                     const platform::CancellationToken& token) {
  if (timeline_->hasSegments()) logger_.warning("Enrolling speaker mid session. The timeline will be reset if successful.");
  // Audio that is still waiting goes through first, so the update examined further down comes from
  // the reference audio and not from earlier speech.
  session_->flush(true);
  auto queued = processAvailableChunks(true, {}, token);
  if (!queued) return platform::fail(std::move(queued).error());

  // Collected before the reference audio is pushed, so a slot that first appears because of it
  // counts as free. With a name given, only named speakers are guarded; without one, all known
  // speakers are.
  std::set<std::int64_t> guarded;
  for (const auto& [index, speaker] : timeline_->speakers()) {
    if (!name || speaker->name()) guarded.insert(index);
  }
  auto pushed = session_->pushAudio(samples, sourceSampleRate, false);
  if (!pushed) return platform::fail(std::move(pushed).error());
  session_->flush(true);
  // Passing false leaves the frame counter and warm-up count alone, so the reference audio does
  // not count as part of the run.
  auto update = processAvailableChunks(false, {}, token);
  if (!update) return platform::fail(std::move(update).error());
  // Without a finalized segment there is too little to choose a slot by, and the null result makes
  // the caller roll back.
  if (!update->has_value() || (*update)->finalizedSegments.empty()) return SpeakerPtr();

  // Visited in the order met: finalized segments, then tentative ones.
  std::vector<std::pair<std::int64_t, float>> scores;
  auto add = [&](const DiarizerSegment& segment) {
    // Weighs activity by length in frames: segments of 0.8 over 50 frames and 0.5 over 20 give
    // their speaker 40 + 10 = 50.
    const float value = segment.activity * static_cast<float>(segment.endFrame - segment.startFrame);
    for (auto& [index, score] : scores) {
      if (index == segment.speakerIndex) {
        score += value;
        return;
      }
    }
    scores.emplace_back(segment.speakerIndex, value);
  };
  for (const auto& segment : (*update)->finalizedSegments) add(segment);
  for (const auto& segment : (*update)->tentativeSegments) add(segment);
  std::optional<std::pair<std::int64_t, float>> best;
  for (const auto& candidate : scores) {
    if (!best) {
      best = candidate;
      continue;
    }
    // A free slot beats a guarded one whatever the scores: free slot 2 with 15 wins over guarded
    // slot 0 with 40. Between slots of the same kind the higher score wins, and a tie keeps the
    // one met first.
    const bool candidateFree = !guarded.count(candidate.first);
    const bool bestFree = !guarded.count(best->first);
    if ((candidateFree && !bestFree) || (candidateFree == bestFree && candidate.second > best->second)) best = candidate;
  }
  // There is a best candidate, because at least one finalized segment was scored above.
  const std::int64_t chosen = best->first;
  // A guarded slot is chosen only when no free slot responded. Renaming it then needs the caller's
  // permission; without a name this check does not apply.
  if (!overwritingAssignedSpeakerName && name && guarded.count(chosen)) return SpeakerPtr();
  auto speaker = timeline_->setSpeakerName(name, chosen);
  if (!speaker) return SpeakerPtr();
  // Drops the segments made by the reference audio but keeps the speakers, including the one just
  // named. With the counter at 0, the next chunk is treated as warm-up again.
  timeline_->reset(true);
  framesFedToModel_ = 0;
  return speaker;
}

}  // namespace vantrel
