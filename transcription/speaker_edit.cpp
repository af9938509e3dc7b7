/*
 * Carries a rename, reassignment or merge of speakers into the recording's stored edits and then
 * relabels its transcript. The three public methods differ only in the change they pass to
 * applyEdit, which does the loading, writing and relabelling in a fixed order. The transcript's
 * labels are resolved from the diarizer run and the edits together, so the change has to be made
 * before the spans are resolved.
 */
#include "transcription/speaker_edit.h"

#include <filesystem>
#include <functional>
#include <system_error>

#include "library/model/recording_id.h"
#include "library/model/recording_meta.h"
#include "library/model/storage_locations.h"
#include "platform/log/logger.h"
#include "transcription/speaker_spans.h"

namespace ostrel {

namespace {

const platform::log::Logger& logger() {
  static const platform::log::Logger instance("SpeakerLabeling");
  return instance;
}

// Keeps an edits file that does not decode next to it instead of writing over it: it may
// hold the user's earlier names and merges. False when it could not be moved aside.
bool keepUnreadableEdits(const std::string& recordingID, platform::Clock& clock) {
  const auto file = recordingFileURL(recordingID, recording_files::kSpeakerEdits);
  std::error_code error;
  // Looks at the entry itself without following a symbolic link, so a link whose target is gone
  // still counts as present and is moved aside. When there is no entry, nothing can be lost and
  // the edit may go on.
  if (!std::filesystem::exists(std::filesystem::symlink_status(file, error))) return true;
  const auto aside = file.parent_path() / (std::string(recording_files::kSpeakerEdits) + ".unreadable-" +
                                           formatLocalTimestamp(clock.date()));
  std::filesystem::rename(file, aside, error);
  if (error) {
    logger().error("edit refused: unreadable speaker-edits.json could not be moved aside: " + error.message() +
                   " (id=" + recordingID + ")");
    return false;
  }
  logger().notice("unreadable speaker-edits.json kept as " + aside.filename().string() + " (id=" + recordingID + ")");
  return true;
}

// Runs the change before returning and does not keep it, which is why the callers' lambdas may
// capture their arguments by reference.
SpeakerLabelApplyResult applyEdit(const std::string& recordingID, platform::Clock& clock,
                                  const std::function<void(SpeakerEditsArtifact&, const SpeakersArtifact&)>& change) {
  const auto run = SpeakersArtifact::load(recordingID);
  // Without a diarizer run there are no speakers to edit: the default result is returned and no
  // file is touched.
  if (!run) return {};
  auto edits = SpeakerEditsArtifact::load(recordingID);
  if (!edits) {
    // Returns before anything is written, so a file that could not be moved aside stays as it was.
    // Otherwise the edit starts from a fresh set made for this run.
    if (!keepUnreadableEdits(recordingID, clock)) return {"failed", false};
    edits = SpeakerEditsArtifact::fresh(*run);
  }
  change(*edits, *run);
  // A failed write still relabels; the edit is then only in the transcript.
  (void)edits->write(recordingID);

  // Stays 0 when the metadata cannot be read or holds no offset; the spans then keep the track's
  // own times.
  double offset = 0;
  if (auto meta = readRecordingMeta(recordingID); meta && meta->speakerOffsetSeconds) offset = *meta->speakerOffsetSeconds;
  std::vector<LabelledSpan> spans = SpeakerSpans::resolvedSpans(*run, edits);
  const bool speakerRun = run->audioSource == DiarizationAudioSource::speaker;
  // Spans of a system-audio run count from the start of that track, so they are shifted to the
  // recording's axis: with an offset of 1.5 s, a span from 2.0 to 4.0 becomes 3.5 to 5.5. Spans of
  // a microphone run are used as they are.
  if (speakerRun) {
    for (LabelledSpan& span : spans) {
      span.start += offset;
      span.end += offset;
    }
  }
  // Limits relabelling to the channels whose audio the run covered. The microphone file can appear
  // in a transcript as either mic or mixed, so both are included.
  const TranscriptChannelSet channels = speakerRun ? TranscriptChannelSet{TranscriptChannel::speaker}
                                                   : TranscriptChannelSet{TranscriptChannel::mic, TranscriptChannel::mixed};
  return applySpeakerLabelsToTranscript(recordingID, spans, "diarization", channels, true);
}

}  // namespace

SpeakerLabelApplyResult SpeakerEdit::applyRename(const std::string& recordingID, const std::string& ref,
                                                 const std::string& displayName, platform::Clock& clock) {
  return applyEdit(recordingID, clock, [&](SpeakerEditsArtifact& edits, const SpeakersArtifact& run) {
    // The index is worked out before the subscript reads the list, so no reference into the list
    // is held across the lookup.
    edits.identities[edits.identityIndex(ref, run)].displayName = displayName;
  });
}

// The offset passed in goes to reassignSpan only. The relabelling in applyEdit reads its own from
// the recording's metadata, so the two need to agree for the reassigned range to land where the
// caller chose it.
SpeakerLabelApplyResult SpeakerEdit::applyReassign(const std::string& recordingID, const std::string& ref,
                                                   double speakerOffset, double start, double end,
                                                   platform::Clock& clock) {
  return applyEdit(recordingID, clock, [&](SpeakerEditsArtifact& edits, const SpeakersArtifact& run) {
    edits.reassignSpan(run, ref, speakerOffset, start, end);
  });
}

SpeakerLabelApplyResult SpeakerEdit::applyMerge(const std::string& recordingID, const std::string& from,
                                                const std::string& into, platform::Clock& clock) {
  return applyEdit(recordingID, clock, [&](SpeakerEditsArtifact& edits, const SpeakersArtifact& run) {
    edits.merge(run, from, into);
  });
}

}  // namespace ostrel
