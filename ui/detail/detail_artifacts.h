#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "backend/summary_model.h"
#include "library/model/linked_event_snapshot.h"
#include "library/model/recording_meta_fwd.h"
#include "library/model/speaker_artifacts.h"
#include "library/model/summary_meeting_info.h"
#include "library/model/transcript.h"
#include "transcription/speaker_identity_matcher.h"
#include "transcription/speaker_spans.h"

namespace ostrel {

// What the detail screen read from one recording's folder. Every field takes its absent
// value when its file is missing, unreadable or does not decode, so nothing of an earlier
// recording or an earlier run survives a reload. Reading never writes.
struct DetailArtifacts {
  std::optional<Transcript> transcript;
  std::optional<std::string> outcome;
  std::optional<std::string> diarizationOutcome;
  bool audioDeleted = false;
  // Rebuilt from its folder after the program ended while recording.
  bool recovered = false;
  // How the system-audio start went when the recording kept no such track.
  std::optional<std::string> speakerCaptureStart;
  std::optional<DiarizationAudioSource> diarizationSource;
  std::map<std::size_t, SpeakerLabelConfidence::Tier> speakerConfidenceTiers;
  std::optional<int> speakerClusterCount;
  std::optional<DiarizationAudioSource> labeledAudioSource;
  std::vector<SpeakerSpans::RosterEntry> speakerRoster;
  std::vector<std::string> orphanedSpeakerNames;
  std::optional<RecordingSummary> summary;
  std::optional<std::string> summaryOutcome;
  std::string contextNotes;
  std::vector<std::string> contextTerms;
  std::optional<std::vector<std::string>> savedSummaryContextTerms;
  std::string meetingNotes;
  std::optional<std::string> savedSummaryMeetingNotes;
  std::vector<std::string> attendeeNameCandidates;
  std::optional<LinkedEventSnapshot> linkedEvent;
  std::optional<SummaryMeetingInfo> currentMeetingInfo;
  std::optional<SummaryMeetingInfo> savedSummaryMeetingInfo;
  std::optional<SummaryStyle> recordingStyle;

  // The track a labelling run would use, given the loaded transcript.
  using SourceChooser = std::function<std::optional<DiarizationAudioSource>(const Transcript&)>;

  // Reads BASE/recordings/<id>/: transcript.json, meta.json, speakers.json,
  // speaker-edits.json and summary.json.
  static DetailArtifacts load(const std::string& recordingID, const SourceChooser& chooseSource);
  // The meeting information a summary would be sent with now; none without a readable meta.json.
  static std::optional<SummaryMeetingInfo> loadMeetingInfo(const std::string& recordingID);
};

// meta.json of the folder with ISO-8601 dates; none when missing or undecodable.
std::optional<RecordingMeta> readDetailMeta(const std::string& recordingID);

}  // namespace ostrel
