/*
 * Chooses which track of a recording to diarize, runs the package's offline diarizer on an audio
 * file and condenses the resulting segments into a SpeakersArtifact. The steps are separate: the
 * caller takes a source from the chooser, turns it into a path, passes that to diarize and hands
 * the segments to makeSpeakersArtifact. The run and the artifact take their clustering threshold
 * from the same constant, so the recorded value is the one the run was configured with.
 */
#include "transcription/offline_vantrel_diarizer.h"

#include <cmath>
#include <map>
#include <mutex>
#include <system_error>

#include "library/model/storage_locations.h"
#include "platform/crypto/random.h"
#include "platform/media/media_probe.h"
#include "transcription/diarization_model_files.h"
#include "transcription/transcript_display_row.h"
#include "vantrel/diarization/offline_diarizer_manager.h"
#include "vantrel/shared/model_hub_offline.h"

namespace ostrel {

namespace fs = std::filesystem;

fs::path diarizationAudioFileURL(DiarizationAudioSource source, const std::string& recordingID) {
  return recordingFileURL(recordingID, source == DiarizationAudioSource::speaker ? recording_files::kSpeaker
                                                                                 : recording_files::kMic);
}

// The cheap file system checks come first, so the probe only sees a file that exists and has
// content. The error_code overloads report a vanished or unreadable file as unusable instead of
// throwing.
bool isUsableAudioFile(const fs::path& file) {
  std::error_code error;
  if (!fs::exists(file, error) || error) return false;
  const auto size = fs::file_size(file, error);
  if (error || size == 0) return false;
  const auto probe = platform::media::MediaProbe::probe(file);
  return probe.status == platform::media::AudioProbe::Status::ok && std::isfinite(probe.seconds) && probe.seconds > 0;
}

std::optional<DiarizationAudioSource> chooseDiarizationAudioSource(const std::string& recordingID,
                                                                  const Transcript& transcript) {
  const auto [other, speaker] = transcriptCharacterCountsByChannel(transcript.segments);
  const std::size_t total = other + speaker;
  // A total of 0 is ruled out before the division. The share must exceed the limit: 50 of 1000
  // characters on the system-audio side is not enough, 51 is. The file is probed only once the
  // share has passed.
  if (total > 0 && double(speaker) / double(total) > 0.05 &&
      isUsableAudioFile(diarizationAudioFileURL(DiarizationAudioSource::speaker, recordingID))) {
    return DiarizationAudioSource::speaker;
  }
  // Also reached when the system-audio text was sufficient but its file was not usable. Every
  // channel other than speaker counts here, mixed included, and a segment counts whatever its text
  // length. A transcript with speaker segments alone therefore ends with no source rather than
  // with the microphone file.
  const bool hasMic = std::any_of(transcript.segments.begin(), transcript.segments.end(),
                                  [](const TranscriptSegment& s) { return s.channel != TranscriptChannel::speaker; });
  if (!hasMic) return std::nullopt;
  if (isUsableAudioFile(diarizationAudioFileURL(DiarizationAudioSource::mic, recordingID))) {
    return DiarizationAudioSource::mic;
  }
  return std::nullopt;
}

vantrel::OfflineDiarizerConfig OfflineVantrelDiarizer::configuration() {
  auto config = vantrel::OfflineDiarizerConfig::defaultValue();
  config.clusteringThreshold() = kClusteringThreshold;
  return config;
}

platform::Result<std::vector<vantrel::TimedSpeakerSegment>, vantrel::DiarizationFailure> OfflineVantrelDiarizer::diarize(
    const fs::path& audioURL) {
  // The package loads only what the application installed and verified, never downloads.
  static std::once_flag offline;
  // Concurrent first calls wait here until the mode is set, so none of them builds its manager or
  // prepares models before that.
  std::call_once(offline, [] { vantrel::ModelHub::setOfflineMode(true); });

  vantrel::OfflineDiarizerManager manager(configuration(), budget_);
  auto prepared = manager.prepareModels(modelsDirectory_ ? *modelsDirectory_ : modelsDirectory());
  if (!prepared) return platform::fail(std::move(prepared).error());
  auto result = manager.process(audioURL);
  if (!result) return platform::fail(std::move(result).error());
  return std::move(result->segments);
}

namespace {

// Gives 0 for empty vectors, differing lengths or a zero norm, so callers need no checks of their
// own. For example, (3, 4) and (6, 8) give 50 / (5 * 10) = 1.
float cosine(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.size() != b.size() || a.empty()) return 0;
  float dot = 0;
  float normA = 0;
  float normB = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    dot += a[i] * b[i];
    normA += a[i] * a[i];
    normB += b[i] * b[i];
  }
  const float norms = std::sqrt(normA) * std::sqrt(normB);
  // Written as a negated comparison so that a NaN norm also returns 0; a test for norms <= 0 would
  // let it through.
  if (!(norms > 0)) return 0;
  return dot / norms;
}

}  // namespace

// Goes over the segments twice, because a segment can be compared with its speaker's centroid only
// after all of that speaker's segments have been summed.
SpeakersArtifact OfflineVantrelDiarizer::makeSpeakersArtifact(const std::vector<vantrel::TimedSpeakerSegment>& segments,
                                                              DiarizationAudioSource audioSource,
                                                              const fs::path& audioFile, const fs::path& modelFolder) {
  struct Accumulated {
    double duration = 0;
    std::vector<float> sum;
    bool started = false;
  };
  std::map<std::string, Accumulated> refs;
  for (const auto& segment : segments) {
    // A segment ending before its start weighs negatively, as the diarizer reports it.
    const float weight = segment.endTimeSeconds - segment.startTimeSeconds;
    Accumulated& acc = refs[segment.speakerId];
    acc.duration += weight;
    // The speaker's first segment sets the length of the sum. A later embedding of another length
    // adds only the elements both have, which keeps the loop below within bounds.
    if (!acc.started) {
      acc.sum.assign(segment.embedding.size(), 0.0f);
      acc.started = true;
    }
    const std::size_t n = std::min(acc.sum.size(), segment.embedding.size());
    for (std::size_t i = 0; i < n; ++i) acc.sum[i] += weight * segment.embedding[i];
  }
  std::map<std::string, std::vector<float>> centroids;
  for (auto& [ref, acc] : refs) {
    const float total = float(acc.duration);
    std::vector<float> centroid = acc.sum;
    // Weights of 3 s and 1 s on values 1.0 and 0.0 give 3 / 4 = 0.75. A total of zero or less
    // leaves the raw sum, since dividing would give infinities or NaN, or flip the sign.
    if (total > 0) {
      for (float& value : centroid) value /= total;
    }
    centroids[ref] = std::move(centroid);
  }

  SpeakersArtifact artifact;
  std::map<std::string, std::pair<double, std::size_t>> similarities;
  for (const auto& segment : segments) {
    const float similarity = cosine(segment.embedding, centroids[segment.speakerId]);
    artifact.spans.push_back({segment.speakerId, double(segment.startTimeSeconds), double(segment.endTimeSeconds),
                              double(segment.qualityScore), double(similarity)});
    // A new map entry starts as 0.0 and 0, so the first segment of a speaker needs no special
    // case.
    auto& [sum, count] = similarities[segment.speakerId];
    sum += similarity;
    ++count;
  }
  for (const auto& [ref, acc] : refs) {
    const auto& [sum, count] = similarities[ref];
    // The similarity is a plain mean over segments, not weighted by duration as the centroid is:
    // 0.9 and 0.7 give 0.8 however long each segment lasts.
    artifact.clusters.push_back({ref, acc.duration, centroids[ref], count > 0 ? sum / double(count) : 0.0});
  }
  artifact.version = 2;
  artifact.audioSource = audioSource;
  artifact.runID = platform::crypto::randomUUIDString();
  artifact.engine = kEngine;
  artifact.clusteringThreshold = kClusteringThreshold;
  // A fingerprint that cannot be obtained does not stop the artifact from being made; the fallback
  // takes its place.
  artifact.modelFingerprint = modelFolderFingerprint(modelFolder).value_or("");
  artifact.audioFingerprint = audioFingerprint(audioFile).value_or("");
  return artifact;
}

}  // namespace ostrel
