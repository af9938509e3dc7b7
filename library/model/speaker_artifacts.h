#pragma once

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/model/library_file_error.h"
#include "platform/core/result.h"

namespace ostrel {

// The track of a recording that was (or is to be) diarized.
enum class DiarizationAudioSource { speaker, mic };

std::string_view diarizationAudioSourceName(DiarizationAudioSource source);
std::optional<DiarizationAudioSource> diarizationAudioSourceFromName(std::string_view name);

struct SpeakerCluster {
  std::string ref;
  double durationSeconds = 0;
  std::vector<float> centroid;
  double meanCentroidSimilarity = 0;

  bool operator==(const SpeakerCluster&) const = default;
};

// Times count from the start of the diarized track's file.
struct SpeakerSpanRecord {
  std::string ref;
  double startSeconds = 0;
  double endSeconds = 0;
  double qualityScore = 0;
  double centroidSimilarity = 0;

  bool operator==(const SpeakerSpanRecord&) const = default;
};

// speakers.json: one diarization run.
struct SpeakersArtifact {
  long long version = 1;
  DiarizationAudioSource audioSource = DiarizationAudioSource::speaker;
  std::string runID;
  std::string engine;
  double clusteringThreshold = 0;
  std::string modelFingerprint;
  std::string audioFingerprint;
  std::vector<SpeakerCluster> clusters;
  std::vector<SpeakerSpanRecord> spans;

  bool operator==(const SpeakersArtifact&) const = default;

  nlohmann::json toJson() const;
  static std::optional<SpeakersArtifact> fromJson(const nlohmann::json& object);
  // Nothing when the file is missing, unreadable or does not decode.
  static std::optional<SpeakersArtifact> load(const std::string& recordingID);
  platform::Result<void, LibraryFileError> write(const std::string& recordingID) const;
};

struct SpeakerIdentity {
  std::string stableID;
  std::optional<std::string> displayName;
  std::vector<float> centroid;
  std::optional<std::string> matchedRef;
  std::optional<double> matchedSimilarity;

  bool operator==(const SpeakerIdentity&) const = default;

  // What clusters and spans are connected by: the matched ref, else the stable identifier.
  const std::string& key() const { return matchedRef ? *matchedRef : stableID; }
};

struct SpeakerMerge {
  std::string into;
  std::vector<std::string> from;

  bool operator==(const SpeakerMerge&) const = default;
};

// Stored on the diarized track's time base.
struct SpeakerSpanOverride {
  double startSeconds = 0;
  double endSeconds = 0;
  std::string stableID;

  bool operator==(const SpeakerSpanOverride&) const = default;
};

// speaker-edits.json: what the user made of a run's speakers.
struct SpeakerEditsArtifact {
  long long version = 1;
  DiarizationAudioSource audioSource = DiarizationAudioSource::speaker;
  std::string anchorRunID;
  std::string audioFingerprint;
  std::vector<SpeakerIdentity> identities;
  std::vector<SpeakerMerge> merges;
  std::vector<SpeakerSpanOverride> spanOverrides;

  bool operator==(const SpeakerEditsArtifact&) const = default;

  // Version 2 anchored to the run, with nothing in it.
  static SpeakerEditsArtifact fresh(const SpeakersArtifact& run);

  // The identity standing for `ref`, made (from the run's cluster) when there is none.
  std::size_t identityIndex(const std::string& ref, const SpeakersArtifact& run);
  // Gives [start, end] (transcript axis) to `ref`; a "speaker" run stores it without the offset.
  void reassignSpan(const SpeakersArtifact& run, const std::string& ref, double speakerOffset, double start,
                    double end);
  void merge(const SpeakersArtifact& run, const std::string& fromRef, const std::string& intoRef);

  nlohmann::json toJson() const;
  static std::optional<SpeakerEditsArtifact> fromJson(const nlohmann::json& object);
  static std::optional<SpeakerEditsArtifact> load(const std::string& recordingID);
  platform::Result<void, LibraryFileError> write(const std::string& recordingID) const;
};

// After a transcode replaced the track `source` with `newTrack`: a run of that track takes
// the new file's fingerprint, and so do edits that were bound to the run's old one. Edits
// bound to another fingerprint, and write errors, are left alone.
void rebindSpeakerArtifactsAfterTranscode(const std::string& recordingID, const std::filesystem::path& newTrack,
                                          DiarizationAudioSource source);
// The same with the new track's fingerprint already read.
void rebindSpeakerArtifactsToFingerprint(const std::string& recordingID, const std::string& fingerprint,
                                         DiarizationAudioSource source);

// The file size in decimal, "-", and the SHA-256 of its first 64 KiB followed by its last
// 64 KiB when it is larger; nothing when it cannot be opened or read.
std::optional<std::string> audioFingerprint(const std::filesystem::path& fileURL);

}  // namespace ostrel
