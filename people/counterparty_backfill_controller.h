#pragma once

#include <QObject>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <qcoro/qcorotask.h>

#include "backend/assist_clients.h"
#include "library/model/telemetry_event.h"
#include "people/counterparty_backfill_policy.h"
#include "platform/clock/clock.h"
#include "platform/concurrency/cancellation.h"
#include "platform/core/date.h"
#include "platform/log/logger.h"
#include "platform/qt/task_handle.h"

namespace ostrel {

// Fills in the counterparty of past summarised recordings, one recording at a time, by
// asking the backend; paces itself, waits while a recording runs, stops on conditions that
// make further requests pointless and retries later with a growing delay. Main thread.
class CounterpartyBackfillController : public QObject {
  Q_OBJECT

 public:
  // What the composition root supplies; an absent hook answers false, nothing or does
  // nothing.
  struct Hooks {
    std::function<std::vector<std::pair<std::string, platform::Date>>()> recordingsProvider;
    std::function<bool()> tokenAvailable;
    std::function<void()> onUnauthorized;
    std::function<std::vector<std::string>()> knownNames;
    std::function<std::optional<std::string>(const std::string&)> canonicalize;
    std::function<void(const std::string&, platform::Date)> noteUsed;
    std::function<bool(const std::string&)> isBusy;
    std::function<bool()> isRecording;
    std::function<void(TelemetryEvent)> appendTelemetry;
    std::function<void(const std::string&)> onApplied;
  };

  // The tally of one run.
  struct Stats {
    int attempted = 0;
    int named = 0;
    int absent = 0;
    int failed = 0;
    int gaveUp = 0;
    int skipped = 0;
    std::map<std::string, int> failureReasons;
  };

  static constexpr double kFirstRunDelaySeconds = 30;
  static constexpr double kPacingSeconds = 3;
  static constexpr double kRateLimitWaitSeconds = 15;
  static constexpr int kSummaryLimitUTF16 = 40000;

  // `stateURL` is "counterparty-backfill.json" in the base folder.
  CounterpartyBackfillController(CounterpartyExtracting& extractor, platform::Clock& clock, Hooks hooks,
                                 std::filesystem::path stateURL, QObject* parent = nullptr);
  ~CounterpartyBackfillController() override;

  const std::optional<CounterpartyBackfillProgress>& progress() const { return progress_; }
  const CounterpartyBackfillPhase& phase() const { return phase_; }
  bool waitingForRecording() const { return waitingForRecording_; }
  bool canResume() const;
  std::optional<std::string> statusText() const;

  // Once per process: the first run 30 s later; never under the test runner.
  void start();
  // Records the sign-in state the test gives; a sign-in after a sign-out resumes. The
  // owner calls signInMayHaveChanged whenever the session token changes.
  void observeSignIn(std::function<bool()> isSignedIn);
  void signInMayHaveChanged();
  void resume(const std::string& reason);

  // One run; false only when another run was in flight. Waits end with `token`.
  QCoro::Task<bool> run(platform::CancellationToken token = {});

 Q_SIGNALS:
  void progressChanged();
  void phaseChanged();
  void waitingForRecordingChanged();

 private:
  struct Pass;
  enum class PassEnd { done, stopped, interrupted };

  void startRunTask(double delaySeconds);
  void scheduleRetry();
  QCoro::Task<PassEnd> workThrough(Pass& pass, platform::CancellationToken token);
  enum class Applied { named, absent, notApplied };
  Applied applyExtraction(const CounterpartyExtractionResult& result, const std::string& id, platform::Date usedAt,
                          const std::string& sentMarkdown);
  void saveState(const std::map<std::string, int>& attempts, const std::map<std::string, std::string>& lastFailure);
  void markInterrupted();
  void sendTelemetry(const Stats& stats, std::optional<CounterpartyBackfillStopReason> stopReason, int done, int total,
                     int gaveUp);
  void setPhase(CounterpartyBackfillPhase phase);
  void setWaiting(bool waiting);
  void setProgress(CounterpartyBackfillProgress progress);

  CounterpartyExtracting& extractor_;
  platform::Clock& clock_;
  Hooks hooks_;
  std::filesystem::path stateURL_;
  std::optional<CounterpartyBackfillProgress> progress_;
  CounterpartyBackfillPhase phase_;
  bool waitingForRecording_ = false;
  bool started_ = false;
  std::optional<platform::TaskHandle> retryTask_;
  std::optional<platform::TaskHandle> runTask_;
  int retryAttempt_ = 0;
  std::optional<bool> wasSignedIn_;
  std::function<bool()> isSignedIn_;
  bool runInFlight_ = false;
  platform::log::Logger log_{"CounterpartyBackfill"};
};

}  // namespace ostrel
