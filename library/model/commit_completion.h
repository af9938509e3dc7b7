#pragma once

#include <optional>
#include <string>

#include "library/model/commit_journals.h"

namespace ostrel {

// Whether an applied edit reached its end: tracks of the journal's lengths, nothing staged
// or stale left behind.
bool isTrimCommitComplete(const std::string& id, bool dropSpeaker, std::optional<double> newSpeakerDuration,
                          double newMicDuration);
bool isMergeCommitComplete(const std::string& targetID, const MergeJournal& journal);
bool isTranscodeCommitComplete(const std::string& id, const TranscodeJournal& journal);

}  // namespace ostrel
