/*
 * Combines the user's manual mute with the mute reported by Meet tabs and carries the result to
 * the audio gates, the record and the observers. Reports arrive per meeting code;
 * syncMicMuteWithMeet() derives the Meet half of the microphone state from the report, the user's
 * choice and the setting, and leaves the manual half alone. Action writes end in writeMuteState(),
 * which notifies, sets the gate and then persists the spans read back from it. The prompt is
 * updated separately, after the state is written, by comparing the situation before and after.
 */
#include <QPointer>

#include <map>

#include "capture/mute_gate.h"
#include "library/model/recording_meta.h"
#include "meetings/meet_codes.h"
#include "platform/qt/observable.h"
#include "session/control/meet_mute_rules.h"
#include "session/recorder/mute_control.h"

namespace ostrel {
namespace {

// How long a prompt may open the recording HUD by itself.
constexpr double kPromptOpensHUDSeconds = 3.0;

}  // namespace

MuteControl::MuteControl(platform::Clock& clock, Recording recording, QObject* parent)
    : QObject(parent), clock_(clock), recording_(std::move(recording)) {}

MuteControl::~MuteControl() = default;

// Sets and announces the state only; unlike setMuteState() it touches neither the gate nor the
// record.
void MuteControl::setMicMute(MuteState value) {
  platform::assignIfChanged(this, micMute_, std::move(value), &MuteControl::micMuteChanged);
}

void MuteControl::setSpeakerMute(MuteState value) {
  platform::assignIfChanged(this, speakerMute_, std::move(value), &MuteControl::speakerMuteChanged);
}

void MuteControl::setMeetMutePrompt(std::optional<MeetMutePrompt> value) {
  platform::assignIfChanged(this, meetMutePrompt_, std::move(value), &MuteControl::meetMutePromptChanged);
}

void MuteControl::attachMicGate(std::shared_ptr<MuteGate> gate) { micMuteGate_ = std::move(gate); }

void MuteControl::attachSpeakerGate(std::shared_ptr<MuteGate> gate) { speakerMuteGate_ = std::move(gate); }

bool MuteControl::canToggleSpeakerMute() const {
  return recording_.isRecording() && recording_.hasSpeaker() && speakerMuteGate_ != nullptr;
}

void MuteControl::writeMuteState(MuteState state, MuteSpan::Channel track) {
  const bool mic = track == MuteSpan::Channel::mic;
  // Every write notifies, also an equal one: the views redraw the buttons from it.
  if (mic) platform::mutate(this, micMute_, [&](MuteState& s) { s = state; }, &MuteControl::micMuteChanged);
  else platform::mutate(this, speakerMute_, [&](MuteState& s) { s = state; }, &MuteControl::speakerMuteChanged);
  // The gate comes before the persisting, which reads its spans from the gates.
  if (const auto& gate = mic ? micMuteGate_ : speakerMuteGate_) gate->setMute(state.gateKind());
  if (recording_.isRecording() && recording_.currentID()) persistMuteSpans(*recording_.currentID(), false);
}

void MuteControl::setMuteState(MuteState state, MuteSpan::Channel track) { writeMuteState(state, track); }

void MuteControl::setManualMute(bool manual, MuteSpan::Channel track) {
  // Starts from a copy of the whole state, so the Meet fields survive a change of the manual flag.
  MuteState state = track == MuteSpan::Channel::mic ? micMute_ : speakerMute_;
  state.manual = manual;
  writeMuteState(state, track);
}

void MuteControl::toggleManualMute(MuteSpan::Channel track) {
  const MuteState& state = track == MuteSpan::Channel::mic ? micMute_ : speakerMute_;
  setManualMute(!state.manual, track);
}

void MuteControl::clearMuteState(MuteSpan::Channel track) { writeMuteState(MuteState{}, track); }

std::optional<std::string> MuteControl::effectiveMeetCode(platform::Date now) const {
  std::map<std::string, platform::Date> received;
  for (const auto& [code, report] : meetMicReports_) received.emplace(code, report.receivedAt);
  return resolveActiveMeetCode(recording_.currentMeetCode(), received, now);
}

void MuteControl::toggleMicMute() {
  if (!recording_.isRecording() || !micMuteGate_) return;
  const MuteSituation situation = micMute_.situation();
  if (situation == MuteSituation::open) {
    setManualMute(true, MuteSpan::Channel::mic);
    return;
  }
  // The choice is stored for the meeting instead of setting a manual mute, so it ends with that
  // meeting. Without an effective code nothing changes.
  if (situation == MuteSituation::meetRecording) {
    chooseMeetMuteSync(MeetMuteSyncPolicy::Choice::stop);
    return;
  }
  // Manual, or silenced by a followed Meet mute: open it, and keep a Meet mute that would
  // take over from closing it again for this meeting.
  const bool pin = micMute_.meetMuted && micMute_.followsMeet;
  const auto code = effectiveMeetCode(clock_.date());
  if (pin && code) {
    // The choice must be in place before the sync, which reads it to work out the Meet fields.
    meetMuteChoice_ = MeetMuteChoice{*code, MeetMuteSyncPolicy::Choice::record};
    dismissMeetMutePrompt();
    syncMicMuteWithMeet(clock_.date());
  }
  // Read after the sync, which may have changed the situation already; the prompt has to be
  // compared with the state just before the manual flag is cleared.
  const MuteSituation previous = micMute_.situation();
  setManualMute(false, MuteSpan::Channel::mic);
  // Clearing the manual flag can change the situation, and setManualMute() leaves the prompt as it
  // was.
  updateMeetMutePrompt(previous, code);
}

// Recomputes the Meet half of the microphone state as of `now`. `unmuteAtMs` is the time a report
// gave for the unmute, and is passed only when that report belongs to the effective meeting.
void MuteControl::syncMicMuteWithMeet(platform::Date now, std::optional<double> unmuteAtMs) {
  if (!recording_.isRecording()) return;
  const auto code = effectiveMeetCode(now);
  // A choice holds for one meeting: one made for code A is dropped as soon as B is effective or no
  // code is, and does not come back when A does.
  if (meetMuteChoice_ && (!code || *code != meetMuteChoice_->first)) meetMuteChoice_.reset();

  const bool enabled = meetMuteSyncEnabled && meetMuteSyncEnabled();
  std::optional<MeetMuteRules::Choice> choice;
  if (meetMuteChoice_) choice = meetMuteChoice_->second;
  std::optional<MeetMuteRules::Report> report;
  if (code) {
    const auto found = meetMicReports_.find(*code);
    if (found != meetMicReports_.end()) report = MeetMuteRules::Report{found->second.muted, found->second.receivedAt};
  }
  const auto fields = MeetMuteRules::syncedMeetFields(enabled, MeetMuteRules::bookedWithRoom(recording_.activeLinkedEvent()),
                                                      code.has_value(), choice, report, now);
  const MuteState old = micMute_;
  const MuteState next{old.manual, fields.meetMuted, fields.followsMeet};
  // Needed because writeMuteState() notifies even for an equal state; repeated identical reports
  // end here without redrawing buttons or touching the prompt.
  if (next == old) return;

  // Applies only when a followed Meet mute ends and the time of the unmute is known. It precedes
  // setMuteState(), which passes the gate its new state without any backdating.
  if (old.situation() == MuteSituation::meetStopped && !(next.meetMuted && next.followsMeet) && unmuteAtMs &&
      micMuteGate_) {
    // Let the audio the gate still holds from the moment Meet unmuted pass unsilenced.
    micMuteGate_->unmute(MeetMuteRules::unmuteBackdateFrames(micMuteGate_->sampleRate(),
                                                             micMuteGate_->holdSeconds(), now, *unmuteAtMs));
  }
  setMuteState(next, MuteSpan::Channel::mic);
  updateMeetMutePrompt(old.situation(), code);
}

// Expects micMute_ to be written already; `previous` is the situation from before that write.
void MuteControl::updateMeetMutePrompt(MuteSituation previous, const std::optional<std::string>& code) {
  const MuteSituation current = micMute_.situation();
  if (meetMuteChoice_ || current == MuteSituation::open || current == MuteSituation::manual) {
    dismissMeetMutePrompt();
    return;
  }
  // In an unchanged situation a visible prompt keeps its token and its running wait; if it has
  // been dismissed, a new one is built.
  if (current == previous && meetMutePrompt_) return;
  // With no code the prompt still appears, but it does not count as a first one and so does not
  // open the HUD.
  const bool first = code && !meetMutePromptedCodes_.contains(*code);
  if (first) meetMutePromptedCodes_.insert(*code);
  meetMutePromptToken_ += 1;
  const std::int64_t token = meetMutePromptToken_;
  setMeetMutePrompt(MeetMutePrompt{
      current == MuteSituation::meetStopped ? MeetMutePrompt::Kind::stopped : MeetMutePrompt::Kind::recording, token,
      first});
  // Comes before the return below, so a later prompt also ends the wait of the one it replaces.
  if (meetMutePromptOpenTask_) meetMutePromptOpenTask_->cancel();
  meetMutePromptOpenTask_.reset();
  if (!first) return;
  QPointer<MuteControl> self(this);
  platform::Clock& clock = clock_;
  meetMutePromptOpenTask_ = platform::spawn(this, [self, &clock, token](platform::CancellationToken cancel)
                                                     -> QCoro::Task<void> {
    auto pause = platform::sleep(clock, platform::ClockKind::continuous, platform::seconds(kPromptOpensHUDSeconds),
                                 cancel);
    const bool slept = co_await pause;
    // The control may be gone by the time the pause ends, so the pointer is tested before any
    // member is used.
    if (!slept || cancel.isCancelled() || !self) co_return;
    auto prompt = self->meetMutePrompt();
    // Guards a newer prompt: if the wait of prompt 4 resumes while prompt 5 is shown, 4 differs
    // from 5 and prompt 5 keeps its flag.
    if (!prompt || prompt->token != token) co_return;
    // Edits a copy, so setMeetMutePrompt() sees a difference and notifies. The prompt itself stays
    // visible with the same kind and token.
    prompt->opensHUD = false;
    self->setMeetMutePrompt(prompt);
  });
}

void MuteControl::chooseMeetMuteSync(MeetMuteSyncPolicy::Choice choice) {
  if (!recording_.isRecording()) return;
  const auto code = effectiveMeetCode(clock_.date());
  if (!code) return;
  meetMuteChoice_ = MeetMuteChoice{*code, choice};
  // Dismissed here because the sync returns before reaching the prompt when the choice leaves the
  // state unchanged.
  dismissMeetMutePrompt();
  syncMicMuteWithMeet(clock_.date());
}

void MuteControl::dismissMeetMutePrompt() {
  if (meetMutePromptOpenTask_) meetMutePromptOpenTask_->cancel();
  meetMutePromptOpenTask_.reset();
  if (meetMutePrompt_) setMeetMutePrompt(std::nullopt);
}

void MuteControl::recordMeetMicReport(const std::string& code, bool muted, double atMs) {
  const platform::Date now = clock_.date();
  // Stale reports go first, for every meeting, so an outdated entry cannot win the time comparison
  // below.
  std::erase_if(meetMicReports_,
                [&](const auto& entry) { return !MeetMuteRules::isFresh(entry.second.receivedAt, now); });
  const auto found = meetMicReports_.find(code);
  // Reports can overtake each other on the way from the tab: keep the newest state.
  if (found != meetMicReports_.end() && found->second.atMs > atMs) return;
  // The two times serve different ends: `atMs` from the report orders reports and dates an unmute,
  // while the local receipt time decides freshness. With 2000 stored, a report of 1500 is ignored
  // and another of 2000 replaces it.
  meetMicReports_[code] = MeetMicReport{muted, atMs, now};
  if (effectiveMeetCode(now) == code) {
    syncMicMuteWithMeet(now, muted ? std::nullopt : std::optional<double>(atMs));
  } else {
    // Another meeting's report can still change which code is effective, so the sync runs, but its
    // time must not backdate this meeting's unmute.
    syncMicMuteWithMeet(now);
  }
}

// Drops the report, the choice and the prompted mark, so the same code starts afresh if it
// returns, then syncs at once. dropMeetMicReport() removes the report alone, and the mute follows
// at the next sync.
void MuteControl::forgetMeetMicReport(const std::string& code) {
  meetMicReports_.erase(code);
  if (meetMuteChoice_ && meetMuteChoice_->first == code) meetMuteChoice_.reset();
  meetMutePromptedCodes_.erase(code);
  syncMicMuteWithMeet(clock_.date());
}

void MuteControl::keepMeetMicReport(const std::string& code, MeetMicReport report) {
  meetMicReports_[code] = std::move(report);
}

void MuteControl::dropMeetMicReport(const std::string& code) { meetMicReports_.erase(code); }

void MuteControl::clearMeetMuteChoice() { meetMuteChoice_.reset(); }

void MuteControl::forgetMeetMutePrompt(const std::string& code) { meetMutePromptedCodes_.erase(code); }

// No value means nothing changed since the last call, whereas an empty list is a change that
// removes the stored spans.
std::optional<std::vector<MuteSpan>> MuteControl::changedMuteSpans(bool closeOpenSpans) {
  std::vector<MuteSpan> spans = MeetMuteRules::muteSpans(micMuteGate_.get(), MuteSpan::Channel::mic, closeOpenSpans);
  const auto speaker = MeetMuteRules::muteSpans(speakerMuteGate_.get(), MuteSpan::Channel::speaker, closeOpenSpans);
  // Microphone spans always precede speaker spans, as the comparison with the last list depends on
  // order.
  spans.insert(spans.end(), speaker.begin(), speaker.end());
  if (spans == persistedMuteSpans_) return std::nullopt;
  // Kept before the file is touched: a list that could not be written is not retried.
  persistedMuteSpans_ = spans;
  return spans;
}

void MuteControl::persistMuteSpans(RecordingMeta& record, bool closeOpenSpans) {
  const auto spans = changedMuteSpans(closeOpenSpans);
  if (!spans) return;
  record.muteSpans = spans->empty() ? std::nullopt : spans;
}

void MuteControl::persistMuteSpans(const std::string& recordingID, bool closeOpenSpans) {
  const auto spans = changedMuteSpans(closeOpenSpans);
  if (!spans) return;
  recording_.editRecord(recordingID,
                        [&](RecordingMeta& meta) { meta.muteSpans = spans->empty() ? std::nullopt : spans; });
}

// Uses the plain setters, so the finished recording's gates and record are not written again. The
// Meet reports stay, since they describe the tabs and not the recording.
void MuteControl::resetMuteState() {
  setMicMute(MuteState{});
  setSpeakerMute(MuteState{});
  micMuteGate_.reset();
  speakerMuteGate_.reset();
  // The next recording is compared with an empty list, so it writes no spans until it has some.
  persistedMuteSpans_.clear();
  meetMuteChoice_.reset();
  meetMutePromptedCodes_.clear();
  dismissMeetMutePrompt();
}

}  // namespace ostrel
