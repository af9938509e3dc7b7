#pragma once

#include <optional>
#include <string>

#include "library/model/commit_journals.h"

namespace ostrel {

// A transcode commit (JournalCommits::applyTranscodeCommit) in its steps, so that its file
// work can leave the main thread. The swap and the completion touch only the recording's
// folder and may run on any thread; the record of the swap writes meta.json and the speaker
// files, which main-thread work edits too, and the report
// (JournalCommits::reportTranscodeCommit) sets the library's lastError: both on the main thread.
struct TranscodeSwap {
  TranscodeJournal journal;
  bool swapped = false;  // both staged tracks are in place
  std::optional<std::string> micFingerprint;
  std::optional<std::string> speakerFingerprint;
};

// Nothing without a readable journal.
std::optional<TranscodeSwap> swapTranscodedTracks(const std::string& id);
void recordTranscodeSwap(const std::string& id, const TranscodeSwap& swap);
// Whether the commit reached its end; once it has, the journal and the staged files go.
bool completeTranscodeCommit(const std::string& id, const TranscodeJournal& journal);

}  // namespace ostrel
