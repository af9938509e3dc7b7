#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "library/model/speaker_artifacts.h"
#include "library/model/transcript.h"
#include "platform/concurrency/thread_budget.h"
#include "platform/core/result.h"
#include "transcription/diarization_model_files.h"
#include "vantrel/diarization/diarization_failure.h"
#include "vantrel/diarization/diarization_result.h"
#include "vantrel/diarization/offline_diarizer_config.h"

namespace ostrel {

// The track's file: BASE/recordings/<id>/speaker.m4a or mic.m4a.
std::filesystem::path diarizationAudioFileURL(DiarizationAudioSource source, const std::string& recordingID);
// Exists with a size above 0 and a finite, positive audio duration.
bool isUsableAudioFile(const std::filesystem::path& file);
// The system-audio track when it holds more than 5 % of the text and is usable, else the
// microphone track when the transcript has microphone text and the file is usable.
std::optional<DiarizationAudioSource> chooseDiarizationAudioSource(const std::string& recordingID,
                                                                  const Transcript& transcript);

// How the recorder reaches a diarizer.
class DiarizerBackend {
 public:
  virtual ~DiarizerBackend() = default;
  virtual platform::Result<std::vector<vantrel::TimedSpeakerSegment>, vantrel::DiarizationFailure> diarize(
      const std::filesystem::path& audioURL) = 0;
};

// The speech package's offline diarizer over the installed models. Each call loads the
// models anew; the first call of the process switches the package offline for good.
class OfflineVantrelDiarizer final : public DiarizerBackend {
 public:
  static constexpr double kClusteringThreshold = 0.7;
  static constexpr const char* kEngine = "vantrel-offline-diarizer";

  // The models' threads come from `budget`, which the process's other predictions share;
  // `modelsDirectory` holds speaker-diarization/, by default BASE/models.
  explicit OfflineVantrelDiarizer(std::shared_ptr<platform::ThreadBudget> budget,
                                  std::optional<std::filesystem::path> modelsDirectory = std::nullopt)
      : budget_(std::move(budget)), modelsDirectory_(std::move(modelsDirectory)) {}

  platform::Result<std::vector<vantrel::TimedSpeakerSegment>, vantrel::DiarizationFailure> diarize(
      const std::filesystem::path& audioURL) override;

  // The diarizer's configuration in every call.
  static vantrel::OfflineDiarizerConfig configuration();

  // Duration-weighted centroids per speaker, clusters sorted by ref, spans in the
  // diarizer's order; the fingerprints of the model folder and the diarized file.
  static SpeakersArtifact makeSpeakersArtifact(const std::vector<vantrel::TimedSpeakerSegment>& segments,
                                               DiarizationAudioSource audioSource,
                                               const std::filesystem::path& audioFile,
                                               const std::filesystem::path& modelFolder = diarizationInstallFolder());

 private:
  std::shared_ptr<platform::ThreadBudget> budget_;
  std::optional<std::filesystem::path> modelsDirectory_;
};

}  // namespace ostrel
