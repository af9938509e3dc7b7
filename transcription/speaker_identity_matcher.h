#pragma once

#include <map>
#include <string>
#include <vector>

#include "library/model/speaker_artifacts.h"
#include "library/model/transcript_segment.h"

namespace ostrel {

// Carries the user's speaker identities over to a new run of the same recording: greedy
// pairs by centroid cosine similarity (single precision), at least 0.5.
namespace SpeakerIdentityMatcher {

struct Candidate {
  std::size_t identityIndex = 0;
  std::string clusterRef;
  double similarity = 0;
};

SpeakerEditsArtifact match(const SpeakerEditsArtifact& identities, const SpeakersArtifact& clusters);

}  // namespace SpeakerIdentityMatcher

// How far each labelled segment's speaker can be trusted, from the span covering it best.
namespace SpeakerLabelConfidence {

enum class Tier { high, low, uncertain };

// Entries only for the segments that are graded (labelled, on the run's channels).
std::map<std::size_t, Tier> tier(const std::vector<TranscriptSegment>& segments,
                                 const std::vector<SpeakerSpanRecord>& spans, DiarizationAudioSource audioSource,
                                 double speakerOffset);

}  // namespace SpeakerLabelConfidence

// Cosine similarity in single precision; nothing unless the lengths agree, are above 0 and
// both norms are above 0.
std::optional<float> centroidCosine(const std::vector<float>& a, const std::vector<float>& b);

}  // namespace ostrel
