/*
 * Renames the running recording, renders its live transcript as text and lists the calendar events
 * of the current day that it could be linked to. The three methods do nothing, or return an empty
 * result, unless the phase is recording and the run has a start date. A rename goes to three
 * places in turn: the view model's title, the run's title source and the stored record.
 */
#include <QDateTime>
#include <QTimeZone>

#include <algorithm>
#include <cmath>

#include "library/model/recording_meta.h"
#include "library/model/recording_start_linkage.h"
#include "meetings/meet_caption_speaker_labels.h"
#include "session/recorder/recorder_view_model.h"
#include "session/recorder/recording_linkage.h"
#include "session/recorder/recording_run.h"
#include "transcription/live/live_transcript.h"
#include "transcription/transcript_export.h"

// Edits of the recording in progress (title, live text, the events it can be linked to) and
// the actions of the notices.
namespace ostrel {
namespace {

// The events a recording in progress may be linked to, at most.
constexpr std::size_t kMaxLinkableEvents = 8;

constexpr const char* kLiveTitle = "録音中";

platform::Date dateOf(const QDateTime& time) {
  return platform::Date::fromUnixSeconds(static_cast<double>(time.toMSecsSinceEpoch()) / 1000.0);
}

}  // namespace

void RecorderViewModel::renameCurrentRecording(const std::string& title) {
  if (phase_ != RecorderPhase::recording || !currentID_ || !run_->startDate()) return;
  std::string chosen;
  RecordingTitleSource source = RecordingTitleSource::user;
  // When sanitizing yields no title, the default made from the start date takes its place and the
  // source turns to default_. The source matters later: applyLiveMeetCode hands it to
  // applyMeetTitle together with the event's title.
  if (auto sanitized = RecordingStartLinkage::sanitizedTitle(title)) {
    chosen = std::move(*sanitized);
  } else {
    chosen = RecordingStartLinkage::defaultTitle(*run_->startDate());
    source = RecordingTitleSource::default_;
  }
  setCurrentTitle(chosen);
  run_->retitle(source);
  run_->editRecord(*currentID_, [&](RecordingMeta& meta) {
    meta.title = chosen;
    meta.titleSource = source;
  });
}

std::optional<std::string> RecorderViewModel::liveTranscriptText() const {
  if (phase_ != RecorderPhase::recording || !run_->startDate()) return std::nullopt;
  const auto& code = linkage_->currentMeetCode();
  const std::vector<CaptionLine> captions = code ? readMeetCaptions(*code) : std::vector<CaptionLine>{};
  std::vector<TranscriptSegment> segments;
  segments.reserve(live().committedSegments().size());
  for (const auto& entry : live().committedSegments()) segments.push_back(entry.segment);
  const platform::Date now = clock().date();
  // Clamped at zero, since a wall clock set back after the start would make the difference
  // negative.
  const double elapsedSeconds = std::max(0.0, now.secondsSince(*run_->startDate()));
  const std::string zone = QTimeZone::systemTimeZoneId().toStdString();
  return TranscriptExport::liveText(segments, captions, live().volatileByChannel(), live().detectedLocale(),
                                    currentTitle_.value_or(kLiveTitle), *run_->startDate(), elapsedSeconds,
                                    linkage_->meetCodeActiveSinceSeconds(), zone);
}

std::vector<CalendarEvent> RecorderViewModel::linkableEventsForCurrentRecording() const {
  if (phase_ != RecorderPhase::recording || !run_->startDate() || !meetEventsProvider) return {};
  const platform::Date now = clock().date();
  const QTimeZone zone = QTimeZone::systemTimeZone();
  const QDateTime local = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::floor(now.unixSeconds() * 1000)), zone);
  const QDate day = local.date();
  const platform::Date dayStart = dateOf(day.startOfDay(zone));
  // The end is the start of the next day rather than 24 hours on, so a day with a clock change
  // gets its real 23 or 25 hours.
  const platform::Date dayEnd = dateOf(day.addDays(1).startOfDay(zone));
  const platform::Date reference = *run_->startDate();
  std::vector<CalendarEvent> kept;
  for (auto& event : meetEventsProvider()) {
    if (!event.attending || event.isAllDay) continue;
    // The range is half-open on the event's start: 00:00 today is kept, 00:00 tomorrow is not, and
    // neither is an event that began yesterday and still runs.
    if (event.start.secondsSince(dayStart) < 0 || event.start.secondsSince(dayEnd) >= 0) continue;
    kept.push_back(std::move(event));
  }
  // Nearest to the recording's start comes first, and the earlier event wins a tie. With a start
  // at 10:00, events at 9:30, 10:10 and 10:30 come out as 10:10, 9:30, 10:30.
  std::stable_sort(kept.begin(), kept.end(), [&](const CalendarEvent& a, const CalendarEvent& b) {
    const double da = std::abs(a.start.secondsSince(reference));
    const double db = std::abs(b.start.secondsSince(reference));
    if (da != db) return da < db;
    return a.start.secondsSince(b.start) < 0;
  });
  // Cut only after sorting, so the events dropped are the farthest ones.
  if (kept.size() > kMaxLinkableEvents) kept.resize(kMaxLinkableEvents);
  return kept;
}

}  // namespace ostrel
