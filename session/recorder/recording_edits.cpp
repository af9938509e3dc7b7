/*
 * Holds the text and style a user enters around a recording and carries the context and meeting
 * notes into its record through the editRecord callback. The setters change memory and signal;
 * writing is a separate step, immediate for context and delayed for meeting notes. A single task
 * handle stands for the pending notes save, and its presence tells the flush whether a write is
 * still due.
 */
#include "session/recorder/recording_edits.h"

#include <QPointer>

#include "library/model/recording_meta.h"
#include "platform/qt/awaitables.h"
#include "platform/qt/observable.h"

namespace ostrel {
namespace {

constexpr double kMeetingNotesSaveDelay = 0.5;

}  // namespace

RecordingEdits::RecordingEdits(platform::Clock& clock, Recording recording, QObject* parent)
    : QObject(parent), clock_(clock), recording_(std::move(recording)) {}

RecordingEdits::~RecordingEdits() = default;

void RecordingEdits::setCurrentContextNotes(std::string value) {
  platform::assignIfChanged(this, currentContextNotes_, std::move(value), &RecordingEdits::currentContextNotesChanged);
}

void RecordingEdits::setCurrentContextTerms(std::vector<std::string> value) {
  platform::assignIfChanged(this, currentContextTerms_, std::move(value), &RecordingEdits::currentContextTermsChanged);
}

void RecordingEdits::setCurrentSummaryStyle(SummaryStyle value) {
  platform::assignIfChanged(this, currentSummaryStyle_, value, &RecordingEdits::currentSummaryStyleChanged);
}

void RecordingEdits::setCurrentMeetingNotes(std::string value) {
  platform::assignIfChanged(this, currentMeetingNotes_, std::move(value), &RecordingEdits::currentMeetingNotesChanged);
}

void RecordingEdits::setPendingContextNotes(std::string value) {
  platform::assignIfChanged(this, pendingContextNotes_, std::move(value), &RecordingEdits::pendingContextNotesChanged);
}

void RecordingEdits::setPendingContextTerms(std::vector<std::string> value) {
  platform::assignIfChanged(this, pendingContextTerms_, std::move(value), &RecordingEdits::pendingContextTermsChanged);
}

// The setters leave the record alone, so changed notes or terms reach it through this call. Empty
// values are stored as absent fields.
void RecordingEdits::updateCurrentContext() {
  const auto& id = recording_.currentID();
  if (!id) return;
  const auto notes = currentContextNotes_;
  const auto terms = currentContextTerms_;
  recording_.editRecord(*id, [&](RecordingMeta& meta) {
    meta.contextNotes = notes.empty() ? std::nullopt : std::optional<std::string>(notes);
    meta.contextTerms = terms.empty() ? std::nullopt : std::optional<std::vector<std::string>>(terms);
  });
}

// Each call cancels the previous timer and starts a new one: edits at 0.0, 0.3 and 0.6 s give one
// write at about 1.1 s. The task captures the ID but not the text, so the save takes the notes as
// they are when it runs.
void RecordingEdits::updateMeetingNotes(const std::string& notes) {
  const auto& current = recording_.currentID();
  if (!current) return;
  setCurrentMeetingNotes(notes);
  if (meetingNotesSaveTask_) meetingNotesSaveTask_->cancel();
  // Copied because currentID returns a reference to the recorder's own value, which can change
  // before the timer ends.
  const std::string id = *current;
  QPointer<RecordingEdits> self(this);
  platform::Clock* clock = &clock_;
  meetingNotesSaveTask_ = platform::spawn(this, [self, clock, id](platform::CancellationToken token) -> QCoro::Task<void> {
    if (!self) co_return;
    auto waiting = platform::sleep(*clock, platform::ClockKind::continuous, platform::seconds(kMeetingNotesSaveDelay), token);
    const bool slept = co_await waiting;
    // The owner can be destroyed during the wait, and a cancelled sleep yields false; both end
    // here without a write.
    if (!self || !slept) co_return;
    self->saveMeetingNotes(id);
  });
}

void RecordingEdits::saveMeetingNotes(const std::string& recordingID) {
  meetingNotesSaveTask_.reset();
  // Notes of a recording that has stopped meanwhile were written by the stop.
  if (recording_.currentID() != recordingID) return;
  writeMeetingNotes(currentMeetingNotes_, recordingID);
}

// Unlike the delayed save, this takes the caller's ID without comparing it with the current one.
// Cancelling first keeps the timer from writing the same notes again.
void RecordingEdits::flushMeetingNotesSave(const std::string& recordingID) {
  if (!meetingNotesSaveTask_) return;
  meetingNotesSaveTask_->cancel();
  meetingNotesSaveTask_.reset();
  // A record that cannot be read or written loses the pending notes, as a late save would.
  writeMeetingNotes(currentMeetingNotes_, recordingID);
}

void RecordingEdits::cancelMeetingNotesSave() {
  if (meetingNotesSaveTask_) meetingNotesSaveTask_->cancel();
  meetingNotesSaveTask_.reset();
}

void RecordingEdits::writeMeetingNotes(const std::string& notes, const std::string& recordingID) {
  recording_.editRecord(recordingID, [&notes](RecordingMeta& meta) {
    meta.meetingNotes = notes.empty() ? std::nullopt : std::optional<std::string>(notes);
  });
}

}  // namespace ostrel
