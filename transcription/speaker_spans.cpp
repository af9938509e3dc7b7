/*
 * Labels a run's speech spans with speaker names, applying the user's edits when there are any.
 * resolve works out which cluster refs are merged, who speaks first and what each speaker is
 * called; roster and resolvedSpans each call it afresh, so nothing is kept between calls. The
 * names map is keyed by refs after merging, so a ref from a span or cluster goes through
 * resolveMerges before it is looked up there.
 */
#include "transcription/speaker_spans.h"

#include <algorithm>

namespace ostrel::SpeakerSpans {

Resolution resolve(const SpeakersArtifact& artifact, const std::optional<SpeakerEditsArtifact>& edits) {
  Resolution resolution;
  for (const SpeakerSpanRecord& span : artifact.spans) resolution.spanRefs.insert(span.ref);
  std::map<std::string, const SpeakerIdentity*> identityByRef;
  if (edits) {
    // Of two identities sharing a stable identifier, the first is kept.
    for (const SpeakerIdentity& identity : edits->identities) {
      resolution.identitiesByStableID.emplace(identity.stableID, identity);
    }
    // Only an identity whose cluster has spans in this run can name a speaker. If two share a
    // cluster, the later one replaces the earlier. The pointers lead into edits, which outlives
    // this map.
    for (const SpeakerIdentity& identity : edits->identities) {
      if (resolution.spanRefs.contains(identity.key())) identityByRef[identity.key()] = &identity;
    }
    for (const SpeakerMerge& merge : edits->merges) {
      auto into = resolution.identitiesByStableID.find(merge.into);
      if (into == resolution.identitiesByStableID.end() || !resolution.spanRefs.contains(into->second.key())) continue;
      for (const std::string& fromID : merge.from) {
        auto from = resolution.identitiesByStableID.find(fromID);
        if (from == resolution.identitiesByStableID.end() || !resolution.spanRefs.contains(from->second.key())) continue;
        // One step per entry: A into B and B into C are stored apart, and resolveMerges follows
        // the chain.
        resolution.mergedInto[from->second.key()] = into->second.key();
      }
    }
  }
  struct First {
    double start;
    std::size_t index;
  };
  std::map<std::string, First> first;
  for (std::size_t i = 0; i < artifact.spans.size(); ++i) {
    // Grouping is by merged ref: if A starts at 2.0 and is merged into B, which starts at 5.0, B
    // counts as first heard at 2.0.
    const std::string ref = resolveMerges(artifact.spans[i].ref, resolution.mergedInto);
    auto found = first.find(ref);
    if (found == first.end()) {
      first.emplace(ref, First{artifact.spans[i].startSeconds, i});
    } else if (artifact.spans[i].startSeconds < found->second.start) {
      found->second = {artifact.spans[i].startSeconds, i};
    }
  }
  for (const auto& [ref, _] : first) resolution.orderedRefs.push_back(ref);
  // The map yields refs in string order, hence the sort. Equal starts fall back to the span index,
  // which no two refs share.
  std::sort(resolution.orderedRefs.begin(), resolution.orderedRefs.end(), [&](const std::string& a, const std::string& b) {
    const First& fa = first.at(a);
    const First& fb = first.at(b);
    if (fa.start != fb.start) return fa.start < fb.start;
    return fa.index < fb.index;
  });
  int counter = 1;
  // The counter moves only for speakers without a name: a named speaker between two unnamed ones
  // leaves those as 話者1 and 話者2.
  for (const std::string& ref : resolution.orderedRefs) {
    auto identity = identityByRef.find(ref);
    if (identity != identityByRef.end() && identity->second->displayName && !identity->second->displayName->empty()) {
      resolution.names[ref] = *identity->second->displayName;
    } else {
      resolution.names[ref] = "話者" + std::to_string(counter++);
    }
  }
  return resolution;
}

std::string resolveMerges(const std::string& ref, const std::map<std::string, std::string>& mergedInto) {
  std::string current = ref;
  std::set<std::string> visited;
  while (!mergedInto.empty()) {
    auto next = mergedInto.find(current);
    if (next == mergedInto.end() || next->second == current) break;
    // With A into B and B into A, a start at A steps to B, back to A, and stops because A was
    // already visited. Without the set the loop would not end.
    if (!visited.insert(current).second) break;
    current = next->second;
  }
  return current;
}

std::vector<RosterEntry> roster(const SpeakersArtifact& artifact, const std::optional<SpeakerEditsArtifact>& edits) {
  const Resolution resolution = resolve(artifact, edits);
  std::map<std::string, double> totals;
  for (const SpeakerCluster& cluster : artifact.clusters) {
    totals[resolveMerges(cluster.ref, resolution.mergedInto)] += cluster.durationSeconds;
  }
  std::vector<RosterEntry> entries;
  // Entries follow the spans, so a cluster without spans is left out, and a ref without a cluster
  // gets 0 seconds.
  for (const std::string& ref : resolution.orderedRefs) {
    auto total = totals.find(ref);
    entries.push_back({ref, resolution.names.at(ref), total == totals.end() ? 0.0 : total->second});
  }
  return entries;
}

std::vector<LabelledSpan> resolvedSpans(const SpeakersArtifact& artifact,
                                        const std::optional<SpeakerEditsArtifact>& edits) {
  const Resolution resolution = resolve(artifact, edits);
  std::vector<LabelledSpan> spans;
  if (edits) {
    for (const SpeakerSpanOverride& o : edits->spanOverrides) {
      auto identity = resolution.identitiesByStableID.find(o.stableID);
      if (identity == resolution.identitiesByStableID.end() || !resolution.spanRefs.contains(identity->second.key())) {
        continue;
      }
      // An override naming a merged speaker takes the label of the merge target.
      auto name = resolution.names.find(resolveMerges(identity->second.key(), resolution.mergedInto));
      if (name != resolution.names.end()) spans.push_back({name->second, o.startSeconds, o.endSeconds});
    }
  }
  for (const SpeakerSpanRecord& span : artifact.spans) {
    const std::string ref = resolveMerges(span.ref, resolution.mergedInto);
    auto name = resolution.names.find(ref);
    spans.push_back({name == resolution.names.end() ? ref : name->second, span.startSeconds, span.endSeconds});
  }
  return spans;
}

}  // namespace ostrel::SpeakerSpans
