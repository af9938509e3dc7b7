/*
 * Gathers what the detail screen shows of one recording into a single DetailArtifacts value. The
 * load reads the transcript and the metadata first, because the speaker section depends on both:
 * the transcript's label source decides whether speaker files are read, and the metadata supplies
 * the time offset. The summary is read independently of them. A separate, lighter call reads only
 * the metadata to build the current meeting information.
 */
#include "ui/detail/detail_artifacts.h"

#include "library/model/recording_meta.h"
#include "library/model/recording_summary.h"
#include "transcription/transcript_file.h"

namespace ostrel {

std::optional<RecordingMeta> readDetailMeta(const std::string& recordingID) { return readRecordingMeta(recordingID); }

// Starts from a default value and fills a field only when its source was read, so a failed read
// leaves the default in place and the rest still loads.
DetailArtifacts DetailArtifacts::load(const std::string& recordingID, const SourceChooser& chooseSource) {
  DetailArtifacts a;
  a.transcript = readTranscriptFile(recordingID);
  const std::optional<RecordingMeta> meta = readDetailMeta(recordingID);

  if (meta) {
    a.outcome = meta->transcriptionOutcome;
    a.diarizationOutcome = meta->diarizationOutcome;
    a.audioDeleted = meta->isAudioDeleted();
    // A missing or different recovery state leaves this false.
    a.recovered = meta->recoveryState == "recovered";
    a.speakerCaptureStart = meta->speakerCaptureStart;
  }
  // An empty chooser is allowed and leaves the source absent; calling an empty std::function would
  // throw.
  if (a.transcript && chooseSource) a.diarizationSource = chooseSource(*a.transcript);

  // Speaker state only for labels of the on-device diarizer.
  if (a.transcript && a.transcript->labelSource == std::string("diarization")) {
    if (auto artifact = SpeakersArtifact::load(recordingID)) {
      // Without metadata or a stored offset, the spans are matched to the segments with no shift.
      const double offset = meta ? meta->speakerOffsetSeconds.value_or(0) : 0;
      a.speakerConfidenceTiers =
          SpeakerLabelConfidence::tier(a.transcript->segments, artifact->spans, artifact->audioSource, offset);
      // Set even when there are no clusters, so 0 differs from an absent count, which means that
      // no speaker artifact was used.
      a.speakerClusterCount = static_cast<int>(artifact->clusters.size());
      a.labeledAudioSource = artifact->audioSource;
      const std::optional<SpeakerEditsArtifact> edits = SpeakerEditsArtifact::load(recordingID);
      a.speakerRoster = SpeakerSpans::roster(*artifact, edits);
      if (edits) {
        for (const SpeakerIdentity& identity : edits->identities) {
          // Keeps only names the user would otherwise lose sight of: an identity with a matched
          // reference, without a name or with an empty one is skipped.
          if (identity.matchedRef || !identity.displayName || identity.displayName->empty()) continue;
          a.orphanedSpeakerNames.push_back(*identity.displayName);
        }
      }
    }
  }

  a.summary = RecordingSummary::load(recordingID);

  if (meta) {
    a.summaryOutcome = meta->summaryOutcome;
    // The current notes and terms turn an absent value into an empty one, while the saved
    // summary's copies stay optional, so "nothing stored" remains distinct from "stored empty".
    a.contextNotes = meta->contextNotes.value_or("");
    a.contextTerms = meta->contextTerms.value_or(std::vector<std::string>{});
    a.savedSummaryContextTerms = meta->summaryContextTerms;
    a.meetingNotes = meta->meetingNotes.value_or("");
    a.savedSummaryMeetingNotes = meta->summaryMeetingNotes;
    a.attendeeNameCandidates = meta->attendeeNames.value_or(std::vector<std::string>{});
    a.linkedEvent = meta->linkedEvent;
    a.currentMeetingInfo = summaryMeetingInfo(*meta);
    a.savedSummaryMeetingInfo = meta->summaryMeetingInfo;
    if (meta->summaryStyle) a.recordingStyle = summaryStyleFromRaw(*meta->summaryStyle);
  }
  return a;
}

// Reads the metadata afresh on each call instead of using an earlier load, so the result follows
// changes to the file.
std::optional<SummaryMeetingInfo> DetailArtifacts::loadMeetingInfo(const std::string& recordingID) {
  const std::optional<RecordingMeta> meta = readDetailMeta(recordingID);
  if (!meta) return std::nullopt;
  return summaryMeetingInfo(*meta);
}

}  // namespace ostrel
