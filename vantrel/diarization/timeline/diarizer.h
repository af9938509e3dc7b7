#pragma once

#include <any>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "platform/concurrency/cancellation.h"
#include "platform/core/result.h"
#include "vantrel/diarization/timeline/diarizer_timeline.h"

namespace vantrel {

// A conformer's own failure value (for example a SortformerFailure), kept whole so that callers
// holding only the interface can still look into it, with its readable description.
struct DiarizerFailure {
  std::any failure;
  std::string description;

  template <typename F>
  static DiarizerFailure of(F failure) {
    std::string text = failure.localizedDescription();
    return DiarizerFailure{std::any(std::move(failure)), std::move(text)};
  }
  template <typename F>
  const F* as() const {
    return std::any_cast<F>(&failure);
  }
  std::string localizedDescription() const { return description; }
};

// The streaming end-to-end diarizers: audio in, per-frame speaker activity out, turned into
// speaker segments by one timeline that each diarizer owns and resets in place. Conformers are
// shared objects; every one implements each operation.
class Diarizer {
 public:
  template <typename T>
  using Result = platform::Result<T, DiarizerFailure>;
  using Update = std::optional<DiarizerTimelineUpdate>;
  using TimelinePtr = std::shared_ptr<DiarizerTimeline>;
  using SpeakerPtr = std::shared_ptr<DiarizerSpeaker>;
  // (samples processed so far, total samples, model chunks so far), after each chunk, on the
  // caller's thread.
  using ProgressCallback = std::function<void(std::int64_t, std::int64_t, std::int64_t)>;

  virtual ~Diarizer() = default;

  virtual bool isAvailable() const = 0;
  virtual std::int64_t numFramesProcessed() const = 0;
  virtual std::optional<std::int64_t> targetSampleRate() const = 0;
  virtual std::optional<double> modelFrameHz() const = 0;
  virtual std::optional<std::int64_t> numSpeakers() const = 0;
  virtual TimelinePtr timeline() const = 0;

  // Samples at `sourceSampleRate` are resampled to the target rate first; absent means already
  // at it. Queues only: never runs the model, never touches the timeline.
  virtual Result<void> addAudio(std::span<const float> samples, std::optional<double> sourceSampleRate) = 0;
  // Runs every complete chunk; nothing when no new model frames came out.
  virtual Result<Update> process(const platform::CancellationToken& token) = 0;
  virtual Result<Update> process(std::span<const float> samples, std::optional<double> sourceSampleRate,
                                 const platform::CancellationToken& token) = 0;
  virtual Result<TimelinePtr> processComplete(std::span<const float> samples, std::optional<double> sourceSampleRate,
                                              std::optional<bool> keepingEnrolledSpeakers, bool finalizeOnCompletion,
                                              const ProgressCallback& progressCallback,
                                              const platform::CancellationToken& token) = 0;
  virtual Result<TimelinePtr> processComplete(const std::filesystem::path& audioFileURL,
                                              std::optional<bool> keepingEnrolledSpeakers, bool finalizeOnCompletion,
                                              const ProgressCallback& progressCallback,
                                              const platform::CancellationToken& token) = 0;
  virtual void reset() = 0;
  virtual void cleanup() = 0;
  // The named speaker, or null when no track could be chosen.
  virtual Result<SpeakerPtr> enrollSpeaker(std::span<const float> samples, std::optional<double> sourceSampleRate,
                                           std::optional<std::string> name, bool overwritingAssignedSpeakerName,
                                           const platform::CancellationToken& token) = 0;
  virtual Result<Update> finalizeSession(const platform::CancellationToken& token) = 0;
};

}  // namespace vantrel
