/*
 * Stands in for the recorder in tests of the code that controls it. Tests set public flags to
 * choose outcomes, call the shell code, then read the recorded calls and the resulting phase.
 * Start, stop and the draft resumption are coroutines that can be parked on a shared signal until
 * release lets them go on. State changes go through setters that signal only real changes.
 */
#pragma once

#include <QCoreApplication>

#include <functional>
#include <string>
#include <vector>

#include "app/recorder_control.h"
#include "platform/qt/awaitables.h"
#include <qcoro/qcorosignal.h>

namespace ostrel::testing {

// A recorder whose start and stop can be held open, so that tests see the shell while an
// operation runs.
class FakeRecorderControl : public RecorderControl {
  Q_OBJECT

 public:
  using RecorderControl::RecorderControl;

  RecorderPhase phase() const override { return phase_; }
  bool isStarting() const override { return starting_; }
  std::optional<std::string> lastError() const override { return lastError_; }
  // Counts the queries, so a test can check how often the grant was asked for.
  bool screenRecordingGranted() override {
    ++grantQueries;
    return granted;
  }
  bool hasActionablePendingStartRequest() const override { return pendingStart; }
  // The call is logged and the starting flag raised before the first suspension, so a test sees
  // both while the start is held. The flag drops before the phase changes; with startSucceeds
  // false the phase stays as it was and phaseChanged is not emitted.
  QCoro::Task<void> startFromUser() override {
    calls.push_back("start");
    setStarting(true);
    while (holdOperations) co_await qCoro(this, &FakeRecorderControl::released);
    setStarting(false);
    if (startSucceeds) setPhase(RecorderPhase::recording);
  }
  // The phase moves only after the hold ends, so a held stop still shows the old one. With
  // finalizeOnStop the fake stays in finalizing until a test sets another phase.
  QCoro::Task<void> stop(StopReason reason) override {
    calls.push_back("stop:" + std::string(rawValue(reason)));
    while (holdOperations) co_await qCoro(this, &FakeRecorderControl::released);
    setPhase(finalizeOnStop ? RecorderPhase::finalizing : RecorderPhase::idle);
  }
  bool hasPendingDraftPublishes() const override { return drafts; }
  bool continuationMergeTailRunning() const override { return mergeTail; }
  bool savingTranscripts() const override { return savingTranscriptsFlag; }
  void leaveStoredPassesToNextLaunch() override { calls.push_back("leaveStoredPasses"); }
  void cutFinishingShort() override { calls.push_back("cutShort"); }
  QCoro::Task<void> resumeDraftBackendMutations() override {
    calls.push_back("resumeDrafts");
    while (holdDrafts) co_await qCoro(this, &FakeRecorderControl::released);
    // Cleared after the hold, so drafts still count as pending while the resumption is parked.
    drafts = false;
    co_return;
  }

  void setPhase(RecorderPhase phase) {
    if (phase_ == phase) return;
    phase_ = phase;
    Q_EMIT phaseChanged();
  }
  void setStarting(bool starting) {
    if (starting_ == starting) return;
    starting_ = starting;
    Q_EMIT isStartingChanged();
  }
  void setLastError(std::optional<std::string> error) { lastError_ = std::move(error); }
  // The flags must drop before the signal: the parked coroutines test them again on waking and
  // would otherwise suspend once more. One call ends both kinds of hold.
  void release() {
    holdOperations = false;
    holdDrafts = false;
    Q_EMIT released();
  }

  bool granted = true;
  bool pendingStart = false;
  bool startSucceeds = true;
  bool finalizeOnStop = false;
  bool holdOperations = false;
  bool holdDrafts = false;
  bool drafts = false;
  bool mergeTail = false;
  bool savingTranscriptsFlag = false;
  int grantQueries = 0;
  std::vector<std::string> calls;

  Q_SIGNAL void released();

 private:
  RecorderPhase phase_ = RecorderPhase::idle;
  bool starting_ = false;
  std::optional<std::string> lastError_;
};

}  // namespace ostrel::testing
