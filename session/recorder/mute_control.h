#pragma once

#include <QObject>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "library/model/linked_event_snapshot.h"
#include "library/model/mute_span.h"
#include "meetings/controllers/meeting_recorder.h"
#include "meetings/meet_codes.h"
#include "meetings/meet_mic_report.h"
#include "platform/clock/clock.h"
#include "platform/core/date.h"
#include "platform/qt/task_handle.h"
#include "session/shared/mute_state.h"

namespace ostrel {

class MuteGate;
struct RecordingMeta;

// The mute of the running recording's two channels: the user's mute, the microphone that
// follows the Meet tab's mute, the prompt about it, the gates that silence the audio and the
// spans they kept. Main thread.
//
// `micMute`, `speakerMute` and `meetMutePrompt` are observed: a getter, a setter that notifies
// on a real change and a `<name>Changed` signal. A mute written by an action notifies on every
// write, also an equal one: the views redraw the buttons from it.
class MuteControl : public QObject {
  Q_OBJECT

 public:
  // What the mute reads of the recording in progress.
  struct Recording {
    // Whether a recording is running (not idle, not finalizing).
    std::function<bool()> isRecording;
    // Whether the recording captures system audio.
    std::function<bool()> hasSpeaker;
    std::function<const std::optional<std::string>&()> currentID;
    std::function<const std::optional<std::string>&()> currentMeetCode;
    std::function<const std::optional<LinkedEventSnapshot>&()> activeLinkedEvent;
    // Edits a recording's record (the running one's where the run holds it); false when it
    // could not be read or written.
    std::function<bool(const std::string&, const std::function<void(RecordingMeta&)>&)> editRecord;
  };

  MuteControl(platform::Clock& clock, Recording recording, QObject* parent = nullptr);
  ~MuteControl() override;

  const MuteState& micMute() const { return micMute_; }
  void setMicMute(MuteState value);
  const MuteState& speakerMute() const { return speakerMute_; }
  void setSpeakerMute(MuteState value);
  const std::optional<MeetMutePrompt>& meetMutePrompt() const { return meetMutePrompt_; }
  void setMeetMutePrompt(std::optional<MeetMutePrompt> value);

  bool canToggleSpeakerMute() const;
  void toggleMicMute();
  void toggleManualMute(MuteSpan::Channel track);
  void setMuteState(MuteState state, MuteSpan::Channel track);
  void setManualMute(bool manual, MuteSpan::Channel track);
  void clearMuteState(MuteSpan::Channel track);
  // The current Meet code, else the one code with a report of the last 10 s.
  std::optional<std::string> effectiveMeetCode(platform::Date now) const;
  void syncMicMuteWithMeet(platform::Date now, std::optional<double> unmuteAtMs = std::nullopt);
  void chooseMeetMuteSync(MeetMuteSyncPolicy::Choice choice);
  void dismissMeetMutePrompt();
  void recordMeetMicReport(const std::string& code, bool muted, double atMs);
  void forgetMeetMicReport(const std::string& code);
  // The spans of both gates into the recording's record, or into one its caller writes;
  // nothing when they have not changed since the last time.
  void persistMuteSpans(const std::string& recordingID, bool closeOpenSpans);
  void persistMuteSpans(RecordingMeta& record, bool closeOpenSpans);
  // Back to rest for the next recording: both mutes open, no gates, spans, choice or prompt.
  void resetMuteState();

  // ---- The gates that silence the running recording's audio, set by its start.
  void attachMicGate(std::shared_ptr<MuteGate> gate);
  void attachSpeakerGate(std::shared_ptr<MuteGate> gate);
  bool hasMicGate() const { return micMuteGate_ != nullptr; }
  bool hasSpeakerGate() const { return speakerMuteGate_ != nullptr; }

  // ---- The Meet tabs' microphone reports as the meeting side keeps them, and what follows them.
  const std::map<std::string, MeetMicReport>& meetMicReports() const { return meetMicReports_; }
  void keepMeetMicReport(const std::string& code, MeetMicReport report);
  void dropMeetMicReport(const std::string& code);
  // The user's choice for one meeting: record or stop while its tab is muted.
  const std::optional<MeetMuteChoice>& meetMuteChoice() const { return meetMuteChoice_; }
  void clearMeetMuteChoice();
  // The meetings that prompted once already; a later prompt of theirs does not open the HUD.
  const std::set<std::string>& meetMutePromptedCodes() const { return meetMutePromptedCodes_; }
  void forgetMeetMutePrompt(const std::string& code);
  // Counts every prompt shown; a reset keeps it, so that no later prompt reuses a token.
  std::int64_t meetMutePromptToken() const { return meetMutePromptToken_; }
  // The wait after which a first prompt stops opening the HUD; none without such a prompt.
  const std::optional<platform::TaskHandle>& meetMutePromptOpenTask() const { return meetMutePromptOpenTask_; }
  // The spans last written to the record.
  const std::vector<MuteSpan>& persistedMuteSpans() const { return persistedMuteSpans_; }

  // Whether the microphone mute follows the Meet tab; read at each call. The recorder reads
  // the setting here; tests and benchmarks stand in for it.
  std::function<bool()> meetMuteSyncEnabled;

 Q_SIGNALS:
  void micMuteChanged();
  void speakerMuteChanged();
  void meetMutePromptChanged();

 private:
  std::optional<std::vector<MuteSpan>> changedMuteSpans(bool closeOpenSpans);
  void updateMeetMutePrompt(MuteSituation previous, const std::optional<std::string>& code);
  void writeMuteState(MuteState state, MuteSpan::Channel track);

  platform::Clock& clock_;
  Recording recording_;
  MuteState micMute_{};
  MuteState speakerMute_{};
  std::optional<MeetMutePrompt> meetMutePrompt_{};
  std::shared_ptr<MuteGate> micMuteGate_;
  std::shared_ptr<MuteGate> speakerMuteGate_;
  std::map<std::string, MeetMicReport> meetMicReports_;
  std::optional<MeetMuteChoice> meetMuteChoice_;
  std::int64_t meetMutePromptToken_ = 0;
  std::set<std::string> meetMutePromptedCodes_;
  std::optional<platform::TaskHandle> meetMutePromptOpenTask_;
  std::vector<MuteSpan> persistedMuteSpans_;
};

}  // namespace ostrel
