#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "library/model/speaker_artifacts.h"
#include "transcription/labelled_span.h"

namespace ostrel {

// A run's speakers as the user sees them: names and merges from the edits applied, unnamed
// speakers numbered "話者N" in the order they first speak.
namespace SpeakerSpans {

struct Resolution {
  // One merge step: cluster ref → the ref it is merged into.
  std::map<std::string, std::string> mergedInto;
  // Resolved ref → its label.
  std::map<std::string, std::string> names;
  // Resolved refs of the spans in order of first speech.
  std::vector<std::string> orderedRefs;
  std::map<std::string, SpeakerIdentity> identitiesByStableID;
  std::set<std::string> spanRefs;
};

struct RosterEntry {
  std::string ref;
  std::string who;
  double durationSeconds = 0;

  bool operator==(const RosterEntry&) const = default;
};

Resolution resolve(const SpeakersArtifact& artifact, const std::optional<SpeakerEditsArtifact>& edits);
// Follows merges to their end; a cycle ends at the first ref met twice.
std::string resolveMerges(const std::string& ref, const std::map<std::string, std::string>& mergedInto);
std::vector<RosterEntry> roster(const SpeakersArtifact& artifact, const std::optional<SpeakerEditsArtifact>& edits);
// The override spans, then one span per run span; times on the run's track time base.
std::vector<LabelledSpan> resolvedSpans(const SpeakersArtifact& artifact,
                                        const std::optional<SpeakerEditsArtifact>& edits);

}  // namespace SpeakerSpans

}  // namespace ostrel
