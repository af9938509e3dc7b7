/*
 * Carries stored speaker identities over to the clusters of another run, and separately grades how
 * well labelled segments are backed by spans. For the first task, match scores identities against
 * clusters through centroidCosine, hands out the pairs from best to worst, and builds a new edits
 * artifact tied to the clusters' run. For the second, tier finds the span that overlaps a segment
 * most and tests that one span against fixed limits. Both work only on their arguments and share
 * no state.
 */
#include "transcription/speaker_identity_matcher.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace ostrel {

std::optional<float> centroidCosine(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.size() != b.size() || a.empty()) return std::nullopt;
  float dot = 0;
  float normA = 0;
  float normB = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    dot += a[i] * b[i];
    normA += a[i] * a[i];
    normB += b[i] * b[i];
  }
  // The negated comparisons also reject NaN norms, and an all-zero vector stops here before it
  // could cause a division by zero.
  if (!(normA > 0) || !(normB > 0)) return std::nullopt;
  return dot / (std::sqrt(normA) * std::sqrt(normB));
}

namespace SpeakerIdentityMatcher {

namespace {
constexpr double kMatchThreshold = 0.5;
}

SpeakerEditsArtifact match(const SpeakerEditsArtifact& identities, const SpeakersArtifact& clusters) {
  std::vector<Candidate> candidates;
  for (std::size_t i = 0; i < identities.identities.size(); ++i) {
    for (const SpeakerCluster& cluster : clusters.clusters) {
      auto similarity = centroidCosine(identities.identities[i].centroid, cluster.centroid);
      if (similarity && double(*similarity) >= kMatchThreshold) candidates.push_back({i, cluster.ref, *similarity});
    }
  }
  // Highest similarity goes first, and the stable sort leaves ties in identity order, then cluster
  // order. With identity 0 to A at 0.9, 1 to A at 0.8 and 1 to B at 0.6, the loop below pairs 0
  // with A, skips the second candidate because A is taken, and pairs 1 with B.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.similarity > b.similarity; });
  std::set<std::size_t> usedIdentities;
  std::set<std::string> usedRefs;
  // Holds pointers into `candidates`, which must not grow or be reordered from here on.
  std::map<std::size_t, const Candidate*> matched;
  for (const Candidate& candidate : candidates) {
    if (usedIdentities.contains(candidate.identityIndex) || usedRefs.contains(candidate.clusterRef)) continue;
    usedIdentities.insert(candidate.identityIndex);
    usedRefs.insert(candidate.clusterRef);
    matched[candidate.identityIndex] = &candidate;
  }
  SpeakerEditsArtifact result;
  result.version = identities.version;
  result.merges = identities.merges;
  result.audioSource = clusters.audioSource;
  result.anchorRunID = clusters.runID;
  result.audioFingerprint = clusters.audioFingerprint;
  // Overrides survive only when both the source and the fingerprint of the audio are unchanged;
  // merges are kept either way.
  if (identities.audioSource == clusters.audioSource && identities.audioFingerprint == clusters.audioFingerprint) {
    result.spanOverrides = identities.spanOverrides;
  }
  for (std::size_t i = 0; i < identities.identities.size(); ++i) {
    SpeakerIdentity identity = identities.identities[i];
    auto found = matched.find(i);
    if (found != matched.end()) {
      identity.matchedRef = found->second->clusterRef;
      identity.matchedSimilarity = found->second->similarity;
    } else {
      // An unmatched identity stays in the list, but its previous match is cleared so that it does
      // not name a cluster of an earlier run.
      identity.matchedRef.reset();
      identity.matchedSimilarity.reset();
    }
    result.identities.push_back(std::move(identity));
  }
  return result;
}

}  // namespace SpeakerIdentityMatcher

namespace SpeakerLabelConfidence {

namespace {
constexpr double kHighCentroidSimilarity = 0.75;
constexpr double kHighCoverage = 0.5;
constexpr double kHighQuality = 0.5;
}  // namespace

std::map<std::size_t, Tier> tier(const std::vector<TranscriptSegment>& segments,
                                 const std::vector<SpeakerSpanRecord>& spans, DiarizationAudioSource audioSource,
                                 double speakerOffset) {
  std::map<std::size_t, Tier> tiers;
  if (spans.empty()) return tiers;
  const bool mic = audioSource == DiarizationAudioSource::mic;
  // Spans of a run that is not from the mic are shifted by this much before they are compared with
  // segment times.
  const double offset = mic ? 0 : speakerOffset;
  for (std::size_t index = 0; index < segments.size(); ++index) {
    const TranscriptSegment& segment = segments[index];
    const bool onChannel = mic ? segment.channel != TranscriptChannel::speaker : segment.channel == TranscriptChannel::speaker;
    if (!onChannel || !segment.who) continue;
    const double duration = segment.endSeconds - segment.startSeconds;
    // Catches zero, reversed and NaN durations, which could not serve as the divisor for coverage
    // below.
    if (!(duration > 0)) {
      tiers[index] = Tier::uncertain;
      continue;
    }
    const SpeakerSpanRecord* best = nullptr;
    double bestOverlap = 0;
    for (const SpeakerSpanRecord& span : spans) {
      const double overlap =
          std::min(span.endSeconds + offset, segment.endSeconds) - std::max(span.startSeconds + offset, segment.startSeconds);
      if (overlap > bestOverlap) {
        bestOverlap = overlap;
        best = &span;
      }
    }
    if (best == nullptr) {
      tiers[index] = Tier::uncertain;
    } else {
      // Coverage counts the best span alone, not the sum of several. If it overlaps 6 s of a 10 s
      // segment, coverage is 0.6 and passes; at 4 s it is 0.4 and the tier is low, whatever the
      // other two values are.
      const bool high = best->centroidSimilarity >= kHighCentroidSimilarity && bestOverlap / duration >= kHighCoverage &&
                        best->qualityScore >= kHighQuality;
      tiers[index] = high ? Tier::high : Tier::low;
    }
  }
  return tiers;
}

}  // namespace SpeakerLabelConfidence

}  // namespace ostrel
