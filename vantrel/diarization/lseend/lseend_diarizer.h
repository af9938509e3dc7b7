/*
 * Declares a streaming speaker diarizer that owns its feature session and holds its model and
 * timeline through pointers. Audio enters through addAudio, or directly through process and
 * processComplete, and results come back as updates or as the timeline itself. An object starts
 * unavailable, with no session and with empty rate and speaker values. The private helpers report
 * LSEENDFailure, while the overridden methods use the result type of the base class.
 */
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "vantrel/diarization/lseend/lseend_feature_provider.h"
#include "vantrel/diarization/lseend/lseend_model.h"
#include "vantrel/diarization/timeline/diarizer.h"
#include "vantrel/shared/app_logger.h"

namespace vantrel {

// The streaming LS-EEND diarizer: one model, one feature session and one timeline that receives
// every emitted frame as final. Its own counters are not locked: callers run one operation at a
// time. Failures are LSEENDFailure values inside DiarizerFailure.
class LSEENDDiarizer final : public Diarizer {
 public:
  explicit LSEENDDiarizer(std::optional<DiarizerTimelineConfig> timelineConfig = std::nullopt);
  // A constructor cannot return an error, so this factory is the way to get either a diarizer for
  // a given model or the failure that prevented it.
  static platform::Result<std::shared_ptr<LSEENDDiarizer>, LSEENDFailure> make(
      std::shared_ptr<LSEENDModel> model, std::optional<DiarizerTimelineConfig> timelineConfig = std::nullopt);

  // Attaches a model with a fresh session and a new timeline; a failure changes nothing.
  Result<void> initialize(std::shared_ptr<LSEENDModel> model);
  Result<void> initialize(ModelNames::LSEEND::Variant variant, ModelNames::LSEEND::StepSize stepSize,
                          const std::optional<std::filesystem::path>& cacheDirectory,
                          platform::ml::MLComputeUnits computeUnits);

  bool isAvailable() const override { return isAvailable_; }
  // Counts frames the timeline holds as final, not frames handed to the model; framesFedToModel()
  // has that other count. timeline_ is dereferenced unchecked, so it must be non-null from
  // construction on.
  std::int64_t numFramesProcessed() const override { return timeline_->numFinalizedFrames(); }
  std::optional<std::int64_t> targetSampleRate() const override { return targetSampleRate_; }
  std::optional<double> modelFrameHz() const override { return modelFrameHz_; }
  std::optional<std::int64_t> numSpeakers() const override { return numSpeakers_; }
  TimelinePtr timeline() const override { return timeline_; }
  std::int64_t framesFedToModel() const { return framesFedToModel_; }
  // Borrowed pointer, null while there is no session. It dangles once session_ is replaced, so do
  // not keep it across initialize.
  const LSEENDFeatureProvider* session() const { return session_.get(); }

  // Default arguments of virtual functions come from the static type of the call, so the defaults
  // here and below must agree with those in Diarizer, or a call through the base would behave
  // differently.
  Result<void> addAudio(std::span<const float> samples, std::optional<double> sourceSampleRate = std::nullopt) override;
  Result<Update> process(const platform::CancellationToken& token = {}) override;
  Result<Update> process(std::span<const float> samples, std::optional<double> sourceSampleRate = std::nullopt,
                         const platform::CancellationToken& token = {}) override;
  // keepingEnrolledSpeakers has three values: an empty optional means the caller made no choice,
  // which is distinct from false. startComplete takes the same optional type, so that difference
  // can reach it.
  Result<TimelinePtr> processComplete(std::span<const float> samples, std::optional<double> sourceSampleRate = std::nullopt,
                                      std::optional<bool> keepingEnrolledSpeakers = std::nullopt,
                                      bool finalizeOnCompletion = true, const ProgressCallback& progressCallback = {},
                                      const platform::CancellationToken& token = {}) override;
  Result<TimelinePtr> processComplete(const std::filesystem::path& audioFileURL,
                                      std::optional<bool> keepingEnrolledSpeakers = std::nullopt,
                                      bool finalizeOnCompletion = true, const ProgressCallback& progressCallback = {},
                                      const platform::CancellationToken& token = {}) override;
  void reset() override;
  void cleanup() override;
  Result<SpeakerPtr> enrollSpeaker(std::span<const float> samples, std::optional<double> sourceSampleRate = std::nullopt,
                                   std::optional<std::string> name = std::nullopt,
                                   bool overwritingAssignedSpeakerName = false,
                                   const platform::CancellationToken& token = {}) override;
  Result<Update> finalizeSession(const platform::CancellationToken& token = {}) override;

 private:
  template <typename T>
  using Outcome = platform::Result<T, LSEENDFailure>;

  Outcome<Update> processAvailableChunks(bool warmupBookkeeping, const ProgressCallback& progress,
                                         const platform::CancellationToken& token);
  Outcome<void> drain(bool warmupBookkeeping, bool finalizing, const ProgressCallback& progress,
                      const platform::CancellationToken& token);
  Outcome<SpeakerPtr> enroll(std::span<const float> samples, std::optional<double> sourceSampleRate,
                             const std::optional<std::string>& name, bool overwritingAssignedSpeakerName,
                             const platform::CancellationToken& token);
  Outcome<TimelinePtr> startComplete(std::optional<bool> keepingEnrolledSpeakers);

  AppLogger logger_{"LSEENDDiarizer"};
  std::shared_ptr<LSEENDModel> model_;
  // Owned by this diarizer alone because it carries the state of one audio stream, unlike model_,
  // which other holders may share.
  std::unique_ptr<LSEENDFeatureProvider> session_;
  // timeline() hands out this pointer. Attaching a model puts a new timeline here, so a pointer
  // fetched earlier does not follow the change.
  TimelinePtr timeline_;
  bool isAvailable_ = false;
  std::optional<std::int64_t> targetSampleRate_;
  std::optional<double> modelFrameHz_;
  std::optional<std::int64_t> numSpeakers_;
  std::int64_t framesFedToModel_ = 0;
  DiarizerTimelineConfig timelineConfig_;
  bool finalized_ = false;
};

}  // namespace vantrel
