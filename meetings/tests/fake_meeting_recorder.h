/*
 * Stands in for the recorder with plain public state: a test sets the fields that the getters
 * return, and reads the lists and counters that the other methods fill. startRecording and
 * stopRecording move the fake between phases, while start and stop mainly log what was asked for.
 * The logs are not cleared between recordings, so their sizes are totals over the whole test.
 * Nothing here locks, so calls from several threads at once would race.
 */
#pragma once

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "meetings/controllers/meeting_recorder.h"

namespace ostrel::testing {

// A recorder that keeps what the meeting side does to it.
class FakeMeetingRecorder : public MeetingRecorder {
 public:
  RecorderPhase phase() const override { return phase_; }
  std::optional<std::string> currentID() const override { return currentID_; }
  std::optional<std::string> currentMeetCode() const override { return meetCode; }
  void noteCaptionMeetCode(const std::string& code) override { notedCaptionCodes.push_back(code); }
  void applyLiveMeetCode(const std::string& code) override {
    appliedLiveCodes.push_back(code);
    // The new code takes effect at once, so currentMeetCode and activeMeetCode return it for the
    // next caption, and a test can see whether the caller would switch again.
    meetCode = code;
  }
  const std::map<std::string, MeetMicReport>& meetMicReports() const override { return micReports; }
  // Overwrites without comparing times; whether a report is new enough has to be decided by the
  // caller before this.
  void keepMeetMicReport(const std::string& code, MeetMicReport report) override { micReports[code] = report; }
  void dropMeetMicReport(const std::string& code) override { micReports.erase(code); }
  std::optional<std::string> activeMeetCode(platform::Date now) const override {
    // The recording's own code wins. Only without one are the receipt times of the reports passed
    // on to find the active meeting at the time given.
    if (meetCode) return meetCode;
    std::map<std::string, platform::Date> received;
    for (const auto& [code, report] : micReports) received[code] = report.receivedAt;
    return resolveActiveMeetCode(std::nullopt, received, now);
  }
  const std::optional<MeetMuteChoice>& meetMuteChoice() const override { return muteChoice; }
  void clearMeetMuteChoice() override { muteChoice.reset(); }
  void forgetMeetMutePrompt(const std::string& code) override { mutePromptedCodes.erase(code); }
  void syncMicMuteWithMeet(platform::Date now, std::optional<double> unmutedAtMs) override {
    syncs.emplace_back(now, unmutedAtMs);
  }
  std::optional<ContinuationCandidate> continuationCandidate() const override { return candidate; }
  bool continuationLeftBeforeStart() const override { return leftBeforeStart; }
  void setContinuationLeftBeforeStart(bool left) override { leftBeforeStart = left; }
  void markContinuationEvidence() override { ++evidenceMarks; }
  double audioPosition() const override { return activity.currentAudioSeconds; }
  AudioActivitySnapshot audioActivity() const override { return activity; }
  float speakerLevel() const override { return level; }
  bool isSpeakerMuted() const override { return speakerMuted; }
  std::optional<int> meetLeaveCountdown() const override { return countdown; }
  void setMeetLeaveCountdown(std::optional<int> seconds) override {
    // Keeps repeats out of the history: 3, 3, 2 and then empty is logged as 3, 2, empty. The
    // countdown starts out empty, so clearing it first logs nothing.
    if (seconds == countdown) return;
    countdown = seconds;
    countdownHistory.push_back(seconds);
  }
  std::optional<std::string> autoStopNotice() const override { return stopNotice; }
  void setAutoStopNotice(std::optional<std::string> notice) override { stopNotice = std::move(notice); }
  std::optional<std::string> meetingDetectionNotice() const override { return detectionNotice; }
  void setMeetingDetectionNotice(std::optional<std::string> notice) override {
    // Counts changes, not calls. The comparison has to come before the move, which leaves the
    // parameter without its text.
    if (notice == detectionNotice) return;
    detectionNotice = std::move(notice);
    ++detectionNoticeWrites;
  }
  void insertEagerPublishID(const std::string& id) override { eagerPublishIDs.insert(id); }
  // Only logs the request: the phase stays as it was, so a test that needs a running recording
  // calls startRecording itself.
  QCoro::Task<void> start(StartRequest request) override {
    starts.push_back(std::move(request));
    co_return;
  }
  QCoro::Task<void> stop(StopReason reason, std::optional<MeetLeaveSource> source) override {
    stops.emplace_back(reason, source);
    // A stop while idle is still logged but leaves the ID and code as the test set them.
    if (phase_ == RecorderPhase::recording) stopRecording();
    co_return;
  }

  void startRecording(std::string id, std::optional<std::string> code = std::nullopt) {
    phase_ = RecorderPhase::recording;
    currentID_ = std::move(id);
    // Leaving out the code clears the one from an earlier recording, so the new recording begins
    // without a meeting. Mic reports and mute choices stay.
    meetCode = std::move(code);
  }
  void stopRecording() {
    phase_ = RecorderPhase::idle;
    currentID_.reset();
    meetCode.reset();
  }

  RecorderPhase phase_ = RecorderPhase::idle;
  std::optional<std::string> currentID_;
  std::optional<std::string> meetCode;
  std::vector<std::string> notedCaptionCodes;
  std::vector<std::string> appliedLiveCodes;
  std::map<std::string, MeetMicReport> micReports;
  std::optional<MeetMuteChoice> muteChoice;
  std::set<std::string> mutePromptedCodes;
  std::vector<std::pair<platform::Date, std::optional<double>>> syncs;
  std::optional<ContinuationCandidate> candidate;
  bool leftBeforeStart = false;
  int evidenceMarks = 0;
  AudioActivitySnapshot activity;
  float level = 0;
  bool speakerMuted = false;
  std::optional<int> countdown;
  std::vector<std::optional<int>> countdownHistory;
  std::optional<std::string> stopNotice;
  std::optional<std::string> detectionNotice;
  int detectionNoticeWrites = 0;
  std::set<std::string> eagerPublishIDs;
  std::vector<StartRequest> starts;
  std::vector<std::pair<StopReason, std::optional<MeetLeaveSource>>> stops;
};

}  // namespace ostrel::testing
