#pragma once

#include <QLocale>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "backend/summary_model.h"
#include "capture/tools/audio_exporter.h"
#include "library/mixed_timeline.h"
#include "library/model/drive_publish_state.h"
#include "library/model/mute_span.h"
#include "library/model/recording_meta_fwd.h"
#include "library/model/recording_presentation.h"
#include "library/model/recording_status.h"
#include "library/model/speaker_artifacts.h"
#include "library/model/summary_meeting_info.h"
#include "library/model/transcript.h"
#include "platform/core/date.h"
#include "transcription/speaker_identity_matcher.h"
#include "transcription/speaker_spans.h"
#include "transcription/transcript_display_row.h"
#include "ui/mute_presentation.h"

namespace ostrel {

// The speaker whose display name is being edited.
struct SpeakerRenameTarget {
  std::string ref;
  bool operator==(const SpeakerRenameTarget&) const = default;
};

// A speaker merge awaiting confirmation: the speaker merged away, the one kept and the
// kept one's name (for the confirmation's text only).
struct SpeakerMergeRequest {
  std::string fromRef;
  std::string intoRef;
  std::string intoWho;
  bool operator==(const SpeakerMergeRequest&) const = default;
};

// The detail screen's rules as plain functions of what it read and observes.
namespace DetailRules {

// ---- Header and status rows.

// The row's length: whole seconds (halves away from zero) as minutes and seconds, the
// minutes not limited to 59 ("75:03").
std::string lengthText(double duration);
// The info row shows the status badge only for these two states.
bool showsStatusBadge(RecordingStatus status);
// Why a recording kept no track of the other participants, from how its system-audio start
// went (the record's speakerCaptureStart); none when it kept one or the record does not say.
std::optional<std::string> farEndNotRecordedNotice(const std::optional<std::string>& speakerCaptureStart);
// The cloud-document state, only while signed in.
std::optional<DrivePublishState> driveState(bool signedIn, const std::optional<RecordingMeta>& meta);
// Only an https address with a host is offered for opening: the address comes from the
// backend and the desktop would run any handler for it.
bool isOpenableDocumentURL(const std::string& url);

struct DriveGroup {
  RecordingPresentation::Badge badge;
  std::optional<std::string> documentURL;  // "Doc を開く"
  bool showsRetry = false;
  bool operator==(const DriveGroup&) const = default;
};
// None when there is no state or no badge for it.
std::optional<DriveGroup> driveGroup(const std::optional<DrivePublishState>& state, platform::Date now);

// ---- The more menu.

struct MenuInputs {
  std::optional<RecordingStatus> status;  // none without an index row
  bool transcribing = false;
  bool diarizing = false;
  bool summarizing = false;
  bool trimming = false;
  bool exporting = false;
  bool inTrimMode = false;  // this recording
  double playbackDuration = 0;
  bool playbackHasSpeaker = false;
  bool audioDeleted = false;
  bool hasTranscriptSegments = false;
  bool hasDiarizationSource = false;
  bool hasMeetCode = false;  // meta.json decodes and has a Meet code
  bool modelReady = false;
  // The settings offer a download of the models (a manifest or a folder is their source).
  bool modelObtainable = false;
  bool isPublishingNow = false;
  std::optional<DrivePublishState> drive;
};

struct MoreMenu {
  bool showsPublish = false;
  std::string publishTitle;
  bool publishEnabled = true;
  bool trimEnabled = true;
  std::string exportTitle;
  bool exportEnabled = true;
  std::vector<AudioExporter::Track> exportTracks;
  bool retranscribeEnabled = true;
  std::string relabelTitle;
  bool relabelEnabled = true;
  std::optional<std::string> relabelNote;
  bool operator==(const MoreMenu&) const = default;
};

bool trimEntryDisabled(const MenuInputs& in);
bool exportDisabled(const MenuInputs& in);
bool retranscribeDisabled(const MenuInputs& in);
bool redoSpeakerLabelsDisabled(const MenuInputs& in);
std::optional<std::string> relabelUnavailableNote(const MenuInputs& in);
MoreMenu moreMenu(const MenuInputs& in);

const char* exportTrackLabel(AudioExporter::Track track);
// "<title or creation time>-<track word>.m4a"; the creation time is written in `zone`.
std::string exportFileName(const std::string& title, platform::Date createdAt, const std::string& zone,
                           AudioExporter::Track track);

// ---- Waveform, mute bands and trimming.

inline constexpr int kPeakBins = 600;
inline constexpr double kTrimMinGap = 0.5;

// currentTime / duration, or 0 without a positive duration; not clamped.
double progress(double currentTime, double duration);
// The muted spans on the playback timeline: moved by their track's delay, cut to the
// playback length, dropped when nothing is left.
std::vector<MuteTimelineBand> muteBands(const std::vector<MuteSpan>& spans, const MixedTimeline& timeline,
                                        double duration);

struct WaveBar {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool highlighted = false;  // blue: played, or inside the trim range
  bool operator==(const WaveBar&) const = default;
};
// Height of one bar for a linear peak in a bar of height H; at least 2 points.
double barHeight(float peak, double height);
// The player's bars: blue left of the playback position.
std::vector<WaveBar> playerBars(const std::vector<float>& peaks, double width, double height, double progress);
// The trim bar's bars: blue when the bar's left edge lies within the range.
std::vector<WaveBar> trimBars(const std::vector<float>& peaks, double width, double height, double startX,
                              double endX);
// 60 flat bars while the peaks are loading.
std::vector<WaveBar> placeholderBars(double width, double height);

struct TrimRange {
  double start = 0;
  double end = 0;
  bool operator==(const TrimRange&) const = default;
};
// Handle positions on a bar of width W.
std::pair<double, double> trimHandleXs(TrimRange range, double duration, double width);
// The handle a drag that began at `startPointerX` moves: true for the start handle (a
// tie picks it).
bool dragMovesStart(double startPointerX, TrimRange range, double duration, double width);
// The range after one change of a drag; the pointer at `pointerX`. The range stays within
// [0, duration] even for a recording shorter than the least gap.
TrimRange draggedRange(TrimRange range, bool movesStart, double pointerX, double duration, double width,
                       double minGap = kTrimMinGap);
// "トリムを確定": a selection of at least 0.5 s within a recording of at least 0.5 s.
bool trimConfirmEnabled(TrimRange range, double duration);
// A trim may be asked for only with a range inside the recording.
bool trimRequestAllowed(TrimRange range, double duration);

// ---- Speakers.

std::optional<std::string> speakerAnalysisSummary(const std::optional<Transcript>& transcript,
                                                  std::optional<int> clusterCount,
                                                  const std::map<std::size_t, SpeakerLabelConfidence::Tier>& tiers);
struct LabelStatusInputs {
  bool hasTranscriptLabelSource = false;
  bool diarizing = false;
  std::optional<std::string> diarizationOutcome;
  bool hasMeetCode = false;
  bool hasDiarizationSource = false;
  bool modelReady = false;
  bool modelObtainable = false;
};
std::optional<std::string> speakerLabelStatusMessage(const LabelStatusInputs& in);
// The merge confirmation's message, naming the kept speaker.
std::string speakerMergeMessage(const std::optional<SpeakerMergeRequest>& pending);
std::string rosterTitle(std::size_t count);
std::optional<std::string> orphanedNamesNotice(const std::vector<std::string>& names);
// Later entries with the same name win.
std::map<std::string, std::string> speakerRefsByName(const std::vector<SpeakerSpans::RosterEntry>& roster);
// Trimmed name, none when blank.
std::optional<std::string> committedSpeakerName(const std::string& typed);

// ---- Transcript.

// The row under the player: row i while d + start(i) <= t < d + start(i+1), the last from
// its start on; none before the first or for a time that is not finite.
std::optional<std::string> currentTranscriptRowID(const std::vector<TranscriptDisplayRow>& rows, double t, double d);
std::optional<SpeakerLabelConfidence::Tier> rowConfidenceTier(
    const TranscriptDisplayRow& row, const std::map<std::size_t, SpeakerLabelConfidence::Tier>& tiers);

struct SpeakerChip {
  enum class Kind { none, selfText, chip };
  enum class Color { blue, teal };
  Kind kind = Kind::none;
  std::string text;
  Color color = Color::blue;
  bool lowConfidence = false;
  // The chip opens the row speaker menu of this speaker.
  std::optional<std::string> menuRef;
  std::optional<std::string> help;
  bool operator==(const SpeakerChip&) const = default;
};
SpeakerChip speakerChip(const TranscriptDisplayRow& row, std::optional<SpeakerLabelConfidence::Tier> tier,
                        std::optional<DiarizationAudioSource> labeledAudioSource, bool hasDiarizationLabels,
                        const std::map<std::string, std::string>& refsByName);

// ---- Summary.

enum class SummaryState { progress, body, unavailableTranscribing, unavailableNoTranscript, signIn, failure, ready };
SummaryState summaryState(bool summarizing, bool hasSummary, bool transcribing, bool hasTranscriptSegments,
                          bool signedOut, bool failed);
SummaryStyle effectiveStyle(std::optional<SummaryStyle> recordingStyle, const std::string& defaultStyleRaw);
const char* styleLabel(SummaryStyle style);
std::optional<std::string> styleBadge(const std::optional<std::string>& summaryStyleRaw);

// ---- Meeting notes and terms.

inline constexpr int kMeetingNotesLimit = 4000;
std::optional<std::string> meetingNotesForSummary(const std::string& notes);
struct NotesCounter {
  std::string text;  // "1,234 / 4,000"
  bool overLimit = false;
  bool operator==(const NotesCounter&) const = default;
};
NotesCounter notesCounter(const std::string& notes, const QLocale& locale);
struct SummaryInputs {
  std::vector<std::string> glossaryTerms;
  std::vector<std::string> contextTerms;
  std::optional<std::vector<std::string>> savedContextTerms;
  std::string meetingNotes;
  std::optional<std::string> savedMeetingNotes;
  std::optional<SummaryMeetingInfo> currentMeetingInfo;
  std::optional<SummaryMeetingInfo> savedMeetingInfo;
};
bool meetingInfoChanged(const std::optional<SummaryMeetingInfo>& saved, const std::optional<SummaryMeetingInfo>& current);
bool summaryInputsChanged(const SummaryInputs& in);
// Every entry equal to the term removed.
std::vector<std::string> withoutTerm(const std::vector<std::string>& terms, const std::string& term);

}  // namespace DetailRules

}  // namespace ostrel
