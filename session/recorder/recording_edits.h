#pragma once

#include <QObject>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "backend/summary_model.h"
#include "platform/clock/clock.h"
#include "platform/qt/task_handle.h"

namespace ostrel {

struct RecordingMeta;

// What the user writes for the recording in progress and the next one: the context notes and
// terms, the summary style, the meeting notes and their debounced save. Main thread.
//
// The notes, terms and style are observed (the live screen and the terms window follow them):
// a getter, a setter that notifies only on a real change and a `<name>Changed` signal. The
// save task is read only.
class RecordingEdits : public QObject {
  Q_OBJECT

 public:
  // What the edits read of the recorder.
  struct Recording {
    std::function<const std::optional<std::string>&()> currentID;
    // Edits a recording's record (the running one's where the run holds it); false when it
    // could not be read or written.
    std::function<bool(const std::string&, const std::function<void(RecordingMeta&)>&)> editRecord;
  };

  RecordingEdits(platform::Clock& clock, Recording recording, QObject* parent = nullptr);
  ~RecordingEdits() override;

  const std::string& currentContextNotes() const { return currentContextNotes_; }
  void setCurrentContextNotes(std::string value);
  const std::vector<std::string>& currentContextTerms() const { return currentContextTerms_; }
  void setCurrentContextTerms(std::vector<std::string> value);
  SummaryStyle currentSummaryStyle() const { return currentSummaryStyle_; }
  void setCurrentSummaryStyle(SummaryStyle value);
  const std::string& currentMeetingNotes() const { return currentMeetingNotes_; }
  void setCurrentMeetingNotes(std::string value);
  // What the next recording starts with.
  const std::string& pendingContextNotes() const { return pendingContextNotes_; }
  void setPendingContextNotes(std::string value);
  const std::vector<std::string>& pendingContextTerms() const { return pendingContextTerms_; }
  void setPendingContextTerms(std::vector<std::string> value);

  // Rewrites the current context notes and terms into the recording's record.
  void updateCurrentContext();
  // Keeps the notes of the recording in progress and writes them into its record 0.5 s after
  // the last change; nothing without a recording in progress.
  void updateMeetingNotes(const std::string& notes);
  // The debounced save: the notes of this moment, only while `recordingID` is still current.
  void saveMeetingNotes(const std::string& recordingID);
  // A save still pending is written now.
  void flushMeetingNotesSave(const std::string& recordingID);
  // Drops a pending save without writing it.
  void cancelMeetingNotesSave();
  // Into the recording's record as typed; empty notes remove the field. Errors are swallowed.
  void writeMeetingNotes(const std::string& notes, const std::string& recordingID);

  // The debounced save still waiting, if any.
  const std::optional<platform::TaskHandle>& meetingNotesSaveTask() const { return meetingNotesSaveTask_; }

 Q_SIGNALS:
  void currentContextNotesChanged();
  void currentContextTermsChanged();
  void currentSummaryStyleChanged();
  void currentMeetingNotesChanged();
  void pendingContextNotesChanged();
  void pendingContextTermsChanged();

 private:
  platform::Clock& clock_;
  Recording recording_;
  std::string currentContextNotes_{};
  std::vector<std::string> currentContextTerms_{};
  SummaryStyle currentSummaryStyle_ = SummaryStyle::general;
  std::string currentMeetingNotes_{};
  std::string pendingContextNotes_{};
  std::vector<std::string> pendingContextTerms_{};
  std::optional<platform::TaskHandle> meetingNotesSaveTask_;
};

}  // namespace ostrel
